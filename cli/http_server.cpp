/*
 * Serves a fixed set of pages over HTTP from one thread built around poll(). start() stores the
 * pages and launches run(), which accepts connections, collects each request head, has answer()
 * turn it into a complete response and sends that as the client takes it. A connection first only
 * reads and then only writes, with a deadline for either phase. The destructor wakes the loop
 * through a pipe and joins the thread before it closes the descriptors the loop polls.
 */
#include "cli/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "cli/listen.h"
#include "cli/master.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Content-Length counts the body even when `withBody` is false, as a HEAD answer should give the
// length GET would have. Each line in `extraHeaders` must bring its own CRLF.
std::string response(const std::string& status, const std::string& contentType, const std::string& body,
                     bool withBody, const std::string& extraHeaders = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
           "Connection: close\r\n\r\n" + (withBody ? body : std::string());
}

std::string plain(const std::string& status, const std::string& text, bool withBody = true,
                  const std::string& extraHeaders = {}) {
    return response(status, "text/plain; charset=utf-8", text + "\n", withBody, extraHeaders);
}

// Where the head ends (past its blank line); npos while it has not.
std::size_t headEnd(const std::string& in) {
    // Accepts bare line feeds as well as CRLF, and takes whichever blank line ends first. With
    // "\r\n\r\n" at 10 the head ends at 14, unless a "\n\n" comes before it, say at 6, which ends
    // it at 8.
    const std::size_t crlf = in.find("\r\n\r\n");
    const std::size_t lf = in.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 <= lf)) return crlf + 4;
    return lf == std::string::npos ? std::string::npos : lf + 2;
}

struct Connection {
    int fd = -1;
    // Set when the connection is accepted and once more when its answer is ready. Bytes that
    // trickle in do not extend it.
    Clock::time_point deadline;
    std::string in;
    std::string out;
    bool answered = false;
};

// Marks the entry with fd -1 and leaves it in place; run() erases it later. A second call does
// nothing.
void closeConnection(Connection& c) {
    if (c.fd < 0) return;
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
    c.fd = -1;
}

} // namespace

HttpServer::~HttpServer() {
    if (m_thread.joinable()) {
        // The byte's value is not looked at: run() ends on any event at the pipe's reading end.
        const char stop = 1;
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    // Also covers a start() that failed halfway, with a listener open but no thread.
    for (const int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

bool HttpServer::start(const std::string& address, int port, std::map<std::string, Page> pages,
                       std::string& error) {
    // Filled before the thread exists, so run() can read the map without a lock; it must not
    // change afterwards.
    m_pages = std::move(pages);
    return startServer(
        address, port, m_listener, m_wake, m_thread, [this] { run(); }, error);
}

std::string HttpServer::answer(const std::string& head) const {
    const std::size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // A request line needs exactly two spaces. "GET /metrics?x=1 HTTP/1.1" has them at 3 and 16,
    // which gives the method GET and the target /metrics?x=1; the query is then cut off before the
    // lookup.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos ||
        line.compare(second + 1, 5, "HTTP/") != 0)
        return plain("400 Bad Request", "not an HTTP request");
    const std::string method = line.substr(0, first);
    std::string path = line.substr(first + 1, second - first - 1);
    path = path.substr(0, path.find_first_of("?#"));
    const auto page = m_pages.find(path);
    if (page == m_pages.end()) return plain("404 Not Found", "no page " + path);
    const bool headOnly = method == "HEAD";
    if (!headOnly && method != "GET")
        return plain("405 Method Not Allowed", method + " is not allowed here: GET or HEAD", true,
                     "Allow: GET, HEAD\r\n");
    // body() runs inside the poll loop, so the other connections wait until it returns. HEAD calls
    // it too, for the length.
    return response("200 OK", page->second.contentType, page->second.body(), !headOnly);
}

void HttpServer::run() {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each round: the pipe is entry 0, the listener entry 1 and connection n is entry
        // n + 2.
        fds.assign({{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Connection& c : connections) {
            fds.push_back({c.fd, short(c.answered ? POLLOUT : POLLIN), 0});
            soonest = std::min(soonest, c.deadline);
        }
        if (::poll(fds.data(), fds.size(), pollWaitMs(soonest)) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        const Clock::time_point now = Clock::now();
        // Nothing is added to or erased from `connections` in this loop, or n + 2 would point at
        // another client's events.
        for (std::size_t n = 0; n < connections.size(); ++n) {
            Connection& c = connections[n];
            const short events = fds[n + 2].revents;
            if (events == 0) continue;
            if (!c.answered) {
                char chunk[4096];
                const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    closeConnection(c);
                    continue;
                }
                if (got > 0) c.in.append(chunk, std::size_t(got));
                const std::size_t end = headEnd(c.in);
                if (end == std::string::npos && c.in.size() <= kLargestRequest) continue;
                // 8192 bytes without a blank line still wait for more, 8193 get the 431. One read
                // can also bring a blank line that lies beyond the limit, so `end` is checked as
                // well.
                c.out = end == std::string::npos || end > kLargestRequest
                            ? plain("431 Request Header Fields Too Large", "the request is too large")
                            : answer(c.in.substr(0, end));
                c.answered = true;
                c.deadline = now + kAnswerTime;
            }
            // A fresh answer is tried at once, without waiting for POLLOUT; what the socket does
            // not take stays in `out` for later rounds. MSG_NOSIGNAL turns a client that has gone
            // into an error instead of a SIGPIPE.
            const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) c.out.erase(0, std::size_t(sent));
            if (c.out.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR)) closeConnection(c);
        }
        for (Connection& c : connections)
            if (c.fd >= 0 && c.deadline <= now) closeConnection(c);
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        if (fds[1].revents != 0) {
            // Takes all waiting clients; the loop relies on the listener being non-blocking to
            // end. New entries come after the event loop, as they have no pollfd yet.
            for (int fd; (fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                // The oldest gives way: a scraper that comes now is served, however many clients stall.
                if (connections.size() >= kMaxConnections) {
                    // Connection has no destructor, so erasing it without this call would leak the
                    // socket. The front is the oldest because entries are appended and erasing
                    // keeps their order.
                    closeConnection(connections.front());
                    connections.erase(connections.begin());
                }
                connections.push_back({fd, now + kRequestTime, {}, {}, false});
            }
        }
    }
    for (Connection& c : connections) closeConnection(c);
}

} // namespace kvnt::cli
