#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvnt::cli {

// "7", "1-5", "1,3,7" or a mix ("1-3,7"): Modbus addresses 0 to 247, each a decimal number (a leading 0
// or + is no prefix), each at most once, in the order given. Empty when `text` is one, else why not.
std::string parseAddressList(const std::string& text, std::vector<std::uint8_t>& addresses);

// The list as it would be typed: "1-5", "1,3,7".
std::string addressListText(const std::vector<std::uint8_t>& addresses);

} // namespace kvnt::cli
