#include "protocol/rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "common/text.h"

namespace kvnt::protocol {
namespace {

using common::decimalText;
using common::hexText;
using common::textToInt;

using ShownRegisters = std::array<std::uint16_t, kShownRegisters>;

constexpr int kMaxDecimals = 15;
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Register numbers with a meaning of their own.
constexpr int kFormatRegister = 2; // high byte: voltage decimals; low byte: current sign and decimals
constexpr int kVoltageRegister = 3;
constexpr int kCurrentRegister = 4;
constexpr int kTemperatureRegister = 5;
constexpr std::uint16_t kNegativeCurrent = 16; // low byte of register 2 from here on: negative

// Entry n of a table; a table shorter than that reads as empty.
const std::string& entry(const std::vector<std::string>& table, int n) {
    static const std::string kEmpty;
    return static_cast<std::size_t>(n) < table.size() ? table[static_cast<std::size_t>(n)] : kEmpty;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::string byteHex(unsigned value) {
    return "0x" + hexText(value, 2);
}

// The digits of |x| to 13 significant digits, in positional notation without an exponent and
// without zeros at the end of the fraction.
std::string significantText(double magnitude) {
    char scientific[40];
    const auto result = std::to_chars(std::begin(scientific), std::end(scientific), magnitude,
                                      std::chars_format::scientific, 12);
    const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exponentText = text.substr(e + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);
    std::string whole;
    std::string fraction;
    if (exponent >= 0) {
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        whole = digits.substr(0, std::min(wholeDigits, digits.size()));
        if (wholeDigits > digits.size()) whole.append(wholeDigits - digits.size(), '0');
        if (wholeDigits < digits.size()) fraction = digits.substr(wholeDigits);
    } else {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? whole : whole + "." + fraction;
}

ShownRegisters shownRegisters(std::span<const std::uint16_t> registers) {
    ShownRegisters shown{};
    std::copy_n(registers.begin(), std::min<std::size_t>(registers.size(), shown.size()), shown.begin());
    return shown;
}

// The decimals entry register n is scaled by: registers 3 and 4 take theirs from register 2, every other
// register its catalogue entry.
std::string_view decimalsOf(int n, const ShownRegisters& registers, const Catalogue& catalogue,
                            std::string& scratch) {
    const unsigned formatHigh = registers[kFormatRegister] >> 8;
    const unsigned formatLow = registers[kFormatRegister] & 0xFFu;
    if (n == kVoltageRegister) {
        scratch = decimalText(formatHigh % 16);
        return scratch;
    }
    if (n == kCurrentRegister) {
        scratch = decimalText(formatLow >= kNegativeCurrent ? formatLow - kNegativeCurrent : formatLow);
        return scratch;
    }
    return entry(catalogue.decimals, n);
}

// The one decoder behind rows and values, so the two never disagree. Without `rows` it writes no text:
// the plot and the battery view want the numbers only, on every reply.
void decodeShown(const ShownRegisters& registers, const Catalogue& catalogue, RegisterValues& values,
                 Rows* rows) {
    const unsigned formatLow = registers[kFormatRegister] & 0xFFu;
    std::string scratch;
    for (int n = 0; n < kShownRegisters; ++n) {
        RegisterValue& value = values[static_cast<std::size_t>(n)];
        const std::uint16_t raw = registers[static_cast<std::size_t>(n)];
        bool negative = false;
        unsigned magnitude = raw;
        if (n == kTemperatureRegister && raw >= kNegativeTemperature) {
            magnitude = raw - kNegativeTemperature;
            negative = true;
        } else if (n == kCurrentRegister && formatLow >= kNegativeCurrent) {
            negative = true;
        }

        value.raw = raw;
        value.unit = entry(catalogue.units, n);
        value.remark = entry(catalogue.remarks, n);
        const std::string_view decimals = decimalsOf(n, registers, catalogue, scratch);
        const int places =
            decimals.size() == 1 && decimals[0] >= '0' && decimals[0] <= '3' ? decimals[0] - '0' : -1;
        if (places >= 0) {
            const double scaled = magnitude / kPowersOfTen[places];
            value.scaled = negative ? -scaled : scaled;
            value.scaledKnown = true;
            value.decimals = places;
        }
        if (!rows) continue;

        Row& row = (*rows)[static_cast<std::size_t>(n)];
        const std::string digits = padded(decimalText(raw), 5);
        row[0] = digits;
        // The temperature's sign is always written; the current's only when negative.
        const std::string sign = n == kTemperatureRegister ? (negative ? "-" : "+") : (negative ? "-" : "");
        if (places == 0) {
            // The digits as they stand, leading zeros included.
            row[1] =
                sign + (n == kTemperatureRegister && negative ? decimalText(magnitude) : digits) + value.unit;
        } else if (places > 0) {
            row[1] = sign + formatFixed(magnitude / kPowersOfTen[places], places) + value.unit;
        }
        row[2] = byteHex(raw >> 8) + " " + byteHex(raw & 0xFFu);
        row[3] = "0x" + hexText(static_cast<std::uint32_t>(n), 4);
        row[4] = value.remark;
    }
}

// The window's catalogue keeps the decimals registers 3 and 4 were last shown with.
void noteDecimals(const ShownRegisters& registers, Catalogue& catalogue) {
    if (catalogue.decimals.size() <= kCurrentRegister) catalogue.decimals.resize(kCurrentRegister + 1);
    std::string scratch;
    for (const int n : {kVoltageRegister, kCurrentRegister})
        catalogue.decimals[static_cast<std::size_t>(n)] =
            std::string(decimalsOf(n, registers, catalogue, scratch));
}

Rows rowsOf(const ShownRegisters& registers, Catalogue& catalogue) {
    noteDecimals(registers, catalogue);
    RegisterValues values;
    Rows rows;
    decodeShown(registers, catalogue, values, &rows);
    return rows;
}

} // namespace

std::string formatFixed(double x, int decimals) {
    const int places = std::clamp(decimals, 0, kMaxDecimals);
    const double scale = kPowersOfTen[places];
    // The small nudge carries values whose binary form falls just short of a half over it.
    const double m = std::fabs(x) * scale + 1e-12;
    if (!std::isfinite(m)) {
        char text[16];
        const auto result = std::to_chars(std::begin(text), std::end(text), x);
        return std::string(text, result.ptr);
    }
    double whole = std::floor(m);
    if (m - whole >= 0.5) whole += 1.0;
    const double rounded = whole / scale;
    std::string text = significantText(rounded);
    if (places > 0) {
        const std::size_t point = text.find('.');
        const std::size_t fractionDigits = point == std::string::npos ? 0 : text.size() - point - 1;
        if (point == std::string::npos) text.push_back('.');
        if (fractionDigits < static_cast<std::size_t>(places)) {
            text.append(static_cast<std::size_t>(places) - fractionDigits, '0');
        }
    }
    if (x < 0 && rounded != 0.0) text.insert(0, 1, '-');
    return text;
}

Rows decodeReply(const std::vector<std::string>& pieces, Catalogue& catalogue) {
    // Register n is pieces 2n+4 (high) and 2n+5 (low), counted from 1. A piece that is not a byte value
    // keeps its low 8 bits; a missing piece reads as 0.
    const auto byteAt = [&pieces](std::size_t pieceNumber) -> unsigned {
        if (pieceNumber > pieces.size()) return 0;
        return static_cast<unsigned>(textToInt(pieces[pieceNumber - 1])) & 0xFFu;
    };
    ShownRegisters registers{};
    for (std::size_t n = 0; n < registers.size(); ++n) {
        registers[n] = static_cast<std::uint16_t>((byteAt(2 * n + 4) << 8) | byteAt(2 * n + 5));
    }
    return rowsOf(registers, catalogue);
}

Rows decodeRegisters(std::span<const std::uint16_t> registers, Catalogue& catalogue) {
    return rowsOf(shownRegisters(registers), catalogue);
}

RegisterValues registerValues(std::span<const std::uint16_t> registers, Catalogue& catalogue) {
    const ShownRegisters shown = shownRegisters(registers);
    noteDecimals(shown, catalogue);
    return scaledValues(registers, catalogue);
}

RegisterValues scaledValues(std::span<const std::uint16_t> registers, const Catalogue& catalogue) {
    RegisterValues values;
    decodeShown(shownRegisters(registers), catalogue, values, nullptr);
    return values;
}

} // namespace kvnt::protocol
