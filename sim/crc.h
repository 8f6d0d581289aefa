#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvnt::sim {

// CRC-16/MODBUS by table, computed apart from the host's bitwise one so a shared slip cannot hide.
inline constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = std::uint16_t(crc);
    }
    return table;
}();

constexpr std::uint16_t crc16(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) crc = std::uint16_t((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu]);
    return crc;
}

} // namespace kvnt::sim
