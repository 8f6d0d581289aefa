/*
 * Checks Modbus RTU requests byte for byte. Device id text passes through deviceAddress into
 * readRequest, while a register row and a value go into writeRequest. The frames end in a CRC sent
 * low byte first, so that sum is also tested alone, against known values and against the
 * table-driven tableCrc from the test support. The clamping of a value to its limit text is tested
 * apart from the frames.
 */
#include "protocol/crc.h"
#include "protocol/frames.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support.h"

namespace kvnt::protocol {
namespace {

using testing::tableCrc;

// Expected frames: the meter's documented examples; -1 and 7 computed with an independent
// CRC-16/MODBUS in Python.
TEST(ReadRequest, CarriesTheSelectorsAddress) {
    struct Case {
        const char* deviceIdText;
        RequestFrame frame;
    };
    // Only the address and the CRC differ between rows: the start register stays 0 and the count
    // stays 0x0023, which is 35. Text without a number gives address 0, 300 (0x12C) leaves 0x2C,
    // -1 leaves 0xFF, and a full-width digit counts as its plain one.
    const Case cases[] = {
        {"1", {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13}},
        {"2", {0x02, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x20}},
        {"50", {0x32, 0x03, 0x00, 0x00, 0x00, 0x23, 0x01, 0xD0}},
        {"", {0x00, 0x03, 0x00, 0x00, 0x00, 0x23, 0x05, 0xC2}},
        {"abc", {0x00, 0x03, 0x00, 0x00, 0x00, 0x23, 0x05, 0xC2}},
        {"300", {0x2C, 0x03, 0x00, 0x00, 0x00, 0x23, 0x02, 0x6E}}, // low 8 bits only
        {"-1", {0xFF, 0x03, 0x00, 0x00, 0x00, 0x23, 0x11, 0xCD}},
        {"７", {0x07, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("device id '") + c.deviceIdText + "'");
        // Built right after a write: nothing of the write survives into the read.
        (void)writeRequest(deviceAddress(c.deviceIdText), 11, 65535);
        EXPECT_EQ(readRequest(deviceAddress(c.deviceIdText)), c.frame);
    }
}

TEST(WriteRequest, CarriesRegisterAndValueHighByteFirst) {
    struct Case {
        std::int32_t editRow;
        std::int32_t writeValue;
        RequestFrame frame;
    };
    // The value takes bytes 4 and 5, high byte first: 1250 is 0x04E2 and goes out as 04 E2, and
    // 65535 fills both bytes.
    const Case cases[] = {
        {0, 2, {0x01, 0x06, 0x00, 0x00, 0x00, 0x02, 0x08, 0x0B}},
        {4, 1250, {0x01, 0x06, 0x00, 0x04, 0x04, 0xE2, 0x4A, 0x82}},
        {11, 65535, {0x01, 0x06, 0x00, 0x0B, 0xFF, 0xFF, 0xF9, 0xB8}},
        {0, 0, {0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x89, 0xCA}},
        {3, 1500, {0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03}},
        {5, 1250, {0x01, 0x06, 0x00, 0x05, 0x04, 0xE2, 0x1B, 0x42}},
        {5, 0, {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x99, 0xCB}},
        {0, 7, {0x01, 0x06, 0x00, 0x00, 0x00, 0x07, 0xC8, 0x08}},
        {256 + 3,
         1500,
         {0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03}}, // register byte: low 8 bits of the row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.editRow) + " value " + std::to_string(c.writeValue));
        EXPECT_EQ(writeRequest(1, c.editRow, c.writeValue), c.frame);
    }
}

TEST(ClampWriteValue, UpperLimitFirstThenZero) {
    struct Case {
        std::int32_t value;
        const char* limitText;
        std::int32_t clamped;
    };
    // The last row fixes the order. With limit -10, -5 first drops to -10 and is then raised to 0;
    // clamping to zero first would end at -10.
    const Case cases[] = {
        {2000, "1250", 1250}, {1250, "1250", 1250}, {-7, "1250", 0}, {80, "50", 50},
        {0, "50", 0},         {7, "50", 7},         {5, "", 0}, // a limit text without a number is 0
        {-5, "-10", 0},                                         // upper first (-10), then 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " limit '" + c.limitText + "'");
        EXPECT_EQ(clampWriteValue(c.value, c.limitText), c.clamped);
    }
}

TEST(ModbusCrc16, MatchesTheCatalogueAndATableDrivenCrc) {
    const std::string check = "123456789";
    EXPECT_EQ(modbusCrc16({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x4B37);
    const std::uint8_t published[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}; // followed by C5 CD on the wire
    // The function returns the sum as a number, 0xCDC5; sending its low byte first gives C5 CD.
    EXPECT_EQ(modbusCrc16(published), 0xCDC5);
    // With no bytes to process, the CRC's starting value comes back unchanged.
    EXPECT_EQ(modbusCrc16({}), 0xFFFF);

    // The fixed seed repeats the same buffers on later runs with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261230);
    // Drawn as int because the standard distribution does not support 8-bit types; the range 0 to
    // 255 makes the later cast lossless.
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths start at 1, so the empty input is covered only by the check above; those over 255
    // would expose a length kept in one byte.
    std::uniform_int_distribution<int> length(1, 300);
    for (int round = 0; round < 500; ++round) {
        testing::Bytes buffer(static_cast<std::size_t>(length(random)));
        for (auto& b : buffer) b = static_cast<std::uint8_t>(byte(random));
        ASSERT_EQ(modbusCrc16(buffer), tableCrc(buffer.data(), buffer.size())) << "length " << buffer.size();
    }
}

} // namespace
} // namespace kvnt::protocol
