// kvnt-sim as a separate process, driven from the device side of its pseudo-terminal with requests
// built by hand.
#include "tests/sim/sim_process.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

namespace {

using namespace kvnt::simtest;
using kvnt::testing::SimProcess;

constexpr const char* kSim = KVNT_SIM_PATH;

// A simulator at full speed with fixed values, and the device side opened.
class SimLine : public ::testing::Test {
protected:
    // The order is fixed: the pseudo-terminal's path is known only once the simulator has started,
    // so the device is opened last. The log gets a temporary folder, which TearDown() removes as a
    // whole.
    void start(std::vector<std::string> args) {
        m_log = temporaryFolder("log") + "/sim.log";
        args.insert(args.end(), {"--log", m_log});
        ASSERT_TRUE(m_sim.start(kSim, args)) << m_sim.error();
        m_device = std::make_unique<Device>(m_sim.ptyPath());
        ASSERT_TRUE(m_device->isOpen()) << m_sim.ptyPath();
    }
    // Here --baud 0 turns the pacing off, so replies come without byte times and short timeouts
    // are enough to tell silence from an answer. Tests that need real byte times call start()
    // directly.
    void startFast(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--baud", "0", "--frozen"};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
    }
    // Closes the device, then stops the simulator, then deletes the folder its log was written to.
    // A test whose simulator has ended already skips the stop, and an empty m_log means there is
    // no folder to remove. The fault test also calls this by hand between its cases.
    void TearDown() override {
        m_device.reset();
        if (m_sim.pid() > 0) {
            EXPECT_EQ(m_sim.stop(), 0); // SIGTERM ends it cleanly
        }
        if (!m_log.empty()) std::filesystem::remove_all(std::filesystem::path(m_log).parent_path());
    }
    // Valid only after start() has opened the line; before that there is no Device behind the
    // pointer.
    Device& device() { return *m_device; }

