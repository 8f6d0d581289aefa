#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/rows.h"
#include "sim/crc.h"
#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The one check that the table is the window's list: its five texts per row equal decodeReply's rows for
// the reply the simulator sent.
void expectWindowRows(const std::string& table, const std::vector<std::uint8_t>& reply) {
    ASSERT_EQ(reply.size(), 75u);
    std::vector<std::string> pieces;
    for (const std::uint8_t byte : reply) pieces.push_back(std::to_string(byte));
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const protocol::Rows rows = protocol::decodeReply(pieces, catalogue);
    const auto tableLines = lines(table);
    ASSERT_GE(tableLines.size(), 13u);
    EXPECT_EQ(split(tableLines[0], '\t'), (std::vector<std::string>{"10进制结果", "所对应数值", "16进制结果",
                                                                    "数据地址位", "数据备注项"}));
    for (std::size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        EXPECT_EQ(split(tableLines[n + 1], '\t'), std::vector<std::string>(rows[n].begin(), rows[n].end()));
    }
}

std::vector<std::uint8_t> lastReply(const std::vector<LoggedFrame>& sent) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
        if (it->bytes.size() == 75) return it->bytes;
    return {};
}

std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = sim::crc16(frame);
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

TEST_F(CliTest, ReadPrintsTheWindowsRowsForTheReply) {
    startSim(kHeldRegisters);
    const Result read = kvntOnSim("read", {"--trace"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    expectWindowRows(read.out, lastReply(logged("TX")));
    EXPECT_EQ(lines(read.out).size(), 13u);
    // The published read request for address 1, traced with a time stamp and its direction.
    EXPECT_TRUE(contains(read.err, " TX 01 03 00 00 00 23 04 13")) << read.err;
    EXPECT_TRUE(contains(read.err, " RX 01 03 46 ")) << read.err;
    const auto rows = lines(read.out);
    EXPECT_EQ(split(rows[4], '\t')[1], "12.34V");
    EXPECT_EQ(split(rows[6], '\t')[1], "-5.0℃");
}

TEST_F(CliTest, JsonAndAllGiveTheHeldValues) {
    startSim(kHeldRegisters);
    const Result json = kvntOnSim("read", {"--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(lines(json.out).size(), 1u);
    for (
        const char* expected : {
            R"({"key":"voltage","address":3,"raw":1234,"value":12.34,"unit":"V","remark":"地址:0003H 当前电压值50V以内3位小数，超过50V切换为2位小数"})",
            R"({"key":"current","address":4,"raw":1500,"value":1.500,"unit":"A",)",
            R"({"key":"temperature","address":5,"raw":4146,"value":-5.0,"unit":"℃",)",
            R"({"key":"device_address","address":0,"raw":1,"value":1,"unit":"",)",
        })
        EXPECT_TRUE(contains(json.out, expected)) << expected << "\n" << json.out;
    EXPECT_FALSE(contains(json.out, R"("address":12)"));
    // The moment of the reading, as a CSV line has it.
    EXPECT_TRUE(contains(json.out, R"({"id":1,"time":"20)")) << json.out;

    const Result allJson = kvntOnSim("read", {"--json", "--all"});
    EXPECT_TRUE(contains(
        allJson.out,
        R"({"key":"out_of_range_time","address":20,"raw":77,"remark":"地址:0014H 允许电压电流温度超出设定范围的时间"})"))
        << allJson.out;
    EXPECT_TRUE(contains(allJson.out, R"("address":34,)"));

    const Result allTable = kvntOnSim("read", {"--all"});
    ASSERT_EQ(allTable.exitCode, 0) << allTable.err;
    const auto rows = lines(allTable.out);
    ASSERT_EQ(rows.size(), 1u + 35u);
    EXPECT_EQ(split(rows[1 + 20], '\t'),
              (std::vector<std::string>{"00077", "", "0x00 0x4D", "0x0014",
                                        "地址:0014H 允许电压电流温度超出设定范围的时间"}));
}

TEST_F(CliTest, ReadsAndWritesAMeterNobodyHereWrote) {
    SimProcess server;
    ASSERT_TRUE(server.start(KVNT_TEST_MODBUS_SERVER_PATH, {"--register", "3=1234", "--register", "2=515"}))
        << server.error();
    const Result json = kvnt({"read", "--json", "--port", server.ptyPath()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(contains(json.out, R"("address":3,"raw":1234,"value":12.34,"unit":"V",)")) << json.out;

    const Result write = kvnt({"write", "--reg", "5", "--value", "2000", "--port", server.ptyPath()});
    EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_EQ(server.readLine(5s), "HOLD 5=1250");
}

// Each fault of the simulator against the strict master: the exit code, the words, and whether the
// reply (always good when it is taken) reached standard output.
TEST_F(CliTest, FaultsOnTheLine) {
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said; // on standard error
        bool printed;
    };
    const std::vector<std::string> quick = {"--timeout", "150"};
    const Case cases[] = {
        {"every second reply dropped: retries recover, counts shown",
         {"--drop-every", "2"},
         {"poll", "--interval", "0", "--count", "4", "--timeout", "150"},
         0,
         // The simulator counts requests: 1 answered, 2 dropped, 3 answered (the retry), and so on.
         {"4 polls: 4 replies, 0 CRC errors, 3 timeouts, 3 retries"},
         true},
        {"bad CRC",
         {"--fault", "bad-crc"},
         {"read", "--timeout", "150"},
         1,
         {"after 3 attempts", "bad CRC"},
         false},
        {"truncated reply", {"--fault", "truncate"}, {"read", "--timeout", "150"}, 1, {"truncated"}, false},
        {"stray bytes before the reply are not the reply",
         {"--fault", "stray-byte", "--stray-bytes", "3"},
         {"read", "--timeout", "300", "--retries", "0"},
         0,
         {},
         true},
        {"odd byte count",
         {"--fault", "odd-count"},
         {"read", "--timeout", "150"},
         1,
         {"bad byte count"},
         false},
        {"byte count not twice the quantity",
         {"--fault", "wrong-count"},
         {"read", "--timeout", "150"},
         1,
         {"bad byte count"},
         false},
        {"exception 02, not retried",
         {"--fault", "exception-02"},
         {"read"},
         1,
         {"exception 02 (illegal data address)"},
         false},
        {"exception 03",
         {"--fault", "exception-03"},
         {"read"},
         1,
         {"exception 03 (illegal data value)"},
         false},
        {"another address first, then the right reply, within one timeout",
         {"--fault", "other-address-first"},
         {"read", "--timeout", "400", "--retries", "0"},
         0,
         {},
         true},
        {"a reply after the timeout is not the next request's answer",
         {"--reply-delay", "300"},
         {"read", "--timeout", "200", "--retries", "1", "--delay", "250"},
         1,
         {"no answer from address 1", "after 2 attempts"},
         false},
        {"silent meter",
         {"--fault", "silent"},
         {"read", "--timeout", "150"},
         1,
         {"no answer", "after 3 attempts"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.stop();
        std::filesystem::remove(logPath());
        startSim(c.sim);
        std::vector<std::string> args = c.args;
        const std::string command = args.front();
        args.erase(args.begin());
        const Result result = kvntOnSim(command, args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        for (const auto& words : c.said) EXPECT_TRUE(contains(result.err, words)) << result.err;
        EXPECT_EQ(!result.out.empty(), c.printed) << result.out;
        if (c.printed && command == "read") expectWindowRows(result.out, lastReply(logged("TX")));
    }
}

TEST_F(CliTest, SilentMeterGivesUpAfterTimeoutTimesAttempts) {
    startSim({"--fault", "silent"});
    const Result result = kvntOnSim("read", {"--timeout", "300", "--retries", "2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(logged("RX").size(), 3u);
    // 3 x 300 ms and a generous margin for process start and a loaded machine.
    EXPECT_LT(result.elapsed, 900ms + 1500ms);
}

TEST_F(CliTest, LineClosedMidPollEndsWithACompleteCsv) {
    startSim({"--close-after", "3"});
    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvntOnSim("poll", {"--interval", "0.05", "--csv", csvPath, "--timeout", "300"});
    EXPECT_EQ(poll.exitCode, 1);
    EXPECT_TRUE(contains(poll.err, "the line closed")) << poll.err;
    const Csv csv = parseCsv(readFile(csvPath));
    EXPECT_TRUE(csv.complete);
    EXPECT_EQ(csv.records.size(), 1u + 3u);
}

TEST_F(CliTest, CsvHasOneLinePerGoodReply) {
    startSim({"--drop-every", "3", "--register", "2=515", "--register", "3=1234", "--register", "5=250"});
    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvntOnSim("poll", {"--interval", "0.03", "--count", "6", "--retries", "0",
                                           "--timeout", "150", "--csv", csvPath});
    EXPECT_EQ(poll.exitCode, 1) << "two polls failed";
    EXPECT_TRUE(poll.out.empty());
    const Csv csv = parseCsv(readFile(csvPath));
    ASSERT_TRUE(csv.complete);
    ASSERT_EQ(csv.records.size(), 1u + 4u); // requests 3 and 6 got no reply
    const auto& header = csv.records[0];
    EXPECT_EQ(header, (std::vector<std::string>{"time", "device_address", "setup_step", "decimals_and_signs",
                                                "voltage_V", "current_A", "temperature_C", "power_W",
                                                "remaining_ah_Ah", "consumed_wh_Wh", "capacity_ah_Ah",
                                                "full_charge_voltage_V", "state_of_charge_pct"}));
    std::string previous;
    for (std::size_t i = 1; i < csv.records.size(); ++i) {
        const auto& record = csv.records[i];
        ASSERT_EQ(record.size(), 13u);
        EXPECT_EQ(record[4], "12.34");
        EXPECT_EQ(record[6], "25.0");
        // 2026-12-30T05:14:54.123+01:00: ISO 8601 local time with milliseconds; sorts as it runs.
        ASSERT_EQ(record[0].size(), 29u) << record[0];
        EXPECT_EQ(record[0][10], 'T');
        EXPECT_EQ(record[0][19], '.');
        EXPECT_GT(record[0], previous);
        previous = record[0];
    }

    // Appending again adds lines under the same header.
    const Result again = kvntOnSim("poll", {"--interval", "0", "--count", "1", "--csv", csvPath});
    EXPECT_EQ(parseCsv(readFile(csvPath)).records.size(), 1u + 5u) << again.err;

    // The catalogue's own texts, for a file that should look as the window's list does.
    const std::string remarksPath = dir().file("remarks.csv");
    kvntOnSim("poll", {"--interval", "0", "--count", "1", "--csv", remarksPath, "--header", "remarks"});
    const Csv remarks = parseCsv(readFile(remarksPath));
    ASSERT_EQ(remarks.records.size(), 2u);
    ASSERT_EQ(remarks.records[0].size(), 13u);
    EXPECT_EQ(remarks.records[0][4], "地址:0003H 当前电压值50V以内3位小数，超过50V切换为2位小数 (V)");
    EXPECT_EQ(remarks.records[0][1], "地址:0000H 本设备地址ID号");
}

TEST_F(CliTest, CtrlCLeavesACompleteLastLine) {
    startSim();
    const std::string csvPath = dir().file("log.csv");
    Child poll;
    ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", pty(), "--interval", "0", "--csv", csvPath},
                           dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return parseCsv(readFile(csvPath)).records.size() >= 20; }));
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(5s), 0);
    const Csv csv = parseCsv(readFile(csvPath));
    EXPECT_TRUE(csv.complete);
    EXPECT_EQ(csv.records.back().size(), 13u);
    EXPECT_TRUE(contains(poll.err(), "polls: ")) << poll.err();
}

TEST_F(CliTest, OnATerminalTheTableIsAlignedAndPollShowsOneStatusLine) {
    if (run({"script", "--version"}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "script (util-linux) is missing";
    startSim();
    // script gives kvnt a pseudo-terminal for its standard output and error.
    auto onTerminal = [&](const std::string& command) {
        return run({"script", "-qec", std::string(KVNT_PATH) + " " + command, "/dev/null"}, dir().path(),
                   env());
    };
    const Result read = onTerminal("read --port " + pty());
    ASSERT_EQ(read.exitCode, 0) << read.out;
    EXPECT_FALSE(contains(read.out, "\t"));
    const auto rows = lines(read.out);
    ASSERT_GE(rows.size(), 13u);
    // Cells before the address column; what precedes it in rows 0 to 11 is one cell a character (℃ too).
    auto cellsBefore = [](const std::string& row, const std::string& text) {
        std::size_t cells = 0;
        for (const char c : row.substr(0, row.find(text)))
            cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return cells;
    };
    for (std::size_t n = 1; n <= 12; ++n) {
        char address[8];
        std::snprintf(address, sizeof address, "0x%04zX", n - 1);
        EXPECT_EQ(cellsBefore(rows[n], address), cellsBefore(rows[1], "0x0000")) << rows[n];
    }

    const Result poll =
        onTerminal("poll --port " + pty() + " --interval 0 --count 3 --csv " + dir().file("t.csv"));
    EXPECT_EQ(poll.exitCode, 0) << poll.out;
    // Rewritten in place with a carriage return, then cleared for the summary.
    EXPECT_TRUE(contains(poll.out, "\rreplies 3  CRC errors 0  timeouts 0  retries 0")) << poll.out;
    EXPECT_TRUE(contains(poll.out, "3 polls: 3 replies")) << poll.out;
}

TEST_F(CliTest, WritePutsTheClampedValueOnTheLineAndReadsItBack) {
    startSim();
    const Result write = kvntOnSim("write", {"--reg", "5", "--value", "2000"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    // Register 5's limit is 1250 (0x04E2).
    const auto expected = withCrc({0x01, 0x06, 0x00, 0x05, 0x04, 0xE2});
    const auto received = logged("RX");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, expected);
    EXPECT_EQ(received[1].bytes, withCrc({0x01, 0x03, 0x00, 0x05, 0x00, 0x01}));
    EXPECT_TRUE(contains(write.out, "requested value: 2000")) << write.out;
    EXPECT_TRUE(contains(write.out, "value written:   1250")) << write.out;
    EXPECT_TRUE(contains(write.out, "01 06 00 05 04 E2")) << write.out;
    EXPECT_TRUE(contains(write.out, "read back:       1250: the meter holds it")) << write.out;
}

TEST_F(CliTest, RefusedWriteExitsOne) {
    startSim({"--fault", "exception-03"});
    const Result write = kvntOnSim("write", {"--reg", "9", "--value", "500"});
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_TRUE(contains(write.err, "refused the write")) << write.err;
    EXPECT_TRUE(contains(write.err, "exception 03")) << write.err;
    EXPECT_FALSE(contains(write.out, "read back")) << write.out;
}

TEST_F(CliTest, DryRunSendsNothing) {
    startSim();
    const Result write = kvntOnSim("write", {"--reg", "4", "--value", "1250", "--dry-run"});
    EXPECT_EQ(write.exitCode, 0) << write.err;
    // The published frame for device 1, register 4, value 1250.
    EXPECT_TRUE(contains(write.out, "01 06 00 04 04 E2 4A 82")) << write.out;
    EXPECT_TRUE(logged("RX").empty());
}

TEST_F(CliTest, WriteToRegisterZeroNamesTheNewAddress) {
    startSim();
    const Result write = kvntOnSim("write", {"--reg", "0", "--value", "80"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_TRUE(contains(write.out, "value written:   50")) << write.out;
    EXPECT_TRUE(contains(write.out, "use --id 50")) << write.out;
    EXPECT_EQ(kvntOnSim("read", {"--id", "50"}).exitCode, 0);
}

TEST_F(CliTest, ScanFindsAddressSevenOnly) {
    startSim({"--address", "7", "--register", "2=515", "--register", "3=1234"});
    const Result scan = kvntOnSim("scan", {"--timeout", "40"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, "address 7: 12.34 V\n");
    EXPECT_EQ(logged("RX").size(), 51u); // addresses 0 to 50, one request each
}

TEST_F(CliTest, ModeSwitchSendsQrmz) {
    startSim();
    const Result mode = kvntOnSim("mode-switch");
    EXPECT_EQ(mode.exitCode, 0) << mode.err;
    ASSERT_TRUE(waitUntil([&] { return !logged("RX").empty(); }, 3s));
    EXPECT_EQ(logged("RX")[0].bytes, (std::vector<std::uint8_t>{'Q', 'R', 'M', 'Z'}));
}

TEST_F(CliTest, ComPortsAreNamedAsInTheWindow) {
    // The simulator writes COM3 into [Ports] of the saved-selections file under this config home.
    startSim({"--config-dir", dir().path(), "--com", "3"});
    EXPECT_EQ(kvnt({"read", "--port", "COM3"}).exitCode, 0);
    EXPECT_EQ(kvnt({"read", "--port", "com3"}).exitCode, 0);

    const Result missing = kvnt({"read", "--port", "COM9"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(contains(missing.err, "no such port: COM9 (/dev/ttyUSB8)")) << missing.err;
    EXPECT_TRUE(contains(missing.err, "Serial ports on this machine") ||
                contains(missing.err, "No serial ports were found"))
        << missing.err;
}

TEST_F(CliTest, BadUsageExitsTwoNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{}, "subcommand"},                                                  // no command
        {{"fetch"}, "fetch"},                                                // no such command
        {{"read", "--bogus"}, "--bogus"},                                    // unknown option
        {{"read", "--id", "300"}, "--id"},                                   // address out of range
        {{"read", "--id", "one"}, "--id"},                                   // not a number
        {{"read", "--timeout", "0"}, "--timeout"},                           // no time to answer
        {{"read", "--baud", "fast"}, "--baud"},                              // not a number
        {{"read", "--port", "COM0"}, "--port"},                              // COM numbers start at 1
        {{"read", "--interval", "1"}, "--interval"},                         // poll's option
        {{"write", "--reg", "35", "--value", "1"}, "--reg"},                 // registers are 0 to 34
        {{"write", "--reg", "5", "--value", "2.5"}, "--value"},              // whole numbers only
        {{"write", "--reg", "5", "--value", "1e99"}, "--value"},             // not an integer
        {{"write", "--reg", "5"}, "--value"},                                // value missing
        {{"poll", "--interval", "-1"}, "--interval"},                        // negative interval
        {{"poll", "--count", "0"}, "--count"},                               // nothing to do
        {{"poll", "--mqtt", "host:99999"}, "--mqtt"},                        // no such TCP port
        {{"poll", "--topic", "x"}, "--topic"},                               // needs --mqtt
        {{"poll", "--mqtt", "h", "--topic", "a/#"}, "--topic"},              // wildcard in a topic
        {{"poll", "--mqtt", "h", "--mqtt-user", "u"}, "KVNT_MQTT_PASSWORD"}, // no password source
        {{"scan", "--ids", "9-3"}, "--ids"},                                 // backwards range
        {{"scan", "--ids", "1-300"}, "--ids"},                               // past the last address
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Result result = kvnt(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(contains(result.err, c.named)) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// A dry run prints the frame it would send without a port: the address, register and value in it show
// what kvnt made of each text.
TEST_F(CliTest, EveryNumberIsDecimal) {
    struct Case {
        const char* text;
        int number; // -1: bad usage
    };
    const Case cases[] = {
        {"0100", 100}, // a leading zero is no octal prefix (it once gave 64)
        {"010", 10},   // (it once asked address 8)
        {"08", 8},     // (it once could not be converted)
        {"+5", 5},     // a plus sign is still a plain number
        {" 5", -1},    // a blank inside the argument is a quoting mistake, not a number
        {"5x", -1},    // trailing garbage
        {"1e3", -1},   // no exponents: a register holds a whole number
        {"0x10", -1},  // no hex form is offered
        {"", -1},      // nothing at all
    };
    auto frameOf = [](const std::string& out) {
        for (const auto& line : lines(out))
            if (line.starts_with("frame:")) return line.substr(line.find_first_not_of(' ', 6));
        return std::string();
    };
    auto hexByte = [](int n) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", n);
        return std::string(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        for (const char* option : {"--value", "--id", "--reg"}) {
            SCOPED_TRACE(option);
            std::vector<std::string> args = {"write", "--dry-run", "--port", "/dev/null"};
            for (const auto& [name, fixed] : {std::pair{"--value", "7"}, {"--id", "3"}, {"--reg", "9"}}) {
                args.push_back(name);
                args.push_back(std::string(name) == option ? c.text : fixed);
            }
            const Result result = kvnt(args);
            // Register 100 is past the last one: a good number, a bad register.
            const bool valid = c.number >= 0 && !(std::string(option) == "--reg" && c.number > 34);
            if (!valid) {
                EXPECT_EQ(result.exitCode, 2) << result.out;
                EXPECT_TRUE(contains(result.err, option)) << result.err;
                EXPECT_TRUE(result.out.empty()) << result.out;
                continue;
            }
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const std::string address = std::string(option) == "--id" ? hexByte(c.number) : "03";
            const std::string reg = std::string(option) == "--reg" ? hexByte(c.number) : "09";
            const std::string value = std::string(option) == "--value" ? hexByte(c.number) : "07";
            EXPECT_TRUE(frameOf(result.out).starts_with(address + " 06 00 " + reg + " 00 " + value))
                << result.out;
        }
    }
    const Result emptyPort = kvnt({"read", "--port", ""});
    EXPECT_EQ(emptyPort.exitCode, 2);
    EXPECT_TRUE(contains(emptyPort.err, "--port")) << emptyPort.err;
}

TEST_F(CliTest, PasswordOnTheCommandLineIsRefusedUnshown) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"poll", "--mqtt-password", "hunter2"},
          {"poll", "--mqtt-password=hunter2", "--mqtt", "h"}}) {
        const Result result = kvnt(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(contains(result.err, "KVNT_MQTT_PASSWORD")) << result.err;
        EXPECT_FALSE(contains(result.err + result.out, "hunter2"));
    }
}

TEST_F(CliTest, HelpForEveryCommandAndVersion) {
    for (const char* command : {"read", "poll", "write", "scan", "mode-switch"}) {
        SCOPED_TRACE(command);
        const Result help = kvnt({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(contains(help.out, "--port")) << help.out;
        EXPECT_TRUE(contains(help.out, "--trace")) << help.out;
    }
    const Result version = kvnt({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(contains(version.out, "1.0.0")) << version.out;
}

} // namespace
} // namespace kvnt::testing
