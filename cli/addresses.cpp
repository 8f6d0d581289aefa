/*
 * Converts between a typed list of Modbus addresses and the bytes it stands for. The parser cuts
 * the text at commas, reads each piece as one address or a range and collects the result apart, so
 * the caller's vector changes only when the whole text is good. The way back folds consecutive
 * addresses into ranges and keeps their order.
 */
#include "cli/addresses.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kvnt::cli {
namespace {

constexpr int kLastAddress = 247;

// A decimal address; -1 for anything else.
int addressOf(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    // Drops leading zeros but leaves one digit: "007" becomes "7" and "000" becomes "0". The
    // length limit that follows then keeps the sum far from overflow.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (text.size() > 3) return -1;
    int value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value <= kLastAddress ? value : -1;
}

} // namespace

std::string parseAddressList(const std::string& text, std::vector<std::uint8_t>& addresses) {
    std::vector<std::uint8_t> found;
    std::array<bool, kLastAddress + 1> seen{};
    std::string_view rest = text;
    if (rest.empty()) return "an empty text names no address";
    for (;;) {
        const std::size_t comma = rest.find(',');
        // A trailing comma leaves an empty last piece, which addressOf refuses.
        const std::string_view part = rest.substr(0, comma);
        const std::size_t dash = part.find('-');
        const int first = addressOf(part.substr(0, dash));
        const int last = dash == std::string_view::npos ? first : addressOf(part.substr(dash + 1));
        if (first < 0 || last < 0)
            return "'" + std::string(part) + "' is not an address from 0 to 247 or a range FIRST-LAST";
        if (first > last) return "'" + std::string(part) + "' runs backwards";
        for (int address = first; address <= last; ++address) {
            // Addresses inside ranges count too: "1-3,2" fails at 2.
            if (seen[std::size_t(address)])
                return "address " + std::to_string(address) + " is named twice in '" + text + "'";
            seen[std::size_t(address)] = true;
            found.push_back(std::uint8_t(address));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    addresses = std::move(found);
    return {};
}

std::string addressListText(const std::vector<std::uint8_t>& addresses) {
    std::string text;
    for (std::size_t n = 0; n < addresses.size();) {
        // The run goes from n to end: 1,2,3,7,8 gives "1-3", then "7,8".
        std::size_t end = n;
        while (end + 1 < addresses.size() && addresses[end + 1] == addresses[end] + 1) ++end;
        if (!text.empty()) text += ",";
        text += std::to_string(addresses[n]);
        // Three in a row or more read better as a range; two stay a pair.
        if (end >= n + 2)
            text += "-" + std::to_string(addresses[end]);
        else if (end == n + 1)
            text += "," + std::to_string(addresses[end]);
        n = end + 1;
    }
    return text;
}

} // namespace kvnt::cli
