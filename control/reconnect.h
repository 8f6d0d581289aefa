#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

#include "control/io/port_failure.h"
#include "control/io/reconnect_policy.h"

namespace kvnt::io {
class SerialPort;
}

namespace kvnt::control {

class LinkControl;

// Whether a device path names something now (a by-id link: whether its target is there).
bool deviceExists(const QString& path);

// Brings a lost link back: when the open device goes away (adapter unplugged), it waits for the same
// device to come back under the name it was opened by, then opens it again with the same settings.
// Waiting is a cheap existence check a few times a second, timed and judged by io::ReconnectPolicy;
// a disconnect click ends it.
class Reconnect : public QObject {
    Q_OBJECT
public:
    using Exists = std::function<bool(const QString& path)>;
    static constexpr std::chrono::milliseconds kPollInterval = io::ReconnectPolicy::kLookEvery;

    Reconnect(io::SerialPort& port, LinkControl& link, Exists exists = deviceExists,
              QObject* parent = nullptr);

    bool waiting() const { return m_waiting; }
    // The device waited for; empty when not waiting.
    QString waitingFor() const { return m_waiting ? m_path : QString(); }
    QDateTime lostAt() const { return m_lostAt; }

public slots:
    // One look for the device; the timer calls it while waiting.
    void poll();

signals:
    void waitingStarted(const QString& path, const QDateTime& lostAt);
    // The device came back and the link is open again.
    void reopened(const QDateTime& lostAt, const QDateTime& backAt);
    // The user disconnected while waiting.
    void waitingEnded();

private:
    void onLost(io::PortFailure reason);
    void stop();

    io::SerialPort& m_port;
    LinkControl& m_link;
    Exists m_exists;
    QTimer m_timer;
    QString m_path;
    QDateTime m_lostAt;
    bool m_waiting = false;
    io::ReconnectPolicy m_policy;
};

} // namespace kvnt::control
