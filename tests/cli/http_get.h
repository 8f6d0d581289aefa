// Plain HTTP on 127.0.0.1 (a connection, a request sent as it is, a GET), and samples picked from a
// Prometheus text exposition.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/cli/support.h"

namespace kvnt::testing {

// A TCP connection to 127.0.0.1:PORT whose reads give up after `limit` seconds; -1 when refused.
inline int connectTo(int port, int limit = 5) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{limit, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The whole answer, head and body, to `request` sent as it is, read until the server closes.
inline std::string httpExchange(int port, const std::string& request, int limit = 5) {
    const int s = connectTo(port, limit);
    std::string reply;
    if (s >= 0 && ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(s, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, std::size_t(n));
    }
    if (s >= 0) ::close(s);
    return reply;
}

// The body of GET http://127.0.0.1:PORT/PATH; empty when there is no 200 answer.
inline std::string httpGet(int port, const std::string& path) {
    const std::string reply = httpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const auto body = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 && reply.compare(0, 12, "HTTP/1.0 200") != 0) return {};
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The value of the sample `name{labels}` in a text exposition; nothing when it is not there.
inline std::optional<double> sample(const std::string& text, const std::string& series) {
    for (const auto& line : lines(text))
        if (line.compare(0, series.size() + 1, series + " ") == 0)
            return std::stod(line.substr(series.size() + 1));
    return std::nullopt;
}

} // namespace kvnt::testing
