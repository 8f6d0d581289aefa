/*
 * Converts raw 16-bit meter registers into numbers and text in their units, and typed text back
 * into raw values. For reading, scaledNumbers copies the reply into a full-size block and scales
 * it, and scaledRegisters adds units, limits and display text on top. For writing, typedValue
 * parses the text with parseScaledText and checks the result against writeLimit, while guardOf and
 * guardWarning say which writes need a warning. Functions that take no catalogue each keep a
 * constant default one, built on their first call.
 */
#include "meter/registers.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "protocol/rows.h"

namespace kvnt::meter {
namespace {

// Indexed by a number of decimals, so the index must lie within 0 to 3. decimalsFrom lets no other
// count through except -1, which has to be handled before indexing.
constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0};
using protocol::kNegativeTemperature;
constexpr int kFormatRegister = reg::kFormat;

// An index beyond the table gives an empty text, and so does a negative one, because it turns into
// a huge size_t. The result is a reference into the table, so the table must outlive its use.
const std::string& entry(const std::vector<std::string>& table, int n) {
    static const std::string kEmpty;
    return std::size_t(n) < table.size() ? table[std::size_t(n)] : kEmpty;
}

// The catalogue's decimals text as a count, or -1 where the list would show no value.
int decimalsFrom(const std::string& text) {
    // Exactly one character from 0 to 3 counts; an empty text, "4" and "12" all give -1.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
    return -1;
}

// Without decimals the value is rounded to the nearest integer, halves away from zero, and printed
// as an integer.
std::string scaledText(double value, int decimals) {
    if (decimals == 0) return common::decimalText(std::int64_t(std::llround(value)));
    return protocol::formatFixed(value, decimals);
}

} // namespace

// The tests run in rising order, and each upper bound relies on the earlier tests having taken the
// lower addresses. Single registers that belong to a group but lie outside its range are named
// beside it; they have to be caught before the final fallback to Status.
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
        // Settings outside this unbroken run are the ones listed one by one above; both ends of
        // the run are included.
        return address >= reg::kVoltageHigh && address <= reg::kOutputMode;
    }
}

// guardOf answers Guard::Calibration for the same two registers, so a change to one list belongs
// in the other as well.
bool isCalibration(int address) {
    return address == reg::kVoltageCalibration || address == reg::kSecondVoltageCalibration;
}

ScaledRegisters scaledNumbers(std::span<const std::uint16_t> registers,
                              const protocol::Catalogue& catalogue) {
    // The block starts as zeros, so a short reply reads as 0 in the registers it does not cover,
    // and a longer one is cut to the block's size.
    Registers all{};
    std::copy_n(registers.begin(), std::min<std::size_t>(registers.size(), all.size()), all.begin());
    const protocol::RegisterValues shown = protocol::scaledValues(all, catalogue);

    ScaledRegisters out;
    for (int n = 0; n < kRegisterCount; ++n) {
        ScaledRegister& r = out[std::size_t(n)];
        r.address = n;
        r.raw = all[std::size_t(n)];
        // The protocol layer scales the first kShownRegisters; the branch below handles the rest
        // by itself.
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
            // With 0x2100 in the format register the top nibble is 2, so a second voltage of raw
            // 1234 becomes 12.34. A nibble above 3 gives -1, and the value counts as unknown.
            r.known = decimals >= 0;
            // An unknown count is stored as 0 because scaledRegisters uses `decimals` as a table
            // index for the limit without looking at `known`.
            r.decimals = std::max(decimals, 0);
            if (r.known) r.value = r.raw / kPowersOfTen[r.decimals];
        }
    }
    // Done after the loop because it needs both power and current already scaled. If either is
    // unknown, the power stays as it was.
    ScaledRegister& power = out[std::size_t(reg::kPower)];
    if (power.known && out[std::size_t(reg::kCurrent)].known)
        power.value = signedPower(power.value, out[std::size_t(reg::kCurrent)].value);
    return out;
}

ScaledRegisters scaledRegisters(std::span<const std::uint16_t> registers,
                                const protocol::Catalogue& catalogue) {
    // Comes first because the text below is made from its values; the power's text thus follows
    // the value signedPower returned.
    ScaledRegisters out = scaledNumbers(registers, catalogue);
    for (int n = 0; n < kRegisterCount; ++n) {
        ScaledRegister& r = out[std::size_t(n)];
        r.unit = entry(catalogue.units, n);
        r.remark = entry(catalogue.remarks, n);
        r.limit = common::textToInt(entry(catalogue.maxLimits, n));
        // The catalogue's limit is in raw counts, so it is scaled like the register itself: 9999
        // with 2 decimals is 99.99.
        r.limitValue = r.limit / kPowersOfTen[r.decimals];
        if (r.known) {
            r.text = scaledText(r.value, r.decimals);
            // Raw temperatures from kNegativeTemperature up stand for negative ones. Those below
            // it, zero included, get an explicit plus. At exactly kNegativeTemperature the number
            // is zero and its text may carry no minus, so one is added, but only if none is there
            // yet.
            if (n == reg::kTemperature && r.raw < kNegativeTemperature) r.text.insert(0, "+");
            if (n == reg::kTemperature && r.raw >= kNegativeTemperature && r.text.front() != '-')
                r.text.insert(0, "-"); // -0.0 as the list shows it
        }
    }
    return out;
}

