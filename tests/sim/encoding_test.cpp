// The simulator's register encoding, checked against a decoder written here from the host's rules for
// reading a reply (not against the host's own decoder, which could share a mistake with it).
#include "sim/config_file.h"
#include "sim/crc.h"
#include "sim/meter.h"
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace kvnt::sim;

// The host's rules in words: register 2's high byte, low four bits = the voltage's decimals;
// its low byte L2 = the current's decimals, and L2 of 16 or more means negative with L2 - 16 decimals;
// a temperature of 4096 or more is negative with magnitude V - 4096, in tenths.
struct Shown {
    double volts, amps, celsius, watts, remainingAh, consumedWh, capacityAh, percent;
};

Shown shown(const std::array<std::uint16_t, kRegisterCount>& r) {
    const int high2 = r[2] >> 8, low2 = r[2] & 0xFF;
    const int voltageDecimals = high2 % 16;
    const bool negative = low2 > 15;
    const int currentDecimals = negative ? low2 - 16 : low2;
    Shown s{};
    s.volts = r[3] / std::pow(10.0, voltageDecimals);
    s.amps = (negative ? -1 : 1) * r[4] / std::pow(10.0, currentDecimals);
    s.celsius = r[5] > 4095 ? -(r[5] - 4096) / 10.0 : r[5] / 10.0;
    s.watts = r[6] / 100.0;
    s.remainingAh = r[7] / 10.0;
    s.consumedWh = r[8];
    s.capacityAh = r[9] / 10.0;
    s.percent = r[11] / 100.0;
    return s;
}

TEST(SimCrc, MatchesPublishedCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x4B37);
    const std::uint8_t read35[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23}; // on the line: ... 04 13
    EXPECT_EQ(crc16(read35), 0x1304);
    const std::uint8_t read10[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}; // on the line: ... C5 CD
    EXPECT_EQ(crc16(read10), 0xCDC5);
}

TEST(SimEncoding, DecimalsRegisterAsTheHostReadsIt) {
    struct Case {
        int voltage, secondVoltage, current;
        bool negative;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {2, 1, 3, true, 0x1213}, // the host's worked example: 2 decimals, current -, 3 decimals
        {2, 0, 2, false, 0x0202}, {3, 3, 3, false, 0x3303},
        {3, 0, 0, true, 0x0310},  // negative with no decimals is still 16
        {5, 0, 2, false, 0x0502}, // 5 decimals: the host shows no value, but the byte is what it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(encodeDecimals(c.voltage, c.secondVoltage, c.current, c.negative), c.expected);
    }
}

