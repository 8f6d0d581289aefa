#pragma once

// Meter replies built by hand for tests, with a table-driven CRC of their own so a fault in the
// program's CRC cannot hide behind the same fault here.
#include <array>
#include <cstdint>
#include <vector>

namespace kvnt::testing {

inline std::uint16_t tableCrc16(const std::vector<std::uint8_t>& bytes) {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFFu]);
    return crc;
}

inline void appendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = tableCrc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// The 75-byte reply to "read registers 0..34" carrying `registers` (missing ones are 0).
inline std::vector<std::uint8_t> readReply(std::uint8_t address, const std::vector<std::uint16_t>& registers) {
    std::vector<std::uint8_t> frame{address, 0x03, 70};
    for (std::size_t n = 0; n < 35; ++n) {
        const std::uint16_t v = n < registers.size() ? registers[n] : 0;
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
        frame.push_back(static_cast<std::uint8_t>(v & 0xFFu));
    }
    appendCrc(frame);
    return frame;
}

// A plausible meter: address 1, 12.34 V (2 decimals), 1.500 A negative (3 decimals), 25.0 degrees.
inline const std::vector<std::uint16_t> kSampleRegisters{1, 0, 0x0213, 1234, 1500, 250, 1851, 456, 789, 1000,
                                                         144, 4560};

} // namespace kvnt::testing
