#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/cli/broker.h"
#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string unitText(const std::string& name) {
    return readFile(std::string(KVNT_SOURCE_DIR) + "/packaging/systemd/" + name);
}

std::string execStart(const std::string& unit) {
    for (const auto& line : lines(unit))
        if (line.rfind("ExecStart=", 0) == 0) return line.substr(std::string("ExecStart=").size());
    return {};
}

bool haveSystemdAnalyze(const TempDir& dir) {
    return run({"systemd-analyze", "--version"}, dir.path()).exitCode != -1;
}

// The exposure figure `systemd-analyze security` gives a unit file, read from its last line.
double exposure(const TempDir& dir, const std::string& path, std::string& report) {
    const Result rated =
        run({"systemd-analyze", "security", "--offline=true", "--no-pager", path}, dir.path());
    report = rated.out + rated.err;
    const std::string marker = "Overall exposure level for ";
    const auto at = report.find(marker);
    if (at == std::string::npos) return 99;
    const auto colon = report.find(": ", at);
    return colon == std::string::npos ? 99 : std::stod(report.substr(colon + 2));
}

// The units in packaging/systemd, as systemd reads them: verify wants the program to be there, so the one
// just built stands in for the installed one.
TEST(Service, SystemdAcceptsBothUnitsAndRatesThemSafe) {
    TempDir dir;
    if (!haveSystemdAnalyze(dir)) GTEST_SKIP() << "systemd-analyze is not installed";
    for (const auto& [name, command] : {std::pair<std::string, std::string>{"kvnt-poll.service", "poll"},
                                        {"kvnt-serve.service", "serve"},
                                        {"kvnt@.service", "poll"}}) {
        SCOPED_TRACE(name);
        const std::string unit = unitText(name);
        ASSERT_EQ(execStart(unit).rfind("/usr/bin/kvnt " + command + " --reconnect ", 0), 0u) << unit;
        EXPECT_NE(unit.find("\nRestartPreventExitStatus=2\n"), std::string::npos);
        EXPECT_NE(unit.find("\nStartLimitIntervalSec=0\n"), std::string::npos); // never given up
        const std::string path = dir.file(name);
        writeFile(path, replaced(unit, "/usr/bin/kvnt ", std::string(KVNT_PATH) + " "));
        // A template is verified through an instance of it, as systemd would start it.
        const std::string verifiedName = name == "kvnt@.service" ? dir.file("kvnt@house.service") : path;
        const Result verified = run({"systemd-analyze", "verify", verifiedName}, dir.path());
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        EXPECT_EQ(verified.err, ""); // a setting systemd does not understand is only a warning
        std::string report;
        EXPECT_LE(exposure(dir, path, report), 2.5) << report;
    }
    EXPECT_NE(unitText("kvnt@.service").find("EnvironmentFile=/etc/kvnt/%i.conf"), std::string::npos);
}

// The unit's own command line against a port that is not there yet, as at boot: kvnt waits for it, polls
// once it is there, and a stop is a clean end.
TEST(Service, TheUnitsCommandLineWaitsForAnAdapterMissingAtBoot) {
    TempDir dir;
    if (run({"mosquitto", "-h"}, dir.path()).exitCode == -1) GTEST_SKIP() << "mosquitto is not installed";
    Broker broker(dir, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    std::vector<std::string> args = split(execStart(unitText("kvnt-poll.service")), ' ');
    args[0] = KVNT_PATH;
    const std::string link = dir.file("adapter");
    for (std::size_t n = 0; n + 1 < args.size(); ++n) {
        if (args[n] == "--port") args[n + 1] = link;
        if (args[n] == "--mqtt") args[n + 1] = broker.address();
        if (args[n] == "--interval") args[n + 1] = "0.05";
    }
    Child poll;
    ASSERT_TRUE(poll.start(args, dir.path(), {"XDG_CONFIG_HOME=" + dir.path()}));
    ASSERT_TRUE(waitUntil([&] { return poll.err().find("waiting for it to appear") != std::string::npos; }))
        << poll.err();
    SimProcess sim;
    const std::string simLog = dir.file("sim.log");
    ASSERT_TRUE(
        sim.start(KVNT_SIM_PATH, {"--baud", "0", "--frozen", "--register", "3=1234", "--log", simLog}))
        << sim.error();
    std::filesystem::create_symlink(sim.ptyPath(), link); // plugged in
    ASSERT_TRUE(waitUntil([&] { return poll.err().find(link + " is there; polling") != std::string::npos; }))
        << poll.err();
    ASSERT_TRUE(waitUntil([&] { return readSimLog(simLog).size() >= 4; })) << poll.err(); // polled
    EXPECT_TRUE(poll.running()) << poll.err();
    poll.signal(SIGTERM);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();

    // Stopped while still waiting: a stop too, not a failure.
    std::filesystem::remove(link);
    Child waiting;
    ASSERT_TRUE(waiting.start(args, dir.path(), {"XDG_CONFIG_HOME=" + dir.path()}));
    ASSERT_TRUE(
        waitUntil([&] { return waiting.err().find("waiting for it to appear") != std::string::npos; }));
    waiting.signal(SIGTERM);
    EXPECT_EQ(waiting.wait(10s), 0) << waiting.err();

    // Without --reconnect in so many words, a missing port is said at once, with the ports there are.
    const Result once =
        run({KVNT_PATH, "poll", "--port", link}, dir.path(), {"XDG_CONFIG_HOME=" + dir.path()});
    EXPECT_EQ(once.exitCode, 1);
    EXPECT_NE(once.err.find("no such port"), std::string::npos) << once.err;
}

// Installed under another prefix than the configure's, each unit runs the kvnt installed with it.
TEST(Service, TheInstalledUnitsRunTheKvntOfTheirPrefix) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    const Result installed = run({"cmake", "--install", KVNT_BUILD_DIR, "--prefix", prefix}, dir.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    for (const std::string name : {"kvnt-poll.service", "kvnt-serve.service", "kvnt@.service"}) {
        SCOPED_TRACE(name);
        const std::string unit = readFile(prefix + "/lib/systemd/system/" + name);
        EXPECT_EQ(execStart(unit).rfind(prefix + "/bin/kvnt ", 0), 0u) << unit;
    }
}

} // namespace
} // namespace kvnt::testing