// Answers from the catalogue's text alone, with -1 where that text is not a single digit from 0 to
// 3.
int catalogueDecimals(int address) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    return decimalsFrom(entry(catalogue.decimals, address));
}

bool decimalsFollowRegister2(int address) {
    return address == reg::kVoltage || address == reg::kCurrent || address == reg::kSecondVoltage;
}

// Runs the normal scaling on a block that is zero except for the format register, so the rules for
// decimals stay in one place. An address outside 0 to 34 is answered for the nearer end, and 34
// must remain a valid index into the result. Unknown decimals come back as 0, which looks the same
// as a true 0.
int decimalsOf(int address, std::uint16_t format) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    Registers registers{};
    registers[kFormatRegister] = format;
    const ScaledRegister r = scaledNumbers(registers, catalogue)[std::size_t(std::clamp(address, 0, 34))];
    return r.known ? r.decimals : 0;
}

// The limit is in raw counts, ready to compare with a parsed raw value, not in the register's
// unit.
std::int64_t writeLimit(int address) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    return common::textToInt(entry(catalogue.maxLimits, address));
}

// Works out the raw count a typed decimal stands for, without checking the register's range: the
// result may be negative or above the limit, and typedValue decides on that. "12.5" with 2
// decimals gives 1250.
ScaledText parseScaledText(std::string_view input, int address, int decimals) {
    const std::string mapped = common::mapFullWidth(input);
    // Every view below points into `mapped`, so it must live until the digits have been read.
    std::string_view text = mapped;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digitsOnly = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // One side of the point may be empty, so ".5" and "5." pass while "." and an empty text do
    // not. A second point or sign ends up inside one of the parts and fails the digit test.
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction))
        return {std::nullopt, ScaledTextFault::NotANumber};
    // Zeros beyond the register's places change nothing and are dropped: with 1 decimal "1.500" is
    // accepted as 1.5, while "1.25" is refused instead of rounded.
    const int places = std::clamp(decimals, 0, 3);
    while (fraction.size() > std::size_t(places) && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.size() > std::size_t(places)) return {std::nullopt, ScaledTextFault::TooManyDecimals};
    // Leading zeros must not count towards the nine digits allowed below. For a part that is empty
    // or all zeros the search gives npos, which min turns into the whole length.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    // Nine digits and at most three places stay below 10^12, so the arithmetic below cannot
    // overflow 64 bits.
    if (whole.size() > 9) return {std::nullopt, ScaledTextFault::TooLarge};
    // Digit by digit, no floating point: 0.29 is 29 hundredths exactly.
    std::int64_t raw = 0;
    for (const char c : whole) raw = raw * 10 + (c - '0');
    // Places that were not typed are filled with zeros: for "12.5" with 2 places, 12 becomes 125
    // and then 1250.
    for (int place = 0; place < places; ++place)
        raw = raw * 10 + (std::size_t(place) < fraction.size() ? fraction[std::size_t(place)] - '0' : 0);
    // A negative temperature is encoded as kNegativeTemperature plus its magnitude. Other
    // registers keep a plain negative number, which typedValue reports as below zero. "-0" is
    // simply 0.
    if (negative && raw != 0) raw = address == reg::kTemperature ? kNegativeTemperature + raw : -raw;
    return {raw, ScaledTextFault::None};
}

std::string describe(ScaledTextFault fault, std::string_view text, int decimals) {
    const std::string quoted = "'" + std::string(text) + "'";
    switch (fault) {
    case ScaledTextFault::None:
        return {};
    case ScaledTextFault::NotANumber:
        return quoted + " is not a decimal number (digits, an optional point and decimals)";
    case ScaledTextFault::TooManyDecimals:
        return quoted + " has more decimals than the register holds (" + std::to_string(decimals) + ")";
    case ScaledTextFault::TooLarge:
        return quoted + " is too large";
    // parseScaledText never returns these two; typedValue sets them, and the overload for
    // TypedValue words them more exactly, with the limit.
    case ScaledTextFault::BelowZero:
    case ScaledTextFault::AboveLimit:
        return quoted + " is outside the register's range";
    }
    return {};
}