    // Declared before m_device, so it is destroyed after it: members go in reverse order, and the
    // line closes before its simulator object does.
    SimProcess m_sim;
    std::unique_ptr<Device> m_device;
    // Path of the log file, not of its folder; TearDown() removes the parent. Empty means there is
    // nothing to remove.
    std::string m_log;
};

TEST_F(SimLine, AnswersThePublishedReadRequestWithTheGivenRegisters) {
    // 65535 in the last register fills both bytes of the last pair, so a reply cut to 8-bit values
    // or one register short would show.
    startFast({"--register", "3=1234", "--register", "34=65535", "--register", "5=4146"});
    const Bytes reply = device().exchange({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13});
    // 3 head bytes, 35 registers of 2 bytes and 2 CRC bytes make 75, the length that stands for a
    // full read throughout these tests.
    ASSERT_EQ(reply.size(), 75u) << hex(reply);
    EXPECT_EQ(hex({reply.begin(), reply.begin() + 3}), "01 03 46");
    EXPECT_TRUE(crcOk(reply));
    EXPECT_EQ(registerIn(reply, 0), 1u); // its own address
    EXPECT_EQ(registerIn(reply, 3), 1234u);
    EXPECT_EQ(registerIn(reply, 5), 4146u);
    EXPECT_EQ(registerIn(reply, 34), 65535u);
}

TEST_F(SimLine, ReadRangesInsideTheRegistersAndException02Outside) {
    startFast({"--register", "34=4660", "--register", "10=77"});
    struct Case {
        unsigned start, count;
        bool ok;
    };
    // A read is good when count is at least 1 and start + count is at most 35: 34+1 just fits,
    // while 34+2 and 1+35 give 36. 65535+1 would wrap to 0 in 16 bits and look like a range
    // inside, so it has a case of its own. A count of 0 gets the same exception.
    const Case cases[] = {
        {0, 35, true},  {0, 1, true},   {34, 1, true}, {10, 5, true},     {0, 36, false},
        {34, 2, false}, {35, 1, false}, {0, 0, false}, {65535, 1, false}, {1, 35, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
        const Bytes reply = device().exchange(readRequest(1, c.start, c.count));
        if (!c.ok) {
            // 0x83 is function 03 with its top bit set, the mark of an exception, and the code
            // follows. sealed() adds the two CRC bytes.
            EXPECT_EQ(reply, sealed({0x01, 0x83, 0x02})); // published: 01 83 02 C0 F1
            continue;
        }
        // 3 head bytes and 2 CRC bytes around the data: one register gives 7, five give 15 and all
        // 35 give 75.
        ASSERT_EQ(reply.size(), 5 + 2 * c.count) << hex(reply);
        EXPECT_EQ(reply[2], 2 * c.count);
        EXPECT_TRUE(crcOk(reply));
        // 4660 is 0x1234, so the order of the two bytes is visible: high byte first. In register
        // 10, 77 is 00 4D.
        if (c.start == 34) {
            EXPECT_EQ(hex({reply[3], reply[4]}), "12 34");
        }
        if (c.start == 10) {
            EXPECT_EQ(hex({reply[3], reply[4]}), "00 4D");
        }
    }
    // Pins sealed() itself to the published bytes; the refusals above were compared with its
    // result only, and would not show a CRC that both sides got wrong.
    EXPECT_EQ(hex(sealed({0x01, 0x83, 0x02})), "01 83 02 C0 F1");
}

TEST_F(SimLine, WritesUpToTheLimitAndException03Above) {
    startFast();
    struct Case {
        unsigned reg, value;
        std::uint8_t exception; // 0: stored and echoed
    };
    // Limits are tried in pairs, the highest accepted value and the one after it, such as 1250 and
    // 1251 for register 5. Registers 2 and 34 take the whole 16-bit range. Register 35 does not
    // exist and gets exception 02, the code for a bad address, not 03 for a bad value.
    const Case cases[] = {
        {5, 1250, 0},  {5, 1251, 3},   {27, 5, 0},     {27, 6, 3},     {22, 255, 0}, {22, 256, 3},
        {2, 65535, 0}, {11, 10000, 0}, {11, 10001, 3}, {34, 65535, 0}, {35, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg) + "=" + std::to_string(c.value));
        const Bytes request = writeRequest(1, c.reg, c.value);
        const Bytes reply = device().exchange(request);
        // A refused write has no read-back here; what register 5 holds after its refusal is
        // checked once the loop is done.
        if (c.exception) {
            EXPECT_EQ(reply, sealed({0x01, 0x86, c.exception}));
            continue;
        }
        EXPECT_EQ(reply, request);
        const Bytes back = device().exchange(readRequest(1, c.reg, 1));
        ASSERT_EQ(back.size(), 7u);
        // Data starts after address, function and byte count, so the value sits in bytes 3 and 4,
        // high byte first: 04 E2 is 4 * 256 + 226 = 1250.
        EXPECT_EQ(unsigned(back[3] << 8 | back[4]), c.value);
    }
    // Refused writes changed nothing: register 5 still holds the last accepted value.
    const Bytes back = device().exchange(readRequest(1, 5, 1));
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(hex({back[3], back[4]}), "04 E2");
}

// A restore must cope with a meter that refuses one register and takes the rest.
TEST_F(SimLine, RefusedRegistersAnswerException03AndKeepTheirValue) {
    startFast({"--refuse-write", "5", "--refuse-write", "9", "--register", "5=250", "--register", "9=1000"});
    struct Case {
        // held is what a read must return after the write: the old value where it is refused, the
        // new one where it is taken.
        unsigned reg, value, held;
        bool refused;
    };
    // 300 is below register 5's limit of 1250, so the refusal can only come from --refuse-write.
    // Registers 6 and 10 follow a refused neighbour and show that writing goes on normally after
    // it.
    const Case cases[] = {
        {5, 300, 250, true}, {6, 1000, 1000, false}, {9, 2000, 1000, true}, {10, 99, 99, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg);
        const Bytes request = writeRequest(1, c.reg, c.value);
        EXPECT_EQ(device().exchange(request), c.refused ? sealed({0x01, 0x86, 0x03}) : request);
        const Bytes back = device().exchange(readRequest(1, c.reg, 1));
        ASSERT_EQ(back.size(), 7u);
        EXPECT_EQ(unsigned(back[3] << 8 | back[4]), c.held);
    }
}

TEST_F(SimLine, PublishedWriteFramesAreEchoed) {
    startFast();
    // The CRC bytes are written out, not computed by sealed(), so these frames test the
    // simulator's CRC independently of the test helpers.
    const Bytes frames[] = {
        {0x01, 0x06, 0x00, 0x04, 0x04, 0xE2, 0x4A, 0x82}, // register 4 := 1250
        {0x01, 0x06, 0x00, 0x0B, 0xFF, 0xFF, 0xF9, 0xB8}, // register 11 := 65535: above its limit
    };
    // An accepted write is answered by the request itself; one above the limit gets an exception
    // frame in place of the echo.
    EXPECT_EQ(device().exchange(frames[0]), frames[0]);
    EXPECT_EQ(device().exchange(frames[1]), sealed({0x01, 0x86, 0x03}));
}

TEST_F(SimLine, WriteToRegisterZeroMovesItsAddress) {
    startFast();
    const Bytes request = {0x01, 0x06, 0x00, 0x00, 0x00, 0x02, 0x08, 0x0B}; // address := 2
    // The echo still carries address 1: the write is confirmed under the old address, and the new
    // one holds from the next request on.
    EXPECT_EQ(device().exchange(request), request);
    // Nothing may answer at the old address any more. An empty result after 300 ms stands for
    // silence, since at this speed a reply would be there long before.
    EXPECT_TRUE(device().exchange({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}, 300ms).empty());
    const Bytes reply = device().exchange({0x02, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x20});
    ASSERT_EQ(reply.size(), 75u);
    EXPECT_EQ(reply[0], 0x02);
    // Register 0 and the address the simulator listens on move together.
    EXPECT_EQ(registerIn(reply, 0), 2u);
    EXPECT_EQ(device().exchange(writeRequest(2, 0, 51)), sealed({0x02, 0x86, 0x03})); // 50 at most
}

TEST_F(SimLine, AddressZeroIsAnAddressLikeAnyOther) {
    startFast({"--address", "0"});
    // On a Modbus serial line address 0 is normally the broadcast address, which no device
    // answers. Here a request to 0 must get a full reply with 0 as its first byte.
    const Bytes reply = device().exchange({0x00, 0x03, 0x00, 0x00, 0x00, 0x23, 0x05, 0xC2});
    ASSERT_EQ(reply.size(), 75u);
    EXPECT_EQ(reply[0], 0x00);
    // Choosing address 0 replaces address 1, it does not add to it.
    EXPECT_TRUE(device().exchange({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}, 300ms).empty());
}

// Several meters on one bus: each address answers from its own registers, and the batteries differ a little.
TEST_F(SimLine, EveryListedAddressIsAMeterOfItsOwn) {
    // The list expands to 1, 3, 4 and 7. The loop also asks 0, 2 and 5, which lie before, between
    // and after the range, to catch one that is expanded too far.
    startFast({"--address", "1,3-4,7", "--register", "20=77"});
    std::map<unsigned, Bytes> replies;
    for (const unsigned address : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
        SCOPED_TRACE(address);
        const Bytes reply = device().exchange(readRequest(std::uint8_t(address), 0, 35), 200ms);
        const bool served = address == 1 || address == 3 || address == 4 || address == 7;
        if (!served) {
            EXPECT_TRUE(reply.empty()) << hex(reply);
            continue;
        }
        ASSERT_EQ(reply.size(), 75u);
        EXPECT_TRUE(crcOk(reply));
        EXPECT_EQ(reply[0], address);
        EXPECT_EQ(registerIn(reply, 0), address);
        EXPECT_EQ(registerIn(reply, 20), 77u); // --register applies to every meter
        replies[address] = reply;
    }
    // Guards the lookups below: operator[] on a map adds an empty entry for a missing key, and
    // registerIn() would then be given a reply without bytes.
    ASSERT_EQ(replies.size(), 4u);
    // Remaining charge (register 7, 0.1 Ah) and voltage (register 3) differ from meter to meter.
    EXPECT_GT(registerIn(replies[1], 7), registerIn(replies[3], 7));
    EXPECT_GT(registerIn(replies[3], 7), registerIn(replies[4], 7));
    EXPECT_NE(registerIn(replies[1], 3), registerIn(replies[7], 3));

    // A write lands in its own meter only.
    EXPECT_EQ(device().exchange(writeRequest(3, 22, 200)), writeRequest(3, 22, 200));
    // Meter 3 must show the new 200, while meter 1 must still show what its first reply held, so
    // the two cannot share storage.
    EXPECT_EQ(registerIn(device().exchange(readRequest(3, 0, 35)), 22), 200u);
    EXPECT_EQ(registerIn(device().exchange(readRequest(1, 0, 35)), 22), registerIn(replies[1], 22));
}

TEST_F(SimLine, IgnoresOtherAddressesAndBadCrcAndAnswersOtherFunctionsWithException01) {
    // 50 is 0x32, the first byte of the frames meant for this simulator.
    startFast({"--address", "50"});
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    // Frames to be ignored come first and the good read last, so the last case also shows that the
    // bad ones did not upset the framing. The second differs from the good read in one bit of its
    // CRC, D1 for D0. Functions 04 and 10 are refused as 84 and 90, the function with its top bit
    // set, and exception 01.
    const Case cases[] = {
        {"another address", {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}, {}},
        {"one CRC bit off", {0x32, 0x03, 0x00, 0x00, 0x00, 0x23, 0x01, 0xD1}, {}},
        {"too short", {0x32, 0x03}, {}},
        {"input registers", sealed({0x32, 0x04, 0x00, 0x00, 0x00, 0x01}), sealed({0x32, 0x84, 0x01})},
        {"write multiple", sealed({0x32, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01}),
         sealed({0x32, 0x90, 0x01})},
        {"its own read", {0x32, 0x03, 0x00, 0x00, 0x00, 0x23, 0x01, 0xD0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes reply = device().exchange(c.request, 300ms);
        // This case's empty reply field is not an expectation of silence: a full read is awaited,
        // and only its length is checked.
        if (std::string(c.name) == "its own read") {
            EXPECT_EQ(reply.size(), 75u);
        } else {
            EXPECT_EQ(reply, c.reply);
        }
    }
    // The last request's line is awaited before the file is read, so the lines of the earlier
    // frames are in it by then.
    ASSERT_TRUE(waitForLogLine(m_log, "RX 32 03 00 00 00 23 01 D0"));
    const auto lines = readLines(m_log);
    // Compares the end of a line, because each line starts with a time of day that changes from
    // run to run.
    const auto has = [&](const std::string& tail) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.ends_with(tail); });
    };
    EXPECT_TRUE(has(" RX 01 03 00 00 00 23 04 13 ignored"));
    EXPECT_TRUE(has(" RX 32 03 00 00 00 23 01 D1 ignored"));
}

