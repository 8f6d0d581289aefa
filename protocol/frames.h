#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kvnt::protocol {

using RequestFrame = std::array<std::uint8_t, 8>;

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint16_t kRegisterCount = 35;                 // registers 0..34, all read at once
inline constexpr std::size_t kReplyLength = 5 + 2 * kRegisterCount; // 75 bytes

// The device address as the selector's text gives it: its leading number, low 8 bits.
std::uint8_t deviceAddress(std::string_view deviceIdText);

// Read holding registers start..start+count-1 (the window always asks for 0..34).
RequestFrame readRequest(std::uint8_t address, std::uint16_t start = 0, std::uint16_t count = kRegisterCount);

// Write single register; the register byte is the low 8 bits of the row, the high byte stays 00.
RequestFrame writeRequest(std::uint8_t address, std::int32_t editRow, std::int32_t writeValue);

// The upper limit first, then 0: the result lies in 0..limit for every positive limit.
std::int32_t clampWriteValue(std::int32_t value, std::string_view limitText);

} // namespace kvnt::protocol
