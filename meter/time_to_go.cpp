/*
 * Estimates the time until a battery is empty or full from its recent currents. Timed samples go
 * in through add(), average() weights them by how long each one held within the window, and
 * timeLeft() divides the charge by that mean. The latest sample sets the direction, and the mean
 * must agree with it before a time is given. `now` must come from the samples' clock, as the two
 * are compared directly.
 */
#include "meter/time_to_go.h"

#include <algorithm>
#include <cmath>

namespace kvnt::meter {

Direction directionOf(double currentA) {
    if (!(std::fabs(currentA) >= kIdleCurrentA)) return Direction::Idle; // NaN is idle too
    return currentA > 0 ? Direction::Discharging : Direction::Charging;
}

void CurrentHistory::add(WallTime at, double currentA) {
    if (!std::isfinite(currentA)) return;
    if (!m_samples.empty() && at < m_samples.back().at) m_samples.clear();
    if (!m_samples.empty() && at == m_samples.back().at) m_samples.pop_back();
    m_samples.push_back({at, currentA});
    // A sample 70 s old can hold until 55 s ago and so still reach into the window.
    const WallTime keepFrom = at - kWindow - kLongestHold;
    while (m_samples.size() > 1 && m_samples.front().at < keepFrom) m_samples.pop_front();
}

std::optional<double> CurrentHistory::latest() const {
    if (m_samples.empty()) return std::nullopt;
    return m_samples.back().currentA;
}

std::optional<double> CurrentHistory::average(WallTime now) const {
    if (m_samples.empty() || now < m_samples.back().at || now - m_samples.back().at > kLongestHold)
        return std::nullopt;
    const WallTime from = now - kWindow;
    std::chrono::duration<double> covered{0};
    double weighted = 0; // A·s
    // Readings of 2 A at 0 s and 4 A at 10 s and 40 s, with now at 45 s, hold for 10, 15 and 5 s:
    // 100 A·s over 30 s, about 3.33 A.
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const WallTime next = i + 1 < m_samples.size() ? m_samples[i + 1].at : now;
        const WallTime start = std::max(m_samples[i].at, from);
        const WallTime end = std::min({next, m_samples[i].at + kLongestHold, now});
        if (end <= start) continue;
        const std::chrono::duration<double> held = end - start;
        covered += held;
        weighted += m_samples[i].currentA * held.count();
    }
    if (covered < kLeastCoverage) return std::nullopt;
    return weighted / covered.count();
}

TimeLeft timeLeft(const CurrentHistory& history, WallTime now, double remainingAh, double capacityAh) {
    const std::optional<double> latest = history.latest();
    const std::optional<double> mean = history.average(now);
    if (!latest || !mean || !std::isfinite(remainingAh) || !std::isfinite(capacityAh) || capacityAh <= 0)
        return {};
    const Direction direction = directionOf(*latest);
    if (direction == Direction::Idle || directionOf(*mean) != direction) return {};
    const double ah = direction == Direction::Discharging ? std::max(remainingAh, 0.0)
                                                          : std::max(capacityAh - remainingAh, 0.0);
    // The direction check leaves a mean of at least 0.05 A in size, so this never divides by zero;
    // 50 Ah at 4 A gives 750 minutes.
    const double minutes = std::round(ah / std::fabs(*mean) * 60.0);
    // Past ten years the number says nothing: the current is as good as idle.
    if (!(minutes <= 60.0 * 24 * 3650)) return {};
    return {direction == Direction::Discharging ? TimeLeft::Kind::ToEmpty : TimeLeft::Kind::ToFull,
            std::chrono::minutes(static_cast<long>(minutes))};
}

} // namespace kvnt::meter
