// A pseudo-terminal owned by the test: the test holds the master side (the "device's" far end) and one
// descriptor of the slave, through which it reads the line settings back and sees when input is waiting.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvnt::testing {

class Pty {
public:
    Pty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        const char* name = ::ptsname(m_master);
        if (!name) return;
        m_path = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Pty() {
        closeMaster();
        if (m_slave >= 0) ::close(m_slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    std::optional<termios> slaveSettings() const {
        termios tio{};
        if (::tcgetattr(m_slave, &tio) != 0) return std::nullopt;
        return tio;
    }

    // Bytes from the device to the program.
    bool write(const std::vector<std::uint8_t>& bytes) const {
        return ::write(m_master, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // True once input waits on the slave side (the kernel hands pty input over asynchronously).
    bool waitInputWaiting(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return waitReadable(m_slave, timeout);
    }
    bool waitOutputWaiting(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return waitReadable(m_master, timeout);
    }

    // Reads what the program sent until count bytes are in or the timeout passes.
    std::vector<std::uint8_t> read(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitReadable(m_master, left)) break;
            std::uint8_t buffer[4096];
            const std::size_t want = std::min(sizeof buffer, count - got.size());
            const ssize_t n = ::read(m_master, buffer, want);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // The far end goes away, as when an adapter is unplugged.
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

private:
    static bool waitReadable(int fd, std::chrono::milliseconds timeout) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, int(timeout.count())) == 1 && (p.revents & POLLIN);
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

} // namespace kvnt::testing
