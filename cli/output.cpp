#include "cli/output.h"

#include <clocale>
#include <cwchar>

#include "common/text.h"
#include "protocol/rows.h"

namespace kvnt::cli {
namespace {

std::string twoHex(std::uint8_t byte) {
    const std::string digits = common::hexText(byte);
    return "0x" + (digits.size() == 1 ? "0" + digits : digits);
}

// Cells on a terminal: wide (CJK) characters take two.
std::size_t screenWidth(const std::string& text) {
    static const bool localeSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)localeSet;
    std::mbstate_t state{};
    std::size_t width = 0;
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, next, std::size_t(end - next), &state);
        if (used == 0 || used > std::size_t(end - next)) {
            ++width; // not UTF-8: one cell a byte
            ++next;
            state = {};
            continue;
        }
        const int cells = ::wcwidth(wide);
        width += cells < 0 ? 1 : std::size_t(cells);
        next += used;
    }
    return width;
}

} // namespace

std::vector<TextRow> tableRows(const protocol::Rows& rows, std::span<const std::uint16_t> registers,
                               const protocol::Catalogue& catalogue, bool all) {
    std::vector<TextRow> table(rows.begin(), rows.end());
    if (!all) return table;
    for (std::size_t n = protocol::kShownRegisters; n < registers.size() && n < catalogue.remarks.size();
         ++n) {
        const std::uint16_t raw = registers[n];
        std::string decimal = common::decimalText(raw);
        decimal.insert(0, decimal.size() < 5 ? 5 - decimal.size() : 0, '0');
        std::string address = common::hexText(std::uint32_t(n));
        address.insert(0, 4 - address.size(), '0');
        table.push_back({decimal, "", twoHex(std::uint8_t(raw >> 8)) + " " + twoHex(std::uint8_t(raw & 0xFF)),
                         "0x" + address, catalogue.remarks[n]});
    }
    return table;
}

std::string formatTable(const std::vector<TextRow>& rows, bool aligned) {
    std::vector<TextRow> lines;
    lines.push_back({});
    for (int c = 0; c < protocol::kColumns; ++c)
        lines[0][std::size_t(c)] = protocol::kColumnHeaders[std::size_t(c)];
    lines.insert(lines.end(), rows.begin(), rows.end());
    std::array<std::size_t, protocol::kColumns> widths{};
    for (const auto& line : lines)
        for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], screenWidth(line[c]));
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 == line.size()) break;
            if (aligned)
                text.append(widths[c] - screenWidth(line[c]) + 2, ' ');
            else
                text += '\t';
        }
        text += '\n';
    }
    return text;
}

} // namespace kvnt::cli
