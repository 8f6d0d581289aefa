/*
 * The groundwork for a small TCP server that runs on its own thread. parseListenAddress turns the
 * user's text into a numeric address and a port, and startServer takes such a pair, opens the
 * listener through listenTcp, makes the wake pipe and starts the thread. pollWaitMs gives that
 * thread's poll loop its timeout, and boundPort reads back the port the system bound. Failures
 * come back as text for the caller to show.
 */
#include "cli/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "cli/master.h"

namespace kvnt::cli {
namespace {

// inet_pton takes numeric addresses only, so no name is ever looked up here.
bool isAddress(int family, const std::string& text) {
    in6_addr address{}; // room for either family
    return ::inet_pton(family, text.c_str(), &address) == 1;
}

} // namespace

std::string parseListenAddress(const std::string& text, std::string& host, int& port, int lowestPort) {
    std::string where;
    std::string digits = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "'" + text + "' is not [ADDRESS]:PORT";
        where = text.substr(1, close - 1);
        digits = text.substr(close + 2);
        if (!isAddress(AF_INET6, where)) return "'" + where + "' is not an IPv6 address";
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        where = text.substr(0, colon);
        digits = text.substr(colon + 1);
        // Splitting at the last colon leaves colons in `where` for an unbracketed IPv6 address,
        // whose last group would otherwise pass for the port.
        if (where.find(':') != std::string::npos) return "write an IPv6 address as [ADDRESS]:PORT";
        if (where == "localhost") where = "127.0.0.1";
        if (!where.empty() && !isAddress(AF_INET, where))
            return "'" + where + "' is not a numeric IPv4 address (or localhost, or [IPv6])";
    }
    if (where.empty()) where = "127.0.0.1";
    // The order matters: once the text is known to be one to five digits, stoi can neither throw
    // nor overflow.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(digits) < lowestPort || std::stoi(digits) > 65535)
        return "'" + text + "' has no port from " + std::to_string(lowestPort) +
               " to 65535 (ADDRESS:PORT, :PORT or PORT)";
    host = where;
    port = std::stoi(digits);
    return {};
}

// Returns a listener the caller must close, or -1 with the reason in `error`. A colon in the
// address selects IPv6.
int listenTcp(const std::string& address, int port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    const bool six = address.find(':') != std::string::npos;
    if (six) {
        auto* where = reinterpret_cast<sockaddr_in6*>(&storage);
        where->sin6_family = AF_INET6;
        where->sin6_port = htons(std::uint16_t(port));
        if (::inet_pton(AF_INET6, address.c_str(), &where->sin6_addr) != 1) {
            error = "not an IPv6 address";
            return -1;
        }
        size = sizeof *where;
    } else {
        auto* where = reinterpret_cast<sockaddr_in*>(&storage);
        where->sin_family = AF_INET;
        where->sin_port = htons(std::uint16_t(port));
        if (::inet_pton(AF_INET, address.c_str(), &where->sin_addr) != 1) {
            error = "not an IPv4 address";
            return -1;
        }
        size = sizeof *where;
    }
    // Non-blocking, so that accepting in a loop ends with an error when no client is left instead
    // of hanging the server's thread.
    const int listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps IPv4 clients off an IPv6 listener, whatever the system's default, and leaves the same
    // port free for an IPv4 one.
    if (six) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(listener, 128) != 0) {
        // Read before close(), which may change errno.
        error = std::strerror(errno);
        ::close(listener);
        return -1;
    }
    return listener;
}

// Tells the real port when port 0 was asked for and the system picked one; 0 means the query
// failed.
int boundPort(int listener) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return 0;
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

int pollWaitMs(std::chrono::steady_clock::time_point soonest) {
    using Clock = std::chrono::steady_clock;
    // No deadline at all: -1 makes poll() wait until something happens.
    if (soonest == Clock::time_point::max()) return -1;
    // The cast drops fractions, so 1 is added: with 2.4 ms left the wait is 3, not 2, which would
    // wake the loop too early and make it spin. A deadline 10 ms past gives -9, raised to 0. The
    // cap also keeps the value within int; a longer wait just takes another round.
    return int(std::clamp<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count() + 1, 0,
        60'000));
}

// On failure the descriptors opened so far stay in `listener` and `wake` for the caller to close,
// as ~HttpServer does. `thread` must not be running yet: assigning over a joinable thread ends the
// program.
bool startServer(const std::string& address, int port, int& listener, int (&wake)[2], std::thread& thread,
                 std::function<void()> run, std::string& error) {
    listener = listenTcp(address, port, error);
    if (listener < 0) return false;
    // Made before the thread starts, since `run` may poll both descriptors at once.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    try {
        thread = threadWithoutStopSignals(std::move(run));
    } catch (const std::system_error& failure) {
        error = failure.what();
    }
    // False when the thread could not be created; `error` then holds the system's reason.
    return thread.joinable();
}

} // namespace kvnt::cli
