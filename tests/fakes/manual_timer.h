#pragma once

#include "control/io/timer.h"

#include <cstdint>

namespace kvnt::testing {

// A timer that ticks only when the test says so; the period logic is the real one (io::Timer).
class ManualTimer : public io::Timer {
public:
    using io::Timer::Timer;

    // Raises one tick when counting and returns true; a stopped timer does not tick and gives false.
    bool fire() {
        if (!m_counting) return false;
        ++m_ticks;
        emit tick();
        return true;
    }

    bool isCounting() const { return m_counting; }
    // How often counting started afresh (each write of a new period above 0).
    int starts() const { return m_starts; }
    // How often counting was stopped (each write of a new period, also one that then starts again).
    int stops() const { return m_stops; }
    // The period of the last start, 0 before the first.
    std::int32_t startedPeriod() const { return m_startedPeriodMs; }
    int ticks() const { return m_ticks; }

protected:
    void startCounting(std::int32_t periodMs) override {
        m_counting = true;
        m_startedPeriodMs = periodMs;
        ++m_starts;
    }
    void stopCounting() override {
        m_counting = false;
        ++m_stops;
    }

private:
    bool m_counting = false;
    int m_starts = 0;
    int m_stops = 0;
    int m_ticks = 0;
    std::int32_t m_startedPeriodMs = 0;
};

} // namespace kvnt::testing