// `raw` is assigned only when the text parsed and the count lies within 0 to the limit, both
// included. `asked` is filled for any text that parsed, so a refused value is still at hand: 1250
// against a limit of 1000 leaves asked at 1250 and the fault at AboveLimit.
TypedValue typedValue(std::string_view text, int address, int decimals) {
    TypedValue value;
    value.decimals = std::clamp(decimals, 0, 3);
    value.limit = writeLimit(address);
    const ScaledText parsed = parseScaledText(text, address, value.decimals);
    value.fault = parsed.fault;
    if (!parsed.raw) return value;
    value.asked = *parsed.raw;
    if (value.asked < 0)
        value.fault = ScaledTextFault::BelowZero;
    else if (value.asked > value.limit)
        value.fault = ScaledTextFault::AboveLimit;
    else
        value.raw = value.asked;
    return value;
}

// The division gives 12.5 for raw 1250 with 2 decimals. Whole-number registers skip it, so their
// count never passes through a double.
std::string rawInUnit(std::int64_t raw, int decimals) {
    if (decimals <= 0) return common::decimalText(raw);
    return protocol::formatFixed(double(raw) / kPowersOfTen[std::min(decimals, 3)], decimals);
}

std::string describe(const TypedValue& value, std::string_view text, std::string_view unit) {
    switch (value.fault) {
    case ScaledTextFault::BelowZero:
        return std::string(text) + " is below 0";
    // The limit is shown in the unit the user typed in, not in raw counts.
    case ScaledTextFault::AboveLimit:
        return std::string(text) + " is above the limit " + rawInUnit(value.limit, value.decimals) +
               (unit.empty() ? "" : " " + std::string(unit));
    default:
        return describe(value.fault, text, value.decimals);
    }
}

// The value to be written matters only for the output mode; the other guarded registers are
// guarded whatever the value.
Guard guardOf(int address, std::int64_t raw) {
    switch (address) {
    case reg::kVoltageCalibration:
    case reg::kSecondVoltageCalibration:
        return Guard::Calibration;
    case reg::kCurrentZero:
        return Guard::CurrentZero;
    case reg::kOutputMode:
        return raw == kModbusOutputMode ? Guard::None : Guard::LeavesModbus;
    default:
        return Guard::None;
    }
}

bool isGuarded(int address) {
    // No 16-bit register can hold -1, so it never equals the Modbus mode and the output mode
    // counts as guarded. The question here is whether some write to the address could need a
    // warning.
    return guardOf(address, -1) != Guard::None;
}

std::string guardWarning(int address, Guard guard) {
    const std::string which = "register " + std::to_string(address);
    switch (guard) {
    case Guard::None:
        return {};
    case Guard::Calibration:
        return which +
               " is a voltage calibration value (experts only): a wrong one spoils every voltage reading";
    case Guard::CurrentZero:
        return which + " forces small currents to 0: a wrong value hides real currents";
    // The text spells out the value 2, so it has to change together with kModbusOutputMode.
    case Guard::LeavesModbus:
        return which +
               " is the output mode: any value but 2 takes the meter out of Modbus mode, and it stops "
               "answering Modbus until \"QRMZ\" is sent (kvnt mode-switch)";
    }
    return {};
}

// The span must begin at register kFoundFirstRegister. Its values are put at their real addresses
// in a zeroed block, because scaledValues looks registers up by address.
protocol::RegisterValue foundVoltage(std::span<const std::uint16_t> formatAndVoltage) {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    Registers registers{};
    std::copy_n(formatAndVoltage.begin(), std::min<std::size_t>(formatAndVoltage.size(), kFoundRegisterCount),
                registers.begin() + kFoundFirstRegister);
    return protocol::scaledValues(registers, catalogue)[std::size_t(reg::kVoltage)];
}

// Applies the same rule as scaledNumbers to the protocol layer's own values, in place, and touches
// only the power's scaled number.
void signPower(protocol::RegisterValues& values) {
    auto& power = values[std::size_t(reg::kPower)];
    const auto& current = values[std::size_t(reg::kCurrent)];
    if (power.scaledKnown && current.scaledKnown) power.scaled = signedPower(power.scaled, current.scaled);
}

// Splits two registers into four states, in fixed order, with the high byte of each before the low
// one; the flag in each entry is true for the high byte. A register beyond the end of the span is
// read as 0, so a short reply gives zero states instead of an error.
std::array<StatusState, 4> statusStates(std::span<const std::uint16_t> registers) {
    const auto at = [&](int n) { return std::size_t(n) < registers.size() ? registers[std::size_t(n)] : 0; };
    const StatusBytes first = statusBytes(std::uint16_t(at(reg::kVoltageTemperatureStatus)));
    const StatusBytes second = statusBytes(std::uint16_t(at(reg::kCurrentOutputStatus)));
    return {{
        {StatusPart::Voltages, reg::kVoltageTemperatureStatus, true, first.high},
        {StatusPart::Temperatures, reg::kVoltageTemperatureStatus, false, first.low},
        {StatusPart::Current, reg::kCurrentOutputStatus, true, second.high},
        {StatusPart::RelayOutput, reg::kCurrentOutputStatus, false, second.low},
    }};
}

} // namespace kvnt::meter
