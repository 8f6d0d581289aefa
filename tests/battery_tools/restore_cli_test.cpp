// kvnt backup and kvnt restore as processes against two simulated meters.
#include <gtest/gtest.h>

#include "meter/backup.h"
#include "protocol/catalogue.h"
#include "tests/cli/support.h"
#include "tests/sim/sim_process.h"

namespace kvnt::testing {
namespace {

// Gives each test two simulated meters, one to back up and one to restore to, with all files in
// one temporary folder. kvnt() runs the program to its end, and the simulators' logs then tell
// what really went over the line, independent of what the program printed.
class RestoreCli : public ::testing::Test {
protected:
    // Takes both lists by value because it adds to them: the common options go in front of the
    // test's own and the log path behind. The log names must match those that writtenRegisters()
    // and framesTo() are given.
    void startMeters(std::vector<std::string> source, std::vector<std::string> target) {
        for (auto* options : {&source, &target})
            options->insert(options->begin(), {"--baud", "0", "--frozen"});
        source.insert(source.end(), {"--log", m_dir.file("source.log")});
        target.insert(target.end(), {"--log", m_dir.file("target.log")});
        ASSERT_TRUE(m_source.start(KVNT_SIM_PATH, source)) << m_source.error();
        ASSERT_TRUE(m_target.start(KVNT_SIM_PATH, target)) << m_target.error();
    }
    // Points the configuration folder at the temporary one, so settings of the user running the
    // tests can't change the result.
    Result kvnt(std::vector<std::string> args) {
        args.insert(args.begin(), KVNT_PATH);
        return run(args, m_dir.path(), {"XDG_CONFIG_HOME=" + m_dir.path()});
    }
    // Writes the meter on the target sim, from the request frames it logged.
    std::vector<int> writtenRegisters() const {
        // RX is the simulator's side: a request it received. A write is 8 bytes with function 06,
        // as in 05 06 00 0C 00 92 and a CRC for register 12 = 146. Byte 3 is the low half of the
        // register number, enough for the numbers used here. A write that the meter then refuses
        // is listed too.
        std::vector<int> registers;
        for (const auto& frame : readSimLog(m_dir.file("target.log")))
            if (frame.direction == "RX" && frame.bytes.size() == 8 && frame.bytes[1] == 0x06)
                registers.push_back(frame.bytes[3]);
        return registers;
    }
    // Counts requests of any kind, reads included; each comparison adds 0 or 1.
    std::size_t framesTo(const std::string& log) const {
        std::size_t count = 0;
        for (const auto& frame : readSimLog(m_dir.file(log))) count += frame.direction == "RX";
        return count;
    }
    // A file that fails to parse is reported but yields an empty Backup, because a fatal ASSERT
    // can't be used in a function that returns a value.
    meter::Backup backupIn(const std::string& name) const {
        const auto parsed = meter::parseBackup(readFile(m_dir.file(name)), protocol::defaultCatalogue());
        EXPECT_TRUE(parsed.backup) << parsed.detail;
        return parsed.backup.value_or(meter::Backup{});
    }