TEST_F(SimLine, LogsEveryFrameInTheAgreedFormat) {
    startFast();
    device().exchange({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13});
    device().send({'Q', 'R', 'M', 'Z'});
    EXPECT_TRUE(device().receive(200ms).empty()); // the mode switch gets no reply
    device().exchange({0x02, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x20}, 200ms);
    // Four lines are due: the read, its reply, the mode switch and the frame for address 2.
    // Waiting for the last one keeps the count below from running ahead of the simulator.
    ASSERT_TRUE(waitForLogLine(m_log, "RX 02 03 00 00 00 23 04 20 ignored"));
    const auto lines = readLines(m_log);
    ASSERT_EQ(lines.size(), 4u);
    // The time stamp, such as 05:14:54.123, is 12 characters long, which is why the checks below
    // cut each line at 12. Bytes are pairs of upper-case hex digits, each after a space, and a
    // remark may follow them.
    const std::regex format(R"(\d\d:\d\d:\d\d\.\d{3} (RX|TX)( [0-9A-F]{2})+( ignored| QRMZ)?)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_EQ(lines[0].substr(12), " RX 01 03 00 00 00 23 04 13");
    EXPECT_EQ(lines[1].substr(12, 13), " TX 01 03 46 ");
    // 12 characters of time, 3 for " TX" and 3 for each of the 75 bytes, a space and two digits:
    // 240 in all, so nothing may follow the last byte.
    EXPECT_EQ(lines[1].size(), 12 + 3 + 75 * 3u);
    EXPECT_EQ(lines[2].substr(12), " RX 51 52 4D 5A QRMZ");
}

// Each fault as the device side sees it, after a clean first reply where the fault is every second one.
TEST_F(SimLine, FaultsShapeTheReplyAsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A plain function pointer, so the checks must be lambdas without captures. validRead is
        // static for that reason: a lambda can use it without capturing it.
        bool (*check)(const Bytes& reply);
    };
    static const auto validRead = [](const Bytes& r, std::uint8_t address) {
        return r.size() == 75 && r[0] == address && r[1] == 0x03 && r[2] == 70 && crcOk(r);
    };
    // The sizes follow from 75. odd-count claims 69 data bytes and sends as many, 3 + 69 + 2 = 74,
    // and wrong-count 3 + 68 + 2 = 73; both have a good CRC, so a master can tell them only by the
    // count. truncate keeps the count of 70 but loses the last byte. A stray byte goes in front of
    // the reply: 76 with one, 78 with three.
    const Case cases[] = {
        {"bad-crc", {"--fault", "bad-crc"}, [](const Bytes& r) { return r.size() == 75 && !crcOk(r); }},
        {"truncate",
         {"--fault", "truncate"},
         [](const Bytes& r) { return r.size() == 74 && r[0] == 1 && r[2] == 70; }},
        {"truncate to 10",
         {"--fault", "truncate", "--truncate-to", "10"},
         [](const Bytes& r) { return r.size() == 10 && r[1] == 3; }},
        {"stray bytes",
         {"--fault", "stray-byte", "--stray-bytes", "3"},
         [](const Bytes& r) {
             return r.size() == 78 && hex({r.begin(), r.begin() + 3}) == "FF FF FF" &&
                    validRead(Bytes(r.begin() + 3, r.end()), 1);
         }},
        {"silent", {"--fault", "silent"}, [](const Bytes& r) { return r.empty(); }},
        {"odd count",
         {"--fault", "odd-count"},
         [](const Bytes& r) { return r.size() == 74 && r[2] == 69 && crcOk(r); }},
        {"wrong count",
         {"--fault", "wrong-count"},
         [](const Bytes& r) { return r.size() == 73 && r[2] == 68 && crcOk(r); }},
        {"exception 02",
         {"--fault", "exception-02"},
         [](const Bytes& r) { return hex(r) == "01 83 02 C0 F1"; }},
        {"exception 03",
         {"--fault", "exception-03"},
         [](const Bytes& r) { return hex(r) == "01 83 03 01 31"; }},
        {"other address first",
         {"--fault", "other-address-first"},
         [](const Bytes& r) {
             // Two complete replies in one go: the first from address 2 with a good CRC, then the
             // one from the address that was asked.
             return r.size() == 150 && validRead(Bytes(r.begin(), r.begin() + 75), 2) &&
                    validRead(Bytes(r.begin() + 75, r.end()), 1);
         }},
        {"dropped", {"--drop-every", "2"}, [](const Bytes& r) { return r.empty(); }},
        {"combined",
         {"--fault", "bad-crc", "--fault", "stray-byte"},
         [](const Bytes& r) {
             // With two faults at once the stray FF is taken off first; what remains must still
             // fail its CRC, so neither fault has displaced the other.
             return r.size() == 76 && r[0] == 0xFF && !crcOk(Bytes(r.begin() + 1, r.end()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Every second reply is faulty: request 1 is clean, 2 has the fault and 3 is clean again.
        // The dropped case brings its own interval in --drop-every 2.
        if (std::string(c.name) != "dropped") args.insert(args.end(), {"--fault-every", "2"});
        startFast(args);
        const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
        EXPECT_TRUE(validRead(device().exchange(request), 1)) << "first reply";
        EXPECT_TRUE(c.check(device().exchange(request, 300ms))) << "second reply";
        EXPECT_TRUE(validRead(device().exchange(request), 1)) << "third reply";
        // Each case needs a simulator with other options, so the fixture is taken down by hand
        // inside the loop. Clearing m_log then tells the framework's own TearDown() that no folder
        // is left to remove.
        TearDown();
        m_log.clear();
    }
}

TEST_F(SimLine, ExceptionFaultLeavesTheRegisterUnwritten) {
    startFast({"--fault", "exception-03", "--fault-every", "2", "--register", "5=250"});
    EXPECT_EQ(device().exchange(readRequest(1, 5, 1)).size(), 7u);
    // The read before this is request 1, so the write is request 2 and meets the fault. 300 is
    // within register 5's limit, so nothing else can refuse it; the next read, request 3, is clean
    // and shows 250 still held.
    EXPECT_EQ(device().exchange(writeRequest(1, 5, 300)), sealed({0x01, 0x86, 0x03}));
    const Bytes back = device().exchange(readRequest(1, 5, 1));
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(unsigned(back[3] << 8 | back[4]), 250u);
}

TEST_F(SimLine, CloseAfterEndsTheLineAndExitsZero) {
    startFast({"--close-after", "2"});
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    EXPECT_EQ(device().exchange(request).size(), 75u);
    EXPECT_EQ(device().exchange(request).size(), 75u);
    // No signal is sent: after its second reply the simulator ends the line by itself. The device
    // side must see the hang-up, and the process must then exit with 0 on its own.
    EXPECT_TRUE(device().hungUp(2s));
    EXPECT_EQ(m_sim.waitExit(2s), 0);
}

// A test that dies without unwinding must not leave its simulator running: it would hold the test's
// stderr open and keep the test runner waiting.
TEST(SimProcessRig, TheSimulatorStopsWhenTheTestProcessDies) {
    int pidPipe[2];
    ASSERT_EQ(::pipe(pidPipe), 0);
    // The forked child plays the test that dies. It starts a simulator, passes its process id
    // through the pipe and leaves; the parent then watches that id from outside.
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(pidPipe[0]);
        kvnt::testing::SimProcess sim;
        // The child makes no assertions of its own. A failed start travels to the parent as -1 and
        // is caught there.
        const pid_t simPid = sim.start(kSim, {"--frozen"}) ? sim.pid() : -1;
        (void)!::write(pidPipe[1], &simPid, sizeof simPid);
        ::_exit(0); // no destructors: as an abort would
    }
    ::close(pidPipe[1]);
    pid_t simPid = -1;
    // A process id is far below the size up to which a pipe write is atomic, so it arrives whole
    // and a single read is enough.
    ASSERT_EQ(::read(pidPipe[0], &simPid, sizeof simPid), ssize_t(sizeof simPid));
    ::close(pidPipe[0]);
    ::waitpid(test, nullptr, 0);
    // Without this a failed start would pass: there is no /proc/-1, and gone() would take the
    // missing entry for a simulator that has stopped.
    ASSERT_GT(simPid, 0);
    // The simulator was the dead test's child: it is reparented, and whoever adopts it may not reap it,
    // so an exited one can stay a zombie.
    const auto gone = [simPid] {
        std::ifstream stat("/proc/" + std::to_string(simPid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The stat line reads like "1234 (kvnt-sim) Z 1 ...", and the name in brackets may itself
        // contain a bracket, so the state is looked for after the last one. A missing file gives
        // empty text, no bracket, and counts as gone too.
        const auto close = text.rfind(')');
        return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
    };
    // Polls every 10 ms and goes on as soon as the simulator is gone; the 10 s are only an upper
    // bound for a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone()) << "kvnt-sim " << simPid << " outlived its test";
}

TEST_F(SimLine, SurvivesTheOtherSideClosingWithoutSpinning) {
    startFast();
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    EXPECT_EQ(device().exchange(request).size(), 75u);
    // With no one on the device side, Linux reports a hang-up on the master side at every poll, at
    // once. A simulator that simply polled again would use a whole core, which is what the CPU
    // time below measures.
    device().close();
    const auto cpuBefore = m_sim.cpuTime();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s); // the window over which CPU use is measured, not a wait for a result
    const auto cpu = m_sim.cpuTime() - cpuBefore;
    const auto wall = std::chrono::steady_clock::now() - wallBefore;
    // The limit is a fifth of the time that really passed, about 200 ms in 1 s, so an overlong
    // sleep does not distort it. The raw count is compared with nanoseconds, so cpuTime() has to
    // return that unit.
    EXPECT_LT(double(cpu.count()),
              0.2 * double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()))
        << "CPU while hung up: " << cpu.count() / 1e6 << " ms";
    EXPECT_TRUE(m_sim.running());
    Device again(m_sim.ptyPath());
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.exchange(request).size(), 75u);
    again.close();
    // A second closing and opening: coming back once does not show that the simulator is ready for
    // the next hang-up as well.
    Device third(m_sim.ptyPath());
    EXPECT_EQ(third.exchange(request).size(), 75u);
}

TEST_F(SimLine, PacesEveryByteAtTheBaudRate) {
    start({"--baud", "9600", "--frozen"});
    device().send({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13});
    // From the first byte to the last: 74 byte times of 10 bits at 9600 baud, 77.1 ms at the least.
    Bytes reply = device().receive(1s, 0ms);
    ASSERT_FALSE(reply.empty());
    const auto first = std::chrono::steady_clock::now();
    // Starts equal to first, so a reply that arrives in one burst measures 0 ms and fails the
    // check at the end.
    auto last = first;
    // Collects the pieces as they come and takes the time after each, so last ends up as the
    // arrival of the final piece. A 200 ms gap gives up, and the length check then reports the
    // short reply.
    while (reply.size() < 75) {
        const Bytes more = device().receive(200ms, 0ms);
        if (more.empty()) break;
        last = std::chrono::steady_clock::now();
        reply.insert(reply.end(), more.begin(), more.end());
    }
    ASSERT_EQ(reply.size(), 75u);
    EXPECT_TRUE(crcOk(reply));
    // The clock is first read when the first piece is already in hand, which shortens the measured
    // span. 70 ms against the 77.1 computed leaves about 7 ms for that.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count(), 70);
}

TEST_F(SimLine, ReplyDelayHoldsTheReplyBack) {
    startFast({"--reply-delay", "400"});
    device().send({0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13});
    EXPECT_TRUE(device().receive(150ms).empty()); // well inside the turnaround
    EXPECT_EQ(device().receive(2s).size(), 75u);
}

// A two-wire adapter without echo suppression: the master hears its own request first, whatever it was.
TEST_F(SimLine, EchoSendsEveryReceivedByteBackBeforeTheReply) {
    startFast({"--echo", "--fault", "stray-byte", "--fault-every", "3"});
    const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    struct Case {
        const char* name;
        Bytes request;
        std::size_t replyLength; // after the echo
    };
    // The order of the cases carries the test. The frame for another address is not counted
    // towards --fault-every, so the first read is 1, the write 2 and the second read 3, which is
    // the one that gets the stray byte. Frames that get no reply must still be echoed.
    const Case cases[] = {
        {"its own read", read, 75},
        {"another address", {0x02, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x20}, 0},
        {"its own write", writeRequest(1, 5, 300), 8},
        {"a stray byte before the reply", read, 1 + 75},
        {"the mode switch", {'Q', 'R', 'M', 'Z'}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = device().exchange(c.request, 300ms);
        ASSERT_EQ(got.size(), c.request.size() + c.replyLength) << hex(got);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + std::ptrdiff_t(c.request.size())), c.request);
        if (c.replyLength >= 75) {
            // Counts 75 bytes back from the end, which steps over both the echo and the stray byte
            // and leaves the reply alone.
            EXPECT_TRUE(crcOk(Bytes(got.end() - 75, got.end()))) << hex(got);
        }
    }
}

// kvnt mode-switch sends "QRMZ" and closes at once: at 9600 baud no silence ends that frame, the hang-up
// does.
TEST_F(SimLine, FrameCutShortByAHangUpIsLoggedUnanswered) {
    start({"--frozen"});
    struct Case {
        const char* name;
        Bytes frame;
        std::string logged;
    };
    // The remark depends on what was cut short: a whole request is "unanswered", one that is not
    // complete is "ignored", and the mode switch, which gets no reply anyway, keeps its own mark.
    const Case cases[] = {
        {"the mode switch", {'Q', 'R', 'M', 'Z'}, "RX 51 52 4D 5A QRMZ (line closed)"},
        {"a read",
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13},
         "RX 01 03 00 00 00 23 04 13 unanswered (line closed)"},
        {"a write, still stored", writeRequest(1, 5, 321),
         "RX " + hex(writeRequest(1, 5, 321)) + " unanswered (line closed)"},
        {"half a request", {0x01, 0x03, 0x00}, "RX 01 03 00 ignored (line closed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the fixture's own device is closed, so on the first pass the line has no
        // hang-up until the frame has been sent; line.close() is then the event under test.
        Device line(m_sim.ptyPath());
        ASSERT_TRUE(line.isOpen());
        device().close();
        line.send(c.frame);
        line.close();
        // Also what tells that the simulator saw this hang-up before the line is opened again.
        ASSERT_TRUE(waitForLogLine(m_log, c.logged));
    }
    Device again(m_sim.ptyPath());
    const Bytes back = again.exchange(readRequest(1, 5, 1));
    ASSERT_EQ(back.size(), 7u) << hex(back);
    // 321 came in the write that got no reply, so the value is stored even though the master had
    // gone.
    EXPECT_EQ(unsigned(back[3] << 8 | back[4]), 321u);
    // No echo of the write may appear in the log either: the reply was left out, not sent to a
    // closed line.
    for (const auto& line : readLines(m_log)) EXPECT_EQ(line.find(" TX 01 06"), std::string::npos) << line;
}

// A master must never take a late reply for the answer to a later request: the stamp says which it is.
TEST_F(SimLine, LateRepliesKeepTheirTurnAndCarryTheirRequestsNumber) {
    // Two counters run side by side: --late-every counts reads, while the stamp in register 34
    // counts requests of both kinds. That is why request 4 below is on time, being read 3, and
    // request 5 is late, being read 4.
    startFast({"--late-every", "2", "--late-ms", "400", "--stamp", "34", "--register", "33=4660"});
    const Bytes read = readRequest(1, 0, 35);
    const auto stampOf = [](const Bytes& reply) { return registerIn(reply, 34); };

    Bytes first = device().exchange(read);
    ASSERT_EQ(first.size(), 75u);
    EXPECT_EQ(stampOf(first), 1u);
    EXPECT_EQ(registerIn(first, 33), 4660u); // only the stamped register changes
    EXPECT_TRUE(crcOk(first));

    device().send(read); // read 2: late
    EXPECT_TRUE(device().receive(150ms).empty()) << "well inside the late reply's 400 ms";
    device().send(writeRequest(1, 5, 300)); // request 3 arrives while the late reply is pending
    device().send(read);                    // request 4, read 3: on time, but after the write's echo
    Bytes all = device().receive(2s, 300ms);
    // Three replies in the order of their requests: the late read in bytes 0 to 74, the write's
    // echo in 75 to 82 and the last read from 83 on. The write could have been answered at once
    // but waits its turn.
    ASSERT_EQ(all.size(), 75u + 8u + 75u) << hex(all);
    const Bytes late(all.begin(), all.begin() + 75);
    const Bytes write(all.begin() + 75, all.begin() + 83);
    const Bytes after(all.begin() + 83, all.end());
    EXPECT_TRUE(crcOk(late));
    EXPECT_EQ(stampOf(late), 2u);
    EXPECT_EQ(write, writeRequest(1, 5, 300));
    EXPECT_TRUE(crcOk(after));
    // 4, not 3: the write between the two reads took a number as well, though its echo has no room
    // for a stamp.
    EXPECT_EQ(stampOf(after), 4u);

    // A read that does not cover the register is left as it is; a read of it alone is stamped.
    const Bytes part = device().exchange(readRequest(1, 30, 4), 1s); // request 5, read 4: late
    ASSERT_EQ(part.size(), 13u);
    // Registers 30 to 33 are 8 data bytes, and register 33 is the fourth of them, at bytes 3 + 2 *
    // 3 = 9 and 10. It still holds 4660, 0x1234.
    EXPECT_EQ(hex({part[9], part[10]}), "12 34");
    const Bytes alone = device().exchange(readRequest(1, 34, 1));
    ASSERT_EQ(alone.size(), 7u);
    // Request 6 of this run, counting the write and the read without a stamp.
    EXPECT_EQ(hex({alone[3], alone[4]}), "00 06");
    EXPECT_TRUE(crcOk(alone));
}

// Paced at 9600 baud, frames end by silence: requests that come while a reply waits are each a frame of their
// own (the simulator used not to read the line meanwhile, and took two such requests for one bad frame).
TEST_F(SimLine, RequestsDuringAPendingReplyAreAnsweredAfterItInTurn) {
    start({"--frozen", "--late-every", "1", "--late-ms", "300", "--stamp", "34"});
    // Reads that end at register 34, one register longer each time: replies of 7, 9 and 11 bytes.
    for (unsigned count = 1; count <= 3; ++count) {
        // Starts at 34, 33 and 32, so register 34 is the last one in each reply. The different
        // lengths tell the three requests and their replies apart.
        const Bytes request = readRequest(1, 35 - count, count);
        device().send(request);
        // The next request is sent only once this one is logged as a frame; sent sooner, the two
        // could run together without a silence between them.
        ASSERT_TRUE(waitForLogLine(m_log, " RX " + hex(request))) << "the frame ended by silence";
    }
    // All three replies are read in one go, after the last request, so they had to be kept and
    // sent in turn.
    const Bytes all = device().receive(3s, 400ms);
    ASSERT_EQ(all.size(), 7u + 9u + 11u) << hex(all);
    std::size_t at = 0;
    for (unsigned count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        const Bytes reply(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 5 + 2 * count));
        // Moves to the next reply: the three start at bytes 0, 7 and 16.
        at += reply.size();
        EXPECT_TRUE(crcOk(reply));
        EXPECT_EQ(reply[2], 2 * count);
        // The last register stands just before the two CRC bytes, at size - 4 and size - 3. Its
        // stamp equals count because the request of length count was also the count-th to be sent.
        EXPECT_EQ(unsigned(reply[reply.size() - 4] << 8 | reply[reply.size() - 3]), count) << "its stamp";
    }
}

