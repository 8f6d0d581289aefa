#include <gtest/gtest.h>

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

TEST(RawFromUserText, TheUsersUnitBackToTheRegister) {
    struct Case {
        const char* text;
        int address;
        int decimals;
        std::optional<std::int64_t> raw;
    };
    const Case cases[] = {
        {"14.6", 12, 1, 146},
        {" 14.60 ", 12, 1, 146},      // blanks and a trailing zero
        {"0.29", 22, 2, 29},          // 0.29 × 100 is 28.999.. in binary
        {"0.005", 22, 2, 1},          // half a step rounds away from zero
        {"１４．６", 12, 1, 146},     // full-width digits and point
        {"-5", 5, 1, 4146},           // a cold temperature as the meter encodes it
        {"-0.2", 4, 3, -200},         // other registers keep the sign, for the limit check to refuse
        {"1e3", 12, 1, std::nullopt}, // an exponent is not a typed value
        {"12abc", 12, 1, std::nullopt},
        {"", 12, 1, std::nullopt},
        {".", 12, 1, std::nullopt},
        {"1.2.3", 12, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rawFromUserText(c.text, c.address, c.decimals), c.raw);
    }
}

} // namespace
} // namespace kvnt::meter