    // Declared first and so destroyed last: the folder outlives the two simulator objects whose
    // logs are in it.
    TempDir m_dir;
    SimProcess m_source;
    SimProcess m_target;
};

// Each pair presets one register. Registers 23 and 33 are calibration values and differ from the
// target's, so a restore that copied them would be noticed; 9, 12 and 20 are the ones expected to
// be written.
const std::vector<std::string> kSourceSettings = {"--register", "9=2000",  "--register", "12=146",
                                                  "--register", "20=45",   "--register", "23=31000",
                                                  "--register", "33=30990"};
// Another meter at another address, with its own calibration and other settings.
const std::vector<std::string> kTargetSettings = {"--address",  "5",        "--register", "12=120",
                                                  "--register", "23=33000", "--register", "33=32990",
                                                  "--register", "27=2"};

TEST_F(RestoreCli, CopiesTheSettingsAndLeavesTheTargetsOwnHardware) {
    startMeters(kSourceSettings, kTargetSettings);
    const Result saved =
        kvnt({"backup", "--port", m_source.ptyPath(), "--id", "1", m_dir.file("source.json")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    // The test has no terminal to answer the question on, so --yes is needed for anything to be
    // written.
    const Result restored =
        kvnt({"restore", "--port", m_target.ptyPath(), "--id", "5", "--yes", m_dir.file("source.json")});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    // Only what differed went out: capacity, voltage upper limit, the out-of-range time.
    EXPECT_EQ(writtenRegisters(), (std::vector<int>{9, 12, 20}));

    const Result again =
        kvnt({"backup", "--port", m_target.ptyPath(), "--id", "5", m_dir.file("target.json")});
    ASSERT_EQ(again.exitCode, 0) << again.err; // still answers at its own address
    const meter::Backup source = backupIn("source.json");
    const meter::Backup target = backupIn("target.json");
    // The restore must not carry over the source's address 1, or the meter would stop answering
    // where its master expects it.
    EXPECT_EQ(target.address, 5);
    for (const auto& [n, raw] : source.settings) {
        SCOPED_TRACE(n);
        if (meter::isCalibration(n)) {
            // The presets differ, 31000 against 33000 and 30990 against 32990, so equal values
            // here would mean that the restore overwrote the calibration.
            EXPECT_NE(target.settings.at(n), raw);
        } else {
            EXPECT_EQ(target.settings.at(n), raw);
        }
    }
    // Being different from the source is not enough: these must be exactly the values the target
    // started with.
    EXPECT_EQ(target.settings.at(23), 33000);
    EXPECT_EQ(target.settings.at(33), 32990);
}

TEST_F(RestoreCli, ADryRunShowsTheTableAndWritesNothing) {
    startMeters(kSourceSettings, kTargetSettings);
    ASSERT_EQ(kvnt({"backup", "--port", m_source.ptyPath(), m_dir.file("source.json")}).exitCode, 0);
    const Result dry =
        kvnt({"restore", "--port", m_target.ptyPath(), "--id", "5", "--dry-run", m_dir.file("source.json")});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    // Tab-separated columns: what the meter holds, what the file holds, and the action. Raw values
    // count tenths of a volt, so 120 is 12.0 V.
    EXPECT_NE(dry.out.find("12.0 V (120)\t14.6 V (146)\twrite"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("kept: the meter's own calibration"), std::string::npos) << dry.out;
    EXPECT_TRUE(writtenRegisters().empty());

    // Not on a terminal and no --yes: nobody can answer, so nothing is even read.
    const Result unasked =
        kvnt({"restore", "--port", m_target.ptyPath(), "--id", "5", m_dir.file("source.json")});
    // Exit code 2 sets a missing --yes apart from a refused file or a stopped restore, which end
    // with 1.
    EXPECT_EQ(unasked.exitCode, 2);
    EXPECT_NE(unasked.err.find("--yes"), std::string::npos);
    EXPECT_EQ(framesTo("target.log"), 1u); // the dry run's one read
}

// What a terminal takes as a command: a control character other than a line break.
bool controlsIn(const std::string& text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xE2 would be negative, and so
    // below 0x20. Tabs pass as well, since the plan's table uses them between columns.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    return false;
}

TEST_F(RestoreCli, TextsFromTheFileReachTheTerminalEscaped) {
    startMeters(kSourceSettings, kTargetSettings);
    ASSERT_EQ(kvnt({"backup", "--port", m_source.ptyPath(), m_dir.file("source.json")}).exitCode, 0);
    std::string text = readFile(m_dir.file("source.json"));
    const std::size_t time = text.find("\"time\": \"");
    ASSERT_NE(time, std::string::npos) << text;
    // The text searched for is 9 characters long, so this is the first character of the time's
    // value; the replacement runs up to its closing quote.
    const std::size_t start = time + 9;
    // ESC ] 0 ; ... BEL sets the terminal's title, ESC [ 2 J clears its screen.
    text.replace(start, text.find('"', start) - start, "\\u001b]0;owned\\u0007\\u001b[2J");
    // The file holds the JSON escapes as plain letters, so it is valid JSON. The control
    // characters come into being when the parser decodes it, and the output must escape them
    // again.
    writeFile(m_dir.file("hostile-time.json"), text);
    const Result dry = kvnt(
        {"restore", "--port", m_target.ptyPath(), "--id", "5", "--dry-run", m_dir.file("hostile-time.json")});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_FALSE(controlsIn(dry.out)) << dry.out;
    EXPECT_NE(dry.out.find("saved \\x1B]0;owned\\x07\\x1B[2J\n"), std::string::npos) << dry.out;

    // A refused file's reason names its key.
    writeFile(m_dir.file("hostile-key.json"),
              "{\"format\": \"kvnt-meter-settings\", \"\\u001b[2J\": 1, \"\\u001b[2J\": 2}");
    // The repeated key makes the parser refuse the file, and its message quotes that key. This
    // takes a different way to the terminal than the time does, through the error output.
    const Result refused = kvnt(
        {"restore", "--port", m_target.ptyPath(), "--id", "5", "--dry-run", m_dir.file("hostile-key.json")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(controlsIn(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find("key \"\\x1B[2J\" appears twice"), std::string::npos) << refused.err;
}

TEST_F(RestoreCli, StopsAtTheRefusalAndNamesIt) {
    // The fourth reply is exception 03: read, write 9, read 9 back, then the write of 12 is refused.
    std::vector<std::string> refusing = kTargetSettings;
    // Only the target gets the fault. The backup below reads the source, so it doesn't use up any
    // of the target's four replies.
    refusing.insert(refusing.end(), {"--fault", "exception-03", "--fault-every", "4"});
    startMeters(kSourceSettings, refusing);
    ASSERT_EQ(kvnt({"backup", "--port", m_source.ptyPath(), m_dir.file("source.json")}).exitCode, 0);
    const Result restored =
        kvnt({"restore", "--port", m_target.ptyPath(), "--id", "5", "--yes", m_dir.file("source.json")});
    EXPECT_EQ(restored.exitCode, 1);
    EXPECT_NE(restored.out.find("written and read back: 9\n"), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("stopped at register 12: the meter refused it with exception 03"),
              std::string::npos)
        << restored.out;
    EXPECT_NE(restored.out.find("not written: 12, 20"), std::string::npos) << restored.out;
    // The refused write of 12 still reached the meter and is in its log. That 20 is absent shows
    // the restore stopped there instead of going on to the next register.
    EXPECT_EQ(writtenRegisters(), (std::vector<int>{9, 12}));
}

TEST_F(RestoreCli, RefusesABadFileBeforeSendingAnything) {
    // The source runs on its defaults because a case below looks for a raw value of 150 in its
    // backup, to put 99999 in its place.
    startMeters({}, kTargetSettings);
    ASSERT_EQ(kvnt({"backup", "--port", m_source.ptyPath(), m_dir.file("good.json")}).exitCode, 0);
    const std::string good = readFile(m_dir.file("good.json"));
    std::string newer = good;
    // 12 is the length of the text being replaced, and 10 in the next edit. If the text were not
    // found, replace() would throw, so a changed file format can't pass unnoticed.
    newer.replace(newer.find("\"version\": 1"), 12, "\"version\": 9");
    std::string above = good;
    above.replace(above.find("\"raw\": 150"), 10, "\"raw\": 99999");
    struct Case {
        const char* name;
        std::string text;
        const char* words;
    };
    // The limit case uses 99999, more than a 16-bit register can hold. The binary case gives its
    // length of 10 explicitly, because a string built from the bare literal would end at the first
    // zero byte.
    const Case cases[] = {
        {"cut short", good.substr(0, 200), "not a JSON file"},
        {"another program's file", "{\"version\": 1, \"registers\": []}", "not a meter settings file"},
        {"a newer version", newer, "newer version"},
        {"a value past the limit", above, "damaged"},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "not a JSON file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_dir.file("bad.json"), c.text);
        const Result refused =
            kvnt({"restore", "--port", m_target.ptyPath(), "--id", "5", "--yes", m_dir.file("bad.json")});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(c.words), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << refused.err;
    }
    // Checked once after the loop, so it covers all the cases: not even a read went to the target,
    // although --yes was given.
    EXPECT_EQ(framesTo("target.log"), 0u);
}

} // namespace
} // namespace kvnt::testing