TEST_F(SimLine, ReplyDelayJumpsAfterTheGivenNumberOfRequests) {
    // Each pair is a number of requests and the delay that holds after them: 2:400 delays request
    // 3, and 3:0 ends the delay again from request 4 on.
    startFast({"--reply-delay-after", "2:400", "--reply-delay-after", "3:0"});
    const Bytes read = readRequest(1, 0, 35);
    // The 100 ms timeout is part of the check: a reply held back for 400 ms would come back empty
    // here.
    EXPECT_EQ(device().exchange(read, 100ms).size(), 75u);
    EXPECT_EQ(device().exchange(read, 100ms).size(), 75u);
    device().send(read);
    EXPECT_TRUE(device().receive(150ms).empty()) << "request 3 has a 400 ms turnaround";
    EXPECT_EQ(device().receive(2s).size(), 75u);
    EXPECT_EQ(device().exchange(read, 100ms).size(), 75u) << "request 4 is back to none";
}

// An adapter of 10-byte packets and a 1 s latency timer, on a line so fast the 75-byte reply reaches it at
// once: seven full packets go over at once, the last 5 bytes only when the timer has run out; every byte
// arrives, in order.
TEST_F(SimLine, PacketsGoWhenFullElseWhenTheTimerRunsOut) {
    startFast({"--packets", "1000:10"});
    const Bytes read = readRequest(1, 0, 35);
    struct Arrived {
        Bytes reply;
        // Stays empty until 70 bytes are in, and is set only once, so the last 5 bytes cannot
        // overwrite the time of the full packets.
        std::optional<std::chrono::steady_clock::duration> fullPackets; // the first 70 bytes in
        std::chrono::steady_clock::duration whole{};
    };
    const auto ask = [&] {
        Arrived got;
        // Taken before the request is sent, so every measured time includes the whole wait, and
        // the last 5 bytes cannot seem to arrive before the 1000 ms are over.
        const auto sent = std::chrono::steady_clock::now();
        device().send(read);
        while (got.reply.size() < 75) {
            const Bytes piece = device().receive(3s, 1ms);
            if (piece.empty()) break;
            got.reply.insert(got.reply.end(), piece.begin(), piece.end());
            if (got.reply.size() >= 70 && !got.fullPackets)
                got.fullPackets = std::chrono::steady_clock::now() - sent;
        }
        got.whole = std::chrono::steady_clock::now() - sent;
        return got;
    };
    const Arrived first = ask();
    ASSERT_EQ(first.reply.size(), 75u);
    ASSERT_TRUE(first.fullPackets);
    EXPECT_LT(*first.fullPackets, 900ms) << "the full packets waited for the timer";
    EXPECT_GE(first.whole, 1000ms) << "the last bytes did not wait for the timer";
    // The second read starts with nothing left over from the first: a byte still held by the
    // adapter would shift or lengthen this reply.
    EXPECT_EQ(ask().reply, first.reply) << "the same registers, whole, in order";
}

