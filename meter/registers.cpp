#include "meter/registers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "protocol/rows.h"

namespace kvnt::meter {
namespace {

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0};
constexpr std::uint16_t kNegativeTemperature = 4096;
constexpr int kFormatRegister = 2;

const std::string& entry(const std::vector<std::string>& table, int n) {
    static const std::string kEmpty;
    return std::size_t(n) < table.size() ? table[std::size_t(n)] : kEmpty;
}

// The catalogue's decimals text as a count, or -1 where the list would show no value.
int decimalsFrom(const std::string& text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
    return -1;
}

std::string scaledText(double value, int decimals) {
    if (decimals == 0) return common::decimalText(std::int64_t(std::llround(value)));
    return protocol::formatFixed(value, decimals);
}

} // namespace

Group groupOf(int address) {
    if (address <= 1) return Group::Identity;
    if (address <= 11 || address == reg::kSecondVoltage || address == reg::kChargeCycles)
        return Group::Measurement;
    if (address <= 19 || address == reg::kSecondVoltageHigh || address == reg::kSecondVoltageLow)
        return Group::Thresholds;
    if (address <= 22 || address == reg::kOutputMode) return Group::TimingDisplay;
    if (address <= 26 || address == reg::kSecondVoltageCalibration) return Group::Calibration;
    return Group::Status;
}

bool isSetting(int address) {
    switch (address) {
    case reg::kCapacityAh:
    case 10: // the voltage that resets the charge to full
    case reg::kSecondVoltageHigh:
    case reg::kSecondVoltageLow:
    case reg::kSecondVoltageCalibration:
        return true;
    default:
        return address >= reg::kVoltageHigh && address <= reg::kOutputMode;
    }
}

bool isCalibration(int address) {
    return address == reg::kVoltageCalibration || address == reg::kSecondVoltageCalibration;
}

ScaledRegisters scaledNumbers(std::span<const std::uint16_t> registers,
                              const protocol::Catalogue& catalogue) {
    Registers all{};
    std::copy_n(registers.begin(), std::min<std::size_t>(registers.size(), all.size()), all.begin());
    const protocol::RegisterValues shown = protocol::scaledValues(all, catalogue);

    ScaledRegisters out;
    for (int n = 0; n < kRegisterCount; ++n) {
        ScaledRegister& r = out[std::size_t(n)];
        r.address = n;
        r.raw = all[std::size_t(n)];
        if (n < protocol::kShownRegisters) {
            const protocol::RegisterValue& v = shown[std::size_t(n)];
            r.known = v.scaledKnown;
            r.value = v.scaled;
            r.decimals = v.decimals;
        } else {
            // Register 2's high byte: low nibble the voltage's decimals, high nibble the second voltage's.
            const int decimals = n == reg::kSecondVoltage
                                     ? decimalsFrom(common::decimalText((all[kFormatRegister] >> 12) & 0x0F))
                                     : decimalsFrom(entry(catalogue.decimals, n));
            r.known = decimals >= 0;
            r.decimals = std::max(decimals, 0);
            if (r.known) r.value = r.raw / kPowersOfTen[r.decimals];
        }
    }
    return out;
}

ScaledRegisters scaledRegisters(std::span<const std::uint16_t> registers,
                                const protocol::Catalogue& catalogue) {
    ScaledRegisters out = scaledNumbers(registers, catalogue);
    for (int n = 0; n < kRegisterCount; ++n) {
        ScaledRegister& r = out[std::size_t(n)];
        r.unit = entry(catalogue.units, n);
        r.remark = entry(catalogue.remarks, n);
        r.limit = common::textToInt(entry(catalogue.maxLimits, n));
        r.limitValue = r.limit / kPowersOfTen[r.decimals];
        if (r.known) {
            r.text = scaledText(r.value, r.decimals);
            if (n == reg::kTemperature && r.raw < kNegativeTemperature) r.text.insert(0, "+");
            if (n == reg::kTemperature && r.raw >= kNegativeTemperature && r.text.front() != '-')
                r.text.insert(0, "-"); // -0.0 as the list shows it
        }
    }
    return out;
}

std::optional<std::int64_t> rawFromUserText(std::string_view input, int address, int decimals) {
    const std::string mapped = common::mapFullWidth(input);
    std::string_view text = mapped;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits with at most one point; no exponent, no second sign: a typed value, not a formula.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return std::nullopt;
    double magnitude = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        if (parsed.ec != std::errc::result_out_of_range) return std::nullopt;
        magnitude = 1e15;
    }
    const int places = std::clamp(decimals, 0, 3);
    // The nudge carries 0.29 (0.28999..) to 29 hundredths, as the list's rounding does.
    const double scaled = std::floor(std::min(magnitude, 1e15) * kPowersOfTen[places] + 0.5 + 1e-9);
    std::int64_t raw = std::int64_t(scaled);
    if (negative && raw != 0) raw = address == reg::kTemperature ? kNegativeTemperature + raw : -raw;
    return raw;
}

} // namespace kvnt::meter
