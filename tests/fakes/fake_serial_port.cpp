#include "tests/fakes/fake_serial_port.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace kvnt::testing {

FakeSerialPort::FakeSerialPort(QObject* parent) : io::SerialPort(parent) {
    m_packetTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_packetTimer, &QTimer::timeout, this, [this] {
        const std::size_t n = std::min(m_packetBytes, m_inAdapter.size());
        delivery().queue(std::span(m_inAdapter.data(), n));
        m_inAdapter.erase(m_inAdapter.begin(), m_inAdapter.begin() + long(n));
        if (m_inAdapter.empty()) m_packetTimer.stop();
    });
}

void FakeSerialPort::setPacketDelivery(std::chrono::milliseconds every, std::size_t packetBytes) {
    m_packetEvery = every;
    m_packetBytes = std::max<std::size_t>(packetBytes, 1);
    m_packetTimer.setInterval(every);
}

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
    m_inAdapter.clear();
    m_packetTimer.stop();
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
    if (!m_inAdapter.empty()) ++m_sendsIntoAnAnswer;
    if (m_responder) {
        const Bytes reply = m_responder(bytes);
        if (m_packetEvery.count() == 0) {
            delivery().queue(reply);
        } else if (!reply.empty()) {
            m_inAdapter.insert(m_inAdapter.end(), reply.begin(), reply.end());
            if (!m_packetTimer.isActive()) m_packetTimer.start();
        }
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
    m_inAdapter.clear();
    m_packetTimer.stop();
    setFailure(io::PortFailure::NoSuchDevice, QStringLiteral("device removed by the test"));
    delivery().queueLoss(io::PortFailure::NoSuchDevice);
}

void FakeSerialPort::processDeliveries() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace kvnt::testing
