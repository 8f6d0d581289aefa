#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kvnt::record {

// Bytes as upper-case hex pairs separated by blanks: "01 03 00 00".
std::string hexBytes(std::span<const std::uint8_t> bytes);

} // namespace kvnt::record
