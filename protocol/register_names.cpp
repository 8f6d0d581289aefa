#include "protocol/register_names.h"

#include <array>

#include "protocol/catalogue.h"

namespace kvnt::protocol {
namespace {

// Each remark keeps its register's address, as the designed remark begins with it.
constexpr std::array<RegisterName, kRegisterCount> kNames = {{
    {"device_address", "Device address", "0000H This device's address (ID)"},
    {"setup_step", "Setup step", "0001H Current step of the setup screen"},
    {"decimals_and_signs", "Decimals and signs", "0002H High: 2nd+main V decimals, low: I sign, decimals"},
    {"voltage", "Voltage", "0003H Voltage, 3 decimals to 50 V, 2 above"},
    {"current", "Current", "0004H Current, 3 decimals to 50 A, 2 above"},
    {"temperature", "Temperature", "0005H Temperature, first digit 1: below 0, 1 decimal"},
    {"power", "Power", "0006H Power, 2 decimals"},
    {"remaining_ah", "Remaining charge", "0007H Remaining charge in Ah, 1 decimal"},
    {"consumed_wh", "Consumed energy", "0008H Consumed energy in Wh, no decimals"},
    {"capacity_ah", "Capacity", "0009H Battery's rated capacity, 1 decimal"},
    {"full_charge_voltage", "Full-charge reset voltage",
     "000AH Above this voltage charge resets to full, 1 dec."},
    {"state_of_charge", "State of charge", "000BH Remaining charge in percent, 2 decimals"},
    {"voltage_upper_limit", "Voltage upper limit", "000CH Voltage upper limit, 1 decimal"},
    {"voltage_lower_limit", "Voltage lower limit", "000DH Voltage lower limit, 1 decimal"},
    {"current_upper_limit", "Current upper limit", "000EH Current upper limit, 1 decimal"},
    {"current_lower_limit", "Current lower limit", "000FH Current lower limit, 1 decimal"},
    {"temperature_upper_limit", "Temperature upper limit", "0010H Temperature upper limit, 1 decimal"},
    {"temperature_lower_limit", "Temperature lower limit", "0011H Temperature lower limit, 1 decimal"},
    {"temperature2_upper_limit", "Second temperature upper limit",
     "0012H 2nd temperature upper limit, 1 decimal"},
    {"temperature2_lower_limit", "Second temperature lower limit",
     "0013H 2nd temperature lower limit, 1 decimal"},
    {"out_of_range_time", "Out-of-range time", "0014H Time V, I, temperature may stay out of range"},
    {"backlight_timeout", "Backlight timeout", "0015H Backlight off delay (counts below next current)"},
    {"backlight_current", "Backlight current", "0016H Discharge current turning backlight on, 2 dec."},
    {"voltage_calibration_adc", "Voltage calibration ADC value",
     "0017H Voltage calibration ADC (experts only!!!)"},
    {"shunt_range", "Shunt range", "0018H Shunt range of the meter (75 mV shunt), 1 dec."},
    {"current_zeroing", "Current zeroing", "0019H Force small current to 0 (rarely set), 2 dec."},
    {"line_loss_compensation", "Line loss compensation", "001AH Line loss, ***.** mV per 1 A, 2 decimals"},
    {"output_mode", "Output mode", "001BH Output mode: 0 HEX, 1 TXT, 2 Modbus"},
    {"voltage_temperature_status", "Voltage and temperature status",
     "001CH V, T state: high 2nd+main V, low 2nd+main T"},
    {"current_output_status", "Current and output status", "001DH I, output state: high current, low relay"},
    {"voltage2", "Second voltage", "001EH 2nd voltage, 3 decimals to 50 V, 2 above"},
    {"voltage2_upper_limit", "Second voltage upper limit", "001FH 2nd voltage upper limit, 1 decimal"},
    {"voltage2_lower_limit", "Second voltage lower limit", "0020H 2nd voltage lower limit, 1 decimal"},
    {"voltage2_calibration_adc", "Second voltage calibration ADC value",
     "0021H 2nd voltage calibration ADC (experts only!!!)"},
    {"charge_cycles", "Charge cycles", "0022H Charge cycles: over -1.000 A for 30 s is one"},
}};

} // namespace

const RegisterName& registerName(int n) {
    static constexpr RegisterName kNone{};
    return n >= 0 && n < kRegisterCount ? kNames[static_cast<std::size_t>(n)] : kNone;
}

std::string_view englishUnit(std::string_view unit) {
    if (unit == "秒") return "s";
    if (unit == "次") return "";
    return unit;
}

int registerOfRemark(std::string_view remark) {
    // The remarks text is split once; the lookup runs for every remark cell painted.
    static const Catalogue catalogue = defaultCatalogue();
    for (std::size_t n = 0; n < catalogue.remarks.size(); ++n)
        if (catalogue.remarks[n] == remark) return static_cast<int>(n);
    return -1;
}

} // namespace kvnt::protocol
