// Several meters on one line: kvnt poll --id 1,3,7 against one kvnt-sim answering several addresses.
#include <gtest/gtest.h>

#include <map>

#include "tests/cli/cli_fixture.h"

namespace kvnt::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The requests the simulator received, by the address they were sent to.
std::map<int, int> requestsByAddress(const std::vector<LoggedFrame>& received) {
    std::map<int, int> count;
    for (const auto& frame : received)
        if (!frame.bytes.empty()) ++count[frame.bytes[0]];
    return count;
}

TEST_F(CliTest, AddressListsNameEachMeterOnce) {
    startSim({"--address", "0-9"});
    struct Case {
        const char* text;
        std::vector<std::string> polled; // the id column, in order; empty: bad usage
    };
    const Case cases[] = {
        {"4", {"4"}},
        {"1-3", {"1", "2", "3"}},
        {"7,3,1", {"7", "3", "1"}}, // in the order given
        {"1-2,5", {"1", "2", "5"}}, // a range and a single one
        {"0,09", {"0", "9"}},       // decimal: no octal prefix
        {"3,3", {}},                // the same meter twice
        {"1-3,2", {}},              // overlapping
        {"5-2", {}},                // backwards
        {"1-248", {}},              // past the last address
        {"1,,3", {}},               // an empty item
        {"1,", {}},                 // a trailing comma
        {"1, 3", {}},               // a blank is a quoting mistake
        {"0x10", {}},               // no hex
        {"", {}},                   // nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const Result poll = kvntOnSim("poll", {"--id", c.text, "--count", "1", "--interval", "0"});
        if (c.polled.empty()) {
            EXPECT_EQ(poll.exitCode, 2);
            EXPECT_TRUE(contains(poll.err, "--id")) << poll.err;
            EXPECT_TRUE(poll.out.empty()) << poll.out;
            continue;
        }
        ASSERT_EQ(poll.exitCode, 0) << poll.err;
        const Csv csv = parseCsv(poll.out);
        ASSERT_EQ(csv.records.size(), c.polled.size() + 1) << poll.out;
        const bool several = c.polled.size() > 1;
        EXPECT_EQ(csv.records[0][1], several ? "id" : "device_address");
        for (std::size_t n = 0; n < c.polled.size(); ++n) {
            const auto& record = csv.records[n + 1];
            // Register 0 holds the answering meter's own address: each line is from its meter.
            EXPECT_EQ(record[several ? 2 : 1], c.polled[n]);
            if (several) {
                EXPECT_EQ(record[1], c.polled[n]);
            }
        }
    }
    // The commands that talk to one meter say so, and send nothing.
    for (const char* command : {"read", "write", "backup"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"--id", "1,3"};
        if (std::string(command) == "write") args.insert(args.end(), {"--reg", "21", "--value", "30"});
        if (std::string(command) == "backup") args.push_back(dir().file("backup.json"));
        const Result one = kvntOnSim(command, args);
        EXPECT_EQ(one.exitCode, 2);
        EXPECT_TRUE(contains(one.err, "--id")) << one.err;
        EXPECT_TRUE(contains(one.err, "one meter")) << one.err;
    }
}

TEST_F(CliTest, ASilentMeterIsSkippedForSomeRoundsThenAskedAgain) {
    startSim({"--address", "1,3,7"});
    const Result poll = kvntOnSim("poll", {"--id", "1,3,5,7", "--count", "15", "--interval", "0", "--timeout",
                                           "50", "--csv", dir().file("bus.csv")});
    EXPECT_EQ(poll.exitCode, 0) << poll.err; // every output had good replies
    const Csv csv = parseCsv(readFile(dir().file("bus.csv")));
    std::map<std::string, int> lines;
    for (std::size_t n = 1; n < csv.records.size(); ++n) ++lines[csv.records[n].at(1)];
    EXPECT_EQ(lines, (std::map<std::string, int>{{"1", 15}, {"3", 15}, {"7", 15}}));
    // Address 5: the first poll with its retries (3 requests), two single tries, then one every 11 rounds:
    // rounds 1-3 asked, 4-13 skipped, 14 asked, 15 skipped.
    const auto requests = requestsByAddress(logged("RX"));
    EXPECT_EQ(requests.at(5), 3 + 1 + 1 + 1);
    EXPECT_EQ(requests.at(1), 15);
    EXPECT_TRUE(contains(poll.err, "address 5 has not answered 3 polls in a row")) << poll.err;
    EXPECT_TRUE(contains(poll.err, "no good reply from address 5")) << poll.err;
    EXPECT_TRUE(contains(poll.err, "address 7: 15 replies")) << poll.err;
}

TEST_F(CliTest, AMeterThatComesBackIsPolledAgain) {
    startSim({"--address", "1,2"});
    Child poll;
    ASSERT_TRUE(poll.start({KVNT_PATH, "poll", "--port", pty(), "--id", "1,2", "--interval", "0.02",
                            "--timeout", "50", "--csv", dir().file("bus.csv")},
                           dir().path(), env()));
    // A stopped simulator answers nothing until it runs again.
    ASSERT_EQ(::kill(m_sim.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "address 2 has not answered"); })) << poll.err();
    const std::size_t linesBefore = lines(readFile(dir().file("bus.csv"))).size();
    ASSERT_EQ(::kill(m_sim.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitUntil([&] { return contains(poll.err(), "address 2 answers again"); })) << poll.err();
    ASSERT_TRUE(waitUntil([&] {
        int fromTwo = 0;
        const auto all = lines(readFile(dir().file("bus.csv")));
        for (std::size_t n = linesBefore; n < all.size(); ++n) fromTwo += contains(all[n], ",2,2,");
        return fromTwo >= 3;
    })) << poll.err();
    poll.signal(SIGINT);
    EXPECT_EQ(poll.wait(10s), 0) << poll.err();
}

TEST_F(CliTest, ACsvFileKeepsTheColumnsItWasStartedWith) {
    startSim({"--address", "1,2"});
    const std::string file = dir().file("one.csv");
    ASSERT_EQ(kvntOnSim("poll", {"--id", "1", "--count", "1", "--csv", file}).exitCode, 0);
    const std::string before = readFile(file);
    const Result bus = kvntOnSim("poll", {"--id", "1,2", "--count", "1", "--csv", file});
    EXPECT_EQ(bus.exitCode, 2);
    EXPECT_TRUE(contains(bus.err, "--csv")) << bus.err;
    EXPECT_TRUE(contains(bus.err, "no id column")) << bus.err;
    EXPECT_EQ(readFile(file), before);

    const std::string busFile = dir().file("bus.csv");
    ASSERT_EQ(kvntOnSim("poll", {"--id", "1,2", "--count", "1", "--csv", busFile}).exitCode, 0);
    const Result one = kvntOnSim("poll", {"--id", "2", "--count", "1", "--csv", busFile});
    EXPECT_EQ(one.exitCode, 2);
    EXPECT_TRUE(contains(one.err, "has an id column")) << one.err;
}

} // namespace
} // namespace kvnt::testing
