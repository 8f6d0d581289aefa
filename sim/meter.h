#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kvnt::sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kRegisterCount = 35;

// Largest value function 06 accepts per register; above it the meter answers exception 03.
extern const std::array<std::uint16_t, kRegisterCount> kWriteLimits;

// A measured value as the meter puts it on the line: the raw register and its decimal places.
struct Scaled {
    std::uint16_t raw = 0;
    int decimals = 0;
};

// Magnitude of a voltage or current: 3 decimals below 50, 2 decimals from 50 on (1 and 0 beyond
// what 16 bits hold).
Scaled encodeReading(double magnitude);
// |value| × 10^decimals, rounded, held in 0..65535.
std::uint16_t encodeFixed(double value, int decimals);
// Tenths of a degree; below zero 4096 + magnitude.
std::uint16_t encodeTemperature(double celsius);
double decodeTemperature(std::uint16_t raw);
// Register 2: high byte = second voltage's decimals (high nibble) and voltage's decimals (low nibble);
// low byte = current's decimals, + 16 when the current is negative.
std::uint16_t encodeDecimals(int voltageDecimals, int secondVoltageDecimals, int currentDecimals,
                             bool currentNegative);

Bytes withCrc(Bytes frame);
bool crcMatches(std::span<const std::uint8_t> frame);
Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

class Meter {
public:
    enum class Frame { Ignored, ModeSwitch, Request };

    explicit Meter(std::uint8_t address = 1);

    // Initial contents; the model takes its starting state from them in start().
    void set(int index, std::uint16_t value);
    // The nth of several meters on one line (0: the first, as it is): a battery a little apart.
    void vary(int nth);
    void start(bool frozen);
    // Moves the model on by that much time; does nothing when frozen.
    void advance(double seconds);

    std::uint8_t address() const { return std::uint8_t(m_registers[0]); }
    const std::array<std::uint16_t, kRegisterCount>& registers() const { return m_registers; }

    // What a received frame is, before it is answered: a request needs the right CRC and address.
    Frame classify(std::span<const std::uint8_t> frame) const;
    // Answers a frame that classify() called a Request: 03 reads, 06 writes, anything else exception 01.
    Bytes answer(std::span<const std::uint8_t> frame);

private:
    void applyWrite(int index, std::uint16_t value);
    void measure();

    std::array<std::uint16_t, kRegisterCount> m_registers{};
    bool m_frozen = true;
    double m_clock = 0;        // model seconds since start
    double m_sinceMeasure = 0; // seconds since the measured registers were last rewritten
    double m_capacityAh = 100;
    double m_remainingAh = 80;
    double m_consumedWh = 0;
    double m_ambientC = 25;
};

} // namespace kvnt::sim
