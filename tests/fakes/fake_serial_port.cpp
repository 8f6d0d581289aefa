/*
 * Simulates a serial port for tests, with an optional model of an adapter that hands received
 * bytes over in packets. In send, the responder's reply goes straight to the delivery queue, or,
 * with packet delivery set, onto a simulated line where each byte has an arrival time.
 * advanceAdapter replays what has happened up to a given moment, and scheduleAdapter arms one
 * timer for the next packet, so the two are called in that order. close and vanish discard what is
 * still in the adapter.
 */
#include "tests/fakes/fake_serial_port.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace kvnt::testing {

FakeSerialPort::FakeSerialPort(QObject* parent) : io::SerialPort(parent) {
    m_packetTimer.setTimerType(Qt::PreciseTimer);
    m_packetTimer.setSingleShot(true);
    QObject::connect(&m_packetTimer, &QTimer::timeout, this, [this] {
        const Clock::time_point now = Clock::now();
        advanceAdapter(now);
        scheduleAdapter(now);
    });
}

// At least one byte per packet: with 0, scheduleAdapter would index the line at missing - 1 with
// nothing missing.
void FakeSerialPort::setPacketDelivery(std::chrono::milliseconds every, std::size_t packetBytes) {
    m_packetEvery = every;
    m_packetBytes = std::max<std::size_t>(packetBytes, 1);
}

// Replays arrivals and timer ends in time order, so a late call gives the same packets as a
// punctual one. With 16 ms, 62 bytes and 9600 baud, the first byte lands at 1.04 ms and the timer
// ends at 17.04 ms, handing over 16 bytes. On a tie the timer goes first.
void FakeSerialPort::advanceAdapter(Clock::time_point now) {
    for (;;) {
        const bool byteFirst = !m_onLine.empty() && (!m_timerEnd || m_onLine.front().at < *m_timerEnd);
        if (byteFirst && m_onLine.front().at <= now) {
            const OnLine next = m_onLine.front();
            m_onLine.pop_front();
            if (!m_timerEnd) m_timerEnd = next.at + m_packetEvery;
            m_inAdapter.push_back(next.byte);
            if (m_inAdapter.size() >= m_packetBytes) {
                handOverPacket(m_packetBytes);
                m_timerEnd = next.at + m_packetEvery;
            }
        } else if (!byteFirst && m_timerEnd && *m_timerEnd <= now) {
            // Nothing arrived for a whole period: the adapter goes idle, and the next byte starts
            // the timer afresh.
            if (m_inAdapter.empty()) {
                m_timerEnd.reset();
            } else {
                handOverPacket(std::min(m_packetBytes, m_inAdapter.size()));
                *m_timerEnd += m_packetEvery;
            }
        } else {
            return;
        }
    }
}

void FakeSerialPort::handOverPacket(std::size_t bytes) {
    delivery().queue(std::span(m_inAdapter.data(), bytes));
    m_inAdapter.erase(m_inAdapter.begin(), m_inAdapter.begin() + long(bytes));
}

void FakeSerialPort::scheduleAdapter(Clock::time_point now) {
    m_packetTimer.stop();
    if (m_inAdapter.empty() && m_onLine.empty()) return;
    // The next packet: when the timer runs out, or when the byte that fills one has come.
    std::optional<Clock::time_point> next = m_timerEnd;
    // No timer running means an empty adapter, so the line holds a byte here.
    if (!m_timerEnd) next = m_onLine.front().at + m_packetEvery;
    if (const std::size_t missing = m_packetBytes - m_inAdapter.size(); missing <= m_onLine.size())
        next = std::min(*next, m_onLine[missing - 1].at);
    // Rounded up, since waking early would find nothing due yet.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    m_packetTimer.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void FakeSerialPort::clearAdapter() {
    m_onLine.clear();
    m_inAdapter.clear();
    m_timerEnd.reset();
    m_packetTimer.stop();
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

// Counts calls on a closed port too, and the one open() makes on an open port.
void FakeSerialPort::close() {
    ++m_closeCalls;
    m_open = false;
    clearAdapter();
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
    const Clock::time_point now = Clock::now();
    if (m_packetEvery.count() > 0) advanceAdapter(now);
    // Counted after catching up to now and before the responder adds its own answer.
    if (bytesInAdapter() > 0) ++m_sendsIntoAnAnswer;
    if (m_responder) {
        const Bytes reply = m_responder(bytes);
        if (m_packetEvery.count() == 0) {
            delivery().queue(reply);
        } else if (!reply.empty()) {
            // Back to back after whatever is still on the line, ten bits a byte.
            const auto perByte = baudRate() > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baudRate())
                                                : std::chrono::nanoseconds(0);
            // At 9600 baud each byte adds about 1.04 ms. At 0 all arrive now: of 75 bytes, 62 are
            // queued during this send and 13 wait for the timer.
            Clock::time_point at = m_onLine.empty() ? now : m_onLine.back().at;
            for (const std::uint8_t byte : reply) {
                at += perByte;
                m_onLine.push_back({at, byte});
            }
            advanceAdapter(now);
            scheduleAdapter(now);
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
    clearAdapter();
    setFailure(io::PortFailure::NoSuchDevice, QStringLiteral("device removed by the test"));
    delivery().queueLoss(io::PortFailure::NoSuchDevice);
}

void FakeSerialPort::processDeliveries() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace kvnt::testing
