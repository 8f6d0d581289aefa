#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by every layer. Texts are UTF-8; lengths and positions are in bytes.
namespace kvnt::common {

// Pieces before each separator, empty ones included; the rest after the last separator is one more piece
// only when it is not empty. An empty text gives no pieces. Multi-byte characters are stepped over whole.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);

// Full-width forms to ASCII (U+FF01..U+FF5D except U+FF04, U+FFE5, U+FFE3, U+FF5E, U+3000, U+2605, U+2606);
// every other character stays as it is.
std::string mapFullWidth(std::string_view text);

// After mapFullWidth: leading blanks (space, \t, \n, \v, \f, \r), an optional sign, leading decimal
// digits; 0 when there are none. Saturates at the 32-bit limits.
std::int32_t textToInt(std::string_view text);

// After mapFullWidth: leading blanks, then the longest leading decimal number (sign, digits, point and
// fraction, exponent letter e, E, d or D with sign and digits); 0 when none, also for "inf" and "nan".
// Overflow gives an infinity. Never depends on the process locale.
double textToReal(std::string_view text);

// Decimal without leading zeros, "-" before a negative number.
std::string decimalText(std::int64_t value);

// Upper-case hexadecimal without leading zeros: 44 gives "2C", 0 gives "0".
std::string hexText(std::uint32_t value);
// The same with zeros in front up to `digits`: (11, 4) gives "000B"; a longer value is never cut.
std::string hexText(std::uint32_t value, std::size_t digits);
// Bytes as upper-case hex pairs separated by blanks: "01 03 00 00".
std::string hexBytes(std::span<const std::uint8_t> bytes);
// At most `shownAtMost` of them, then "... (N bytes)" with the whole count when some were left out.
std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t shownAtMost);

enum class Newlines { Escape, Keep };
// A text from outside (a file, a peer, a meter, a system message) made safe to print on a terminal:
// every control character (C0, DEL, and C1 as UTF-8) becomes a visible escape, \n \r \t or \x1B or
// \u009B, and so does each byte that is not part of valid UTF-8 (\xFF). Everything else is kept as it is.
std::string escapeControls(std::string_view text, Newlines newlines = Newlines::Escape);

} // namespace kvnt::common
