#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "meter/registers.h"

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
    {"voltage", meter::reg::kVoltage, "Voltage", "V", "voltage", "measurement", "kvnt_voltage_volts",
     "Battery voltage"},
    {"current", meter::reg::kCurrent, "Current", "A", "current", "measurement", "kvnt_current_amperes",
     "Battery current, positive while discharging"},
    {"temperature", meter::reg::kTemperature, "Temperature", "°C", "temperature", "measurement",
     "kvnt_temperature_celsius", "Temperature at the meter"},
    {"power", meter::reg::kPower, "Power", "W", "power", "measurement", "kvnt_power_watts",
     "Battery power, positive while discharging"},
    {"remaining_ah", meter::reg::kRemainingAh, "Remaining charge", "Ah", "", "measurement",
     "kvnt_remaining_charge_coulombs", "Charge left in the battery", 3600.0},
    {"consumed_wh", meter::reg::kConsumedWh, "Consumed energy", "Wh", "energy", "total_increasing",
     "kvnt_consumed_energy_joules", "Energy taken from the battery", 3600.0},
    {"capacity_ah", meter::reg::kCapacityAh, "Capacity", "Ah", "", "measurement", "kvnt_capacity_coulombs",
     "The battery's nominal capacity as set in the meter", 3600.0},
    {"state_of_charge", meter::reg::kStateOfCharge, "State of charge", "%", "battery", "measurement",
     "kvnt_state_of_charge_ratio", "Charge left, as a part of the capacity from 0 to 1", 0.01},
    {"second_voltage", meter::reg::kSecondVoltage, "Second voltage", "V", "voltage", "measurement",
     "kvnt_second_voltage_volts", "Voltage on the second input"},
    // A count that only grows: Home Assistant's total_increasing.
    {"charge_cycles", meter::reg::kChargeCycles, "Charge cycles", "", "", "total_increasing",
     "kvnt_charge_cycles", "Charge cycles counted by the meter"},
}};

using ReadingValues = std::array<std::optional<double>, kReadings.size()>;

// Each reading's value from registers 0 to 34 (register n at index n), in the order of kReadings, by
// meter's scaling; nothing where it gives none (decimals outside 0..3, a register missing).
ReadingValues readingValues(std::span<const std::uint16_t> registers);

} // namespace kvnt::cli
