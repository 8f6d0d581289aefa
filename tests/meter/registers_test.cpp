#include <gtest/gtest.h>

#include <cmath>

#include "meter/registers.h"

namespace kvnt::meter {
namespace {

TEST(ScaledRegisters, EachRegisterInItsUnit) {
    Registers raw{};
    raw[2] =
        0x3213;    // high byte: second voltage 3 decimals, voltage 2; low byte: current negative, 3 decimals
    raw[3] = 1234; // 12.34 V
    raw[4] = 1500; // -1.500 A
    raw[5] = 4146; // -5.0 ℃
    raw[9] = 1000; // 100.0 Ah
    raw[12] = 146; // 14.6 V
    raw[22] = 50;  // 0.50 A
    raw[27] = 2;   // Modbus mode
    raw[30] = 12220; // 12.220 V
    raw[34] = 12;    // 12 cycles
    const ScaledRegisters s = scaledRegisters(raw, protocol::defaultCatalogue());
    struct Case {
        int n;
        const char* text;
        const char* unit;
        double limit;
    };
    // Texts as the register list would write them (the list's own rules for 3, 4 and 5).
    const Case cases[] = {
        {3, "12.34", "V", 655.35},  {4, "-1.500", "A", 65.535},  {5, "-5.0", "℃", 125.0},
        {9, "100.0", "Ah", 1000.0}, {12, "14.6", "V", 1000.0},   {22, "0.50", "A", 2.55},
        {27, "2", "", 5.0},         {30, "12.220", "V", 65.535}, {34, "12", "次", 65535.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_TRUE(s[std::size_t(c.n)].known);
        EXPECT_EQ(s[std::size_t(c.n)].text, c.text);
        EXPECT_EQ(s[std::size_t(c.n)].unit, c.unit);
        EXPECT_DOUBLE_EQ(s[std::size_t(c.n)].limitValue, c.limit);
    }
    EXPECT_DOUBLE_EQ(s[4].value, -1.5);
    // A decimals nibble of 5 is no count the list shows: unknown, not a guess.
    raw[2] = 0x5202;
    EXPECT_FALSE(scaledRegisters(raw, protocol::defaultCatalogue())[30].known);
}

// The settings form and `kvnt write --scaled` read typed values through this one parser.
TEST(ParseScaledText, TheUsersUnitBackToTheRegisterOrWhyNot) {
    using enum ScaledTextFault;
    struct Case {
        const char* text;
        int address;
        int decimals;
        std::optional<std::int64_t> raw;
        ScaledTextFault fault;
    };
    const Case cases[] = {
        {"14.6", 12, 1, 146, None},
        {" 14.60 ", 12, 1, 146, None},  // blanks and a trailing zero
        {"0.29", 22, 2, 29, None},      // 0.29 × 100 is 28.999.. in binary; digits are exact
        {"１４．６", 12, 1, 146, None}, // full-width digits and point
        {".5", 22, 2, 50, None},
        {"5.", 22, 2, 500, None},
        {"007", 20, 0, 7, None},
        {"-5", 5, 1, 4146, None},   // a cold temperature as the meter encodes it
        {"-0.2", 4, 3, -200, None}, // other registers keep the sign, for the limit check to refuse
        {"0.555", 14, 1, std::nullopt, TooManyDecimals}, // the register holds tenths: never rounded
        {"0.005", 22, 2, std::nullopt, TooManyDecimals},
        {"1.5", 20, 0, std::nullopt, TooManyDecimals},
        {"1e3", 12, 1, std::nullopt, NotANumber}, // an exponent is not a typed value
        {"12abc", 12, 1, std::nullopt, NotANumber},
        {"", 12, 1, std::nullopt, NotANumber},
        {".", 12, 1, std::nullopt, NotANumber},
        {"1.2.3", 12, 1, std::nullopt, NotANumber},
        {"--1", 12, 1, std::nullopt, NotANumber},
        {"1234567890", 12, 1, std::nullopt, TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScaledText parsed = parseScaledText(c.text, c.address, c.decimals);
        EXPECT_EQ(parsed.raw, c.raw);
        EXPECT_EQ(parsed.fault, c.fault);
    }
    EXPECT_EQ(describe(TooManyDecimals, "0.555", 1), "'0.555' has more decimals than the register holds (1)");
}

// The decimals a typed value is read with: register 2 for 3, 4 and 30, as the meter moves their point;
// the catalogue for every other.
TEST(TypedDecimals, FromRegisterTwoWhereTheMeterMovesThePoint) {
    struct Case {
        int address;
        std::uint16_t format; // register 2
        int decimals;
    };
    const Case cases[] = {
        {3, 0x0213, 2},  {3, 0x0313, 3}, {4, 0x0213, 3},  {4, 0x0202, 2},  {30, 0x3213, 3},
        {30, 0x2213, 2}, {9, 0x3213, 1}, {22, 0x0000, 2}, {30, 0x5213, 0}, // a nibble of 5 is no count:
                                                                           // nothing after the point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(decimalsOf(c.address, c.format), c.decimals);
    }
    EXPECT_EQ(catalogueDecimals(30), 1);
    EXPECT_TRUE(decimalsFollowRegister2(30));
    EXPECT_FALSE(decimalsFollowRegister2(9));
}

// What a scan shows of a meter it found: the voltage from registers 2 and 3 alone.
TEST(FoundVoltage, FromTheFormatAndTheVoltage) {
    struct Case {
        std::uint16_t format;
        std::uint16_t voltage;
        bool known;
        double volts;
    };
    const Case cases[] = {
        {0x0213, 1234, true, 12.34},
        {0x0313, 12345, true, 12.345},
        {0x0013, 12, true, 12.0},
        {0x0513, 1234, false, 0.0}, // 5 decimals: no count the list shows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<std::uint16_t> read = {c.format, c.voltage};
        const protocol::RegisterValue v = foundVoltage(read);
        EXPECT_EQ(v.scaledKnown, c.known);
        if (c.known) {
            EXPECT_DOUBLE_EQ(v.scaled, c.volts);
        }
        EXPECT_EQ(v.unit, "V");
    }
}

TEST(Guards, CalibrationZeroingAndLeavingModbusAreConfirmed) {
    struct Case {
        int address;
        std::int64_t raw;
        Guard guard;
    };
    const Case cases[] = {
        {23, 31000, Guard::Calibration}, {33, 0, Guard::Calibration},
        {25, 5, Guard::CurrentZero},     {27, 0, Guard::LeavesModbus},
        {27, 1, Guard::LeavesModbus},    {27, 2, Guard::None}, // Modbus mode stays
        {9, 1200, Guard::None},          {24, 500, Guard::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + "=" + std::to_string(c.raw));
        EXPECT_EQ(guardOf(c.address, c.raw), c.guard);
        EXPECT_EQ(guardWarning(c.address, c.guard).empty(), c.guard == Guard::None);
        EXPECT_TRUE(c.guard == Guard::None || isGuarded(c.address));
    }
    EXPECT_FALSE(isGuarded(9));
}

TEST(SignedPower, TakesTheCurrentsSign) {
    Registers raw{};
    raw[3] = 1234;   // 12.34 V
    raw[6] = 1851;   // 18.51 W, a size only
    raw[2] = 0x3213; // current negative: charging
    raw[4] = 1500;   // 1.500 A
    EXPECT_DOUBLE_EQ(scaledRegisters(raw, protocol::defaultCatalogue())[6].value, -18.51);
    EXPECT_EQ(scaledRegisters(raw, protocol::defaultCatalogue())[6].text, "-18.51");
    raw[2] = 0x3203; // discharging
    EXPECT_DOUBLE_EQ(scaledNumbers(raw, protocol::defaultCatalogue())[6].value, 18.51);
    raw[2] = 0x3213; // "-0.000 A" with no power stays 0, not -0
    raw[4] = 0;
    raw[6] = 0;
    EXPECT_FALSE(std::signbit(scaledNumbers(raw, protocol::defaultCatalogue())[6].value));
}

// Registers 28 and 29, byte by byte; the bytes are read high first, as the meter packs them.
TEST(StatusStates, EachByteWhereItsRemarkPutsIt) {
    Registers raw{};
    raw[28] = 0x1200;
    raw[29] = 0x0001;
    const auto states = statusStates(raw);
    EXPECT_EQ(states[0].part, StatusPart::Voltages);
    EXPECT_EQ(states[0].value, 0x12);
    EXPECT_TRUE(states[0].flagged());
    EXPECT_EQ(states[1].part, StatusPart::Temperatures);
    EXPECT_FALSE(states[1].flagged());
    EXPECT_EQ(states[2].part, StatusPart::Current);
    EXPECT_FALSE(states[2].flagged());
    EXPECT_EQ(states[3].part, StatusPart::RelayOutput);
    EXPECT_EQ(states[3].value, 0x01);
}

} // namespace
} // namespace kvnt::meter
