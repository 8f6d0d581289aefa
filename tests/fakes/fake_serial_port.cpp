#include "tests/fakes/fake_serial_port.h"

#include <QCoreApplication>
#include <QEvent>

namespace kvnt::testing {

bool FakeSerialPort::open() {
    if (m_open) close();
    ++m_openCalls;
    m_openedPortNumber = portNumber();
    m_openedBaudRate = baudRate();
    setDevicePath(m_device);
    m_open = m_openResult;
    if (m_open) {
        setFailure(io::PortFailure::None);
    } else {
        setFailure(m_openFailure, QStringLiteral("open refused by the test"));
    }
    return m_open;
}

void FakeSerialPort::close() {
    ++m_closeCalls;
    m_open = false;
    delivery().drop();
}

bool FakeSerialPort::send(std::span<const std::uint8_t> bytes) {
    ++m_sendCalls;
    if (!m_open) return false;
    m_sent.emplace_back(bytes.begin(), bytes.end());
    if (!m_duringNextSend.empty()) {
        delivery().queue(m_duringNextSend);
        m_duringNextSend.clear();
    }
    if (m_responder) {
        const Bytes reply = m_responder(bytes);
        delivery().queue(reply);
    }
    announceSent(bytes);
    return m_sendResult;
}

void FakeSerialPort::deliver(std::span<const std::uint8_t> bytes) {
    if (m_open) delivery().queue(bytes);
}

void FakeSerialPort::vanish() {
    if (!m_open) return;
    m_open = false;
    setFailure(io::PortFailure::NoSuchDevice, QStringLiteral("device removed by the test"));
    delivery().queueLoss(io::PortFailure::NoSuchDevice);
}

void FakeSerialPort::processDeliveries() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace kvnt::testing