// A user's trace, played back: each request gets the next recorded replies, faults exactly as they were.
TEST_F(SimLine, ReplayAnswersWithTheRecordedRepliesInOrder) {
    Bytes good = {0x01, 0x03, 0x46};
    // Each register holds its own number, register 34 for instance 00 22, so a lost or swapped
    // pair would change the frame.
    for (unsigned n = 0; n < 35; ++n) good.insert(good.end(), {std::uint8_t(n >> 8), std::uint8_t(n)});
    good = sealed(good);
    Bytes badCrc = good;
    // One flipped bit in the last byte spoils the CRC and leaves the data as it was.
    badCrc.back() ^= 0x01;
    const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    const std::string recording = temporaryFolder("replay") + "/trace.txt";
    // The trace is written from the master's side: TX is a request and RX a reply, the reverse of
    // the simulator's log. It mixes both forms of time stamp, a heading and remarks after the
    // bytes, all of which must be read past. Of the five requests the third and the fifth have no
    // reply. The stream is a temporary, so the file is closed before the simulator starts.
    std::ofstream(recording) << "kvnt read --trace, on the user's machine\n"
                             << "2026-12-30T05:14:54.123+01:00 TX " << hex(read) << "\n"
                             << "2026-12-30T05:14:54.210+01:00 RX " << hex(good) << "\n"
                             << "05:14:55.000 TX " << hex(read) << "\n"
                             << "05:14:55.090 RX " << hex(badCrc) << " (bad CRC)\n"
                             << "05:14:56.000 TX " << hex(read) << "\n"
                             << "05:14:56.500 TX " << hex(read) << "\n"
                             << "05:14:56.600 RX FF FF (stray, dropped)\n"
                             << "05:14:56.601 RX 01 83 02 C0 F1 (exception)\n"
                             << "05:14:57.000 TX 51 52 4D 5A\n";
    startFast({"--replay", recording});

    EXPECT_EQ(device().exchange(read), good);
    EXPECT_EQ(device().exchange(read), badCrc);
    EXPECT_TRUE(device().exchange(read, 300ms).empty()) << "no RX was recorded for the third request";
    // The recording has a read at this place, yet the write gets its replies: they are chosen by
    // order, not by content. Both RX lines belong to the fourth request, so the stray FF FF and
    // the exception arrive together.
    EXPECT_EQ(device().exchange(writeRequest(1, 5, 300)), (Bytes{0xFF, 0xFF, 0x01, 0x83, 0x02, 0xC0, 0xF1}))
        << "whatever the request";
    device().send({'Q', 'R', 'M', 'Z'});
    EXPECT_TRUE(device().exchange(read, 300ms).empty()) << "the recording has ended";

    ASSERT_TRUE(waitForLogLine(m_log, "unanswered (recording ended)"));
    const auto lines = readLines(m_log);
    const auto count = [&](const std::string& tail) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.ends_with(tail); });
    };
    // Only the first two reads end the line with their bytes. The third carries "none recorded"
    // and the one after the end "recording ended", so neither is counted here.
    EXPECT_EQ(count(" RX " + hex(read)), 2);
    EXPECT_EQ(count(" RX " + hex(read) + " unanswered (none recorded)"), 1);
    EXPECT_EQ(count(" RX " + hex(writeRequest(1, 5, 300)) + " not as recorded"), 1);
    EXPECT_EQ(count(" TX " + hex(badCrc)), 1);
    EXPECT_EQ(count(" RX 51 52 4D 5A unanswered (none recorded)"), 1);

    // A recording that cannot be read, or holds no request, stops it before it opens a line.
    std::ofstream(recording) << "kvnt: no such port: COM9\n";
    for (const std::string& file : {recording, recording + ".missing"}) {
        const Finished run = runProgram({kSim, "--replay", file});
        // Exit code 1 is for a recording that cannot be used; wrong options end with 2.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("kvnt-sim: "), std::string::npos) << run.output;
    }
    std::filesystem::remove_all(std::filesystem::path(recording).parent_path());
}

