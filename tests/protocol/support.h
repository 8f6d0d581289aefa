#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Frames built independently of the code under test: a table-driven CRC, not the bitwise one.
namespace kvnt::protocol::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t tableCrc(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Replaces the last two bytes with the CRC of the rest, low byte first.
inline void reseal(Bytes& frame) {
    const std::uint16_t crc = tableCrc(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

// A 75-byte reply to the read of registers 0..34; registers not given are 0.
inline Bytes replyFor(std::uint8_t address, const std::vector<std::uint16_t>& registers) {
    Bytes frame{address, 0x03, 70};
    for (std::size_t n = 0; n < 35; ++n) {
        const std::uint16_t value = n < registers.size() ? registers[n] : 0;
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    frame.resize(frame.size() + 2);
    reseal(frame);
    return frame;
}

inline Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    Bytes frame{address, static_cast<std::uint8_t>(function | 0x80), code, 0, 0};
    reseal(frame);
    return frame;
}

inline std::vector<std::string> piecesOf(const Bytes& bytes) {
    std::vector<std::string> pieces;
    for (const std::uint8_t b : bytes) pieces.push_back(std::to_string(b));
    return pieces;
}

// Registers 0..11 of a plausible meter: 12.34 V, -1.500 A, 25.0 degrees.
inline const std::vector<std::uint16_t> kSampleRegisters = {1,    0,    0x0213, 1234, 1500, 250,
                                                            1851, 1000, 120,    1000, 140,  7550};

} // namespace kvnt::protocol::testing
