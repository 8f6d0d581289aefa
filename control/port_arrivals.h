#pragma once

#include <chrono>
#include <optional>

#include "control/io/serial_port.h"
#include "protocol/exchange.h"

namespace kvnt::control {

// What the engine must know of a port that may hold reads back while a reply of known length arrives:
// whether a batch may have waited in the driver (so the time before it is no silence on the line), and
// when to look again while received bytes are still on their way.
class PortArrivals {
public:
    explicit PortArrivals(const io::SerialPort* port = nullptr) : m_port(port) {}
    void watch(const io::SerialPort& port) { m_port = &port; }
    const io::SerialPort* port() const { return m_port; }

    // For a batch delivered `now`.
    protocol::LineEngine::Arrival arrival(protocol::TimePoint now) {
        const auto held = m_port ? m_port->readsHeldUntil() : std::nullopt;
        const bool heldBack = held && *held > m_lastBatch;
        m_lastBatch = now;
        return heldBack ? protocol::LineEngine::Arrival::HeldBack : protocol::LineEngine::Arrival::AsRead;
    }

    // Nothing while no received byte waits to be delivered; else how long until it may have been: the
    // held reads' resumption, or a moment.
    std::optional<std::chrono::milliseconds> lookAgainIn(protocol::TimePoint now) const {
        if (!m_port || !m_port->bytesWaiting()) return std::nullopt;
        const auto held = m_port->readsHeldUntil();
        if (held && *held > now) return std::chrono::ceil<std::chrono::milliseconds>(*held - now) + kMoment;
        return kMoment;
    }

    // The engine's next deadline, or just after the held reads resume where that is later: until then the
    // line cannot be judged quiet, and an earlier wake would only look and wait again.
    protocol::TimePoint notBeforeReadsResume(protocol::TimePoint deadline) const {
        const auto held = m_port ? m_port->readsHeldUntil() : std::nullopt;
        return held && *held + kMoment > deadline ? *held + kMoment : deadline;
    }

private:
    static constexpr std::chrono::milliseconds kMoment{1};

    const io::SerialPort* m_port = nullptr;
    protocol::TimePoint m_lastBatch{};
};

} // namespace kvnt::control
