/*
 * Writes bytes as hex text, putting a blank before each pair but the first, so nothing trails and
 * empty input gives empty text.
 */
#include "record/hex.h"

namespace kvnt::record {

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

} // namespace kvnt::record
