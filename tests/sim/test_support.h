// Helpers for driving a simulated meter from the other end of its pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Acts as the Modbus master for tests and adds small process and file utilities. Request builders
// pass their bytes through sealed(), which appends the checksum; Device writes the frame to the
// terminal and collects the answer until the line goes quiet, and crcOk() and registerIn() then
// examine it. Separately, runProgram() captures a command's output, and waitForLogLine() polls a
// file that may still be growing. Failed system calls show up as values such as an empty vector,
// false or exit code -1, so a test has to check results.
extern char** environ;

namespace kvnt::simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// CRC-16/MODBUS bit by bit, written here from the algorithm's definition rather than taken from the
// simulator, whose table-driven one is under test.
inline std::uint16_t referenceCrc(const Bytes& bytes) {
    unsigned crc = 0xFFFF;
    for (const auto b : bytes) {
        crc ^= b;
        // The bits are reflected: the low bit leaves first, and 0xA001 is the polynomial 0x8005
        // mirrored to match. A single byte 0x00 gives 0x40BF; no bytes at all leave the start
        // value 0xFFFF.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return std::uint16_t(crc);
}

inline Bytes sealed(Bytes frame) {
    const auto crc = referenceCrc(frame);
    // The checksum goes low byte first, unlike the register fields: 01 03 00 00 00 01 has CRC
    // 0x0A84 and ends in 84 0A.
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

inline bool crcOk(const Bytes& frame) {
    // Without this limit the two bytes FF FF would pass as a valid empty frame, and shorter input
    // would make the iterator range below invalid.
    if (frame.size() < 3) return false;
    return sealed(Bytes(frame.begin(), frame.end() - 2)) == frame;
}

inline std::string hex(const Bytes& bytes) {
    std::string out;
    char part[4];
    for (const auto b : bytes) {
        std::snprintf(part, sizeof part, "%02X", b);
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// Function 0x03 reads holding registers. Addresses and counts go high byte first, so start 300
// (0x012C) becomes 01 2C; the casts drop anything above 16 bits.
inline Bytes readRequest(std::uint8_t address, unsigned start, unsigned count) {
    return sealed({address, 0x03, std::uint8_t(start >> 8), std::uint8_t(start), std::uint8_t(count >> 8),
                   std::uint8_t(count)});
}

inline Bytes writeRequest(std::uint8_t address, unsigned reg, unsigned value) {
    return sealed({address, 0x06, std::uint8_t(reg >> 8), std::uint8_t(reg), std::uint8_t(value >> 8),
                   std::uint8_t(value)});
}

// Register n of a read reply that started at register 0.
inline unsigned registerIn(const Bytes& reply, unsigned n) {
    // Skips address, function code and byte count, so register 2 sits in bytes 7 and 8. The reply
    // must hold at least 5 + 2 * n bytes, since nothing is checked here.
    return reply[3 + 2 * n] << 8 | reply[4 + 2 * n];
}

// The device side of the line, opened raw as a host program would.
class Device {
public:
    explicit Device(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_CLOEXEC
        // keeps programs started later from holding the line open.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return;
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Frames are binary: in cooked mode the terminal could echo them, translate 0x0D, or take
        // the function code 0x03 as the interrupt character.
        cfmakeraw(&tio);
        cfsetspeed(&tio, B9600);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~Device() { close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        // Marks the descriptor as gone, so the destructor can run after an explicit close().
        m_fd = -1;
    }

    void send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            // A write may take only part of the frame, so the loop resumes at `done`. A full
            // buffer or a signal leads to another try; other errors end the send without a report.
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    // Everything that arrives until `quiet` passes without a byte; waits up to `first` for the first.
    Bytes receive(std::chrono::milliseconds first = 500ms, std::chrono::milliseconds quiet = 100ms) {
        Bytes out;
        auto wait = first;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(wait.count())) <= 0 || !(p.revents & POLLIN)) return out;
            std::uint8_t chunk[512];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) return out;
            out.insert(out.end(), chunk, chunk + n);
            // From here silence ends the reply: with the defaults, one that arrives whole after 30
            // ms is returned at about 130 ms.
            wait = quiet;
        }
    }

    // True once the other side has closed its end (a hang-up), waiting up to `timeout`.
    bool hungUp(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                if (p.revents & (POLLHUP | POLLERR)) return true;
                std::uint8_t byte;
                // Pending input is read and discarded, so collect any reply that matters before
                // calling this.
                if (::read(m_fd, &byte, 1) < 0 && errno == EIO) return true;
            }
        }
        return false;
    }

    Bytes exchange(const Bytes& request, std::chrono::milliseconds first = 500ms) {
        // Input is not drained first, so bytes left from an earlier reply would appear in front of
        // this one.
        send(request);
        return receive(first);
    }

private:
    int m_fd = -1;
};

struct Finished {
    // Stays -1 if the program could not be started.
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program to its end (killed after `timeout`) and collects what it printed.
inline Finished runProgram(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 10s) {
    Finished result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // argv needs writable strings that outlive the spawn call. `args` must at least name the
    // program, which posix_spawnp looks up on PATH.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to kill.
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[1024];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        // End of output comes only when every write end is closed, which is why the parent gave up
        // its own copy right after the spawn.
        if (n <= 0) break;
        result.output.append(chunk, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed at the deadline reports 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

inline std::vector<std::string> readLines(const std::string& path) {
    // A file that cannot be opened yields no lines, so waitForLogLine() can start before the log
    // exists.
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Waits until the file has a line ending in `tail` (the log is written as frames pass).
inline bool waitForLogLine(const std::string& path, const std::string& tail,
                           std::chrono::milliseconds timeout = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is checked before the clock, so even a zero timeout gets one look.
    do {
        for (const auto& line : readLines(path))
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A fresh folder under the test's temporary directory.
inline std::string temporaryFolder(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/kvnt-sim-" + name + "-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const char* made = ::mkdtemp(text.data());
    // An empty string means the folder could not be created; removing a created one is left to the
    // caller.
    return made ? made : "";
}

} // namespace kvnt::simtest
