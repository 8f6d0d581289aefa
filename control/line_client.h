#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <vector>

#include "control/port_arrivals.h"
#include "protocol/exchange.h"

namespace kvnt::io {
class SerialPort;
}

namespace kvnt::control {

// The line engine driving the window's port for the tools that ask the meter themselves (find the
// meter, the settings form, restore): one request at a time, paced, timed and retried by the engine,
// each ending in one `finished`. Nothing here blocks the window thread but the port's own send.
class LineClient : public QObject {
    Q_OBJECT
public:
    LineClient(io::SerialPort& port, protocol::LineSettings settings, QObject* parent = nullptr);

    // Queued behind the requests before it; `finished` follows once for each.
    void submit(std::vector<std::uint8_t> request);
    // Drops the queue and ends the running exchange at once, with no `finished` for any of them.
    void cancel();
    bool busy() const { return m_running || !m_queue.empty(); }
    const protocol::LineEngine& engine() const { return m_engine; }
    void setSettings(const protocol::LineSettings& settings) { m_engine.setSettings(settings); }

public slots:
    // Bytes from the port, as they arrived.
    void onReceived(const QByteArray& bytes);

signals:
    void finished(const kvnt::protocol::ExchangeResult& result);
    // The port was closed or could not send: the request and the queue behind it end unanswered.
    void lineFailed();

private:
    void pump();

    io::SerialPort& m_port;
    protocol::LineEngine m_engine;
    PortArrivals m_arrivals;
    QTimer m_wake;
    std::deque<std::vector<std::uint8_t>> m_queue;
    bool m_running = false;
    bool m_pumping = false;
};

} // namespace kvnt::control
