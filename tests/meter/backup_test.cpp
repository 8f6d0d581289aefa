/*
 * Follows a meter's settings from a register image into backup JSON, back through the parser, into
 * a restore plan and out as Modbus requests. The plan compares the backup with the target's
 * present registers and decides for each setting whether to write it or keep what is there. A
 * RestoreRun then hands out one request at a time through next() and needs its result through
 * take() before the following one, since each write is checked by a read. ScriptedMeter plays the
 * other end and holds the registers that the run changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "meter/backup.h"
#include "tests/protocol/support.h"

namespace kvnt::meter {
namespace {

using protocol::testing::Bytes;
using protocol::testing::reseal;
using Action = PlanEntry::Action;

// The simulator's power-on settings, as kvnt-sim starts.
Registers simRegisters(std::uint8_t address = 1) {
    // The position in the list is the register number: 9 holds 1000, 12 holds 150, 20 holds 30, 23
    // and 33 hold 32768, and 27 holds 2. Tests below search the JSON for some of these values and
    // count differences against them, so changing one here can break a test far away.
    return {address, 0, 0,  0,  0,  250,   0,   800, 0, 1000, 144, 8000, 150, 105, 500, 0,     600, 0,
            600,     0, 30, 60, 50, 32768, 500, 0,   0, 2,    0,   0,    0,   150, 105, 32768, 12};
}

// A meter behind a scripted line: holds registers, echoes writes, answers reads, refuses one register.
struct ScriptedMeter {
    Registers registers = simRegisters();
    // Heads the replies to reads; an echoed write carries the address byte of the request instead.
    std::uint8_t address = 1;
    // Register numbers are never negative, so -1 refuses nothing.
    int refuse = -1;      // a write to this register gets exception 03
    int silentAfter = -1; // after this many exchanges nothing answers
    // Requests are recorded before the meter decides whether to answer, so refused and unanswered
    // ones count too.
    std::vector<Bytes> sent;

    protocol::ExchangeResult exchange(const protocol::RequestFrame& request) {
        protocol::ExchangeResult result;
        result.request.assign(request.begin(), request.end());
        sent.push_back(result.request);
        // With silentAfter at 1, the first request makes the size 1 and is answered; the second
        // makes it 2 and gets nothing.
        if (silentAfter >= 0 && int(sent.size()) > silentAfter) return result; // NoAnswer
        // Modbus sends the high byte first: 00 09 is register 9.
        const int n = request[2] << 8 | request[3];
        if (request[1] == 0x06) {
            if (n == refuse) {
                result.outcome = protocol::Outcome::Exception;
                result.exceptionCode = 0x03;
                return result;
            }
            registers[std::size_t(n)] = std::uint16_t(request[4] << 8 | request[5]);
            result.outcome = protocol::Outcome::Reply;
            result.reply = result.request;
            return result;
        }
        // Any function other than 06 is handled as a read, with the number of registers in the
        // same two bytes that hold the value in a write.
        const int count = request[4] << 8 | request[5];
        Bytes reply{address, 0x03, std::uint8_t(2 * count)};
        // Values go out twice, decoded in result.registers and as bytes in the reply, and the two
        // have to agree.
        for (int i = n; i < n + count; ++i) {
            result.registers.push_back(registers[std::size_t(i)]);
            reply.push_back(std::uint8_t(registers[std::size_t(i)] >> 8));
            reply.push_back(std::uint8_t(registers[std::size_t(i)] & 0xFF));
        }
        // Makes room for the two CRC bytes that end a Modbus RTU frame, so that reseal is given
        // the frame at its full length.
        reply.resize(reply.size() + 2);
        reseal(reply);
        result.outcome = protocol::Outcome::Reply;
        result.reply = reply;
        return result;
    }
};

// Ends when next() has no request left, which is the case after the last read-back and also after
// a failure. A test that has to alter the meter between two exchanges must step the run by hand
// instead.
RestoreReport runAll(RestoreRun& run, ScriptedMeter& meter) {
    while (const auto request = run.next()) run.take(meter.exchange(*request));
    return run.report();
}

Backup savedFrom(const Registers& registers, std::uint8_t address = 1) {
    return backupOf(registers, address, "2026-05-01T10:00:00.000+02:00");
}

TEST(BackupFile, KeepsEverySettingAndNothingMeasured) {
    Registers source = simRegisters(7);
    source[12] = 146; // a threshold
    source[3] = 1234; // a voltage: measured, not kept
    const auto catalogue = protocol::defaultCatalogue();
    const std::string text = backupJson(savedFrom(source, 7), catalogue);
    EXPECT_NE(text.find("\"unit\": \"Ah\""), std::string::npos);
    EXPECT_NE(text.find("电压上限值"), std::string::npos);
    const ParsedBackup parsed = parseBackup(text, catalogue);
    ASSERT_TRUE(parsed.backup) << parsed.detail;
    EXPECT_EQ(parsed.backup->address, 7);
    EXPECT_EQ(parsed.backup->time, "2026-05-01T10:00:00.000+02:00");
    EXPECT_EQ(parsed.backup->settings.at(12), 146);
    // The list is compared in order, so the settings must come out by ascending register number.
    // Absent are 0 to 8, 11, 28 to 30 and 34, though the source image holds a value for each of
    // them.
    const std::vector<int> kept = [&] {
        std::vector<int> n;
        for (const auto& [address, raw] : parsed.backup->settings) n.push_back(address);
        return n;
    }();
    // Capacity, full voltage, thresholds, timing and display, calibration, shunt, zeroing, line loss,
    // output mode, the second voltage's thresholds and calibration.
    EXPECT_EQ(kept, (std::vector<int>{9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                      21, 22, 23, 24, 25, 26, 27, 31, 32, 33}));
}

// Units are written as symbols any reader knows (the catalogue's 秒 as s); a file written before, with
// the catalogue's own units, still reads the same.
TEST(BackupFile, WritesLanguageNeutralUnitsAndReadsTheOldOnes) {
    const auto catalogue = protocol::defaultCatalogue();
    const std::string text = backupJson(savedFrom(simRegisters(1)), catalogue);
    EXPECT_NE(
        text.find("{\"register\": 20, \"raw\": " + std::to_string(simRegisters(1)[20]) + ", \"unit\": \"s\""),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"unit\": \"秒\""), std::string::npos);
    EXPECT_EQ(text.find("\"unit\": \"次\""), std::string::npos);

    std::string old = text;
    // The search for the unit starts at the register's own key, so the unit replaced belongs to
    // that register and not to an earlier one. If the key is missing, find returns npos, the
    // second search fails as well, and the assertion stops the test.
    for (const char* reg : {"\"register\": 20,", "\"register\": 21,"}) {
        const std::size_t unit = old.find("\"unit\": \"s\"", old.find(reg));
        ASSERT_NE(unit, std::string::npos);
        old.replace(unit, std::string_view("\"unit\": \"s\"").size(), "\"unit\": \"秒\"");
    }
    const ParsedBackup fresh = parseBackup(text, catalogue);
    const ParsedBackup before = parseBackup(old, catalogue);
    ASSERT_TRUE(fresh.backup) << fresh.detail;
    ASSERT_TRUE(before.backup) << before.detail;
    // Only the unit text differs between the two files, so equal settings show that it has no
    // effect on the raw values.
    EXPECT_EQ(before.backup->settings, fresh.backup->settings);
}

// The time is kept as it stands: with its offset, as the window and kvnt write it now, and without one,
// as the window wrote it before.
TEST(BackupFile, KeepsTheTimeAsWritten) {
    const auto catalogue = protocol::defaultCatalogue();
    for (const char* time : {"2026-05-01T10:00:00.000+02:00", "2026-05-01T10:00:00.000-03:30",
                             "2026-05-01T10:00:00.123", "2026-05-01T10:00"}) {
        SCOPED_TRACE(time);
        const ParsedBackup parsed =
            parseBackup(backupJson(backupOf(simRegisters(1), 1, time), catalogue), catalogue);
        ASSERT_TRUE(parsed.backup) << parsed.detail;
        EXPECT_EQ(parsed.backup->time, time);
    }
}

TEST(BackupFile, RefusesWhatIsNotAWholeFileOfOurs) {
    const auto catalogue = protocol::defaultCatalogue();
    const std::string good = backupJson(savedFrom(simRegisters()), catalogue);
    // Changes the first occurrence in a fresh copy of the good file. Text that is not found makes
    // std::string::replace throw, so a case cannot pass by leaving the file unaltered.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        FileFault fault;
    };
    // The fault tells apart text that cannot be read as JSON, JSON of another format, a later
    // version, and our format with bad contents. A version of 2 is NewerVersion, but the text "1"
    // is Damaged. In the UTF-8 case, C3 opens a two-byte character and 28 cannot continue it.
    const Case cases[] = {
        {"empty file", "", FileFault::NotJson},
        {"cut in the middle (a crash while copying)", good.substr(0, good.size() / 2), FileFault::NotJson},
        {"a trailing comma is not JSON", replaced("\n  ]", ",\n  ]"), FileFault::NotJson},
        {"a key twice: which one counts is a guess",
         replaced("\"version\": 1,", "\"version\": 1, \"version\": 1,"), FileFault::NotJson},
        {"a byte that is not UTF-8", replaced("电压上限值", "\xC3\x28"), FileFault::NotJson},
        {"another program's JSON", "{\"name\": \"x\", \"registers\": []}", FileFault::Foreign},
        {"another format name", replaced("kvnt-meter-settings", "kvnt-battery-history"), FileFault::Foreign},
        {"a later version", replaced("\"version\": 1", "\"version\": 2"), FileFault::NewerVersion},
        {"version as text", replaced("\"version\": 1", "\"version\": \"1\""), FileFault::Damaged},
        {"a value above the register's limit",
         replaced("\"register\": 12, \"raw\": 150", "\"register\": 12, \"raw\": 10001"), FileFault::Damaged},
        {"a negative value", replaced("\"register\": 12, \"raw\": 150", "\"register\": 12, \"raw\": -1"),
         FileFault::Damaged},
        {"a fraction for a raw value",
         replaced("\"register\": 12, \"raw\": 150", "\"register\": 12, \"raw\": 15.5"), FileFault::Damaged},
        {"a measured register", replaced("\"register\": 9,", "\"register\": 3,"), FileFault::Damaged},
        {"the address register", replaced("\"register\": 9,", "\"register\": 0,"), FileFault::Damaged},
        {"a register twice", replaced("\"register\": 10,", "\"register\": 9,"), FileFault::Damaged},
        {"an address past 247", replaced("\"address\": 1", "\"address\": 300"), FileFault::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedBackup parsed = parseBackup(c.text, catalogue);
        EXPECT_FALSE(parsed.backup);
        EXPECT_EQ(parsed.fault, c.fault) << parsed.detail;
        // A refusal must also come with words to show, not just a fault code.
        EXPECT_FALSE(parsed.detail.empty());
    }
    // A missing register: the file is not whole.
    Backup partial = savedFrom(simRegisters());
    // backupJson writes the settings it is given without complaint; the gap is found on reading,
    // and the detail names the register.
    partial.settings.erase(20);
    const ParsedBackup missing = parseBackup(backupJson(partial, catalogue), catalogue);
    EXPECT_EQ(missing.fault, FileFault::Damaged);
    EXPECT_NE(missing.detail.find("register 20"), std::string::npos);
}

TEST(RestorePlan, WritesOnlyWhatChangesAndKeepsTheTargetsHardware) {
    Registers source = simRegisters(1);
    source[9] = 2000;   // capacity
    source[12] = 146;   // voltage upper limit
    source[23] = 31000; // this meter's calibration
    source[33] = 30990;
    Registers other = simRegisters(5);
    other[23] = 33000;
    other[33] = 32990;
    // Source and target now differ in four registers: 9, 12, 23 and 33. Keeping the calibration
    // leaves two writes, restoring it gives all four.
    const Backup backup = savedFrom(source, 1);

    const RestorePlan toOther = planRestore(backup, other, 5, Calibration::Keep);
    EXPECT_FALSE(toOther.sameMeter);
    std::map<int, Action> actions;
    for (const PlanEntry& e : toOther.entries) actions[e.address] = e.action;
    EXPECT_EQ(actions[9], Action::Write);
    EXPECT_EQ(actions[12], Action::Write);
    EXPECT_EQ(actions[13], Action::Unchanged);
    EXPECT_EQ(actions[23], Action::KeepCalibration);
    EXPECT_EQ(actions[33], Action::KeepCalibration);
    EXPECT_EQ(toOther.writes(), 2u);

    // The explicit choice writes another meter's calibration too.
    EXPECT_EQ(planRestore(backup, other, 5, Calibration::Restore).writes(), 4u);

    // Back to the meter it came from, after a threshold was changed there.
    Registers later = source;
    // Address and calibration still match the backup, so it counts as the same meter, and the one
    // write puts 146 back over 120.
    later[12] = 120;
    const RestorePlan toSame = planRestore(backup, later, 1, Calibration::Keep);
    EXPECT_TRUE(toSame.sameMeter);
    EXPECT_EQ(toSame.writes(), 1u);

    // The same address with other calibration values is another meter at that address.
    EXPECT_FALSE(planRestore(backup, other, 1, Calibration::Keep).sameMeter);
}

TEST(RestorePlan, NeverLeavesModbusModeOnItsOwnLine) {
    Registers source = simRegisters();
    source[27] = 1; // TXT mode: the meter would stop answering before the read-back
    // Register 27 is the only difference, 1 in the backup against 2 in the meter, so zero writes
    // means that it was held back. Even Calibration::Restore does not release it.
    const RestorePlan plan = planRestore(savedFrom(source), simRegisters(), 1, Calibration::Restore);
    for (const PlanEntry& e : plan.entries)
        if (e.address == 27) {
            EXPECT_EQ(e.action, Action::KeepOutputMode);
        }
    EXPECT_EQ(plan.writes(), 0u);
}

TEST(RestoreRun, WritesEachChangeAndReadsItBack) {
    Registers source = simRegisters();
    source[9] = 2000;
    source[20] = 45;
    ScriptedMeter meter;
    // The plan is made from the registers as they stand before any write: 9 goes from 1000 to 2000
    // and 20 from 30 to 45.
    const RestorePlan plan = planRestore(savedFrom(source), meter.registers, 1, Calibration::Keep);
    RestoreRun run(plan, 1);
    const RestoreReport report = runAll(run, meter);
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(report.written, (std::vector<int>{9, 20}));
    // 01 06 00 09 07 D0 then its CRC; then the read of register 9 alone, 01 03 00 09 00 01 54 08.
    ASSERT_EQ(meter.sent.size(), 4u);
    // Compares the frame without its CRC; 07 D0 is 2000, high byte first.
    EXPECT_EQ(Bytes(meter.sent[0].begin(), meter.sent[0].begin() + 6),
              (Bytes{0x01, 0x06, 0x00, 0x09, 0x07, 0xD0}));
    EXPECT_EQ(meter.sent[1], (Bytes{0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08}));
    EXPECT_EQ(meter.registers[9], 2000);
    EXPECT_EQ(meter.registers[20], 45);
}

TEST(RestoreRun, StopsAtTheFirstRefusalAndSaysWhatWasWritten) {
    Registers source = simRegisters();
    source[9] = 2000;
    source[12] = 146;
    source[20] = 45;
    ScriptedMeter meter;
    meter.refuse = 12;
    const RestorePlan plan = planRestore(savedFrom(source), meter.registers, 1, Calibration::Keep);
    RestoreRun run(plan, 1);
    const RestoreReport report = runAll(run, meter);
    EXPECT_FALSE(report.complete());
    EXPECT_EQ(report.written, (std::vector<int>{9}));
    EXPECT_EQ(report.failedAt, 12);
    EXPECT_EQ(report.fault, StepFault::Refused);
    EXPECT_EQ(report.exceptionCode, 0x03);
    // The refused register is listed along with those never tried, since its old value still
    // stands in the meter.
    EXPECT_EQ(report.notWritten, (std::vector<int>{12, 20}));
    EXPECT_EQ(meter.registers[20], 30); // never sent
    EXPECT_EQ(meter.sent.size(), 3u);   // write 9, read 9, write 12
    const std::string words = describe(report);
    EXPECT_NE(words.find("register 12"), std::string::npos) << words;
    EXPECT_NE(words.find("exception 03"), std::string::npos) << words;
}

TEST(RestoreRun, AReadBackThatDisagreesOrNeverComesStopsIt) {
    Registers source = simRegisters();
    source[9] = 2000;
    source[20] = 45;
    {
        ScriptedMeter meter;
        meter.silentAfter = 1; // echoes the first write, then nothing
        RestoreRun run(planRestore(savedFrom(source), meter.registers, 1, Calibration::Keep), 1);
        const RestoreReport report = runAll(run, meter);
        EXPECT_EQ(report.fault, StepFault::NoAnswer);
        EXPECT_EQ(report.failedAt, 9);
        EXPECT_TRUE(report.failedOnReadBack);
        // Register 9 is in doubt rather than unwritten: its write was echoed but never confirmed.
        // It is therefore reported through failedAt and failedOnReadBack, and only 20 is listed
        // here.
        EXPECT_EQ(report.notWritten, (std::vector<int>{20}));
    }
    {
        // A meter that echoes but keeps its old value.
        ScriptedMeter meter;
        RestoreRun run(planRestore(savedFrom(source), meter.registers, 1, Calibration::Keep), 1);
        // Stepped by hand so that the register can be put back to 1000 after the echo and before
        // the read that checks it.
        auto request = run.next();
        run.take(meter.exchange(*request));
        meter.registers[9] = 1000;
        request = run.next();
        run.take(meter.exchange(*request));
        EXPECT_TRUE(run.done());
        EXPECT_EQ(run.report().fault, StepFault::ReadBackDiffers);
        EXPECT_EQ(run.report().readBack, 1000);
    }
    {
        ScriptedMeter meter;
        RestoreRun run(planRestore(savedFrom(source), meter.registers, 1, Calibration::Keep), 1);
        // Given up before the first request, so both planned changes are reported as not written
        // and the meter has seen no traffic.
        run.abandon();
        EXPECT_EQ(run.report().fault, StepFault::LineFailed);
        EXPECT_EQ(run.report().notWritten, (std::vector<int>{9, 20}));
        EXPECT_TRUE(meter.sent.empty());
    }
}

} // namespace
} // namespace kvnt::meter
