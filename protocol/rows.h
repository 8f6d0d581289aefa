#pragma once

#include <array>
#include <string>
#include <vector>

#include "protocol/catalogue.h"

namespace kvnt::protocol {

inline constexpr int kShownRegisters = 12;
inline constexpr int kColumns = 5;

// Column 0 raw value (five digits), 1 scaled value with sign and unit (empty when the decimals entry is
// not 0..3), 2 the bytes in hex, 3 the address, 4 the remark.
using Row = std::array<std::string, kColumns>;
using Rows = std::array<Row, kShownRegisters>;

// x with exactly `decimals` (1..3) digits after the point, halves away from zero.
std::string formatFixed(double x, int decimals);

// Rows for registers 0..11 from at least 75 reply pieces. Writes decimals entries of registers 3 and 4
// from register 2 before using them.
Rows decodeReply(const std::vector<std::string>& pieces, Catalogue& catalogue);

} // namespace kvnt::protocol
