// Runs the real kvnt (and brokers, subscribers) as child processes, with their output in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts programs with their output sent to files, waits for them under a deadline, and turns the
// text they leave behind into values a test can compare. run() takes a Child from start to exit
// and gathers a Result; a test that must act while the program runs holds a Child itself and pairs
// it with waitUntil(). Child learns of an exit only when reap() collects it, so exit code, elapsed
// time and processor time mean something only after wait() or running() has seen the end. Output
// can be read earlier, since it is an ordinary file.
extern char** environ;

namespace kvnt::testing {

using namespace std::chrono_literals;

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kvnt-cli-XXXXXX";
        m_path = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the directory while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Polls `ready` until it holds or `timeout` passes.
template <typename Condition> bool waitUntil(Condition ready, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is read, so it runs at least once even with a zero
    // timeout, and a change during the last sleep still counts.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One child process; standard output and error go to files in `dir`.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap(0);
        }
    }

    // `env` entries "NAME=VALUE" replace the inherited ones; "NAME=" with nothing after removes it.
    bool start(const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& env = {}) {
        // Process id plus a running number keeps the files of several children in one directory
        // apart, as in out-4711-2 for the second child of process 4711.
        static int serial = 0;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
        m_outPath = dir + "/out-" + tag;
        m_errPath = dir + "/err-" + tag;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            // The comparison includes the '=', so an entry HOME=/x replaces HOME=/root but leaves
            // HOMEPAGE=y alone.
            bool replaced = false;
            for (const auto& e : env)
                if (text.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) replaced = true;
            if (!replaced) environment.push_back(text);
        }
        for (const auto& e : env)
            if (e.find('=') + 1 < e.size()) environment.push_back(e);
        // argv and envp point into argText and environment, so those vectors must be complete
        // before the pointers are taken and must live until the spawn returns.
        std::vector<char*> argv, envp;
        std::vector<std::string> argText = args;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, argText[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) m_pid = -1;
        m_started = std::chrono::steady_clock::now();
        return rc == 0;
    }

    // The exit code (128 + signal when killed); nothing while it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Once the process is reaped m_pid is -1, so a later call returns the stored code at once;
        // a child that never started gives nothing, also without waiting.
        while (m_pid > 0 && !reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
        return m_exit;
    }
    void signal(int number) const {
        // The guard matters: kill() with -1 would address every process the user may signal, and
        // after reaping the old number may belong to another process.
        if (m_pid > 0) ::kill(m_pid, number);
    }
    // Also reaps: the call that finds the process ended stores its exit code and times.
    bool running() { return m_pid > 0 && !reap(WNOHANG); }
    pid_t pid() const { return m_pid; }
    std::string out() const { return readFile(m_outPath); }
    std::string err() const { return readFile(m_errPath); }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_ended - m_started);
    }
    // User and system time it used, once it has ended.
    std::chrono::milliseconds cpuTime() const { return m_cpu; }

private:
    bool reap(int flags) {
        int status = 0;
        pid_t got;
        rusage usage{};
        // wait4 rather than waitpid, because it also reports the resource usage of this one child.
        // A result of 0 comes only with WNOHANG, while the child still runs.
        do got = ::wait4(m_pid, &status, flags, &usage);
        while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        // Microseconds are summed before dividing: 0.6 s user and 0.7 s system give 1,300,000
        // microseconds, so 1300 ms.
        m_cpu = std::chrono::milliseconds((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000);
        m_ended = std::chrono::steady_clock::now();
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return true;
    }

    // Positive only between a successful start and the reaping.
    pid_t m_pid = -1;
    std::optional<int> m_exit;
    std::string m_outPath, m_errPath;
    std::chrono::steady_clock::time_point m_started{}, m_ended{};
    std::chrono::milliseconds m_cpu{};
};

struct Result {
    // Stays -1 when the program could not be started, which the tests use to tell that a tool is
    // not installed.
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{};
    std::chrono::milliseconds cpuTime{};
};

// Runs to the end (killed after `timeout`, which shows as exit code 137).
inline Result run(const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env = {}, std::chrono::milliseconds timeout = 30s) {
    Child child;
    Result result;
    if (!child.start(args, dir, env)) return result;
    auto code = child.wait(timeout);
    if (!code) {
        child.signal(SIGKILL);
        code = child.wait(5s);
    }
    result.exitCode = code.value_or(-1);
    result.out = child.out();
    result.err = child.err();
    result.elapsed = child.elapsed();
    result.cpuTime = child.cpuTime();
    return result;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    // The number of fields is one more than the number of separators: "a,,b" gives a, an empty
    // field and b, and an empty text gives one empty field.
    for (const char c : text) {
        if (c == separator) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line breaks. `complete` tells
// whether the text ended right after a record's line break.
struct Csv {
    std::vector<std::vector<std::string>> records;
    bool complete = true;
};
inline Csv parseCsv(const std::string& text) {
    Csv csv;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    // True once the current record has had a character, so text ending after a line break adds no
    // empty record, while a,b without one adds {a, b} and clears complete.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            // A doubled quote has to be tested before the closing one: "b ""c""" becomes b "c".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\n') {
            record.push_back(field);
            field.clear();
            csv.records.push_back(record);
            record.clear();
            any = false;
        } else if (c != '\r') {
            field += c;
        }
    }
    if (any) {
        record.push_back(field);
        csv.records.push_back(record);
        csv.complete = false;
    }
    return csv;
}

// "HH:MM:SS.mmm RX 01 03 ..." lines of kvnt-sim's --log.
struct LoggedFrame {
    std::string direction;
    std::vector<std::uint8_t> bytes;
    std::string note;
};
inline std::vector<LoggedFrame> readSimLog(const std::string& path) {
    std::vector<LoggedFrame> frames;
    for (const auto& line : lines(readFile(path))) {
        std::istringstream in(line);
        std::string time, word;
        LoggedFrame frame;
        in >> time >> frame.direction;
        while (in >> word) {
            // Only hex pairs before the first other word are bytes: 01 03 bad 0F gives the bytes 1
            // and 3 and the note "bad 0F".
            if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                std::isxdigit(static_cast<unsigned char>(word[1])) && frame.note.empty())
                frame.bytes.push_back(std::uint8_t(std::stoul(word, nullptr, 16)));
            else
                frame.note += (frame.note.empty() ? "" : " ") + word;
        }
        frames.push_back(frame);
    }
    return frames;
}

} // namespace kvnt::testing