// --device: the simulator opens a line someone else made; here the test holds the pair's master side.
TEST(SimDevice, ServesAGivenDeviceAndStopsOnSigint) {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal. grantpt() and
    // unlockpt() must both succeed before the other side can be opened by the simulator.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);
    SimProcess sim;
    ASSERT_TRUE(sim.start(KVNT_SIM_PATH, {"--device", path, "--baud", "0", "--frozen"})) << sim.error();
    // With --device there is no new pseudo-terminal; the path reported is the one that was given.
    EXPECT_EQ(sim.ptyPath(), path);
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    ASSERT_EQ(::write(master, request.data(), request.size()), 8);
    Bytes reply;
    while (reply.size() < 75) {
        // The reply may come in several pieces, so reading goes on until 75 bytes are in. A second
        // without data, a hang-up or an error ends the loop, and the length check below then fails
        // instead of the test hanging.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        std::uint8_t chunk[128];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) break;
        reply.insert(reply.end(), chunk, chunk + n);
    }
    EXPECT_EQ(reply.size(), 75u);
    EXPECT_TRUE(crcOk(reply));
    ::kill(sim.pid(), SIGINT);
    EXPECT_EQ(sim.waitExit(2s), 0);
    ::close(master);
}

TEST(SimConfigDir, PointsComAtThePtyAndKeepsEveryOtherLine) {
    const std::string dir = temporaryFolder("config");
    std::filesystem::create_directories(dir + "/KVNT_B2");
    const std::string file = dir + "/KVNT_B2/kvnt-host.conf";
    const std::string before =
        "[General]\nModbus_id=3\nModbus_com=1\n\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyS1\n"
        "\n[Other]\nkey=value\n";
    { std::ofstream(file) << before; }
    SimProcess sim;
    // COM2 has an entry already, so its line must be replaced where it stands, not added a second
    // time; the comparison below covers the whole file, blank lines included.
    ASSERT_TRUE(sim.start(kSim, {"--config-dir", dir, "--com", "2", "--frozen"})) << sim.error();
    std::ifstream in(file);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, "[General]\nModbus_id=3\nModbus_com=1\n\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=" +
                         sim.ptyPath() + "\n\n[Other]\nkey=value\n");
    EXPECT_EQ(sim.stop(), 0);

    const std::string fresh = temporaryFolder("fresh") + "/not/yet";
    // None of these folders exist, so the simulator has to create them. Without --com the entry
    // goes to COM1, and the new file holds the section and that one line.
    ASSERT_TRUE(sim.start(kSim, {"--config-dir", fresh}));
    EXPECT_EQ(readLines(fresh + "/KVNT_B2/kvnt-host.conf"),
              (std::vector<std::string>{"[Ports]", "COM1=" + sim.ptyPath()}));
    sim.stop();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(std::filesystem::path(fresh).parent_path());
}

