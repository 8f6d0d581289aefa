#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/catalogue.h"

namespace kvnt::protocol {

inline constexpr int kShownRegisters = 12;
inline constexpr int kColumns = 5;
// The temperature register holds a value below zero as this plus its magnitude.
inline constexpr std::uint16_t kNegativeTemperature = 4096;
// The register list's column headers, column 0 to 4: the window and the command line's table show them.
inline constexpr std::array<const char*, kColumns> kColumnHeaders = {"10进制结果", "所对应数值", "16进制结果",
                                                                     "数据地址位", "数据备注项"};
// The same in English, as the window's English shows them.
inline constexpr std::array<const char*, kColumns> kEnglishColumnHeaders = {"Decimal", "Value", "Hex",
                                                                            "Address", "Remark"};

// Column 0 raw value (five digits), 1 scaled value with sign and unit (empty when the decimals entry is
// not 0..3), 2 the bytes in hex, 3 the address, 4 the remark.
using Row = std::array<std::string, kColumns>;
using Rows = std::array<Row, kShownRegisters>;

// x with exactly `decimals` (1..3) digits after the point, halves away from zero. Other counts are
// taken as 0..15; 0 gives no point.
std::string formatFixed(double x, int decimals);

// Rows for registers 0..11 from at least 75 reply pieces. Writes decimals entries of registers 3 and 4
// from register 2 before using them. A missing piece reads as 0, one that is no byte value by its low
// 8 bits; missing catalogue entries read as empty texts.
Rows decodeReply(const std::vector<std::string>& pieces, Catalogue& catalogue);

// The same rows from register values (register n at index n, at least 12 of them, e.g. the registers
// of checkReadReply). Same rules, same write into the decimals entries of registers 3 and 4.
Rows decodeRegisters(std::span<const std::uint16_t> registers, Catalogue& catalogue);

// One shown register as a number, by the rules that give column 1 of its row.
struct RegisterValue {
    std::uint16_t raw = 0;
    double scaled = 0.0;      // with sign and decimals applied; -0.0 where the row shows -0.0
    bool scaledKnown = false; // false where column 1 stays empty (decimals entry not 0..3)
    int decimals = 0;         // digits after the point in column 1 when scaledKnown
    std::string unit;
    std::string remark;
};
using RegisterValues = std::array<RegisterValue, kShownRegisters>;

// Registers 0..11 as numbers; writes the decimals entries of registers 3 and 4 like decodeRegisters.
RegisterValues registerValues(std::span<const std::uint16_t> registers, Catalogue& catalogue);

// The same numbers, writing nothing: for those who read every reply and keep no catalogue of their own.
RegisterValues scaledValues(std::span<const std::uint16_t> registers, const Catalogue& catalogue);

} // namespace kvnt::protocol
