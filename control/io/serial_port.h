#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "control/io/batch_delivery.h"
#include "control/io/low_latency.h"
#include "control/io/port_failure.h"

namespace kvnt::io {

// A write may take this long per byte plus kWriteConstant before it counts as timed out, on every driver.
inline constexpr std::chrono::milliseconds kWritePerByte{1000};
inline constexpr std::chrono::milliseconds kWriteConstant{1000};

// The link to the meter. Every call and every signal is on the window thread.
class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Take effect at the next open. A port number below 1 is stored as 1, a negative baud rate as 0.
    void setPortNumber(int portNumber) { m_portNumber = portNumber < 1 ? 1 : portNumber; }
    void setBaudRate(int baudRate) { m_baudRate = baudRate < 0 ? 0 : baudRate; }
    int portNumber() const { return m_portNumber; }
    int baudRate() const { return m_baudRate; }

    // 8N1, no flow control, RTS raised, both queues purged. Closes first when open; false leaves it
    // closed, and lastFailure() says why.
    virtual bool open() = 0;
    // Drops the bytes not yet delivered: no bytesReceived and no lost follows a close.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Nothing and false when closed; otherwise purges both directions and blocks until written or timed
    // out, then emits bytesSent.
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
    bool send(const std::string& text) {
        return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Why the last open failed or the port was lost; None after a good open.
    PortFailure lastFailure() const { return m_failure; }
    // The system's words for it; empty with None.
    QString lastFailureText() const { return m_failureText; }
    // The device the last open() tried, as named (a by-id link stays the link); empty before the first.
    QString devicePath() const { return m_devicePath; }

    // Changes with every open and close: a batch handed out before belongs to a port that is closed.
    unsigned session() const { return m_delivery.generation(); }
    // While a reply of known length is arriving the port may leave bytes in the driver until shortly
    // before the rest is due, to wake less often: until then, silence on the line cannot be judged
    // from what was delivered. The time reads resume (or last resumed); none if they never were held.
    virtual std::optional<std::chrono::steady_clock::time_point> readsHeldUntil() const {
        return std::nullopt;
    }
    // Bytes have come in that were not delivered yet (queued here, in the driver, or behind held reads):
    // the line is not silent, whatever the time since the last batch says.
    virtual bool bytesWaiting() const { return delivery().pendingBytes() > 0; }
    // Inside a bytesReceived handler: when each part of the batch came in, for a port that stamps bytes as
    // they arrive; empty where it does not (the time of delivery is all there is then), and outside a
    // handler.
    std::span<const ArrivedPart> batchArrivals() const { return m_delivery.arrivals(); }
    // What the driver said when the open port asked it for low-latency delivery.
    virtual LowLatency lowLatency() const { return LowLatency::NotAsked; }

signals:
    // The bytes that arrived together, in arrival order, from a posted event: never inside a running
    // handler. Never empty.
    void bytesReceived(const QByteArray& batch);
    // What a send handed to the open port, after it returned (also when the write then timed out).
    void bytesSent(const QByteArray& bytes);
    // The open port's device went away; the port is closed by now. From a posted event.
    void lost(io::PortFailure reason);

protected:
    BatchDelivery& delivery() { return m_delivery; }
    const BatchDelivery& delivery() const { return m_delivery; }
    void setFailure(PortFailure failure, QString text = {}) {
        m_failure = failure;
        m_failureText = failure == PortFailure::None ? QString() : std::move(text);
    }
    void setDevicePath(QString path) { m_devicePath = std::move(path); }
    void announceSent(std::span<const std::uint8_t> bytes) {
        emit bytesSent(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }

private:
    int m_portNumber = 1;
    int m_baudRate = 9600;
    PortFailure m_failure = PortFailure::None;
    QString m_failureText;
    QString m_devicePath;
    BatchDelivery m_delivery{*this};
};

} // namespace kvnt::io