// Tells a missing file, nullopt, from an empty one, which gives an empty string. Binary mode keeps
// the line ends as they are, so contents can be compared byte for byte.
std::optional<std::string> fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The simulator leaves no trace in the user's settings, however it ends.
TEST(SimConfigDir, PutsThePreviousEntryBackHoweverItEnds) {
    enum class End { Sigterm, Sigint, CloseAfter };
    // The last one has no [Ports] section and no final line end: the simulator must add its entry
    // and afterwards take away all it added.
    const std::optional<std::string> befores[] = {
        std::nullopt, // no file, no folder
        "[General]\nModbus_id=3\nModbus_com=1\n\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyS1\n",
        "[General]\r\nModbus_id=3", // CRLF and no line end at the end
    };
    // Each of the three endings is tried with each of the three starting states, in a new folder
    // every time, so nothing carries over between the nine runs.
    for (const End end : {End::Sigterm, End::Sigint, End::CloseAfter}) {
        for (const auto& before : befores) {
            SCOPED_TRACE(std::to_string(int(end)) + ": " + before.value_or("(no file)"));
            const std::string home = temporaryFolder("restore");
            const std::string file = home + "/KVNT_B2/kvnt-host.conf";
            if (before) {
                std::filesystem::create_directories(home + "/KVNT_B2");
                std::ofstream(file, std::ios::binary) << *before;
            }
            SimProcess sim;
            // --close-after 1 is given in all runs, but counts only where a request is sent; in
            // the two signal runs none is, so the signal is what ends the simulator.
            ASSERT_TRUE(
                sim.start(kSim, {"--config-dir", home, "--baud", "0", "--frozen", "--close-after", "1"}))
                << sim.error();
            // Read while the simulator runs: without this check a simulator that never touched the
            // file would pass the comparison at the end.
            const auto during = fileText(file);
            ASSERT_TRUE(during);
            EXPECT_NE(during->find("COM1=" + sim.ptyPath()), std::string::npos) << *during;
            switch (end) {
            case End::Sigterm:
                ::kill(sim.pid(), SIGTERM);
                break;
            case End::Sigint:
                ::kill(sim.pid(), SIGINT);
                break;
            case End::CloseAfter: {
                // This one request reaches the limit of --close-after 1, and the simulator then
                // ends without a signal.
                Device line(sim.ptyPath());
                EXPECT_EQ(line.exchange(readRequest(1, 0, 35)).size(), 75u);
                break;
            }
            }
            EXPECT_EQ(sim.waitExit(3s), 0);
            // Compares the optionals: with no file before there must be none now, otherwise each
            // byte must be as it was.
            EXPECT_EQ(fileText(file), before);
            if (!before) {
                // The folder was made by the simulator as well, so it has to go along with the
                // file.
                EXPECT_FALSE(std::filesystem::exists(home + "/KVNT_B2"));
            }
            std::filesystem::remove_all(home);
        }
    }
}

