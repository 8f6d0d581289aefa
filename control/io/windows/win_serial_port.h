#pragma once

#include "control/io/serial_port.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QWinEventNotifier;

namespace kvnt::io {

// The link on the Win32 serial API. One overlapped read of one byte is always pending, its event watched
// by a QWinEventNotifier (as the Linux port watches its descriptor); when it completes, what else the
// driver holds is read at once and the bytes are handed over with the time they were read. A send writes
// overlapped and waits for its own event, so a send never runs the event loop.
class WinSerialPort : public SerialPort {
    Q_OBJECT
public:
    // deviceNameFor maps a port number (1 and up) to the device to open, "\\.\COMn".
    explicit WinSerialPort(std::function<std::string(int)> deviceNameFor, QObject* parent = nullptr);
    ~WinSerialPort() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool send(std::span<const std::uint8_t> bytes) override;
    bool bytesWaiting() const override;
    using SerialPort::send;

private:
    struct Line; // the handle, its events and the buffers of the I/O in flight

    void startRead();
    void onReadDone();
    // What the driver holds beyond the byte just read, without waiting for more.
    void readQueued(QByteArray& data);
    void markLost(const QString& text);
    void closeLostDevice();
    // Cancels the I/O in flight and closes the handle; the line's buffers are freed once nothing can
    // write into them any more.
    void release();

    std::function<std::string(int)> m_deviceNameFor;
    std::unique_ptr<Line> m_line;
    QWinEventNotifier* m_readNotifier = nullptr;
    bool m_sending = false;
    // The device went away; closed once no send is on the stack.
    bool m_lost = false;
};

} // namespace kvnt::io
