// kvnt-host as its own process on a virtual X display, connected to kvnt-sim on a pseudo-terminal, ended
// by a signal: it must end as a close of its window does, with exit code 0, the port closed and Qt's lock
// file gone, so that the next program, another user's too, can open the port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {
namespace {

// Where Qt may put a serial port's lock file; /var/lock is usually a link to /run/lock.
const char* const kLockFolders[] = {"/var/lock",       "/run/lock", "/etc/locks", "/var/spool/locks",
                                    "/var/spool/uucp", "/tmp",      "/var/tmp"};

// Qt names the lock of /dev/pts/7 "LCK..pts_7".
std::vector<std::string> lockFilesFor(const std::string& device) {
    std::string name = device.substr(std::string("/dev/").size());
    for (char& c : name)
        if (c == '/') c = '_';
    std::vector<std::string> found;
    for (const char* folder : kLockFolders) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (::access(path.c_str(), F_OK) == 0) found.push_back(path);
    }
    return found;
}

// kvnt where the user nobody can run it: the build folder may be out of its reach.
class NobodysKvnt {
public:
    NobodysKvnt() {
        char folder[] = "/tmp/kvnt-nobody-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        m_folder = folder;
        const std::string copy = m_folder + "/kvnt";
        std::error_code error;
        std::filesystem::copy_file(KVNT_PATH, copy, error);
        if (!error && ::chmod(folder, 0755) == 0 && ::chmod(copy.c_str(), 0755) == 0) m_path = copy;
    }
    ~NobodysKvnt() {
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    NobodysKvnt(const NobodysKvnt&) = delete;
    NobodysKvnt& operator=(const NobodysKvnt&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

class WindowSignal : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (std::string(KVNT_XVFB_PATH).empty() || std::string(KVNT_XDOTOOL_PATH).empty())
            GTEST_SKIP() << "needs Xvfb and xdotool (Debian: xvfb xdotool)";
        // -displayfd: the server takes a free display number and writes it to its standard output.
        ASSERT_TRUE(m_display.start(
            {KVNT_XVFB_PATH, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            m_dir.path()));
        ASSERT_TRUE(waitUntil([&] { return m_display.out().find('\n') != std::string::npos; }, 10s))
            << "Xvfb gave no display number: " << m_display.err();
        m_displayName = ":" + m_display.out().substr(0, m_display.out().find('\n'));
    }
    void TearDown() override {
        m_display.signal(SIGTERM);
        m_display.wait(5s);
    }

    std::vector<std::string> windowEnv() const {
        // Under the sanitizers: libdbus, which the xcb platform loads, keeps a buffer to the end, and
        // LeakSanitizer would turn the exit code into 1. Leaks of our own still count.
        const std::string suppressions = m_dir.file("lsan.supp");
        writeFile(suppressions, "leak:libdbus-1.so\n");
        return {"DISPLAY=" + m_displayName, "XDG_CONFIG_HOME=" + m_dir.path(), "QT_QPA_PLATFORM=xcb",
                "WAYLAND_DISPLAY=", "LSAN_OPTIONS=suppressions=" + suppressions + ":print_suppressions=0"};
    }
    Result xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), KVNT_XDOTOOL_PATH);
        return run(args, m_dir.path(), {"DISPLAY=" + m_displayName}, 15s);
    }

    TempDir m_dir;
    Child m_display;
    std::string m_displayName;
};

TEST_P(WindowSignal, EndsAsACloseDoesAndFreesThePort) {
    const int signalNumber = GetParam();
    SimProcess meter; // COM1 of the saved selections under m_dir points at its pty
    ASSERT_TRUE(meter.start(KVNT_SIM_PATH, {"--config-dir", m_dir.path(), "--frozen", "--baud", "0"}))
        << meter.error();
    // A lock another program left for this pty number would pass for ours below.
    if (const auto stale = lockFilesFor(meter.ptyPath()); !stale.empty())
        GTEST_SKIP() << stale.front()
                     << " is there before the window starts; remove it if its process is gone";

    Child host;
    ASSERT_TRUE(host.start({KVNT_HOST_PATH}, m_dir.path(), windowEnv()));
    const Result found = xdotool({"search", "--sync", "--onlyvisible", "--name", "."});
    ASSERT_EQ(found.exitCode, 0) << "no window appeared: " << host.err();
    const std::string window = lines(found.out).at(0);
    // Nothing saved: COM1 is selected; 联机 sits at (273, 22) in the window.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "273", "22", "click", "1"}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !lockFilesFor(meter.ptyPath()).empty(); }, 10s))
        << "the window did not open " << meter.ptyPath() << ": " << host.err();

    host.signal(signalNumber);
    const auto exitCode = host.wait(10s);
    ASSERT_TRUE(exitCode.has_value()) << "still running after the signal";
    EXPECT_EQ(*exitCode, 0) << host.err();
    EXPECT_EQ(lockFilesFor(meter.ptyPath()), std::vector<std::string>{});

    // A lock file left by root would keep every other user out: /run/lock is sticky.
    ASSERT_EQ(::chmod(meter.ptyPath().c_str(), 0666), 0);
    std::vector<std::string> read{"read", "--port", meter.ptyPath(), "--id", "1"};
    std::unique_ptr<NobodysKvnt> copy;
    if (::geteuid() == 0) {
        copy = std::make_unique<NobodysKvnt>();
        ASSERT_FALSE(copy->path().empty());
        read.insert(read.begin(), {"runuser", "-u", "nobody", "--", copy->path()});
    } else {
        read.insert(read.begin(), KVNT_PATH);
    }
    const Result next = run(read, "/tmp", {"XDG_CONFIG_HOME=/nonexistent"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

// No display, or one that does not answer: a plain message in the user's language, exit code -1, and
// nothing written (no settings, no core file).
TEST(NoDisplay, SaysSoInPlainWordsAndEndsWithMinusOne) {
    int unused = 500;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* words;
    };
    const Case cases[] = {
        {"none, English", {"DISPLAY=", "LANG=en_US.UTF-8"}, "no display to open the window on"},
        {"none, C locale", {"DISPLAY=", "LANG=C"}, "没有可用的显示器"},
        {"one that does not answer", {"DISPLAY=:" + std::to_string(unused), "LANG=de_DE.UTF-8"}, "use kvnt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;  // where it runs: a core file would land here
        TempDir home; // its home and configuration folder
        std::vector<std::string> env = c.env;
        for (const char* gone : {"WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LC_ALL=", "LANGUAGE="})
            env.push_back(gone);
        env.push_back("HOME=" + home.path());
        env.push_back("XDG_CONFIG_HOME=" + home.path() + "/config");
        const Result host = run({KVNT_HOST_PATH}, dir.path(), env);
        EXPECT_EQ(host.exitCode, 255) << host.err;
        EXPECT_NE(host.err.find(c.words), std::string::npos) << host.err;
        EXPECT_EQ(host.err.find("Reinstalling"), std::string::npos) << host.err;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            left.push_back(entry.path().string());
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("core")) left.push_back(entry.path().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(StopSignals, WindowSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

} // namespace
} // namespace kvnt::testing
