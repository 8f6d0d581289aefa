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
    const int listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (six) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(listener, 128) != 0) {
        error = std::strerror(errno);
        ::close(listener);
        return -1;
    }
    return listener;
}

int boundPort(int listener) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return 0;
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

int pollWaitMs(std::chrono::steady_clock::time_point soonest) {
    using Clock = std::chrono::steady_clock;
    if (soonest == Clock::time_point::max()) return -1;
    return int(std::clamp<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count() + 1, 0,
        60'000));
}

bool startServer(const std::string& address, int port, int& listener, int (&wake)[2], std::thread& thread,
                 std::function<void()> run, std::string& error) {
    listener = listenTcp(address, port, error);
    if (listener < 0) return false;
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    try {
        thread = threadWithoutStopSignals(std::move(run));
    } catch (const std::system_error& failure) {
        error = failure.what();
    }
    return thread.joinable();
}

} // namespace kvnt::cli
