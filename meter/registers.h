#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/catalogue.h"
#include "protocol/rows.h"

namespace kvnt::meter {

inline constexpr int kRegisterCount = 35;
using Registers = std::array<std::uint16_t, kRegisterCount>;

// Registers with a meaning the tools use by number.
namespace reg {
inline constexpr int kAddress = 0;
inline constexpr int kFormat =
    2; // high byte: the voltages' decimals; low byte: the current's sign and decimals
inline constexpr int kVoltage = 3;
inline constexpr int kCurrent = 4;
inline constexpr int kTemperature = 5;
inline constexpr int kPower = 6;
inline constexpr int kRemainingAh = 7;
inline constexpr int kConsumedWh = 8;
inline constexpr int kCapacityAh = 9;
inline constexpr int kStateOfCharge = 11;
inline constexpr int kVoltageHigh = 12;
inline constexpr int kVoltageLow = 13;
inline constexpr int kCurrentHigh = 14;
inline constexpr int kCurrentLow = 15;
inline constexpr int kTemperatureHigh = 16;
inline constexpr int kTemperatureLow = 17;
inline constexpr int kSecondTemperatureHigh = 18;
inline constexpr int kSecondTemperatureLow = 19;
inline constexpr int kVoltageCalibration = 23;
inline constexpr int kCurrentZero = 25;
inline constexpr int kOutputMode = 27;
inline constexpr int kVoltageTemperatureStatus = 28;
inline constexpr int kCurrentOutputStatus = 29;
inline constexpr int kSecondVoltage = 30;
inline constexpr int kSecondVoltageHigh = 31;
inline constexpr int kSecondVoltageLow = 32;
inline constexpr int kSecondVoltageCalibration = 33;
inline constexpr int kChargeCycles = 34;
} // namespace reg

// The output mode in which the meter speaks Modbus; any other mode ends its answers until "QRMZ".
inline constexpr std::uint16_t kModbusOutputMode = 2;

enum class Group { Identity, Measurement, Thresholds, TimingDisplay, Calibration, Status };
Group groupOf(int address);

// Settings are what a backup keeps: thresholds, capacity, timing, calibration, shunt, output mode.
// Measured values, counters, status and the address are not settings.
bool isSetting(int address);
// Calibration belongs to one meter's hardware.
bool isCalibration(int address);

struct ScaledRegister {
    int address = 0;
    std::uint16_t raw = 0;
    double value = 0.0; // with sign and decimals; meaningful when known
    bool known = false; // false where the decimals are not 0..3 (a register 2 that says otherwise)
    int decimals = 0;   // digits after the point
    std::string text;   // value as the list would write it, sign and decimals, no unit; "" when unknown
    std::string unit;
    std::string remark;
    std::int32_t limit = 0;  // the catalogue's write limit, raw
    double limitValue = 0.0; // the same limit in the register's unit
};
using ScaledRegisters = std::array<ScaledRegister, kRegisterCount>;

// Every register as a number with its unit: registers 0..11 by the register list's rules (the decimals
// and sign of 3 and 4 from register 2, the sign of 5), register 30 with the decimals register 2's high
// nibble gives it, the rest by the catalogue's decimals; the power with the current's sign (signedPower).
// Fewer than 35 values read as 0.
ScaledRegisters scaledRegisters(std::span<const std::uint16_t> registers,
                                const protocol::Catalogue& catalogue);
// The same with only the numbers (address, raw, value, known, decimals): no texts, no limits. For
// those who take every reply and show nothing of it.
ScaledRegisters scaledNumbers(std::span<const std::uint16_t> registers, const protocol::Catalogue& catalogue);

// The digits after the point the catalogue gives register `address`, 0..3, or -1 where it gives none.
// Registers 3, 4 and 30 are shown by register 2 instead (decimalsFollowRegister2): this is what a tool
// goes by that has not read it.
int catalogueDecimals(int address);
// Registers whose decimals the meter sets in register 2 as their values grow (3, 4 and 30).
bool decimalsFollowRegister2(int address);
// The decimals the meter gives register `address`, by register 2's raw value `format` for 3, 4 and 30
// and by the catalogue for every other; 0 where the catalogue gives none.
int decimalsOf(int address, std::uint16_t format);

// The raw value the meter takes for a register: 0 to this (the catalogue's write limit).
std::int64_t writeLimit(int address);

// A value typed in the register's unit, as the raw number that carries it, or why it carries none. The
// settings form and `kvnt write --scaled` both read typed values through typedValue, so they agree on
// every text.
enum class ScaledTextFault { None, NotANumber, TooManyDecimals, TooLarge, BelowZero, AboveLimit };
struct ScaledText {
    std::optional<std::int64_t> raw; // set when fault is None
    ScaledTextFault fault = ScaledTextFault::None;
};
// Blanks around the number and full-width digits are taken; a sign, digits and at most one point, no
// exponent. Digits past the register's `decimals` must be zeros: a value the register cannot hold is
// refused, never rounded. For the temperature register a value below 0 is 4096 plus its magnitude;
// other registers keep the sign, for the limit check to refuse.
ScaledText parseScaledText(std::string_view text, int address, int decimals);
// The refusal in words, naming the text as typed: "'0.555' has more decimals than the register holds (2)".
std::string describe(ScaledTextFault fault, std::string_view text, int decimals);

// A typed value checked for writing: the number as parseScaledText reads it, then the register's
// limits. Out of range is refused, never clamped: a clamp is the caller's, asked for in so many words.
struct TypedValue {
    std::optional<std::int64_t> raw; // what goes out, when fault is None
    ScaledTextFault fault = ScaledTextFault::None;
    std::int64_t asked = 0; // BelowZero, AboveLimit: the raw value the text gives
    int decimals = 0;
    std::int64_t limit = 0; // raw
};
TypedValue typedValue(std::string_view text, int address, int decimals);
// The refusal in words, as above; out of range in the terms typed: "-5 is below 0", "1000.1 is above the
// limit 1000.0 V". `unit` is the one the caller shows ("" for none).
std::string describe(const TypedValue& value, std::string_view text, std::string_view unit);
// A raw value in the register's unit, without the unit: 1200 with 1 decimal is "120.0".
std::string rawInUnit(std::int64_t raw, int decimals);

// Writes that can spoil the readings or silence the meter: they are confirmed before they go out.
enum class Guard {
    None,
    Calibration,  // 23, 33: one meter's voltage calibration; a wrong one spoils every voltage reading
    CurrentZero,  // 25: currents below it read 0, so a wrong one hides real currents
    LeavesModbus, // 27 set to anything but 2: the meter stops answering Modbus until "QRMZ"
};
Guard guardOf(int address, std::int64_t raw);
// Whether some value of register `address` is guarded: what a form says before a value is typed.
bool isGuarded(int address);
// Why, in English: "register 23 is a voltage calibration value (experts only): ...".
std::string guardWarning(int address, Guard guard);

// The meter sends the power's size only. It takes the current's sign (positive discharges the battery),
// so the tools, the plot and the files tell power drawn from power put in.
inline double signedPower(double power, double current) {
    return current < 0 && power > 0 ? -power : power;
}
// Register 6 of shown values with register 4's sign, by signedPower.
void signPower(protocol::RegisterValues& values);

// A meter found on the bus: one read of registers 2 and 3 (the format and the voltage) tells that it
// answers and what voltage it sees.
inline constexpr std::uint16_t kFoundFirstRegister = reg::kFormat;
inline constexpr std::uint16_t kFoundRegisterCount = 2;
// The voltage of such a read, by the list's rules (known false where they show none).
protocol::RegisterValue foundVoltage(std::span<const std::uint16_t> formatAndVoltage);

// Both bytes of a status register as the meter packs them.
struct StatusBytes {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
};
inline StatusBytes statusBytes(std::uint16_t raw) {
    return {std::uint8_t(raw >> 8), std::uint8_t(raw & 0xFF)};
}

// What each byte of registers 28 and 29 holds, as their remarks say: 28 high the second and main
// voltage, 28 low the second and main temperature, 29 high the current, 29 low the relay output. The
// catalogue names no values: 0 is the state a meter in range reports, any other is flagged, not named.
enum class StatusPart { Voltages, Temperatures, Current, RelayOutput };
struct StatusState {
    StatusPart part;
    int address = 0; // 28 or 29
    bool highByte = false;
    std::uint8_t value = 0;
    bool flagged() const { return value != 0; }
};
std::array<StatusState, 4> statusStates(std::span<const std::uint16_t> registers);

} // namespace kvnt::meter
