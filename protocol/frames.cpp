#include "protocol/frames.h"

#include "common/text.h"
#include "protocol/crc.h"

namespace kvnt::protocol {
namespace {

// Bytes 1..6 are set; the CRC of exactly those goes last, low byte first.
RequestFrame sealed(RequestFrame frame) {
    const std::uint16_t crc = modbusCrc16(std::span<const std::uint8_t>(frame.data(), 6));
    frame[6] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[7] = static_cast<std::uint8_t>(crc >> 8);
    return frame;
}

std::uint8_t low8(std::int32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

std::uint8_t deviceAddress(std::string_view deviceIdText) {
    return low8(common::textToInt(deviceIdText));
}

RequestFrame readRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count) {
    return sealed({address, kReadHoldingRegisters, static_cast<std::uint8_t>(start >> 8),
                   static_cast<std::uint8_t>(start & 0xFF), static_cast<std::uint8_t>(count >> 8),
                   static_cast<std::uint8_t>(count & 0xFF), 0, 0});
}

RequestFrame writeRequest(std::uint8_t address, std::int32_t editRow, std::int32_t writeValue) {
    // An arithmetic shift is the division by 256 rounded down, also for a value below 0.
    return sealed(
        {address, kWriteSingleRegister, 0x00, low8(editRow), low8(writeValue >> 8), low8(writeValue), 0, 0});
}

std::int32_t clampWriteValue(std::int32_t value, std::string_view limitText) {
    const std::int32_t limit = common::textToInt(limitText);
    if (value > limit) value = limit;
    if (value < 0) value = 0;
    return value;
}

} // namespace kvnt::protocol
