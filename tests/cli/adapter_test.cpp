// kvnt behind a USB adapter that hands the PC what the meter sends in packets, one per latency-timer
// tick, although the meter sent its bytes back to back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PacketAdapter : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(PacketAdapter, EveryCommandWorksAndNoRequestGoesIntoAReply) {
    std::vector<std::string> sim = {"--baud", "9600", "--packets", std::to_string(GetParam()) + ":62"};
    sim.insert(sim.end(), kHeldRegisters.begin(), kHeldRegisters.end());
    startSim(sim);

    const Result read = kvntOnSim("read", {"--json", "--retries", "0"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,"value":12.34,"unit":"V",)")) << read.out;

    const Result poll = kvntOnSim(
        "poll", {"--interval", "0", "--count", "6", "--retries", "0", "--csv", dir().file("poll.csv")});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_TRUE(contains(poll.err, "6 polls: 6 replies, 0 CRC errors, 0 timeouts, 0 retries")) << poll.err;

    const Result write = kvntOnSim("write", {"--reg", "20", "--value", "78", "--retries", "0"});
    EXPECT_EQ(write.exitCode, 0) << write.out << write.err;

    const Result backup = kvntOnSim("backup", {"--retries", "0", dir().file("backup.json")});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    EXPECT_TRUE(contains(readFile(dir().file("backup.json")), "78")) << readFile(dir().file("backup.json"));
    const Result restore = kvntOnSim("restore", {"--yes", "--retries", "0", dir().file("backup.json")});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;

    EXPECT_TRUE(logged("COLLISION").empty()) << readFile(logPath());
    EXPECT_TRUE(logged("TX").size() >= 10u);
}

INSTANTIATE_TEST_SUITE_P(TicksOf, PacketAdapter, ::testing::Values(1, 5, 16),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A pty has no serial flags, so the driver's part is played by the simulator's stand-in, preloaded: it
// takes the low-latency flag as FTDI's driver does and tells the adapter to hand over every 1 ms.
TEST_F(CliTest, AsksTheDriverForLowLatencyAndSaysWhatItGot) {
    const std::string control = dir().file("control");
    startSim({"--baud", "9600", "--packets", "16:62", "--control", control});
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> driver = {
        "LD_PRELOAD=" KVNT_SIM_DRIVER_PATH, "KVNT_SIM_DRIVER_PORT=" + pty(),
        "KVNT_SIM_DRIVER_CONTROL=" + control,
        // A sanitizer runtime otherwise insists on coming first among the preloaded libraries.
        "ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : std::string()) +
            "verify_asan_link_order=0"};

    const Result granted = kvnt({"read", "--port", pty(), "--trace", "--retries", "0"}, driver);
    ASSERT_EQ(granted.exitCode, 0) << granted.err;
    EXPECT_TRUE(contains(granted.out + granted.err, "low latency: granted by the driver")) << granted.err;
    const auto commands = logged("CONTROL");
    ASSERT_EQ(commands.size(), 1u) << readFile(logPath());
    EXPECT_EQ(commands[0].note, "low-latency on");

    const Result refused = kvntOnSim("read", {"--trace", "--retries", "0"});
    ASSERT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_TRUE(contains(refused.out + refused.err, "low latency: refused by the driver")) << refused.err;
    EXPECT_TRUE(logged("COLLISION").empty()) << readFile(logPath());
}

} // namespace
} // namespace kvnt::testing
