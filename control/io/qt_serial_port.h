#pragma once

#include "control/io/arrival_reader.h"
#include "control/io/link_log.h"
#include "control/io/serial_port.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kvnt::io {

// The link on QSerialPort. On Unix a reader thread takes the bytes off the descriptor as they come
// and stamps each chunk with its arrival, so a busy window thread neither delays those times nor makes
// a pause of its own look like silence on the line; sends write the descriptor directly, and
// QSerialPort only opens, sets up and purges the line. Elsewhere QSerialPort reads: what the event loop
// reads is handed over at once, and what it reads inside waitForBytesWritten, that is, inside the
// handler that is sending, is queued and handed out as one batch from a posted event.
class QtSerialPort : public SerialPort {
    Q_OBJECT
public:
    // deviceNameFor maps a port number (1 and up) to the device to open.
    explicit QtSerialPort(std::function<std::string(int)> deviceNameFor, QObject* parent = nullptr);
    ~QtSerialPort() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool send(std::span<const std::uint8_t> bytes) override;
    std::optional<std::chrono::steady_clock::time_point> readsHeldUntil() const override;
    bool bytesWaiting() const override;
    LowLatency lowLatency() const override { return isOpen() ? m_lowLatency : LowLatency::NotAsked; }
    using SerialPort::send;

    // QSerialPort's name for the device of the last open(), e.g. "pts/3" for /dev/pts/3 (for logs).
    QString deviceName() const { return m_serial.portName(); }
    // Bytes received and not yet delivered: queued, or read by QSerialPort while a handler runs.
    std::size_t pendingBytes() const {
        return delivery().pendingBytes() + m_reader.pendingBytes() +
               std::size_t(std::max<qint64>(m_serial.bytesAvailable(), 0));
    }

private:
    // Both queues, the driver's and QSerialPort's, are empty.
    bool nothingToPurge() const;
    // How many of the bytes the driver took straight away (none where that is not tried).
    std::size_t writeAtOnce(std::span<const std::uint8_t> bytes);
    void onReadyRead();
    // Unix: the reader thread takes the port's bytes, not QSerialPort.
    void startOwnReads();
    void stopOwnReads();
    // On the window thread, when the reader has bytes (or the loss) to hand over.
    void onArrived();
    // Writes on the descriptor itself, waiting while the driver's queue is full.
    bool writeOwn(std::span<const std::uint8_t> bytes, const QDeadlineTimer& deadline);
    // QSerialPort watches the descriptor again after any read of its own; with our own reads it must not.
    void quietQSerialPortReads();
    QSocketNotifier* qserialPortReadNotifier();
    void take(QByteArray& data);
    void markLost(const QString& text);
    void onError(QSerialPort::SerialPortError error);
    void closeLostDevice();
    void failOpen(const QString& name, PortFailure failure, const QString& text);
    bool lineHungUp() const;
    bool hasNoModemLines() const;
    bool drain(const QDeadlineTimer& deadline);

    void holdReadsForTheRestOfTheReply();
    void resumeReads();
    void onHoldEnded();
    // How long the rest of the expected reply takes on the line after `received` of its bytes; zero when
    // nothing more is expected.
    std::chrono::microseconds restOfTheReplyTakes(std::size_t received) const;
    void waitForTheTail(QByteArray& data);

    std::function<std::string(int)> m_deviceNameFor;
    QSerialPort m_serial;
    // While a reply of known length is on its way, reads wait until just before its last bytes are due:
    // a reply then wakes the window thread a few times instead of once a byte.
    QPointer<QSocketNotifier> m_readNotifier;
    QTimer m_resumeReads;
    std::chrono::steady_clock::time_point m_readsResumeAt{};
    std::size_t m_expectedBytes = 0; // of the answer to the last request sent; 0: none expected
    std::size_t m_receivedBytes = 0; // since that request
    ArrivalReader m_reader;
    bool m_ownReads = false; // the reader thread runs
    bool m_opening = false;
    bool m_sending = false;
    // The device went away (ResourceError, or a hung-up line); closed once no send is on the stack.
    bool m_lost = false;
    LowLatency m_lowLatency = LowLatency::NotAsked;
};

} // namespace kvnt::io
