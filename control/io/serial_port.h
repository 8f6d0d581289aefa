#pragma once

#include <QObject>

#include <cstdint>
#include <span>
#include <string>

namespace kvnt::io {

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

    // 8N1, no flow control, RTS raised, both queues purged. Closes first when open; false leaves it closed.
    virtual bool open() = 0;
    // Drops the bytes not yet delivered: no byteReceived follows a close.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Nothing and false when closed; otherwise purges both directions and blocks until written or timed out.
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
    bool send(const std::string& text) {
        return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

signals:
    // One per byte, in arrival order, from a posted event: never inside a running handler.
    void byteReceived(int value);

private:
    int m_portNumber = 1;
    int m_baudRate = 9600;
};

} // namespace kvnt::io
