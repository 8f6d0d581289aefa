#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace kvnt::meter {

using WallTime = std::chrono::system_clock::time_point;

// Currents within this of zero are idle: no direction, no time to go.
inline constexpr double kIdleCurrentA = 0.05;

enum class Direction { Idle, Discharging, Charging };
// Positive current discharges the battery (the meter's sign), negative charges it.
Direction directionOf(double currentA);

// The currents of the last good replies, for their average over the last minute. The clock is the
// replies' own times: nothing here reads one.
class CurrentHistory {
public:
    static constexpr std::chrono::seconds kWindow{60};
    // A reading stands for the current until the next one, but for no longer than this: a gap in the
    // replies is left out of the average, not filled with the reading before it.
    static constexpr std::chrono::seconds kLongestHold{15};
    // Less than this much of the window covered by readings is no history yet.
    static constexpr std::chrono::seconds kLeastCoverage{30};

    // A reading older than the last one means the clock went back: the history starts again from it.
    void add(WallTime at, double currentA);
    void clear() { m_samples.clear(); }

    // Time-weighted mean over the window before `now`; nothing when the readings cover too little of it
    // or the newest is older than kLongestHold.
    std::optional<double> average(WallTime now) const;
    std::optional<double> latest() const;

private:
    struct Sample {
        WallTime at;
        double currentA;
    };
    std::deque<Sample> m_samples;
};

struct TimeLeft {
    enum class Kind { Unknown, ToEmpty, ToFull };
    Kind kind = Kind::Unknown;
    std::chrono::minutes left{0}; // rounded to the nearest minute
};

// Discharging: remaining Ah over the mean discharge current. Charging: the Ah still missing to the nominal
// capacity over the mean charge current. Unknown when idle, without enough history, when the mean has
// another sign than the present current, or when the capacity is no number above 0.
TimeLeft timeLeft(const CurrentHistory& history, WallTime now, double remainingAh, double capacityAh);

} // namespace kvnt::meter
