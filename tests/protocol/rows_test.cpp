/*
 * Checks how a meter reply becomes display text and numbers. Register values are packed into a
 * reply frame, the frame's bytes are turned into decimal strings, and the decoder makes rows from
 * them: five digits, scaled value with unit, raw bytes in hex, register address, remark. The
 * catalogue passed in supplies units, decimals and remarks, and is also written to: decoding
 * stores the decimals read from register 2 in entries 3 and 4. A catalogue therefore carries state
 * from one call to the next, which one test uses on purpose and the others avoid by starting with
 * their own.
 */
#include "protocol/rows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/catalogue.h"
#include "support.h"

namespace kvnt::protocol {
namespace {

using testing::kSampleRegisters;
using testing::piecesOf;
using testing::replyFor;

// Takes the vector by value, so the shared sample registers stay unchanged for the other tests. An
// index past the end throws from at() instead of writing outside the vector.
std::vector<std::uint16_t> withRegister(std::vector<std::uint16_t> registers, std::size_t n,
                                        std::uint16_t value) {
    registers.at(n) = value;
    return registers;
}

// Units and decimals from the stored catalogue: register 0 "0" without unit, 5 "1" ℃, 6 "2" W, 8 "0" Wh.
TEST(DecodeReply, RowsForRegisterContents) {
    struct Case {
        std::size_t reg;
        std::uint16_t value;
        const char* column0;
        const char* column1;
        const char* column2;
    };
    // Register 5 changes sign at 4096: 0x0FFF is 4095 and gives +409.5, 0x1000 gives -0.0, and
    // 0x2710 is 10000, so 10000 - 4096 = 5904 gives -590.4. Elsewhere the value is shifted by its
    // decimals, as in 0x012C = 300 with two decimals giving 3.00.
    const Case cases[] = {
        {0, 0x0001, "00001", "00001", "0x00 0x01"},   {6, 0x0000, "00000", "0.00W", "0x00 0x00"},
        {6, 0x012C, "00300", "3.00W", "0x01 0x2C"},   {6, 0xFFFF, "65535", "655.35W", "0xFF 0xFF"},
        {8, 0x012C, "00300", "00300Wh", "0x01 0x2C"}, {7, 0xFFFF, "65535", "6553.5Ah", "0xFF 0xFF"},
        {5, 0x2710, "10000", "-590.4℃", "0x27 0x10"}, {5, 0x1000, "04096", "-0.0℃", "0x10 0x00"},
        {5, 0x0FFF, "04095", "+409.5℃", "0x0F 0xFF"}, {5, 0x00FA, "00250", "+25.0℃", "0x00 0xFA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("register " + std::to_string(c.reg) + " value " + std::to_string(c.value));
        Catalogue catalogue = defaultCatalogue();
        const Rows rows =
            decodeReply(piecesOf(replyFor(1, withRegister(kSampleRegisters, c.reg, c.value))), catalogue);
        EXPECT_EQ(rows[c.reg][0], c.column0);
        EXPECT_EQ(rows[c.reg][1], c.column1);
        EXPECT_EQ(rows[c.reg][2], c.column2);
    }
}

// Register 2: high byte's low four bits give the voltage's decimals, the low byte the current's sign and
// decimals.
TEST(DecodeReply, VoltageAndCurrentFormatFromRegister2) {
    struct Case {
        std::uint16_t format;
        std::uint16_t voltage;
        std::uint16_t current;
        const char* voltageText;
        const char* currentText;
        const char* voltageDecimals;
        const char* currentDecimals;
    };
    // A low byte of 16 or more means a negative current with 16 fewer decimals: 0x13 is 19, so
    // 1500 with 3 decimals reads -1.500A. 0x23 is 35, which leaves 19 decimals; no text is shown
    // for that, yet "19" is still stored. 0x10 is negative with none.
    const Case cases[] = {
        {0x1213, 1234, 1500, "12.34V", "-1.500A", "2", "3"},
        {0x0502, 1234, 1234, "", "12.34A", "5", "2"}, // 5 decimals: column 1 stays empty
        {0x0223, 1234, 1234, "12.34V", "", "2", "19"},
        // Decimals 0 show the five digits as they stand.
        {0x0300, 5, 5, "0.005V", "00005A", "3", "0"},
        {0x0010, 5, 5, "00005V", "-00005A", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("register 2 = " + std::to_string(c.format));
        Catalogue catalogue = defaultCatalogue();
        std::vector<std::uint16_t> registers = withRegister(kSampleRegisters, 2, c.format);
        registers[3] = c.voltage;
        registers[4] = c.current;
        const Rows rows = decodeReply(piecesOf(replyFor(1, registers)), catalogue);
        EXPECT_EQ(rows[3][1], c.voltageText);
        EXPECT_EQ(rows[4][1], c.currentText);
        // The stored decimals are checked as well as the text, because they are written even when
        // column 1 stays empty.
        EXPECT_EQ(catalogue.decimals[3], c.voltageDecimals);
        EXPECT_EQ(catalogue.decimals[4], c.currentDecimals);
    }
}

TEST(DecodeReply, AddressAndRemarkColumns) {
    Catalogue catalogue = defaultCatalogue();
    const Rows rows = decodeReply(piecesOf(replyFor(1, kSampleRegisters)), catalogue);
    EXPECT_EQ(rows[0][3], "0x0000");
    EXPECT_EQ(rows[9][3], "0x0009");
    EXPECT_EQ(rows[10][3], "0x000A");
    EXPECT_EQ(rows[11][3], "0x000B");
    EXPECT_EQ(rows[0][4], "地址:0000H 本设备地址ID号");
    EXPECT_EQ(rows[11][4], "地址:000BH 剩余电量百分比 2位小数");
}

TEST(DecodeReply, ASecondReplyRewritesEveryCell) {
    // One catalogue serves both replies, so the decimals "5" and "3" left by the first must be
    // replaced and not reused.
    Catalogue catalogue = defaultCatalogue();
    // First reply: voltage with 5 decimals (empty column 1), current negative.
    std::vector<std::uint16_t> first(12, 0x1111);
    first[2] = 0x0513;
    (void)decodeReply(piecesOf(replyFor(1, first)), catalogue);

    // 0x0200 gives the voltage 2 decimals and the current none with a plus sign, hence 12.34V but
    // 01500A.
    std::vector<std::uint16_t> second = {7, 1, 0x0200, 1234, 1500, 250, 100, 10, 20, 30, 40, 50};
    const Rows rows = decodeReply(piecesOf(replyFor(1, second)), catalogue);
    const Row expected[] = {
        {"00007", "00007", "0x00 0x07", "0x0000", catalogue.remarks[0]},
        {"00001", "00001", "0x00 0x01", "0x0001", catalogue.remarks[1]},
        {"00512", "00512", "0x02 0x00", "0x0002", catalogue.remarks[2]},
        {"01234", "12.34V", "0x04 0xD2", "0x0003", catalogue.remarks[3]},
        {"01500", "01500A", "0x05 0xDC", "0x0004", catalogue.remarks[4]},
        {"00250", "+25.0℃", "0x00 0xFA", "0x0005", catalogue.remarks[5]},
        {"00100", "1.00W", "0x00 0x64", "0x0006", catalogue.remarks[6]},
        {"00010", "1.0Ah", "0x00 0x0A", "0x0007", catalogue.remarks[7]},
        {"00020", "00020Wh", "0x00 0x14", "0x0008", catalogue.remarks[8]},
        {"00030", "3.0Ah", "0x00 0x1E", "0x0009", catalogue.remarks[9]},
        {"00040", "4.0V", "0x00 0x28", "0x000A", catalogue.remarks[10]},
        {"00050", "0.50%", "0x00 0x32", "0x000B", catalogue.remarks[11]},
    };
    // The loop runs to the number of rows, so the expected table needs an entry for each of them.
    for (std::size_t n = 0; n < rows.size(); ++n) EXPECT_EQ(rows[n], expected[n]) << "row " << n;
}

TEST(DecodeReply, ShortInputAndAnEmptyCatalogueGiveDefinedRows) {
    Catalogue empty;
    // Address, function and byte count come first, then one register: high byte 0, low byte 9.
    // Registers without pieces read as 0.
    const Rows rows = decodeReply({"1", "3", "70", "0", "9"}, empty);
    EXPECT_EQ(rows[0][0], "00009");
    EXPECT_EQ(rows[0][1], ""); // no decimals entry
    EXPECT_EQ(rows[11][0], "00000");
    EXPECT_EQ(rows[11][4], "");
    // The list starts empty and grows to reach index 4, the current's entry.
    EXPECT_EQ(empty.decimals.size(), 5u); // entries 4 and 5 are written all the same
}

TEST(DecodeRegisters, SameRowsAsTheReplyPieces) {
    // Each path gets its own catalogue; with a shared one, decimals written by one call could hide
    // that the other failed to write them.
    Catalogue fromPieces = defaultCatalogue();
    Catalogue fromRegisters = defaultCatalogue();
    EXPECT_EQ(decodeRegisters(kSampleRegisters, fromRegisters),
              decodeReply(piecesOf(replyFor(1, kSampleRegisters)), fromPieces));
    EXPECT_EQ(fromRegisters.decimals, fromPieces.decimals);
}

TEST(RegisterValues, ScaledAsColumn1ShowsThem) {
    Catalogue catalogue = defaultCatalogue();
    std::vector<std::uint16_t> registers = kSampleRegisters; // register 2 = 02 13: voltage 2, current -3
    // Above 4095, so the scaled value is negative while raw keeps the register's own 10000.
    registers[5] = 10000;
    const RegisterValues values = registerValues(registers, catalogue);
    EXPECT_EQ(values[0].scaled, 1.0);
    EXPECT_EQ(values[0].decimals, 0);
    EXPECT_DOUBLE_EQ(values[3].scaled, 12.34);
    EXPECT_EQ(values[3].decimals, 2);
    EXPECT_EQ(values[3].unit, "V");
    EXPECT_DOUBLE_EQ(values[4].scaled, -1.5);
    EXPECT_EQ(values[4].decimals, 3);
    EXPECT_DOUBLE_EQ(values[5].scaled, -590.4);
    EXPECT_EQ(values[5].raw, 10000);
    EXPECT_EQ(values[11].remark, catalogue.remarks[11]);
    for (const RegisterValue& value : values) EXPECT_TRUE(value.scaledKnown);

    // Five voltage decimals: the case where column 1 is empty is reported here through the flag.
    registers[2] = 0x0500;
    EXPECT_FALSE(registerValues(registers, catalogue)[3].scaledKnown);
}

TEST(FormatFixed, RoundsHalvesAwayFromZero) {
    struct Case {
        double x;
        int decimals;
        const char* text;
    };
    // 0.125 is an exact half in binary, so rounding to even would give 0.12. 2.4449 must be
    // rounded once: going through 2.445 would end at 2.45. A negative value that rounds to zero
    // loses its minus sign.
    const Case cases[] = {
        {0.005, 3, "0.005"},
        {123.0, 1, "123.0"},
        {0.0, 2, "0.00"},
        {12.0, 3, "12.000"},
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {0.05, 1, "0.1"},
        {65.535, 3, "65.535"},
        {6553.5, 1, "6553.5"},
        {655.35, 2, "655.35"},
        {1.005, 2, "1.01"}, // just below the half in binary:
                            // the nudge carries it over
        {0.0004, 3, "0.000"},
        {-0.0004, 3, "0.000"},
        {2.4449, 2, "2.44"},
        {2.5, 0, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " with " + std::to_string(c.decimals));
        EXPECT_EQ(formatFixed(c.x, c.decimals), c.text);
    }
}

} // namespace
} // namespace kvnt::protocol
