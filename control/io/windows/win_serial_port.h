#pragma once

#include "control/io/serial_port.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

class QWinEventNotifier;

namespace kvnt::io {

// The link on the Win32 serial API. One overlapped read of one byte is always pending, its event watched
// by a QWinEventNotifier (as the Linux port watches its descriptor); when it completes, what else the
// driver holds is read at once and handed over. A watcher thread waits on the same event and notes when
// the read ended, so the first byte keeps the time it came in however busy the window thread is; what the
// driver held behind it is stamped as the line would have brought it, marked as held back. A send writes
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
    // On the watcher thread: notes when each armed read ends, until the stop event.
    void watch(void* stop, void* arm, void* readDone);
    void stopWatcher();
    // When the read now ending came in, if the watcher saw it.
    std::optional<std::chrono::steady_clock::time_point> takeReadStamp();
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

    std::thread m_watcher;
    std::atomic<std::uint64_t> m_readNumber{0}; // of the read last started
    std::mutex m_stampMutex;
    std::uint64_t m_stampedRead = 0; // the read the watcher saw end, at m_stampAt
    std::chrono::steady_clock::time_point m_stampAt{};
};

} // namespace kvnt::io
