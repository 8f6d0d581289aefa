#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

#include "control/line_watch.h"
#include "protocol/exchange.h"

namespace kvnt::io {
class SerialPort;
}

namespace kvnt::control {

// A tool's way onto the line (find the meter, the settings form, backup and restore): its requests are
// queued to the port's one owner, run one at a time, paced, timed and retried by the owner's engine, each
// ending in one `finished`. Nothing here blocks the window thread but the port's own send.
class LineClient : public QObject {
    Q_OBJECT
public:
    // On the window's line, under `user`; `exchange` gives the timeout, retries and delay of its requests.
    LineClient(LineWatch& owner, LineUser user, protocol::LineSettings exchange, QObject* parent = nullptr);
    // A line of its own: an owner made for `port` alone, with `settings`.
    LineClient(io::SerialPort& port, protocol::LineSettings settings, QObject* parent = nullptr);
    ~LineClient() override;

    // Queued behind the requests before it; `finished` follows once for each.
    void submit(std::vector<std::uint8_t> request);
    // Drops the queue and ends the running exchange at once, with no `finished` for any of them.
    void cancel();
    bool busy() const { return m_owner.busy(m_user); }
    // The line's settings with this client's timeout, retries and delay.
    protocol::LineSettings settings() const;
    // Takes the timeout, retries and delay; the line's own (baud, echo, frame gap) stay the owner's.
    void setSettings(const protocol::LineSettings& settings) { m_exchange = settings; }
    LineWatch& owner() { return m_owner; }

signals:
    void finished(const kvnt::protocol::ExchangeResult& result);
    // The port was closed or could not send: the request and the queue behind it end unanswered.
    void lineFailed();

private:
    void join();

    std::unique_ptr<LineWatch> m_ownOwner;
    LineWatch& m_owner;
    LineUser m_user;
    protocol::LineSettings m_exchange;
};

} // namespace kvnt::control
