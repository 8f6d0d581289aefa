// Debian's mbpoll, a Modbus master nobody here wrote, against kvnt-sim and against the libmodbus
// test server (the second checks the peer itself before end-to-end tests rely on it).
#include "tests/sim/sim_process.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

namespace {

using namespace kvnt::simtest;
using kvnt::testing::SimProcess;

// Options, then the device, then the values to write (none: read).
std::vector<std::string> mbpoll(const std::string& device, const std::vector<std::string>& args,
                                const std::vector<std::string>& values = {}) {
    // With -0 mbpoll counts references from 0, so they equal the register numbers in the frames:
    // reference 5 goes out as 00 05. -t 4 selects 16-bit holding registers, and -1 polls once and
    // exits; without it a read would repeat for ever and the caller would wait on it.
    std::vector<std::string> command = {"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none",
                                        "-0",     "-a", "1",   "-t", "4",    "-1"};
    // mbpoll takes the first argument that is not an option as the device and what follows it as
    // values to write, so the order here decides between a read and a write.
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(device);
    command.insert(command.end(), values.begin(), values.end());
    return command;
}

// mbpoll prints one "[reference]: \tvalue" line per register.
std::map<unsigned, unsigned> polledValues(const std::string& output) {
    std::map<unsigned, unsigned> values;
    const std::regex line(R"(\[(\d+)\]:\s+(\d+))");
    // Output without a bracketed reference matches nothing and is passed over. "[5]:", white space
    // and 300 become the entry {5, 300}.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it)
        values[unsigned(std::stoul((*it)[1]))] = unsigned(std::stoul((*it)[2]));
    return values;
}

// The registers of the last 75-byte reply the simulator logged as sent.
std::map<unsigned, unsigned> loggedReply(const std::string& logPath) {
    std::map<unsigned, unsigned> values;
    for (const auto& line : readLines(logPath)) {
        // 0x46 is 70, the byte count of 35 registers, so replies to shorter reads do not match.
        // Skipping 4 characters drops " TX " and leaves the bytes from 01 on.
        const auto at = line.find(" TX 01 03 46 ");
        if (at == std::string::npos) continue;
        std::istringstream bytes(line.substr(at + 4));
        Bytes reply;
        std::string byte;
        while (bytes >> byte) reply.push_back(std::uint8_t(std::stoul(byte, nullptr, 16)));
        if (reply.size() != 75) continue;
        // Each matching reply replaces the one before, so the last wins. With no match the map
        // stays empty, which cannot equal 35 polled values.
        values.clear();
        for (unsigned n = 0; n < 35; ++n) values[n] = registerIn(reply, n);
    }
    return values;
}

TEST(Mbpoll, ReadsAndWritesTheSimulatorAndItsLogAgrees) {
    if (!onPath("mbpoll")) GTEST_SKIP() << "mbpoll is not installed";
    const std::string dir = temporaryFolder("mbpoll");
    const std::string log = dir + "/sim.log";
    SimProcess sim;
    // Register 34 is the last of the 35, so its value also shows that the end of the reply is in
    // place.
    ASSERT_TRUE(sim.start(KVNT_SIM_PATH, {"--frozen", "--log", log, "--register", "3=1234", "--register",
                                          "5=4146", "--register", "34=4660"}))
        << sim.error();

    const Finished read = runProgram(mbpoll(sim.ptyPath(), {"-r", "0", "-c", "35"}));
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const auto polled = polledValues(read.output);
    ASSERT_EQ(polled.size(), 35u) << read.output;
    EXPECT_EQ(polled.at(0), 1u);
    EXPECT_EQ(polled.at(3), 1234u);
    EXPECT_EQ(polled.at(5), 4146u);
    EXPECT_EQ(polled.at(34), 4660u);
    EXPECT_TRUE(waitForLogLine(log, " RX 01 03 00 00 00 23 04 13"));
    // Two independent readings of one reply must agree: what mbpoll decoded from the line and what
    // the simulator wrote to its log.
    EXPECT_EQ(loggedReply(log), polled);

    const Finished write = runProgram(mbpoll(sim.ptyPath(), {"-r", "5"}, {"300"}));
    EXPECT_EQ(write.exitCode, 0) << write.output;
    // 00 05 is the register and 01 2C is 300. An accepted write is answered with the same bytes,
    // hence the same frame under TX.
    EXPECT_TRUE(waitForLogLine(log, " RX 01 06 00 05 01 2C 99 86"));
    EXPECT_TRUE(waitForLogLine(log, " TX 01 06 00 05 01 2C 99 86"));

    const Finished refused = runProgram(mbpoll(sim.ptyPath(), {"-r", "5"}, {"3000"})); // limit 1250
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("Illegal data value"), std::string::npos) << refused.output;

    const Finished again = runProgram(mbpoll(sim.ptyPath(), {"-r", "5", "-c", "1"}));
    // Still 300, so the refused 3000 was not stored. Comparing whole maps also shows that one
    // register was printed and no more.
    EXPECT_EQ(polledValues(again.output), (std::map<unsigned, unsigned>{{5, 300}})) << again.output;
    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

TEST(Mbpoll, ReadsAndWritesTheLibmodbusTestServer) {
    if (!onPath("mbpoll")) GTEST_SKIP() << "mbpoll is not installed";
    SimProcess server;
    ASSERT_TRUE(server.start(KVNT_TEST_MODBUS_SERVER_PATH, {"--register", "3=1234", "--register", "34=4660"}))
        << server.error();

    const Finished read = runProgram(mbpoll(server.ptyPath(), {"-r", "0", "-c", "35"}));
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const auto polled = polledValues(read.output);
    ASSERT_EQ(polled.size(), 35u) << read.output;
    EXPECT_EQ(polled.at(3), 1234u);
    EXPECT_EQ(polled.at(34), 4660u);
    // Unlike the simulator, this server does not put its address in register 0.
    EXPECT_EQ(polled.at(0), 0u);

    // A second master on a fresh open: the server outlived the first one's hang-up.
    const Finished write = runProgram(mbpoll(server.ptyPath(), {"-r", "7"}, {"99"}));
    EXPECT_EQ(write.exitCode, 0) << write.output;
    EXPECT_EQ(server.readLine(2s), "HOLD 7=99");

    const auto cpuBefore = server.cpuTime();
    std::this_thread::sleep_for(500ms); // the window over which CPU use is measured
    // 100 ms of CPU in a 500 ms window is a fifth of one core; a loop that never sleeps would use
    // nearly all of it.
    EXPECT_LT(server.cpuTime() - cpuBefore, 100ms) << "the server spins while nobody has the line open";

    const Finished back = runProgram(mbpoll(server.ptyPath(), {"-r", "7", "-c", "1"}));
    EXPECT_EQ(polledValues(back.output), (std::map<unsigned, unsigned>{{7, 99}})) << back.output;
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
