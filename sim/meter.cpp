/*
 * Simulates a battery meter that answers Modbus RTU style requests from a table of 16-bit
 * registers. Beside the table sits a small physical model of charge, capacity, energy, ambient
 * temperature and a clock. start() loads the model from the registers, advance() moves it through
 * time, and measure() encodes the results back into the table. An incoming frame goes through
 * classify() first, since answer() reads its leading bytes unchecked. A write accepted there
 * changes both the register and the model value behind it.
 */
#include "sim/meter.h"

#include "sim/crc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvnt::sim {

// Highest value a write request may store, indexed by register number; the limit itself is
// accepted. set() doesn't consult this table.
const std::array<std::uint16_t, kRegisterCount> kWriteLimits = {
    50,    255,   65535, 65535, 65535, 1250,  1250,  65535, 65535, 10000, 1000,  10000,
    10000, 10000, 10000, 10000, 1250,  1250,  1250,  1250,  65535, 65535, 255,   65535,
    10000, 200,   10000, 5,     65535, 65535, 65535, 10000, 10000, 65535, 65535,
};

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;
constexpr std::uint8_t kIllegalValue = 0x03;
constexpr std::array<std::uint8_t, 4> kModeSwitch = {'Q', 'R', 'M', 'Z'};

// Measured registers are rewritten at most this often, so a value just written reads back once.
constexpr double kMeasurePeriodS = 1.0;

// Joins two bytes high byte first, so 0x01 0x2C gives 300. The caller must ensure that at + 1 is
// inside the frame.
std::uint16_t word(std::span<const std::uint8_t> frame, std::size_t at) {
    return std::uint16_t(frame[at] << 8 | frame[at + 1]);
}

} // namespace

// Keeps as many decimals as fit in 16 bits: 13.4 becomes 13400 with 3 decimals, while 700 would
// need 70000 at 2 and so becomes 7000 with 1. The sign is dropped, so the caller has to carry it
// separately.
Scaled encodeReading(double magnitude) {
    magnitude = std::fabs(magnitude);
    int decimals = magnitude < 50 ? 3 : 2;
    while (decimals > 0 && std::round(magnitude * std::pow(10.0, decimals)) > 65535) --decimals;
    return {encodeFixed(magnitude, decimals), decimals};
}

std::uint16_t encodeFixed(double value, int decimals) {
    const double scaled = std::round(std::fabs(value) * std::pow(10.0, decimals));
    return std::uint16_t(std::clamp(scaled, 0.0, 65535.0));
}

// Tenths of a degree, with 4096 added for cold values: 2.5 gives 25 and -2.5 gives 4121. A cold
// value that rounds to zero is stored as plain 0.
std::uint16_t encodeTemperature(double celsius) {
    const std::uint16_t tenths = encodeFixed(celsius, 1);
    // Above 4095 a warm reading would read back as a cold one, so it stops there.
    if (celsius >= 0 || tenths == 0) return std::min<std::uint16_t>(tenths, 4095);
    return std::uint16_t(std::min(4096 + tenths, 65535));
}

double decodeTemperature(std::uint16_t raw) {
    return raw >= 4096 ? -(raw - 4096) / 10.0 : raw / 10.0;
}

// Packs four facts into one register: second voltage decimals in the top nibble, voltage decimals
// in the next, then current decimals in the low byte plus 16 for a negative current. Three
// decimals throughout with a negative current gives 0x3313.
std::uint16_t encodeDecimals(int voltageDecimals, int secondVoltageDecimals, int currentDecimals,
                             bool currentNegative) {
    const int high = (secondVoltageDecimals & 0x0F) << 4 | (voltageDecimals & 0x0F);
    const int low = currentDecimals + (currentNegative ? 16 : 0);
    return std::uint16_t(high << 8 | low);
}

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = crc16(frame);
    // The CRC goes out low byte first, unlike the register words; crcMatches() expects the same
    // order.
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

bool crcMatches(std::span<const std::uint8_t> frame) {
    if (frame.size() < 3) return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    return withCrc({address, std::uint8_t(function | 0x80), code});
}

Meter::Meter(std::uint8_t address) {
    m_registers = {
        address, 0, 0,  0,  0,  250,   0,   800, 0, 1000, 144, 8000, 150, 105, 500, 0,     600, 0,
        600,     0, 30, 60, 50, 32768, 500, 0,   0, 2,    0,   0,    0,   150, 105, 32768, 12,
    };
    measure();
}

// Leaves the model alone: a value set in registers 5, 7, 8 or 9 reaches it only through start(),
// and measure() overwrites it if it runs before that.
void Meter::set(int index, std::uint16_t value) {
    if (index >= 0 && index < kRegisterCount) m_registers[std::size_t(index)] = value;
}

void Meter::vary(int nth) {
    if (nth <= 0) return;
    // Steps add up over calls: vary(1) then vary(2) moves the clock 27 s and takes up to 6 Ah.
    m_clock += 9.0 * nth;
    m_remainingAh = std::max(m_remainingAh - 2.0 * nth, 0.0);
    measure();
}

void Meter::start(bool frozen) {
    m_frozen = frozen;
    // The 0.1 floor keeps the charge ratio from dividing by zero. Capacity must be set before the
    // remaining charge, which is capped by it.
    m_capacityAh = std::max(m_registers[9] / 10.0, 0.1);
    m_remainingAh = std::min(m_registers[7] / 10.0, m_capacityAh);
    m_consumedWh = m_registers[8];
    m_ambientC = decodeTemperature(m_registers[5]);
}