TEST(SimEncoding, TemperatureBelowZeroIs4096PlusMagnitude) {
    struct Case {
        double celsius;
        std::uint16_t raw;
    };
    const Case cases[] = {
        {25.0, 250}, {409.5, 4095}, {-0.1, 4097}, {-5.0, 4146}, {-590.4, 10000}, {0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(encodeTemperature(c.celsius), c.raw);
    }
}

TEST(SimEncoding, ReadingsKeepThreeDecimalsBelowFifty) {
    struct Case {
        double value;
        std::uint16_t raw;
        int decimals;
    };
    const Case cases[] = {
        {12.345, 12345, 3}, {49.999, 49999, 3}, {1.5, 1500, 3}, {-2.25, 2250, 3},
        {50.0, 5000, 2},    {123.45, 12345, 2}, {0.0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Scaled s = encodeReading(c.value);
        EXPECT_EQ(s.raw, c.raw);
        EXPECT_EQ(s.decimals, c.decimals);
    }
}

// Over a few minutes of a moving battery, every reading decoded by the host's rules stays plausible
// and consistent: power is V x I, percent is remaining over capacity, Ah and Wh integrate the current.
TEST(SimModel, MovingValuesDecodeConsistently) {
    Meter meter(1);
    meter.start(false);
    bool sawCharge = false, sawDischarge = false;
    Shown before = shown(meter.registers());
    double expectedAh = before.remainingAh;
    for (int second = 1; second <= 240; ++second) {
        const double ampsDuring = shown(meter.registers()).amps;
        meter.advance(1.0);
        const Shown now = shown(meter.registers());
        SCOPED_TRACE(second);
        EXPECT_GE(now.volts, 11.5);
        EXPECT_LE(now.volts, 14.5);
        EXPECT_NEAR(now.watts, std::fabs(now.volts * now.amps), 0.011);
        EXPECT_NEAR(now.percent, 100 * now.remainingAh / now.capacityAh, 0.11);
        EXPECT_GE(now.consumedWh, before.consumedWh);
        EXPECT_GT(now.celsius, 0);
        expectedAh -= ampsDuring / 3600;
        sawCharge |= now.amps < 0;
        sawDischarge |= now.amps > 0;
        before = now;
    }
    EXPECT_TRUE(sawCharge);
    EXPECT_TRUE(sawDischarge);
    EXPECT_NEAR(before.remainingAh, expectedAh, 0.1);
    EXPECT_EQ(before.capacityAh, 100.0);
}

TEST(SimModel, DischargeAddsConsumedEnergy) {
    Meter meter(1);
    meter.set(7, 500); // 50.0 Ah left
    meter.start(false);
    for (int i = 0; i < 3600; ++i) meter.advance(1.0);
    // An hour of the model's current (1.5 A mean, positive half the time more) at about 12 V.
    const Shown after = shown(meter.registers());
    EXPECT_GT(after.consumedWh, 10);
    EXPECT_LT(after.consumedWh, 100);
    EXPECT_NEAR(after.remainingAh, 50.0 - 1.5, 0.3);
}

TEST(SimModel, FrozenKeepsEveryRegister) {
    Meter meter(1);
    meter.set(5, 4146);
    meter.start(true);
    const auto first = meter.registers();
    meter.advance(3600);
    EXPECT_EQ(meter.registers(), first);
    EXPECT_EQ(shown(first).celsius, -5.0);
}

TEST(SimConfigFile, SetsThePortLineAndKeepsTheRest) {
    struct Case {
        const char* name;
        const char* before;
        int com;
        const char* after;
    };
    const Case cases[] = {
        {"empty file", "", 1, "[Ports]\nCOM1=/dev/pts/9\n"},
        {"no ports section", "[General]\nModbus_id=3\nModbus_com=0\n", 1,
         "[General]\nModbus_id=3\nModbus_com=0\n\n[Ports]\nCOM1=/dev/pts/9\n"},
        {"old value replaced in place",
         "[Ports]\nCOM2=/dev/ttyS1\nCOM1=/dev/ttyUSB0\n\n[General]\nModbus_id=1\n", 1,
         "[Ports]\nCOM2=/dev/ttyS1\nCOM1=/dev/pts/9\n\n[General]\nModbus_id=1\n"},
        {"added at the end of its section", "[Ports]\nCOM2=/dev/ttyS1\n\n[General]\nModbus_com=2\n", 3,
         "[Ports]\nCOM2=/dev/ttyS1\nCOM3=/dev/pts/9\n\n[General]\nModbus_com=2\n"},
        {"COM10 is not COM1", "[Ports]\nCOM10=/dev/ttyS9\n", 1,
         "[Ports]\nCOM10=/dev/ttyS9\nCOM1=/dev/pts/9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withPortLine(c.before, c.com, "/dev/pts/9"), c.after);
    }
}

// Whatever the file held, setting the line and then putting it back gives the same bytes.
TEST(SimConfigFile, PuttingTheLineBackRestoresEveryByte) {
    const char* const befores[] = {
        "",
        "[General]\nModbus_id=3\n",
        "[General]\nModbus_id=3",                                         // no line end at the very end
        "[General]\r\nModbus_id=3\r\n\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n", // written on Windows
        "[Ports]\nCOM2=/dev/ttyS1", // added to a last line without a line end
        "[Ports]\nCOM1 = \"/dev/serial/by-id/x,y\"\n\n[Other]\nk=v\n", // replaced exactly as it stood
        "[Ports]\n\n[General]\nModbus_com=0\n",                        // an empty section stays
        "\n\n",
    };
    for (const char* before : befores) {
        SCOPED_TRACE(before);
        PortEdit edit;
        const std::string written = withPortLine(before, 1, "/dev/pts/9", edit);
        EXPECT_NE(written.find("COM1=/dev/pts/9"), std::string::npos);
        EXPECT_EQ(withoutPortLine(written, edit), before);
    }
}

TEST(SimConfigFile, PuttingTheLineBackKeepsWhatOthersChangedMeanwhile) {
    PortEdit edit;
    const std::string before = "[General]\nModbus_id=3\n\n[Ports]\nCOM1=/dev/ttyUSB0\n";
    std::string written = withPortLine(before, 1, "/dev/pts/9", edit);
    // The window saved another address while the simulator ran.
    written.replace(written.find("Modbus_id=3"), 11, "Modbus_id=4");
    EXPECT_EQ(withoutPortLine(written, edit), "[General]\nModbus_id=4\n\n[Ports]\nCOM1=/dev/ttyUSB0\n");
    // Someone pointed COM1 elsewhere: theirs, left alone.
    const std::string repointed = "[Ports]\nCOM1=/dev/ttyACM0\n";
    EXPECT_EQ(withoutPortLine(repointed, edit), repointed);

    PortEdit added;
    std::string fresh = withPortLine("[General]\nModbus_id=3\n", 1, "/dev/pts/9", added);
    fresh += "[Later]\nkey=1\n"; // a section someone appended after ours
    EXPECT_EQ(withoutPortLine(fresh, added), "[General]\nModbus_id=3\n\n[Later]\nkey=1\n");
}

TEST(SimReplay, ReadsFramesFromATraceAndSkipsEverythingElse) {
    const std::string trace = "kvnt: reading /dev/ttyUSB0\n" // not a frame
                              "RX 99 (before any request)\n" // nothing to answer
                              "05:14:54.123 TX 01 03 00 00 00 23 04 13\n"
                              "05:14:54.200 RX 01 03 02 12 34 (bad CRC)\n"
                              "05:14:54.201 RX ff\n"                                   // lower case hex
                              "2026-12-30T05:14:55.123+01:00 TX 01 06 00 05 00 FA\r\n" // CRLF
                              "2026-12-30 05:14:56.000 TX 51 52 4D 5A\n"               // date and time apart
                              "2026-12-30T05:14:57,5Z RX 01 83 02 C0 F1 (exception)\n"
                              "05:14:58.000 TX\n"                        // no bytes
                              "05:14:58.000 TX 01 0G\n"                  // not hex
                              "05:14:58.000 XX 01 03\n"                  // no direction
                              "05:14:58 TX 02 03 and more words\n"       // words, no note
                              "5:14:58.000 RX 01\n"                      // not a time
                              "06:00:00.000 TX 01 03 00 02 00 02 65 CB"; // no line end
    const auto exchanges = parseRecording(trace);
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].request, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}));
    EXPECT_EQ(exchanges[0].replies, (std::vector<Bytes>{{0x01, 0x03, 0x02, 0x12, 0x34}, {0xFF}}));
    EXPECT_EQ(exchanges[1].request, (Bytes{0x01, 0x06, 0x00, 0x05, 0x00, 0xFA}));
    EXPECT_TRUE(exchanges[1].replies.empty());
    EXPECT_EQ(exchanges[2].request, (Bytes{'Q', 'R', 'M', 'Z'}));
    EXPECT_EQ(exchanges[2].replies, (std::vector<Bytes>{{0x01, 0x83, 0x02, 0xC0, 0xF1}}));
    EXPECT_EQ(exchanges[3].request, (Bytes{0x01, 0x03, 0x00, 0x02, 0x00, 0x02, 0x65, 0xCB}));
    EXPECT_TRUE(exchanges[3].replies.empty());
}

} // namespace