// Settings kept in a dotfiles folder and linked into place: the link stays a link, and its target is edited.
TEST(SimConfigDir, ALinkedSettingsFileStaysALink) {
    const std::string home = temporaryFolder("linked");
    const std::string target = home + "/dotfiles-kvnt-host.conf";
    const std::string before = "[General]\nModbus_id=2\n";
    std::ofstream(target, std::ios::binary) << before;
    std::filesystem::create_directories(home + "/KVNT_B2");
    std::filesystem::create_symlink(target, home + "/KVNT_B2/kvnt-host.conf");
    SimProcess sim;
    ASSERT_TRUE(sim.start(kSim, {"--config-dir", home, "--frozen"})) << sim.error();
    // Writing a new file and renaming it over this path would replace the link by a plain file and
    // leave the target unedited, so the link is checked here and again after the restore.
    EXPECT_TRUE(std::filesystem::is_symlink(home + "/KVNT_B2/kvnt-host.conf"));
    // Read through the target's own path, not through the link, to show where the edit really
    // went.
    EXPECT_NE(fileText(target).value_or("").find("COM1=" + sim.ptyPath()), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(home + "/KVNT_B2/kvnt-host.conf"));
    EXPECT_EQ(fileText(target), before);
    std::filesystem::remove_all(home);
}

TEST(SimOptions, BadUsageExitsTwoWithAMessage) {
    // One bad command line for each rule. Some pairs depend on each other: --late-every and
    // --late-ms are refused one without the other, and --replay does not go with --fault.
    // --packets 1001 lies just above the 1000 that the packet test uses with success.
    const std::vector<std::vector<std::string>> cases = {
        {"--address", "51"}, // above the selector's 50
        {"--address", "-1"},
        {"--address"}, // value missing
        {"--baud", "fast"},
        {"--register", "35=1"}, // no register 35
        {"--register", "3"},    // no value
        {"--register", "3=65536"},
        {"--fault", "nonsense"},
        {"--fault-every", "0"},
        {"--drop-every", "2x"},
        {"--frozen=yes"},
        {"--bogus"},
        {"--late-every", "2"}, // without --late-ms
        {"--late-ms", "100"},  // without --late-every
        {"--stamp", "0"},      // register 0 is the address
        {"--stamp", "35"},
        {"--reply-delay-after", "3"},
        {"--reply-delay-after", "x:10"},
        {"--reply-delay-after", "3:60001"},
        {"--packets", "0"}, // no tick
        {"--packets", "16:0"},
        {"--packets", "16:"},
        {"--packets", "1001"},
        {"--refuse-write", "35"},
        {"--refuse-write", "x"},
        {"--address", "1,1"}, // one address twice
        {"--address", "1-3,2"},
        {"--address", "5-3"}, // a range backwards
        {"--address", "1,"},
        {"--address", "1-"},
        {"--address", "1-51"},
        {"--replay", "trace.txt", "--fault", "bad-crc"}, // the recording has its faults already
        {"--replay", ""},
        {"stray-argument"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> command = {kSim};
        command.insert(command.end(), args.begin(), args.end());
        // Put into the failure message, since the cases have no names of their own.
        std::string shown;
        for (const auto& arg : args) shown += arg + ' ';
        SCOPED_TRACE(shown);
        const Finished run = runProgram(command);
        // 2 marks wrong usage, apart from the 1 of an unusable recording, and the message must
        // begin with the program's name.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.output.find("kvnt-sim: "), std::string::npos) << run.output;
    }
}

TEST(SimOptions, HelpNamesEveryOption) {
    const Finished run = runProgram({kSim, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    // This list is kept by hand, so an option added to the simulator is checked only once it is
    // added here. other-address-first is a value of --fault, which the help must name too.
    for (const char* option : {"--device",       "--config-dir",  "--com",
                               "--baud",         "--reply-delay", "--reply-delay-after",
                               "--late-every",   "--late-ms",     "--stamp",
                               "--echo",         "--address",     "--frozen",
                               "--register",     "--drop-every",  "--fault",
                               "--fault-every",  "--stray-bytes", "--close-after",
                               "--truncate-to",  "--log",         "other-address-first",
                               "--refuse-write", "--replay",      "--packets"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

} // namespace
