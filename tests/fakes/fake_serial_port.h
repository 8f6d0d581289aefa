#pragma once

#include "control/io/serial_port.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kvnt::testing {

using Bytes = std::vector<std::uint8_t>;

// A serial port with no device behind it. It records what goes out and delivers bytes through the
// real port's BatchDelivery: queued, then one bytesReceived per batch from a posted event, never inside
// the caller.
class FakeSerialPort : public io::SerialPort {
public:
    explicit FakeSerialPort(QObject* parent = nullptr);

    // io::SerialPort. open() closes first when open, then succeeds or fails as set by setOpenResult.
    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    // Closed: nothing goes out and false. Open: the bytes are recorded, the responder (if any) answers,
    // and the result set by setSendResult is returned.
    bool send(std::span<const std::uint8_t> bytes) override;
    using io::SerialPort::send;

    // A failing open reports `failure` through lastFailure().
    void setOpenResult(bool succeeds, io::PortFailure failure = io::PortFailure::NoSuchDevice) {
        m_openResult = succeeds;
        m_openFailure = failure;
    }
    // The device path the next opens report (a real port reports the one it tried).
    void setDevice(const QString& path) { m_device = path; }
    // What an open port's send gives back (false: a write that timed out; the bytes still count as sent).
    void setSendResult(bool result) { m_sendResult = result; }

    // Every send that went out while open, one entry per call, in order.
    const std::vector<Bytes>& sent() const { return m_sent; }
    // Every call of send, also those made while closed.
    int sendCalls() const { return m_sendCalls; }
    void clearSent() { m_sent.clear(); }

    int openCalls() const { return m_openCalls; }
    int closeCalls() const { return m_closeCalls; }
    // The port number and baud rate of the last open() (successful or not); 0 before the first.
    int openedPortNumber() const { return m_openedPortNumber; }
    int openedBaudRate() const { return m_openedBaudRate; }

    // Bytes from the device: queued now, delivered from a posted event once the event loop runs (for
    // instance QCoreApplication::processEvents() or processDeliveries()), together with whatever else
    // was queued before then. Ignored while closed, as a closed port reads nothing; close() drops the
    // bytes not yet delivered.
    void deliver(std::span<const std::uint8_t> bytes);
    void deliver(std::initializer_list<std::uint8_t> bytes) {
        deliver(std::span(bytes.begin(), bytes.size()));
    }

    // Bytes that arrive while the next send blocks: queued during that send, delivered after the handler
    // that called send() has returned. Used once.
    void arriveDuringNextSend(Bytes bytes) { m_duringNextSend = std::move(bytes); }
    // Called during every send on an open port with the bytes sent; what it returns arrives during that
    // send, as arriveDuringNextSend. Empty function: no responder.
    void setResponder(std::function<Bytes(std::span<const std::uint8_t>)> responder) {
        m_responder = std::move(responder);
    }

    // An adapter that hands the responder's answers over in packets, as a USB adapter does: the meter
    // sends them back to back at the port's baud rate (at once with 0), and the adapter hands
    // `packetBytes` over as soon as that many have come off the line, else what it holds when its
    // latency timer of `every` runs out. The timer starts again after each packet, and with the first
    // byte into an idle adapter. Zero: at once, during the send (the default).
    void setPacketDelivery(std::chrono::milliseconds every, std::size_t packetBytes = 62);
    // Answer bytes still on the line or inside the adapter: the program cannot see them yet.
    std::size_t bytesInAdapter() const { return m_inAdapter.size() + m_onLine.size(); }
    // Sends made while an answer was still coming through the adapter.
    int sendsIntoAnAnswer() const { return m_sendsIntoAnAnswer; }

    // The device goes away while open: closed, pending bytes dropped, sends fail silently, and lost
    // follows from a posted event.
    void vanish();

    // Runs the posted deliveries of this port now (the test's stand-in for returning to the event loop).
    void processDeliveries();
    // Bytes queued and not yet delivered.
    std::size_t pendingBytes() const { return delivery().pendingBytes(); }

private:
    bool m_open = false;
    QString m_device;
    bool m_openResult = true;
    io::PortFailure m_openFailure = io::PortFailure::NoSuchDevice;
    bool m_sendResult = true;
    int m_sendCalls = 0;
    int m_openCalls = 0;
    int m_closeCalls = 0;
    int m_openedPortNumber = 0;
    int m_openedBaudRate = 0;
    std::vector<Bytes> m_sent;
    Bytes m_duringNextSend;
    std::function<Bytes(std::span<const std::uint8_t>)> m_responder;
    std::chrono::milliseconds m_packetEvery{0};
    std::size_t m_packetBytes = 62;
    using Clock = std::chrono::steady_clock;
    struct OnLine {
        Clock::time_point at; // when it has crossed the line into the adapter
        std::uint8_t byte;
    };
    // Moves the adapter on to `now`: bytes in, packets out, in the order they happen.
    void advanceAdapter(Clock::time_point now);
    void handOverPacket(std::size_t bytes);
    void scheduleAdapter(Clock::time_point now);
    void clearAdapter();
    std::deque<OnLine> m_onLine;
    Bytes m_inAdapter;
    std::optional<Clock::time_point> m_timerEnd; // the latency timer runs until then
    QTimer m_packetTimer;
    int m_sendsIntoAnAnswer = 0;
};

} // namespace kvnt::testing
