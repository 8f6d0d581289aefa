#include "control/reconnect.h"

#include <QFile>

#include "control/io/link_log.h"
#include "control/io/serial_port.h"
#include "control/link_control.h"

namespace kvnt::control {

bool deviceExists(const QString& path) {
    return io::deviceExists(QFile::encodeName(path).toStdString());
}

Reconnect::Reconnect(io::SerialPort& port, LinkControl& link, Exists exists, QObject* parent)
    : QObject(parent), m_port(port), m_link(link), m_exists(std::move(exists)) {
    m_timer.setInterval(kPollInterval);
    // Coarse: a fifth of a second either way costs nothing here and lets the system batch wake-ups.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Reconnect::poll);
    // Connected after LinkControl's own: by the time this runs the link has turned Failed.
    connect(&m_port, &io::SerialPort::lost, this, &Reconnect::onLost);
    connect(&m_link, &LinkControl::stateChanged, this, [this](LinkState state) {
        if (m_waiting && state != LinkState::Failed) {
            stop();
            emit waitingEnded();
        }
    });
}

void Reconnect::onLost(io::PortFailure) {
    // Only a link the user had open is brought back; a closed one stays as the user left it.
    if (m_link.state() != LinkState::Failed || m_port.devicePath().isEmpty()) return;
    m_path = m_port.devicePath();
    m_lostAt = QDateTime::currentDateTime();
    m_waiting = true;
    m_policy.startLooking();
    qCInfo(io::lcLink) << "waiting for" << m_path << "to come back";
    m_timer.start();
    emit waitingStarted(m_path, m_lostAt);
}

void Reconnect::poll() {
    if (!m_waiting) return;
    // Opened at the policy's word: a request sent to a node udev is not yet done with goes unanswered
    // and latches the link red.
    if (!m_policy.opensAfterLook(m_exists(m_path))) return;
    // Set before the open: its state change must not read as the user ending the wait.
    m_waiting = false;
    if (!m_link.reopen()) {
        // Back but not ready yet (its permissions are set a moment after it appears): look again.
        m_waiting = true;
        m_policy.openFailed();
        return;
    }
    m_timer.stop();
    emit reopened(m_lostAt, QDateTime::currentDateTime());
}

void Reconnect::stop() {
    m_waiting = false;
    m_timer.stop();
}

} // namespace kvnt::control
