// A simulated meter holding a value in every register kvnt publishes, and what those values mean.
#pragma once

#include <string>
#include <vector>

namespace kvnt::testing {

// Read by the meter's own register remarks (the decimals each register carries), not by kvnt's code.
inline const std::vector<std::string> kReadingRegisters = {
    "--register", "2=12803",  // 0x3203: second voltage 3 decimals, voltage 2; current 3, positive
    "--register", "3=1234",   // 12.34 V
    "--register", "4=1500",   // 1.500 A
    "--register", "5=4146",   // 4096 + 50: -5.0 ℃
    "--register", "6=1851",   // 18.51 W, 2 decimals
    "--register", "7=800",    // 80.0 Ah, 1 decimal
    "--register", "8=1234",   // 1234 Wh, none
    "--register", "9=1000",   // 100.0 Ah, 1 decimal
    "--register", "11=8000",  // 80.00 %, 2 decimals
    "--register", "30=12220", // 12.220 V by the high nibble of register 2
    "--register", "34=12",    // 12 charge cycles
};

struct ExpectedReading {
    const char* key;
    double value;
    const char* unit;        // Home Assistant's; "-": none
    const char* deviceClass; // "-": none
    const char* stateClass;
    const char* metric; // in Prometheus's base units
    double metricValue;
};

// Units and device classes as Home Assistant's sensor documentation names them; the metrics in the base
// units Prometheus's naming guide asks for (1 Ah = 3600 C, 1 Wh = 3600 J, a percentage as a 0-1 ratio).
inline const ExpectedReading kExpectedReadings[] = {
    {"voltage", 12.34, "V", "voltage", "measurement", "kvnt_voltage_volts", 12.34},
    {"current", 1.5, "A", "current", "measurement", "kvnt_current_amperes", 1.5},
    {"temperature", -5.0, "°C", "temperature", "measurement", "kvnt_temperature_celsius", -5.0},
    {"power", 18.51, "W", "power", "measurement", "kvnt_power_watts", 18.51},
    {"remaining_ah", 80.0, "Ah", "-", "measurement", "kvnt_remaining_charge_coulombs", 288000},
    {"consumed_wh", 1234, "Wh", "energy", "total_increasing", "kvnt_consumed_energy_joules", 4442400},
    {"capacity_ah", 100.0, "Ah", "-", "measurement", "kvnt_capacity_coulombs", 360000},
    {"state_of_charge", 80.0, "%", "battery", "measurement", "kvnt_state_of_charge_ratio", 0.8},
    {"second_voltage", 12.22, "V", "voltage", "measurement", "kvnt_second_voltage_volts", 12.22},
    {"charge_cycles", 12, "-", "-", "total_increasing", "kvnt_charge_cycles", 12},
};

} // namespace kvnt::testing
