#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

// The table in the locale's language, as the window picks it: English headers and the window's English
// remarks, or the design's Chinese under C and zh_*. The values are the same either way.
TEST_F(CliTest, ReadPrintsTheTableInTheLocalesLanguage) {
    startSim(kHeldRegisters);
    struct Case {
        std::vector<std::string> env;
        bool english;
    };
    const Case cases[] = {
        {{"LANG=en_US.UTF-8"}, true},  {{"LANG=de_DE.UTF-8"}, true}, // any other language reads English
        {{"LANG=C"}, false},           {{"LANG=POSIX"}, false},
        {{"LANG=zh_CN.UTF-8"}, false}, {{"LANG=en_US.UTF-8", "LC_ALL=C"}, false}, // LC_ALL wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.back());
        const Result read = kvnt({"read", "--port", pty(), "--all"}, c.env);
        ASSERT_EQ(read.exitCode, 0) << read.err;
        const auto rows = lines(read.out);
        ASSERT_EQ(rows.size(), 36u) << read.out;
        const std::vector<std::string> header = split(rows[0], '\t');
        const std::vector<std::string> voltage = split(rows[4], '\t');
        const std::vector<std::string> capacity = split(rows[10], '\t');
        ASSERT_EQ(voltage.size(), 5u);
        EXPECT_EQ(voltage[1], "12.34V");
        if (c.english) {
            EXPECT_EQ(header, (std::vector<std::string>{"Decimal", "Value", "Hex", "Address", "Remark"}));
            EXPECT_EQ(voltage[4], "0003H Voltage, 3 decimals to 50 V, 2 above");
            // No Chinese anywhere: headers, remarks, the rows past the twelfth too.
            for (const std::string& row : rows)
                EXPECT_EQ(row.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9"), std::string::npos) << row;
        } else {
            EXPECT_EQ(header, (std::vector<std::string>{"10进制结果", "所对应数值", "16进制结果",
                                                        "数据地址位", "数据备注项"}));
            EXPECT_EQ(voltage[4], "地址:0003H 当前电压值50V以内3位小数，超过50V切换为2位小数");
        }
        EXPECT_EQ(capacity[3], "0x0009");
    }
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
        R"({"key":"out_of_range_time","address":20,"raw":77,"value":null,"unit":null,"remark":"地址:0014H 允许电压电流温度超出设定范围的时间"})"))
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

    const Result write =
        kvnt({"write", "--reg", "5", "--value", "2000", "--clamp", "--port", server.ptyPath()});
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
    // The unpaced simulator answers at once; the 400 ms timeouts are room for a loaded machine, so a
    // good reply is never taken for a missing one.
    const Case cases[] = {
        {"every second reply dropped: retries recover, counts shown",
         {"--drop-every", "2"},
         {"poll", "--interval", "0", "--count", "4", "--timeout", "400"},
         0,
         // The simulator counts requests: 1 answered, 2 dropped, 3 answered (the retry), and so on.
         {"4 polls: 4 replies, 0 CRC errors, 3 timeouts, 3 retries"},
         true},
        {"bad CRC",
         {"--fault", "bad-crc"},
         {"read", "--timeout", "400"},
         1,
         {"after 3 attempts", "bad CRC"},
         false},
        {"truncated reply", {"--fault", "truncate"}, {"read", "--timeout", "400"}, 1, {"truncated"}, false},
        {"stray bytes before the reply are not the reply",
         {"--fault", "stray-byte", "--stray-bytes", "3"},
         {"read", "--timeout", "300", "--retries", "0"},
         0,
         {},
         true},
        {"odd byte count",
         {"--fault", "odd-count"},
         {"read", "--timeout", "400"},
         1,
         {"bad byte count"},
         false},
        {"byte count not twice the quantity",
         {"--fault", "wrong-count"},
         {"read", "--timeout", "400"},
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
        {"a 300 ms turnaround with the defaults: no reply lost to a timeout",
         {"--reply-delay", "300"},
         {"poll", "--interval", "0", "--count", "5"},
         0,
         {"5 polls: 5 replies, 0 CRC errors, 0 timeouts, 0 retries"},
         true},
        {"a reply after the timeout is not the next request's answer",
         {"--reply-delay", "300"},
         {"read", "--timeout", "200", "--retries", "1", "--delay", "250"},
         1,
         {"no answer from address 1", "after 2 attempts"},
         false},
        {"silent meter",
         {"--fault", "silent"},
         {"read", "--timeout", "400"},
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

    // With the defaults nothing is learned from a meter that never answers: the bound, 500 ms, each time,
    // and as long again of quiet line after each.
    const Result learned = kvntOnSim("poll", {"--interval", "0", "--count", "2"});
    EXPECT_EQ(learned.exitCode, 1);
    EXPECT_TRUE(contains(learned.err, "(waiting up to 500 ms each)")) << learned.err;
    EXPECT_EQ(logged("RX").size(), 3u + 6u);
    EXPECT_LT(learned.elapsed, 6 * 1000ms + 1500ms);
}

// "HH:MM:SS.mmm" of a kvnt-sim log line, in milliseconds since midnight.
long logMs(const std::string& line) {
    return std::stol(line.substr(0, 2)) * 3'600'000 + std::stol(line.substr(3, 2)) * 60'000 +
           std::stol(line.substr(6, 2)) * 1000 + std::stol(line.substr(9, 3));
}

TEST_F(CliTest, ALearnedWaitRecoversFromADroppedRequestQuickly) {
    startSim({"--drop-every", "20", "--register", "2=515", "--register", "3=1234"});
    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--count", "45", "--csv", csvPath});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    // Requests 20 and 40 go unanswered; each poll still gets its reply from the retry.
    EXPECT_TRUE(contains(poll.err, "45 polls: 45 replies, 0 CRC errors, 2 timeouts, 2 retries")) << poll.err;
    EXPECT_EQ(parseCsv(readFile(csvPath)).records.size(), 1u + 45u);
    std::vector<long> requests;
    for (const auto& line : lines(readFile(logPath())))
        if (line.size() > 13 && line.compare(13, 2, "RX") == 0) requests.push_back(logMs(line));
    ASSERT_GE(requests.size(), 41u);
    // The unpaced simulator answers within a millisecond: kvnt learns the 20 ms floor, then as long again
    // of quiet line, far below the 500 ms bound a fixed wait would spend.
    for (const std::size_t dropped : {std::size_t(19), std::size_t(39)}) {
        const long gap = requests[dropped + 1] - requests[dropped];
        EXPECT_GE(gap, 38) << "request " << dropped + 1;
        EXPECT_LT(gap, 250) << "request " << dropped + 1;
    }
}

// "-" names standard output, not a file: the header and a line per reply come out there.
TEST_F(CliTest, PollsCsvToAFileNamedDashGoesToStandardOutput) {
    startSim({"--register", "2=515", "--register", "3=1234"});
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--count", "3", "--csv", "-"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    const Csv csv = parseCsv(poll.out);
    ASSERT_EQ(csv.records.size(), 1u + 3u) << poll.out;
    EXPECT_EQ(csv.records[0][0], "time");
    EXPECT_EQ(csv.records[3][4], "12.34");
    EXPECT_FALSE(std::filesystem::exists(dir().file("-")));
}

// The simulator's turnaround jumps from about nothing to 300 ms after request 5 and stamps each reply's
// register 8 (a whole number in the CSV) with the number of the request it answers.
TEST_F(CliTest, ATurnaroundThatJumpsIsLearnedWithoutLosingOrMisreadingAReply) {
    startSim({"--reply-delay-after", "5:300", "--stamp", "8"});
    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--count", "9", "--csv", csvPath});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    const Csv csv = parseCsv(readFile(csvPath));
    ASSERT_EQ(csv.records.size(), 1u + 9u);
    ASSERT_EQ(csv.records[0][9], "consumed_wh_Wh");
    std::vector<std::string> stamps;
    for (std::size_t i = 1; i < csv.records.size(); ++i) stamps.push_back(csv.records[i][9]);
    // Request 6 got the learned 20 ms and no answer in it; the retry, request 7, is what poll 6 records.
    EXPECT_EQ(stamps, (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "8", "9", "10"})) << poll.err;
    EXPECT_TRUE(contains(poll.err, "9 polls: 9 replies, 0 CRC errors, 1 timeouts, 1 retries")) << poll.err;
}

// A meter slower than the timeout, with retries, late replies and drops. The simulator stamps each reply
// with its request's number; the trace shows each request sent and each reply taken. A reply taken must
// carry the number of the last request sent before it, never an earlier one's.
TEST_F(CliTest, AReplyTakenIsNeverAnEarlierRequestsAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> poll;
    };
    const Case cases[] = {
        {"turnaround jumps past the timeout",
         {"--reply-delay-after", "4:160"},
         {"--interval", "0", "--count", "10"}},
        {"past the timeout, one poll a second",
         {"--reply-delay-after", "2:160"},
         {"--interval", "1", "--count", "4"}},
        {"late replies and drops, no retries",
         {"--late-every", "2", "--late-ms", "240", "--drop-every", "5"},
         {"--retries", "0", "--interval", "0.05", "--count", "14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = {"--stamp", "8"};
        sim.insert(sim.end(), c.sim.begin(), c.sim.end());
        m_sim.stop();
        startSim(sim);
        const std::string csvPath = dir().file(std::string(c.name) + ".csv");
        std::vector<std::string> args = {"--max-timeout", "100", "--trace", "--csv", csvPath};
        args.insert(args.end(), c.poll.begin(), c.poll.end());
        const Result poll = kvntOnSim("poll", args);
        long sent = 0;
        int taken = 0;
        for (const std::string& line : lines(poll.err)) {
            const auto words = split(line, ' ');
            if (words.size() == 2 + 8 && words[1] == "TX") ++sent;
            if (words.size() != 2 + 75 || words[1] != "RX") continue; // a note makes it longer
            const long stamp =
                std::stol(words[2 + 19], nullptr, 16) << 8 | std::stol(words[2 + 20], nullptr, 16);
            EXPECT_EQ(stamp, sent) << line;
            ++taken;
        }
        EXPECT_GT(taken, 0) << poll.err;
        EXPECT_EQ(long(parseCsv(readFile(csvPath)).records.size()), 1 + taken);
    }
}

TEST_F(CliTest, AnAdapterThatHearsItselfNeedsNoOption) {
    startSim({"--echo", "--register", "2=515", "--register", "3=1234"});
    const Result read = kvntOnSim("read", {"--json", "--trace"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(contains(read.out, R"("address":3,"raw":1234,"value":12.34,)")) << read.out;
    // The published read request, coming back, marked in the trace.
    EXPECT_TRUE(contains(read.err, " RX 01 03 00 00 00 23 04 13 (echo)\n")) << read.err;

    const std::string csvPath = dir().file("log.csv");
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--count", "5", "--csv", csvPath});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    EXPECT_TRUE(contains(poll.err, "5 polls: 5 replies, 0 CRC errors, 0 timeouts, 0 retries")) << poll.err;
    const Csv csv = parseCsv(readFile(csvPath));
    ASSERT_EQ(csv.records.size(), 6u);
    EXPECT_EQ(csv.records[5][4], "12.34");

    // The write's echo from the adapter is not taken for the meter's confirmation: that comes after it,
    // and the value is read back.
    const Result write = kvntOnSim("write", {"--reg", "9", "--value", "1200", "--trace"});
    EXPECT_EQ(write.exitCode, 0) << write.err;
    const std::string writeFrame = " RX 01 06 00 09 04 B0 5A BC"; // 1200 to register 9, CRC by hand
    EXPECT_TRUE(contains(write.err, writeFrame + " (echo)\n")) << write.err;
    EXPECT_TRUE(contains(write.err, writeFrame + "\n")) << write.err;
    EXPECT_FALSE(contains(write.err, "stray")) << write.err;
    EXPECT_TRUE(contains(write.out, "written:   1200, confirmed")) << write.out;
    EXPECT_TRUE(contains(write.out, "read back: 1200: the meter holds it")) << write.out;

    const Result scan = kvntOnSim("scan", {"--ids", "0-3"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, "address 1: 12.34 V\n");
}

TEST_F(CliTest, PollWaitsForAReplugggedDeviceAndCarriesOn) {
    const std::string link = dir().file("link");
    SimProcess sim;
    auto plugIn = [&] {
        ASSERT_TRUE(sim.start(KVNT_SIM_PATH,
                              {"--baud", "0", "--frozen", "--register", "2=515", "--register", "3=1234"}))
            << sim.error();
        // Put in place in one step, as udev does with a /dev/serial/by-id name.
        std::filesystem::create_symlink(sim.ptyPath(), link + ".new");
        std::filesystem::rename(link + ".new", link);
    };
    plugIn();
    const std::string csvPath = dir().file("log.csv");
    Child poll;
    ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", link, "--interval", "0.01", "--csv", csvPath},
                           dir().path(), env()));
    auto records = [&] { return parseCsv(readFile(csvPath)).records.size(); };
    constexpr int kReplugs = 100;
    for (int n = 0; n < kReplugs; ++n) {
        SCOPED_TRACE("replug " + std::to_string(n));
        const std::size_t before = records();
        ASSERT_TRUE(waitUntil([&] { return records() >= before + 3; })) << poll.err();
        sim.stop(); // unplugged
        plugIn();
    }
    const std::size_t before = records();
    ASSERT_TRUE(waitUntil([&] { return records() >= before + 3; })) << poll.err();
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(5s), 0) << poll.err();

    const Csv csv = parseCsv(readFile(csvPath));
    EXPECT_TRUE(csv.complete);
    for (std::size_t i = 1; i < csv.records.size(); ++i) {
        ASSERT_EQ(csv.records[i].size(), 13u) << i;
        EXPECT_EQ(csv.records[i][4], "12.34") << i;
    }
    // Said once each time, on standard error.
    const std::string err = poll.err();
    std::size_t lost = 0, back = 0;
    for (const auto& line : lines(err)) {
        lost += contains(line, "waiting for it to come back");
        back += contains(line, link + " is back; polling again");
    }
    EXPECT_EQ(lost, std::size_t(kReplugs)) << err;
    EXPECT_EQ(back, std::size_t(kReplugs)) << err;

    // --no-reconnect ends at the first loss, as a lost line always did.
    sim.stop();
    plugIn();
    Child once;
    ASSERT_TRUE(once.start(
        {KVNT_PATH, "poll", "--port", link, "--interval", "0.01", "--csv", csvPath, "--no-reconnect"},
        dir().path(), env()));
    ASSERT_TRUE(waitUntil([&] { return records() >= csv.records.size() + 2; }));
    sim.stop();
    EXPECT_EQ(once.wait(5s), 1) << once.err();
    EXPECT_TRUE(contains(once.err(), "the line closed")) << once.err();
}

TEST_F(CliTest, LineClosedMidPollEndsWithACompleteCsv) {
    startSim({"--close-after", "3"});
    const std::string csvPath = dir().file("log.csv");
    const Result poll =
        kvntOnSim("poll", {"--interval", "0.05", "--csv", csvPath, "--timeout", "300", "--no-reconnect"});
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
    // Two polls failed; the run did what it was asked and every output got good replies.
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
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
        // Equal at most: a reply held after a miss is recorded when released, next to the following one.
        EXPECT_GE(record[0], previous);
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

// What reaches the line for each kind of write: the simulator's log is the witness.
// The lines a terminal shows for what was written to it: a carriage return goes back to the start of
// the line, ESC [ K erases to its end, everything else overwrites cell by cell.
std::vector<std::string> shownLines(const std::string& output) {
    std::vector<std::string> shown;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\n') {
            shown.push_back(line);
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && output.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty()) shown.push_back(line);
    return shown;
}

TEST_F(CliTest, OnATerminalDataNeverSharesALineWithTheStatus) {
    if (run({"script", "--version"}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "script (util-linux) is missing";
    startSim(kHeldRegisters);
    auto onTerminal = [&](const std::string& command) {
        return run(
            {"script", "-qec", std::string(KVNT_PATH) + " " + command + " --port " + pty(), "/dev/null"},
            dir().path(), env());
    };
    struct Case {
        const char* command;
        const char* data; // what every data line holds
        std::size_t dataLines;
    };
    const Case cases[] = {
        {"watch --interval 0 --count 4", " 12.34 V  1.500 A discharging  ", 4},
        {"poll --interval 0 --count 4", " 12.34 V  1.500 A discharging  ", 4}, // no --csv: the live view
        // The CSV on the very terminal the status line is on.
        {"poll --interval 0 --count 4 --csv /dev/stdout", ",12.34,1.500,-5.0,", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result result = onTerminal(c.command);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        std::size_t data = 0;
        bool summary = false;
        for (const std::string& line : shownLines(result.out)) {
            const bool isData = contains(line, c.data);
            data += isData;
            EXPECT_FALSE(isData && contains(line, "replies ")) << "status and data meet: " << line;
            summary = summary || line.starts_with("kvnt: 4 polls: 4 replies");
        }
        EXPECT_EQ(data, c.dataLines) << result.out;
        // The status line was there, and the summary stands on a line of its own.
        EXPECT_TRUE(contains(result.out, "\rreplies ")) << result.out;
        EXPECT_TRUE(summary) << result.out;
    }
}

// Each output a command was asked for must take its lines; when one cannot, the command stops with the
// system's reason and exit 1, and a file keeps only whole lines.
TEST_F(CliTest, AFailedOutputStopsWithTheReason) {
    startSim();
    struct Case {
        const char* name;
        std::string command; // run by sh, so that standard output can go to /dev/full
        const char* said;
    };
    const std::string kvntOnPty = std::string(KVNT_PATH) + " ";
    const std::string port = " --port " + pty();
    const Case cases[] = {
        {"--csv on a full device", kvntOnPty + "poll --interval 0 --count 3 --csv /dev/full" + port,
         "cannot write to /dev/full: No space left on device"},
        {"--csv in a missing folder", kvntOnPty + "poll --count 1 --csv " + dir().file("none/log.csv") + port,
         "for appending: No such file or directory"},
        {"poll's CSV on a full standard output",
         kvntOnPty + "poll --interval 0 --count 3" + port + " >/dev/full",
         "cannot write to standard output: No space left on device"},
        {"read --json on a full standard output", kvntOnPty + "read --json" + port + " >/dev/full",
         "cannot write to standard output: No space left on device"},
        {"the table on a full standard output", kvntOnPty + "read" + port + " >/dev/full",
         "cannot write to standard output: No space left on device"},
        {"a write's report on a full standard output",
         kvntOnPty + "write --reg 9 --value 1200" + port + " >/dev/full",
         "cannot write to standard output: No space left on device"},
        {"a broker that never answers", kvntOnPty + "poll --interval 0 --count 2 --mqtt 127.0.0.1:1" + port,
         "nothing reached the MQTT broker 127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run({"sh", "-c", c.command}, dir().path(), env());
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(contains(result.err, c.said)) << result.err;
    }
}

TEST_F(CliTest, ACsvOnADiskThatFillsUpEndsWithAWholeLine) {
    const std::string mountPoint = dir().file("small");
    std::filesystem::create_directory(mountPoint);
    if (run({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", mountPoint}, dir().path()).exitCode != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    startSim(kHeldRegisters);
    const std::string csvPath = mountPoint + "/log.csv";
    const Result poll = kvntOnSim("poll", {"--interval", "0", "--csv", csvPath});
    const std::string text = readFile(csvPath);
    run({"umount", mountPoint}, dir().path());
    EXPECT_EQ(poll.exitCode, 1);
    EXPECT_TRUE(contains(poll.err, "cannot write to " + csvPath + ": No space left on device")) << poll.err;
    const Csv csv = parseCsv(text);
    EXPECT_TRUE(csv.complete);
    ASSERT_GT(csv.records.size(), 10u) << "the disk took lines before it filled";
    for (const auto& record : csv.records) {
        ASSERT_EQ(record.size(), 13u);
        if (&record != &csv.records.front()) {
            EXPECT_EQ(record[4], "12.34");
        }
    }
}

TEST_F(CliTest, PollExitsOneOnlyWhenNothingGoodCame) {
    startSim({"--fault", "silent"});
    const std::string csvPath = dir().file("log.csv");
    const Result silent =
        kvntOnSim("poll", {"--interval", "0", "--count", "2", "--timeout", "50", "--csv", csvPath});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(contains(silent.err, "2 polls: 0 replies")) << silent.err;
    EXPECT_TRUE(contains(silent.err, "no good reply from address 1")) << silent.err;
}

TEST_F(CliTest, WritesOnlyWhatTheRegisterTakesAndSaysWhatHappened) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::uint8_t> sent; // the write request the simulator received; empty: none
        std::vector<std::string> said;  // on standard output, or on standard error when exitCode != 0
    };
    const Case cases[] = {
        {"in range: written, echoed, read back",
         {"--reg", "9", "--value", "1200"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x09, 0x04, 0xB0}),
         {"value:     1200 (120.0 Ah)", "written:   1200, confirmed", "read back: 1200: the meter holds it"}},
        {"above the limit: refused, naming it",
         {"--reg", "5", "--value", "2000"},
         2,
         {},
         {"--value: 2000 is above the limit 1250 of register 5", "0 to 1250 (0.0 ℃ to 125.0 ℃)", "--clamp"}},
        {"negative: refused", {"--reg", "9", "--value", "-5"}, 2, {}, {"--value: -5 is below 0"}},
        {"--clamp: the window's clamp, said so",
         {"--reg", "5", "--value", "2000", "--clamp"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x05, 0x04, 0xE2}), // 1250
         {"clamped:   2000 is outside 0 to 1250", "1250 instead", "read back: 1250"}},
        {"--clamp below 0",
         {"--reg", "9", "--value", "-5", "--clamp"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x09, 0x00, 0x00}),
         {"clamped:   -5 is outside", "written:   0,"}},
        {"--scaled in the unit, one decimal",
         {"--reg", "9", "--scaled", "120.5"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x09, 0x04, 0xB5}), // 1205
         {"value:     1205 (120.5 Ah)"}},
        {"--scaled with two decimals and trailing zeros",
         {"--reg", "22", "--scaled", "0.500"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x16, 0x00, 0x32}), // 50: 0.50 A
         {"value:     50 (0.50 A)"}},
        {"--scaled with more decimals than the register holds",
         {"--reg", "9", "--scaled", "120.05"},
         2,
         {},
         {"--scaled: '120.05' has more decimals than the register holds (1)"}},
        {"--scaled above the limit",
         {"--reg", "9", "--scaled", "1000.1"},
         2,
         {},
         {"--scaled: 1000.1 is above"}},
        {"23 without --yes", {"--reg", "23", "--value", "100"}, 2, {}, {"experts only", "--yes"}},
        {"23 with --yes",
         {"--reg", "23", "--value", "100", "--yes"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x17, 0x00, 0x64}),
         {"read back: 100"}},
        {"25 without --yes", {"--reg", "25", "--value", "10"}, 2, {}, {"small currents", "--yes"}},
        {"25 with --yes",
         {"--reg", "25", "--value", "10", "--yes"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x19, 0x00, 0x0A}),
         {"read back: 10"}},
        {"27 without --yes", {"--reg", "27", "--value", "1"}, 2, {}, {"stops answering Modbus", "QRMZ"}},
        {"27 with --yes: no read back from a meter that left Modbus",
         {"--reg", "27", "--value", "1", "--yes"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x1B, 0x00, 0x01}),
         {"leaves Modbus mode", "kvnt mode-switch"}},
        {"33 without --yes", {"--reg", "33", "--value", "100"}, 2, {}, {"experts only", "--yes"}},
        {"33 with --yes",
         {"--reg", "33", "--value", "100", "--yes"},
         0,
         withCrc({0x01, 0x06, 0x00, 0x21, 0x00, 0x64}),
         {"read back: 100"}},
        {"--dry-run: would write, sends nothing",
         {"--reg", "9", "--value", "1200", "--dry-run"},
         0,
         {},
         {"frame:     01 06 00 09 04 B0", "would write 1200", "nothing sent"}},
        {"--dry-run of a guarded register needs no --yes",
         {"--reg", "27", "--value", "0", "--dry-run"},
         0,
         {},
         {"would write 0", "a real write needs --yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.stop();
        std::filesystem::remove(logPath());
        startSim();
        const Result write = kvntOnSim("write", c.args);
        EXPECT_EQ(write.exitCode, c.exitCode) << write.out << write.err;
        const std::string& words = c.exitCode == 0 ? write.out : write.err;
        for (const auto& said : c.said) EXPECT_TRUE(contains(words, said)) << said << "\n" << words;
        const std::string everything = write.out + write.err;
        EXPECT_FALSE(contains(everything, "value written")) << everything;
        if (c.sent.empty() || c.exitCode != 0) {
            EXPECT_FALSE(contains(write.out, "written:")) << write.out;
        }
        std::vector<std::vector<std::uint8_t>> writes;
        for (const auto& frame : logged("RX"))
            if (frame.bytes.size() > 1 && frame.bytes[1] == 0x06) writes.push_back(frame.bytes);
        if (c.sent.empty())
            EXPECT_TRUE(writes.empty());
        else
            EXPECT_EQ(writes, std::vector<std::vector<std::uint8_t>>{c.sent});
    }
}

TEST_F(CliTest, AWriteWithoutEchoIsNotCalledWritten) {
    startSim({"--fault", "silent"});
    const std::vector<std::string> write = {"--reg", "9", "--value", "1200", "--timeout", "50"};
    // By default a read goes first (it tells an adapter's echo from the meter's); a silent meter stops
    // the write before anything is sent.
    const Result unread = kvntOnSim("write", write);
    EXPECT_EQ(unread.exitCode, 1);
    EXPECT_TRUE(contains(unread.err, "not written: the meter did not answer a read")) << unread.err;
    for (const auto& frame : logged("RX")) EXPECT_NE(frame.bytes.at(1), 0x06);

    std::vector<std::string> direct = write;
    direct.insert(direct.end(), {"--echo", "off"});
    const Result unconfirmed = kvntOnSim("write", direct);
    EXPECT_EQ(unconfirmed.exitCode, 1);
    EXPECT_TRUE(contains(unconfirmed.err, "the write was not confirmed")) << unconfirmed.err;
    EXPECT_FALSE(contains(unread.out + unconfirmed.out, "written")) << unconfirmed.out;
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
    const Result write = kvntOnSim("write", {"--reg", "0", "--value", "50"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_TRUE(contains(write.out, "written:   50")) << write.out;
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
        char text[16];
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

// kvnt's lines are English: a register's unit too (the catalogue's 秒 is s).
TEST_F(CliTest, AnOutOfRangeValueNamesItsUnitInEnglish) {
    const Result result = kvnt({"write", "--reg", "20", "--value", "70000", "--port", "/nonexistent"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(contains(result.err, "which takes 0 to 65535 (0 s to 65535 s)")) << result.err;
    EXPECT_FALSE(contains(result.err, "秒")) << result.err;
}

// --help in plain words under any locale: each value's name, its range and default in words, never the
// parser's types; an enumeration takes its names only.
TEST_F(CliTest, HelpSaysRangesAndDefaultsInPlainWords) {
    for (const char* locale : {"LANG=en_US.UTF-8", "LANG=C"}) {
        SCOPED_TRACE(locale);
        std::string all;
        for (const char* command :
             {"read", "poll", "watch", "write", "scan", "mode-switch", "backup", "restore"})
            all += kvnt({command, "--help"}, {locale}).out;
        // The parser's own words, as it would print them.
        for (const char* internal : {"INT", "FLOAT", "ENUM", "DECIMAL", "TEXT:FILE", "->", " OR ", "{",
                                     "Needs:", "Excludes:", "BOOLEAN"})
            EXPECT_FALSE(contains(all, internal)) << internal << "\n" << all;
        for (const char* plain :
             {"--baud N ", "from 1 to 4000000", "--retries N ", "from 0 to 100; default 2",
              "--echo auto|off|on ", "; default auto", "--interval SECONDS ", "--header keys|remarks ",
              "--reconnect,--no-reconnect ", "not with --timeout", "needs --mqtt"})
            EXPECT_TRUE(contains(all, plain)) << plain << "\n" << all;
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"read", "--echo", "1", "--port", "/nonexistent"}, 2},    // a number is no name
        {{"poll", "--header", "0", "--port", "/nonexistent"}, 2},  // nor here
        {{"read", "--echo", "AUTO", "--port", "/nonexistent"}, 1}, // a name in any case: on to the port
        {{"poll", "--header", "Remarks", "--port", "/nonexistent"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Result result = kvnt(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
}

} // namespace
} // namespace kvnt::testing
