// Each output part of the poll alone, fed a recorded list of readings: what it writes, publishes or serves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/poll_outputs.h"
#include "tests/cli/broker.h"
#include "tests/cli/http_get.h"
#include "tests/cli/support.h"

namespace kvnt::testing {
namespace {

using cli::MeterLink;
using cli::PolledReading;
using protocol::Outcome;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// 2027-01-01 06:30:00.250 at UTC+01:00.
record::LocalTime sampleTime() {
    record::LocalTime time;
    // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 stand for January 2027.
    time.fields.tm_year = 127;
    time.fields.tm_mon = 0;
    time.fields.tm_mday = 1;
    time.fields.tm_hour = 6;
    time.fields.tm_min = 30;
    time.fields.tm_sec = 0;
    time.milliseconds = 250;
    time.utcOffsetMinutes = 60;
    return time;
}
// The text form of sampleTime(): 250 milliseconds give .250 and 60 minutes give +01:00. Change
// both together, or the tests that look for this text fail.
constexpr const char* kSampleIso = "2027-01-01T06:30:00.250+01:00";

// A good reply: 12.34 V, 1.500 A discharging, -5.0 °C (register 2 says 2 decimals for the voltage, 3 for
// the current, no sign; register 5 is 4096 + 50).
PolledReading good(std::uint8_t id) {
    PolledReading reading;
    reading.id = id;
    reading.time = sampleTime();
    reading.at = std::chrono::system_clock::now();
    reading.outcome = Outcome::Reply;
    // The braces set the registers not named below to zero.
    cli::MeterRegisters registers{};
    // 515 is 2 * 256 + 3: the high byte holds the voltage's decimals and the low byte the
    // current's, so 1234 reads as 12.34 and 1500 as 1.500.
    registers[2] = 515;
    registers[3] = 1234;
    registers[4] = 1500;
    registers[5] = 4146;
    reading.registers = registers;
    reading.link = MeterLink::Answering;
    return reading;
}

// A poll without an answer: the registers stay unset, and that is how it differs from a reading of
// zeros. failedBefore leaves this failure out while silentInARow includes it, so silent(5, 2) is
// the third silent poll in a row.
PolledReading silent(std::uint8_t id, int failedBefore) {
    PolledReading reading;
    reading.id = id;
    reading.time = sampleTime();
    reading.at = std::chrono::system_clock::now();
    reading.why = "no answer from address " + std::to_string(id) + " on /dev/ttyUSB0 after 1 attempt";
    reading.failedBefore = failedBefore;
    reading.silentInARow = failedBefore + 1;
    return reading;
}

// Standard output and error of a poll, in files of the test's own.
struct Outputs {
    // Must stay the first member: the two opens below need the folder, and as members are
    // destroyed in reverse order it outlives the closing of both files.
    TempDir dir;
    int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    cli::PollConsole console{out, err};
    ~Outputs() {
        ::close(out);
        ::close(err);
    }
    // Opens the file anew by name, so the position of the descriptor being written to does not
    // move.
    std::string outText() const { return readFile(dir.file("out")); }
    std::string errText() const { return readFile(dir.file("err")); }
};

TEST(CsvOutput, WritesOneLinePerGoodReplyUnderItsHeader) {
    struct Case {
        const char* name;
        bool idColumn;
        std::string header; // how the header starts
        // Index of the voltage in a row split at commas; the current and the temperature follow
        // it. The id column moves all three on by one, from 4 to 5 for the voltage.
        std::size_t voltageField;
    };
    const Case cases[] = {
        {"one meter", false, "time,", 4},
        {"a bus: the id after the time", true, "time,id,", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs outputs;
        cli::LineFile file;
        std::string why;
        ASSERT_TRUE(file.open(outputs.dir.file("poll.csv"), why)) << why;
        cli::CsvOutput csv(outputs.console, file, "poll.csv", c.idColumn);
        ASSERT_TRUE(csv.writeHeader(record::HeaderStyle::Keys));
        // take() returns true for the silent meter as well: nothing is written for it, but the
        // poll is to go on.
        for (const PolledReading& reading : {good(3), silent(5, 0), good(3)}) EXPECT_TRUE(csv.take(reading));

        const auto rows = lines(readFile(outputs.dir.file("poll.csv")));
        ASSERT_EQ(rows.size(), 3u); // the header, and nothing for the silent meter
        EXPECT_TRUE(rows[0].starts_with(c.header)) << rows[0];
        // The check above is not enough for one meter, since a header with an id column also
        // starts with "time,".
        EXPECT_EQ(rows[0].starts_with("time,id,"), c.idColumn) << rows[0];
        for (std::size_t n = 1; n < rows.size(); ++n) {
            const auto fields = split(rows[n], ',');
            // Guards the highest index read below: on a bus that is 5 + 2 = 7, so a row needs at
            // least eight fields.
            ASSERT_GT(fields.size(), c.voltageField + 2);
            EXPECT_EQ(fields[0], kSampleIso);
            if (c.idColumn) {
                EXPECT_EQ(fields[1], "3");
            }
            EXPECT_EQ(fields[c.voltageField], "12.34");
            EXPECT_EQ(fields[c.voltageField + 1], "1.500");
            EXPECT_EQ(fields[c.voltageField + 2], "-5.0");
        }
        EXPECT_EQ(outputs.errText(), "");
        EXPECT_FALSE(outputs.console.outputFailed());
    }
}

TEST(CsvOutput, AFailedWriteStopsThePollAndOnlyAGoneReaderIsQuiet) {
    // A full disk is said and fails the run; a reader that stopped reading (poll | head) is not.
    {
        Outputs outputs;
        cli::LineFile file;
        std::string why;
        // This device can be opened like a file but fails every write for lack of space, so the
        // error shows up in take() and not here.
        ASSERT_TRUE(file.open("/dev/full", why)) << why;
        cli::CsvOutput csv(outputs.console, file, "/dev/full", false);
        EXPECT_FALSE(csv.take(good(1)));
        EXPECT_EQ(outputs.errText(), "kvnt: cannot write to /dev/full: No space left on device\n");
        EXPECT_TRUE(outputs.console.outputFailed());
    }
    {
        // Has to come before the write: by default the signal would end the whole test program.
        // The earlier handler is put back at the end of the block, so later tests are not
        // affected.
        const auto previous = std::signal(SIGPIPE, SIG_IGN); // as kvnt: EPIPE, not death
        int ends[2];
        // With the reading end closed next, the pipe has no reader left, and a write to it fails
        // with EPIPE.
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        Outputs outputs;
        cli::LineFile file;
        file.adopt(ends[1]);
        cli::CsvOutput csv(outputs.console, file, "standard output", false);
        EXPECT_FALSE(csv.take(good(1)));
        EXPECT_EQ(outputs.errText(), "");
        // take() returned false here as it did for the full disk, so this flag is what tells a
        // reader that left from a failed run.
        EXPECT_FALSE(outputs.console.outputFailed());
        ::close(ends[1]);
        std::signal(SIGPIPE, previous);
    }
}

TEST(StandardOutputParts, JsonLinesAndTheLiveViewShowGoodRepliesOnly) {
    const std::vector<PolledReading> recorded = {good(3), silent(5, 0), good(7)};
    {
        Outputs outputs;
        cli::JsonLinesOutput json(outputs.console);
        for (const PolledReading& reading : recorded) EXPECT_TRUE(json.take(reading));
        const auto objects = lines(outputs.outText());
        // Three readings went in; the silent one from address 5 leaves no line, not even an empty
        // object.
        ASSERT_EQ(objects.size(), 2u);
        for (const auto& object : objects) {
            EXPECT_TRUE(object.starts_with("{") && object.ends_with("}")) << object;
            EXPECT_TRUE(contains(object, kSampleIso)) << object;
            EXPECT_TRUE(contains(object, R"("address":3,"raw":1234,"value":12.34,"unit":"V",)")) << object;
        }
    }
    struct Case {
        const char* name;
        bool showIds;
        // One beginning for each line expected, in the order of the good replies: address 3, then
        // address 7.
        std::vector<std::string> starts;
    };
    const Case cases[] = {
        {"one meter", false, {"06:30:00.250  12.34 V  1.500 A discharging  ", "06:30:00.250  12.34 V  "}},
        {"a bus",
         true,
         {"06:30:00.250  id 3  12.34 V  1.500 A discharging  ", "06:30:00.250  id 7  12.34 V  "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs outputs;
        cli::LiveView view(outputs.console, c.showIds);
        for (const PolledReading& reading : recorded) EXPECT_TRUE(view.take(reading));
        const auto shown = lines(outputs.outText());
        // Stops the test on a wrong count, because the loop below uses the line number as an index
        // into the two beginnings.
        ASSERT_EQ(shown.size(), 2u);
        for (std::size_t n = 0; n < shown.size(); ++n) {
            EXPECT_TRUE(shown[n].starts_with(c.starts[n])) << shown[n];
            EXPECT_TRUE(shown[n].ends_with(" left")) << shown[n];
        }
    }
}

TEST(PollNotes, SaysAFailingMeterOnceAndTheLineLostAndBack) {
    Outputs outputs;
    cli::PollNotes notes(outputs.console, "/dev/ttyUSB0", true);
    // Two failures came before this one, which makes it the third: the "3 polls in a row" of the
    // expected text.
    PolledReading skipped = silent(5, 2);
    skipped.skipStarts = true;
    PolledReading back = good(5);
    back.failedBefore = 3;
    // The first failure is said and the second is not. The third speaks only because skipStarts is
    // set, and the return gives the number of failed polls. The last good reply has no failure
    // before it and adds nothing.
    for (const PolledReading& reading : {silent(5, 0), silent(5, 1), skipped, back, good(5)})
        EXPECT_TRUE(notes.take(reading));
    notes.lineChanged(cli::LineEvent::Lost, "the line closed: /dev/ttyUSB0 went away");
    notes.lineChanged(cli::LineEvent::Back, {});
    // Comparing the whole text also checks the order of the notes and that the second failure and
    // the last good reply left none.
    EXPECT_EQ(outputs.errText(),
              "kvnt: 06:30:00.250 no answer from address 5 on /dev/ttyUSB0 after 1 attempt; said once, until "
              "it answers again\n"
              "kvnt: address 5 has not answered 3 polls in a row; asking it once every 11 rounds until it "
              "answers\n"
              "kvnt: 06:30:00.250 address 5 answers again, after 3 polls without a good reply\n"
              "kvnt: the line closed: /dev/ttyUSB0 went away; waiting for it to come back (Ctrl-C to stop)\n"
              "kvnt: /dev/ttyUSB0 is back; polling again\n");
    // Notes go to standard error alone, so they cannot mix with readings written to standard
    // output.
    EXPECT_EQ(outputs.outText(), "");
}

TEST(MetricsOutput, ServesEachMetersReadingsAndWhetherItAnswered) {
    cli::MetricsOutput metrics;
    // The port is chosen here because the request below has to know it.
    cli::MetricsOptions options{.address = "127.0.0.1", .port = freePort()};
    std::string error;
    ASSERT_TRUE(metrics.start(options, {3, 5}, error)) << error;
    PolledReading reading = good(3);
    reading.counters.replies = 4;
    EXPECT_TRUE(metrics.take(reading));
    EXPECT_TRUE(metrics.take(silent(5, 0)));
    const std::string text = httpGet(options.port, "/metrics");
    // A missing sample becomes -1, which is none of the values expected here, so the check fails
    // with a readable number.
    EXPECT_DOUBLE_EQ(sample(text, R"(kvnt_voltage_volts{id="3"})").value_or(-1), 12.34);
    EXPECT_DOUBLE_EQ(sample(text, R"(kvnt_up{id="3"})").value_or(-1), 1);
    EXPECT_DOUBLE_EQ(sample(text, R"(kvnt_up{id="5"})").value_or(-1), 0);
    // A meter that has not answered has kvnt_up 0 but no voltage sample at all, rather than a
    // voltage of 0 that could be taken for a measurement.
    EXPECT_FALSE(sample(text, R"(kvnt_voltage_volts{id="5"})")) << text;
}

TEST(MqttOutput, PublishesEachGoodReplyAndTheMetersAvailability) {
    TempDir dir;
    Broker broker(dir, "allow_anonymous true\n");
    ASSERT_TRUE(broker.start());
    cli::PollOptions options;
    options.mqtt = "127.0.0.1";
    options.mqttPort = broker.port();
    options.topic = "bank";
    options.discovery.prefix = "homeassistant";
    Outputs outputs;
    cli::MqttOutput mqtt(outputs.console);
    std::string error;
    ASSERT_TRUE(mqtt.start(options, {3}, error, 10s)) << error;
    auto state = broker.subscribe("bank/3/state", 1);
    // With -v mosquitto_sub prints the topic before each message, hence the two words on each
    // expected line. The two messages are the retained "offline" and the later "online"; if the
    // good reading were taken before this subscriber had the first, it could miss it and wait in
    // vain for a second.
    auto availability = broker.subscribe("bank/3/availability", 2, {"-v"});
    // Subscribed once the broker has the retained "offline" it was told at connect.
    ASSERT_TRUE(waitUntil([&] { return contains(availability->out(), "offline"); }, 20s));
    PolledReading reading = good(3);
    reading.linkChanged = true; // the first good reply brings it online
    EXPECT_TRUE(mqtt.take(reading));
    EXPECT_TRUE(mqtt.roundEnded({1, {}}));
    EXPECT_EQ(state->wait(20s), 0);
    // In JSON the current is a plain number, 1.5, whereas the CSV row and the live view keep the
    // meter's three decimals, 1.500.
    EXPECT_TRUE(contains(state->out(), R"("voltage":12.34,"current":1.5,)")) << state->out();
    EXPECT_EQ(availability->wait(20s), 0);
    EXPECT_EQ(availability->out(), "bank/3/availability offline\nbank/3/availability online\n");
    EXPECT_GT(mqtt.flush(2s), 0);
    EXPECT_FALSE(mqtt.refused());
}

} // namespace
} // namespace kvnt::testing
