#pragma once

#include <cstdint>
#include <span>

namespace kvnt::protocol {

// CRC-16/MODBUS, bit by bit: reflected polynomial 0xA001, start 0xFFFF, no final XOR; sent low byte first.
constexpr std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

} // namespace kvnt::protocol
