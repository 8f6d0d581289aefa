#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "control/port_arrivals.h"
#include "protocol/exchange.h"

namespace kvnt::io {
class SerialPort;
}

namespace kvnt::control {

// One frame as the watcher cut it, for the monitor; owns its bytes.
struct WatchedFrame {
    std::chrono::system_clock::time_point wallTime; // for the monitor's time stamps
    protocol::TimePoint lineTime;
    bool sent = false;
    protocol::FrameKind kind = protocol::FrameKind::Stray;
    protocol::ReplyFault fault = protocol::ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::vector<std::uint8_t> bytes;
};

// The line engine watching the window's line: fed with what the port sent and received, it cuts frames,
// judges answers and counts, on the window thread. It never writes to the line: the window's requests,
// latch and colours stay its own.
class LineWatch : public QObject {
    Q_OBJECT
public:
    explicit LineWatch(protocol::LineSettings settings = {}, QObject* parent = nullptr);

    const protocol::LineCounters& counters() const { return m_engine.counters(); }
    void resetCounters() { m_engine.resetCounters(); }
    const protocol::LineEngine& engine() const { return m_engine; }
    void setSettings(const protocol::LineSettings& settings) { m_engine.setSettings(settings); }
    // The port whose bytes these are: a frame's end is judged only once nothing it received waits to be
    // delivered, since it may hold bytes back in the driver while a reply arrives.
    void watchPort(const io::SerialPort& port) { m_arrivals.watch(port); }

public slots:
    void onSent(const QByteArray& bytes);
    void onReceived(const QByteArray& bytes);
    // The port was opened or closed: what was pending belongs to no exchange.
    void onLineReset();

signals:
    void frameCut(const kvnt::control::WatchedFrame& frame);
    void exchangeEnded(const kvnt::protocol::ExchangeResult& result);

private:
    void rearm();
    void onDeadline();

    protocol::LineEngine m_engine;
    QTimer m_deadline;
    PortArrivals m_arrivals;
};

} // namespace kvnt::control
