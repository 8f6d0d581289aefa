#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kvnt::cli {

// One measured value of the meter, as Home Assistant and Prometheus name it.
struct Reading {
    std::string_view key;         // the state's key: "voltage", "remaining_ah", …
    int reg;                      // the holding register that carries it
    std::string_view name;        // shown name in Home Assistant
    std::string_view unit;        // Home Assistant's unit of measurement; empty: none
    std::string_view deviceClass; // Home Assistant's device class; empty: none applies
    std::string_view stateClass;  // "measurement" or "total_increasing"
    std::string_view metric;      // the Prometheus gauge, in a base unit named in the name
    std::string_view help;
    double metricScale = 1.0; // the reading in `unit` times this is the gauge's value
};

// The readings kvnt publishes. A stand-in for the register names the protocol library will carry.
// Prometheus takes base units: charge in coulombs (1 Ah = 3600 C), energy in joules (1 Wh = 3600 J), a
// ratio from 0 to 1 for a percentage.
inline constexpr std::array<Reading, 10> kReadings = {{
    {"voltage", 3, "Voltage", "V", "voltage", "measurement", "kvnt_voltage_volts", "Battery voltage"},
    {"current", 4, "Current", "A", "current", "measurement", "kvnt_current_amperes",
     "Battery current, positive while discharging"},
    {"temperature", 5, "Temperature", "°C", "temperature", "measurement", "kvnt_temperature_celsius",
     "Temperature at the meter"},
    {"power", 6, "Power", "W", "power", "measurement", "kvnt_power_watts",
     "Battery power, positive while discharging"},
    {"remaining_ah", 7, "Remaining charge", "Ah", "", "measurement", "kvnt_remaining_charge_coulombs",
     "Charge left in the battery", 3600.0},
    {"consumed_wh", 8, "Consumed energy", "Wh", "energy", "total_increasing", "kvnt_consumed_energy_joules",
     "Energy taken from the battery", 3600.0},
    {"capacity_ah", 9, "Capacity", "Ah", "", "measurement", "kvnt_capacity_coulombs",
     "The battery's nominal capacity as set in the meter", 3600.0},
    {"state_of_charge", 11, "State of charge", "%", "battery", "measurement", "kvnt_state_of_charge_ratio",
     "Charge left, as a part of the capacity from 0 to 1", 0.01},
    {"second_voltage", 30, "Second voltage", "V", "voltage", "measurement", "kvnt_second_voltage_volts",
     "Voltage on the second input"},
    // A count that only grows: Home Assistant's total_increasing.
    {"charge_cycles", 34, "Charge cycles", "", "", "total_increasing", "kvnt_charge_cycles",
     "Charge cycles counted by the meter"},
}};

// The second voltage's decimals sit in the high nibble of register 2 (the main voltage's in the nibble
// below), not in the catalogue: its register's remark says it switches from 3 to 2 decimals at 50 V.
inline constexpr int kFormatRegister = 2;
inline constexpr int kSecondVoltageRegister = 30;

// The catalogue's digits after the point for a register past 11 (the second voltage's come from
// register 2 instead); -1 where it names none.
int catalogueDecimals(int reg);

using ReadingValues = std::array<std::optional<double>, kReadings.size()>;

// Each reading's value from registers 0 to 34 (register n at index n), in the order of kReadings, by
// the rules of the register list; nothing where those rules give none (decimals outside 0..3, a
// register missing).
ReadingValues readingValues(std::span<const std::uint16_t> registers);

} // namespace kvnt::cli
