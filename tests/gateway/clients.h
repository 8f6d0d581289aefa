// Modbus TCP clients for the gateway's tests: libmodbus's, and a plain socket for the bytes no client
// library would send.
#pragma once

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/support.h"

namespace kvnt::testing {

struct Client {
    modbus_t* ctx = nullptr;
    Client(int port, int unit) {
        ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(ctx, unit);
        modbus_set_response_timeout(ctx, 5, 0);
        EXPECT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    // The registers read, or the libmodbus error number.
    int read(int address, int count, std::vector<std::uint16_t>& out) {
        out.assign(std::size_t(std::max(count, 1)), 0);
        return modbus_read_registers(ctx, address, count, out.data()) == count ? 0 : errno;
    }
};

// A plain socket on 127.0.0.1:port; -1 when it cannot connect.
inline int rawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(std::uint16_t(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// How many of `fds` the server has closed, waiting (up to 20 s) until at least `wanted` are.
inline std::size_t countClosed(const std::vector<int>& fds, std::size_t wanted) {
    std::vector<bool> closed(fds.size(), false);
    std::size_t count = 0;
    waitUntil(
        [&] {
            for (std::size_t n = 0; n < fds.size(); ++n) {
                if (closed[n]) continue;
                char byte;
                const ssize_t got = ::recv(fds[n], &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    closed[n] = true;
                    ++count;
                }
            }
            return count >= wanted;
        },
        std::chrono::seconds(20));
    return count;
}

// mbpoll counts references from 1: -r 1 is register 0.
inline Result mbpoll(const TempDir& dir, int port, std::vector<std::string> args) {
    std::vector<std::string> command{"mbpoll", "-m", "tcp", "-p", std::to_string(port), "-1", "-o", "5"};
    command.insert(command.end(), args.begin(), args.end());
    return run(command, dir.path());
}

} // namespace kvnt::testing
