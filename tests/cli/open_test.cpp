#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Root passes a port's exclusive flag and its permissions, so refused opens are shown as "nobody".
class RefusedOpen : public CliTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run kvnt as another user (runuser)";
        const Result probe = asNobody({"--version"});
        if (probe.exitCode != 0)
            GTEST_SKIP() << "runuser -u nobody cannot run " << KVNT_PATH << ": " << probe.err;
    }
    Result asNobody(std::vector<std::string> args) {
        args.insert(args.begin(), {"runuser", "-u", "nobody", "--", nobodysCopy()});
        return run(args, "/tmp", env());
    }
    // The build folder may sit where nobody cannot reach it (a clone in a private temporary folder):
    // nobody runs a copy in a folder of its own.
    static std::string nobodysCopy() {
        if (!s_copy.empty()) return s_copy;
        char folder[] = "/tmp/kvnt-nobody-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return KVNT_PATH;
        s_folder = folder;
        const std::string copy = s_folder + "/kvnt";
        std::error_code error;
        std::filesystem::copy_file(KVNT_PATH, copy, error);
        if (error || ::chmod(folder, 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) return KVNT_PATH;
        s_copy = copy;
        return s_copy;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!s_folder.empty()) std::filesystem::remove_all(s_folder, ignored);
        s_folder.clear();
        s_copy.clear();
    }
    static inline std::string s_folder;
    static inline std::string s_copy;
};

TEST_F(RefusedOpen, PermissionDeniedSaysWhichGroupToJoin) {
    startSim();
    ASSERT_EQ(::chmod(pty().c_str(), 0600), 0);
    const Result read = asNobody({"read", "--port", pty()});
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_TRUE(contains(read.err, "permission denied on " + pty())) << read.err;
    EXPECT_TRUE(contains(read.err, "dialout")) << read.err;
    EXPECT_TRUE(contains(read.err, "usermod -aG")) << read.err;
}

TEST_F(RefusedOpen, PortHeldByAnotherKvntIsBusy) {
    startSim();
    ASSERT_EQ(::chmod(pty().c_str(), 0666), 0);
    const std::string csvPath = dir().file("held.csv");
    Child holder;
    ASSERT_TRUE(holder.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1", "--csv", csvPath},
                             dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return parseCsv(readFile(csvPath)).records.size() >= 2; }));

    const Result other = asNobody({"read", "--port", pty()}); // the exclusive flag refuses it
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(contains(other.err, "port busy: " + pty())) << other.err;
    const Result root = kvnt({"read", "--port", pty()}); // root passes that flag, not the lock file
    EXPECT_EQ(root.exitCode, 1);
    EXPECT_TRUE(contains(root.err, "port busy")) << root.err;

    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(5s), 0);
    EXPECT_EQ(kvnt({"read", "--port", pty()}).exitCode, 0) << "released with the holder";
}

TEST_F(RefusedOpen, HangUpEndsAPollAndReleasesThePort) {
    startSim();
    ASSERT_EQ(::chmod(pty().c_str(), 0666), 0);
    const std::string csvPath = dir().file("hup.csv");
    Child holder;
    ASSERT_TRUE(holder.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0.1", "--csv", csvPath},
                             dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return parseCsv(readFile(csvPath)).records.size() >= 2; }));
    holder.signal(SIGHUP); // the terminal that started it went away
    EXPECT_EQ(holder.wait(5s), 0);
    EXPECT_TRUE(parseCsv(readFile(csvPath)).complete);
    EXPECT_TRUE(contains(holder.err(), " replies, ")) << holder.err(); // the summary, as after Ctrl-C
    // The lock file went with it: a user who does not own it opens the port.
    const Result next = asNobody({"read", "--port", pty()});
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

// Root passes the exclusive open: only a lock on the device itself keeps out a second name for it.
TEST_F(CliTest, TheSameDeviceUnderTwoNamesIsBusyForTheSecond) {
    startSim();
    const std::string link = dir().file("meter");
    ASSERT_EQ(::symlink(pty().c_str(), link.c_str()), 0);
    const std::string csvPath = dir().file("held.csv");
    Child holder;
    ASSERT_TRUE(holder.start({KVNT_PATH, "poll", "--port", link, "--interval", "0.1", "--csv", csvPath},
                             dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return parseCsv(readFile(csvPath)).records.size() >= 2; }));
    const Result second = kvnt({"read", "--port", pty()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(contains(second.err, "port busy: " + pty())) << second.err;
    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(5s), 0);
    EXPECT_TRUE(contains(holder.err(), " 0 CRC errors, 0 timeouts")) << holder.err();
}

TEST_F(CliTest, APortsValueWithANulIsRefusedAsABadPathAndLeavesNoLock) {
    std::filesystem::create_directories(dir().file("KVNT_B2"));
    // QSettings reads \0 as a NUL: the system would see the folder before it, which exists.
    writeFile(dir().file("KVNT_B2/kvnt-host.conf"), "[Ports]\nCOM1=" + dir().path() + "/\\0\n");
    const Result read = kvnt({"read", "--port", "COM1"});
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_TRUE(contains(read.err, "kvnt: cannot open COM1 (" + dir().path() +
                                       "/\\x00): not a device path: the name holds a control character\n"))
        << read.err;
    std::string lock = dir().path() + "/";
    std::replace(lock.begin(), lock.end(), '/', '_');
    for (const std::string folder : {"/run/lock/LCK..", "/var/lock/LCK.."}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(std::filesystem::exists(folder + lock));
    }
}

} // namespace
} // namespace kvnt::testing
