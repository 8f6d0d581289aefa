/*
 * Connects one user of the line to the shared LineWatch: submit() and cancel() pass straight on
 * under m_user, and join() brings back that user's results and failures as this object's own
 * signals. The queue and timing are the owner's; this object keeps only the exchange settings it
 * submits with.
 */
#include "control/line_client.h"

#include "control/io/serial_port.h"

namespace kvnt::control {

LineClient::LineClient(LineWatch& owner, LineUser user, protocol::LineSettings exchange, QObject* parent)
    : QObject(parent), m_owner(owner), m_user(user), m_exchange(exchange) {
    join();
}

// m_ownOwner must stay declared before m_owner: members initialise in that order, and the
// reference is bound to what the pointer holds.
LineClient::LineClient(io::SerialPort& port, protocol::LineSettings settings, QObject* parent)
    : QObject(parent), m_ownOwner(std::make_unique<LineWatch>(settings)), m_owner(*m_ownOwner),
      m_user(LineUser::SettingsForm), m_exchange(settings) {
    m_owner.drive(port);
    join();
}

LineClient::~LineClient() {
    // Whatever it still had queued dies with it.
    if (!m_ownOwner) m_owner.cancel(m_user);
}

void LineClient::join() {
    connect(&m_owner, &LineWatch::toolFinished, this,
            [this](LineUser user, const protocol::ExchangeResult& result) {
                if (user == m_user) emit finished(result);
            });
    connect(&m_owner, &LineWatch::toolLineFailed, this, [this](LineUser user) {
        if (user == m_user) emit lineFailed();
    });
}

void LineClient::submit(std::vector<std::uint8_t> request) {
    // Queued with the settings as they are now, so a later setSettings() reaches only later
    // requests.
    m_owner.submit(m_user, std::move(request), m_exchange);
}

void LineClient::cancel() {
    m_owner.cancel(m_user);
}

protocol::LineSettings LineClient::settings() const {
    protocol::LineSettings settings = m_owner.settings();
    settings.timeout = m_exchange.timeout;
    settings.learnTimeout = m_exchange.learnTimeout;
    settings.retries = m_exchange.retries;
    settings.delay = m_exchange.delay;
    return settings;
}

} // namespace kvnt::control
