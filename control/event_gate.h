#pragma once

#include <deque>
#include <functional>
#include <utility>

namespace kvnt::control {

// The window's events while the pause after a write lasts: none is handled then. Each is kept and runs,
// in the order it came, once the pause is over, as if the window thread had been busy all along.
class EventGate {
public:
    void hold() { m_holding = true; }
    // Runs what was kept; an event that holds the gate again keeps the rest for later.
    void release() {
        m_holding = false;
        while (!m_holding && !m_kept.empty()) {
            const std::function<void()> event = std::move(m_kept.front());
            m_kept.pop_front();
            event();
        }
    }
    bool holding() const { return m_holding; }

    template <typename Event> void pass(Event&& event) {
        if (m_holding)
            m_kept.emplace_back(std::forward<Event>(event));
        else
            event();
    }

private:
    bool m_holding = false;
    std::deque<std::function<void()>> m_kept;
};

} // namespace kvnt::control
