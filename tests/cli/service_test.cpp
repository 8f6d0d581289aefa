#include <gtest/gtest.h>

#include "tests/cli/support.h"

namespace kvnt::testing {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The example unit in packaging/systemd, as systemd and kvnt read it.
TEST(Service, SystemdAcceptsTheUnitAndKvntItsCommandLine) {
    TempDir dir;
    if (run({"systemd-analyze", "--version"}, dir.path()).exitCode == -1)
        GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string unit = readFile(std::string(KVNT_SOURCE_DIR) + "/packaging/systemd/kvnt-poll.service");
    ASSERT_NE(unit.find("ExecStart=/usr/bin/kvnt poll "), std::string::npos) << unit;

    // verify wants the program to be there: the one just built stands in for the installed one.
    const std::string path = dir.file("kvnt-poll.service");
    writeFile(path, replaced(unit, "/usr/bin/kvnt ", std::string(KVNT_PATH) + " "));
    const Result verified = run({"systemd-analyze", "verify", path}, dir.path());
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.err, ""); // a setting systemd does not understand is only a warning

    // Its options parse: on a port that is not there, kvnt says so (1), and it is no usage error (2).
    std::string command;
    for (const auto& line : lines(unit))
        if (line.rfind("ExecStart=/usr/bin/kvnt ", 0) == 0)
            command = line.substr(std::string("ExecStart=").size());
    std::vector<std::string> args = split(command, ' ');
    args[0] = KVNT_PATH;
    for (std::size_t n = 0; n + 1 < args.size(); ++n)
        if (args[n] == "--port") args[n + 1] = dir.file("no-such-port");
    const Result started = run(args, dir.path(), {"XDG_CONFIG_HOME=" + dir.path()});
    EXPECT_EQ(started.exitCode, 1) << started.err;
    EXPECT_NE(started.err.find("no-such-port"), std::string::npos) << started.err;
}

} // namespace
} // namespace kvnt::testing
