// Start a child program that opens a pseudo-terminal and prints its slave path as the first line of its
// standard output (kvnt-sim, kvnt-test-modbus-server), and stop it again by its pid. Header-only, POSIX,
// no test framework, so any test folder can include it as "tests/sim/sim_process.h".
//
//   kvnt::testing::SimProcess sim;
//   if (!sim.start(KVNT_SIM_PATH, {"--frozen", "--log", logPath})) FAIL() << sim.error();
//   sim.ptyPath();     // the first stdout line, e.g. "/dev/pts/7"
//   sim.pid();
//   sim.readLine(2s);  // a later stdout line ("HOLD 3=1500"); nullopt on timeout or end of output
//   sim.cpuTime();     // user + system CPU time the child has used so far
//   sim.running();     // false once it has exited (and reaps it)
//   sim.waitExit(2s);  // exit code, or 128 + signal; nullopt if still running after the timeout
//   sim.stop();        // SIGTERM, up to 2 s, then SIGKILL; returns what waitExit gives
//
// start() takes the program by its path (no PATH search) and waits up to its timeout (default 5 s)
// for the first line; on failure error() says why and the child, if any, is stopped.
// The destructor stops a running child, and a child stops by itself when the test process dies. The
// child's stderr is the caller's stderr.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kvnt::testing {

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    SimProcess(SimProcess&& other) noexcept { *this = std::move(other); }
    SimProcess& operator=(SimProcess&& other) noexcept {
        if (this != &other) {
            stop();
            m_pid = other.m_pid;
            m_out = other.m_out;
            m_exit = other.m_exit;
            m_buffer = std::move(other.m_buffer);
            m_ptyPath = std::move(other.m_ptyPath);
            m_error = std::move(other.m_error);
            other.m_pid = -1;
            other.m_out = -1;
        }
        return *this;
    }
    ~SimProcess() { stop(); }

    bool start(const std::string& program, const std::vector<std::string>& args,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        stop();
        m_error.clear();
        m_ptyPath.clear();
        m_buffer.clear();
        m_exit.reset();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + std::string(std::strerror(errno)));
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argvText) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // fork rather than posix_spawn: the child asks to be stopped when the test dies, so a test that
        // aborts leaves no simulator behind holding its stderr (ctest would wait on it). Between fork
        // and exec only async-signal-safe calls.
        const pid_t parent = ::getpid();
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return fail("pipe: " + std::string(std::strerror(errno)));
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], STDOUT_FILENO);
            ::execve(program.c_str(), argv.data(), environ);
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(report[1]);
        if (pid < 0) {
            const int error = errno;
            ::close(fds[0]);
            ::close(report[0]);
            return fail("cannot start " + program + ": " + std::strerror(error));
        }
        int execError = 0;
        ssize_t got;
        do got = ::read(report[0], &execError, sizeof execError);
        while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got == ssize_t(sizeof execError)) {
            ::close(fds[0]);
            m_pid = pid;
            reap(0);
            return fail("cannot start " + program + ": " + std::strerror(execError));
        }
        m_pid = pid;
        m_out = fds[0];
        auto line = readLine(timeout);
        if (!line || line->empty()) {
            stop();
            return fail(program + " printed no device path");
        }
        m_ptyPath = *line;
        return true;
    }

    const std::string& ptyPath() const { return m_ptyPath; }
    pid_t pid() const { return m_pid; }
    const std::string& error() const { return m_error; }

    // The next line of the child's standard output, without its line end.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (m_out < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(m_out);
                m_out = -1;
                continue;
            }
            m_buffer.append(chunk, std::size_t(n));
        }
    }

    std::chrono::nanoseconds cpuTime() const {
        if (m_pid <= 0) return {};
        clockid_t clock;
        timespec ts{};
        if (clock_getcpuclockid(m_pid, &clock) == 0 && clock_gettime(clock, &ts) == 0)
            return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
        // Fallback: utime and stime, fields 14 and 15 of /proc/PID/stat, in clock ticks.
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) return {};
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        const long ticks = ::sysconf(_SC_CLK_TCK);
        return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / (ticks > 0 ? ticks : 100));
    }

    bool running() {
        if (m_pid <= 0) return false;
        return !reap(WNOHANG);
    }

    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        if (m_pid <= 0) return m_exit;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_exit;
    }

    std::optional<int> stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!waitExit(std::chrono::seconds(2))) {
                ::kill(m_pid, SIGKILL);
                reap(0);
            }
        }
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
        return m_exit;
    }

private:
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // True once the child has been reaped (m_exit then holds its status).
    bool reap(int flags) {
        int status = 0;
        pid_t got;
        do got = ::waitpid(m_pid, &status, flags);
        while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        if (got == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        m_pid = -1;
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::optional<int> m_exit;
    std::string m_buffer;
    std::string m_ptyPath;
    std::string m_error;
};

} // namespace kvnt::testing
