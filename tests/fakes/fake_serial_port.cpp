#include "tests/fakes/fake_serial_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

namespace kvnt::testing {

bool FakeSerialPort::open() {
    if (m_open) close();
    ++m_openCalls;
    m_openedPortNumber = portNumber();
    m_openedBaudRate = baudRate();
    m_open = m_openResult;
    return m_open;
}

void FakeSerialPort::close() {
    ++m_closeCalls;
    dropPending();
}

bool FakeSerialPort::send(std::span<const std::uint8_t> bytes) {
    ++m_sendCalls;
    if (!m_open) return false;
    m_sent.emplace_back(bytes.begin(), bytes.end());
    if (!m_duringNextSend.empty()) {
        queue(m_duringNextSend);
        m_duringNextSend.clear();
    }
    if (m_responder) {
        const Bytes reply = m_responder(bytes);
        queue(reply);
    }
    return m_sendResult;
}

void FakeSerialPort::deliver(std::span<const std::uint8_t> bytes) {
    if (m_open) queue(bytes);
}

void FakeSerialPort::vanish() {
    dropPending();
}

void FakeSerialPort::dropPending() {
    m_open = false;
    // A delivery already posted finds another generation and delivers nothing.
    ++m_generation;
    m_deliveryPosted = false;
    m_pending.clear();
}

void FakeSerialPort::processDeliveries() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void FakeSerialPort::queue(std::span<const std::uint8_t> bytes) {
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    if (m_pending.empty() || m_deliveryPosted) return;
    m_deliveryPosted = true;
    // Queued: the caller (a handler, or send() inside one) is still running; bytes wait until it returns.
    QMetaObject::invokeMethod(
        this, [this, generation = m_generation] { deliverPending(generation); }, Qt::QueuedConnection);
}

void FakeSerialPort::deliverPending(unsigned generation) {
    if (generation != m_generation) return;
    m_deliveryPosted = false;
    // A handler that spins a nested event loop must not get the next byte before it returns.
    if (m_delivering) return;
    m_delivering = true;
    QPointer<FakeSerialPort> self(this);
    while (!m_pending.empty() && generation == m_generation) {
        const std::uint8_t byte = m_pending.front();
        m_pending.pop_front();
        emit byteReceived(byte);
        if (!self) return;
    }
    m_delivering = false;
    if (!m_pending.empty()) queue({});
}

} // namespace kvnt::testing