void Meter::advance(double seconds) {
    if (m_frozen || seconds <= 0) return;
    // Integrate in small steps so a long pause between requests still follows the current's curve.
    while (seconds > 0) {
        const double step = std::min(seconds, 0.5);
        seconds -= step;
        m_clock += step;
        m_sinceMeasure += step;
        // Swings between -2.5 and 5.5 A over 120 s. measure() repeats this formula and the voltage
        // one, so change them together.
        const double current = 1.5 + 4.0 * std::sin(2 * std::numbers::pi * m_clock / 120);
        const double voltage = 11.8 + 1.6 * (m_remainingAh / m_capacityAh) - 0.05 * current;
        m_remainingAh = std::clamp(m_remainingAh - current * step / 3600, 0.0, m_capacityAh);
        // Charging refills the battery but never lowers the consumed energy.
        if (current > 0) m_consumedWh = std::min(m_consumedWh + voltage * current * step / 3600, 65535.0);
    }
    if (m_sinceMeasure >= kMeasurePeriodS) {
        m_sinceMeasure = 0;
        measure();
    }
}

// Rewrites the measured registers from the model: positive current discharges the battery.
void Meter::measure() {
    const double current = 1.5 + 4.0 * std::sin(2 * std::numbers::pi * m_clock / 120);
    const double soc = m_remainingAh / m_capacityAh;
    const double voltage = 11.8 + 1.6 * soc - 0.05 * current;
    const double secondVoltage = voltage - 0.12;
    const Scaled v = encodeReading(voltage);
    const Scaled i = encodeReading(current);
    const Scaled v2 = encodeReading(secondVoltage);
    // A current that rounds to zero gets no sign, so the host never sees minus zero.
    const bool negative = current < 0 && i.raw > 0;
    m_registers[2] = encodeDecimals(v.decimals, v2.decimals, i.decimals, negative);
    m_registers[3] = v.raw;
    m_registers[4] = i.raw;
    m_registers[5] = encodeTemperature(m_ambientC + 0.2 * std::fabs(current));
    // Power from the values as shown, so V × I on the host's screen agrees with it.
    const double shownV = v.raw / std::pow(10.0, v.decimals);
    const double shownI = i.raw / std::pow(10.0, i.decimals);
    m_registers[6] = encodeFixed(shownV * shownI, 2);
    m_registers[7] = encodeFixed(m_remainingAh, 1);
    m_registers[8] = encodeFixed(std::floor(m_consumedWh), 0);
    m_registers[9] = encodeFixed(m_capacityAh, 1);
    m_registers[11] = encodeFixed(soc * 100, 2);
    m_registers[30] = v2.raw;
}

Meter::Frame Meter::classify(std::span<const std::uint8_t> frame) const {
    // Tested first because this four-byte sequence carries no CRC or address and would otherwise
    // be ignored.
    if (std::ranges::equal(frame, kModeSwitch)) return Frame::ModeSwitch;
    if (frame.size() < 4 || !crcMatches(frame) || frame[0] != address()) return Frame::Ignored;
    return Frame::Request;
}

Bytes Meter::answer(std::span<const std::uint8_t> frame) {
    const std::uint8_t from = frame[0];
    const std::uint8_t function = frame[1];
    if (function != kReadHolding && function != kWriteSingle)
        return exceptionReply(from, function, kIllegalFunction);
    // Both functions use eight bytes: address, function, two words and the CRC.
    if (frame.size() != 8) return exceptionReply(from, function, kIllegalValue);
    if (function == kReadHolding) {
        const unsigned start = word(frame, 2);
        const unsigned count = word(frame, 4);
        if (count < 1 || count > kRegisterCount || start + count > kRegisterCount)
            return exceptionReply(from, function, kIllegalAddress);
        Bytes reply{from, function, std::uint8_t(2 * count)};
        for (unsigned n = start; n < start + count; ++n) {
            reply.push_back(std::uint8_t(m_registers[n] >> 8));
            reply.push_back(std::uint8_t(m_registers[n] & 0xFF));
        }
        return withCrc(std::move(reply));
    }
    const unsigned index = word(frame, 2);
    const std::uint16_t value = word(frame, 4);
    // Must come before the limit check, which indexes a table with this value.
    if (index >= kRegisterCount) return exceptionReply(from, function, kIllegalAddress);
    if (value > kWriteLimits[index]) return exceptionReply(from, function, kIllegalValue);
    applyWrite(int(index), value);
    // A successful write is acknowledged by echoing the request, whose CRC still holds.
    return Bytes(frame.begin(), frame.end());
}

// A write lands in the register; the ones the model integrates also move its state, so the
// battery carries on from the written value.
void Meter::applyWrite(int index, std::uint16_t value) {
    m_registers[std::size_t(index)] = value;
    switch (index) {
    case 5:
        m_ambientC = decodeTemperature(value);
        break;
    case 7:
        m_remainingAh = std::min(value / 10.0, m_capacityAh);
        break;
    case 8:
        m_consumedWh = value;
        break;
    case 9:
        m_capacityAh = std::max(value / 10.0, 0.1);
        // Shrinking the capacity below the remaining charge leaves a full battery, not one above
        // 100%.
        m_remainingAh = std::min(m_remainingAh, m_capacityAh);
        break;
    case 11:
        m_remainingAh = m_capacityAh * value / 10000.0;
        // The register holds hundredths of a percent, so 5000 sets half the capacity.
        break;
    default:
        break;
    }
    // Restarts the measuring period, so advance() needs another full second before it replaces the
    // written value.
    m_sinceMeasure = 0;
}

} // namespace kvnt::sim
