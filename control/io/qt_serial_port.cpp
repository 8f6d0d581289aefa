#include "control/io/qt_serial_port.h"

#include "common/text.h"
#include "control/io/port_info.h"
#include "control/io/port_lookup.h"
#include "control/io/port_name.h"
#include "protocol/exchange.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;

// Reads held for a reply in progress resume this long before its last byte is due, and a hold shorter
// than the shortest one is not worth a timer.
constexpr std::chrono::microseconds kWakeBeforeDue = 1500us;
constexpr std::chrono::milliseconds kShortestHold = 3ms;
// The last bytes of a reply due within this long are waited for where the rest was read: the reply then
// comes as one batch, not a batch and a straggler a turn of the event loop later.
constexpr std::chrono::microseconds kLongestTailWait = 2500us;

// Frames are 8 or 75 bytes; anything far longer is cut so one send cannot flood the log.
constexpr std::size_t kLoggedBytes = 96;

QByteArray hex(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromStdString(common::hexBytes(bytes, kLoggedBytes));
}

} // namespace

QtSerialPort::QtSerialPort(std::function<std::string(int)> deviceNameFor, QObject* parent)
    : SerialPort(parent), m_deviceNameFor(std::move(deviceNameFor)) {
    connect(&m_serial, &QSerialPort::readyRead, this, &QtSerialPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
    m_resumeReads.setSingleShot(true);
    m_resumeReads.setTimerType(Qt::PreciseTimer);
    connect(&m_resumeReads, &QTimer::timeout, this, &QtSerialPort::onHoldEnded);
}

QtSerialPort::~QtSerialPort() {
    m_serial.disconnect(this);
    stopOwnReads();
    m_serial.close();
}

bool QtSerialPort::isOpen() const {
    return m_serial.isOpen() && !m_lost;
}

bool QtSerialPort::open() {
    close();
    const std::string device = m_deviceNameFor(portNumber());
    const QString name = QString::fromStdString(device);
    setDevicePath(name);
    if (!isDevicePath(device)) {
        failOpen(name, PortFailure::NoSuchDevice,
                 QStringLiteral("not a device path: the name holds a control character"));
        return false;
    }
#ifdef Q_OS_UNIX
    if (const DeviceLook look = lookBeforeOpen(device); look.failure != PortFailure::None) {
        failOpen(name, look.failure, QString::fromLocal8Bit(look.systemText));
        return false;
    }
#endif
#ifdef Q_OS_UNIX
    m_serial.setPortName(QString::fromStdString(deviceItself(device)));
#else
    m_serial.setPortName(name);
#endif
    m_serial.clearError();
    m_opening = true;
    // Applied by QSerialPort::open itself: a device that refuses them fails the open.
    const bool configured = m_serial.setBaudRate(baudRate()) && m_serial.setDataBits(QSerialPort::Data8) &&
                            m_serial.setParity(QSerialPort::NoParity) &&
                            m_serial.setStopBits(QSerialPort::OneStop) &&
                            m_serial.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort takes the device for this process alone (a lock file and TIOCEXCL on Unix, no
    // sharing on Windows).
    bool ok = configured && m_serial.open(QIODevice::ReadWrite);
    if (ok && !m_serial.setRequestToSend(true)) {
        // A pseudo-terminal has no modem lines (ENOTTY): the line still works, so that alone is no
        // failure. Anything else is.
        if (hasNoModemLines()) {
            qCDebug(lcLink) << name << "has no modem lines; RTS not raised";
            m_serial.clearError();
        } else {
            ok = false;
        }
    }
    // DTR is left as the driver has it.
    if (ok && !m_serial.clear(QSerialPort::AllDirections)) ok = false;
    m_opening = false;
    if (!ok || m_lost) {
        const PortFailure failure = failureOfOpen(m_serial.error());
        const QString text = m_serial.errorString();
        m_serial.close();
        m_lost = false;
        // The look above has ruled out a refusal, so a permission error here is another holder.
        failOpen(name, failure == PortFailure::None ? PortFailure::Other : failure, text);
        return false;
    }
    setFailure(PortFailure::None);
#ifdef Q_OS_UNIX
    m_lowLatency = requestLowLatency(int(m_serial.handle()));
#else
    m_lowLatency = LowLatency::NotAsked; // a Windows handle is no descriptor, and there is no such request
#endif
    startOwnReads();
    qCDebug(lcLink) << "opened" << name << "at" << baudRate() << "baud, 8N1, low latency"
                    << (m_lowLatency == LowLatency::Granted ? "granted" : "refused");
    return true;
}

QSocketNotifier* QtSerialPort::qserialPortReadNotifier() {
    if (!m_readNotifier) {
        for (QSocketNotifier* notifier : m_serial.findChildren<QSocketNotifier*>())
            if (notifier->type() == QSocketNotifier::Read) m_readNotifier = notifier;
    }
    return m_readNotifier;
}

void QtSerialPort::startOwnReads() {
#ifdef Q_OS_UNIX
    // Without a thread the port reads through QSerialPort, as elsewhere.
    m_ownReads = m_reader.start(int(m_serial.handle()), [this] {
        QMetaObject::invokeMethod(this, &QtSerialPort::onArrived, Qt::QueuedConnection);
    });
    if (m_ownReads) quietQSerialPortReads();
#endif
}

void QtSerialPort::stopOwnReads() {
    m_reader.stop();
    m_ownReads = false;
}

void QtSerialPort::quietQSerialPortReads() {
    if (QSocketNotifier* notifier = qserialPortReadNotifier(); notifier && notifier->isEnabled())
        notifier->setEnabled(false);
}

void QtSerialPort::onArrived() {
    if (!m_ownReads) return;
    ArrivalReader::Taken taken = m_reader.take();
    if (taken.loss) {
        markLost(*taken.loss);
        return;
    }
    for (const ArrivalReader::Chunk& chunk : taken.chunks) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(chunk.bytes.constData()),
                              std::size_t(chunk.bytes.size()));
        qCDebug(lcLink) << "received" << hex(bytes);
        delivery().add(bytes, chunk.at, chunk.heldBack);
    }
    // Read on the thread, taken here by the event loop: no handler of these bytes is running.
    delivery().handOver({});
}

bool QtSerialPort::writeOwn(std::span<const std::uint8_t> bytes, const QDeadlineTimer& deadline) {
#ifdef Q_OS_UNIX
    const int fd = int(m_serial.handle());
    std::size_t done = 0;
    for (;;) {
        errno = 0;
        done += writeAtOnce(bytes.subspan(done));
        if (done == bytes.size()) return true;
        // writeAtOnce stopped at the driver's refusal: a full queue is waited for, anything else fails.
        if (errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    }
#else
    (void)bytes;
    (void)deadline;
    return false;
#endif
}

void QtSerialPort::failOpen(const QString& name, PortFailure failure, const QString& text) {
    qCDebug(lcLink) << "open" << name << "failed:" << text;
    setFailure(failure, text);
}

void QtSerialPort::close() {
    resumeReads();
    stopOwnReads();
    m_readsResumeAt = {};
    m_readNotifier = nullptr;
    m_expectedBytes = 0;
    delivery().drop();
    if (m_serial.isOpen()) {
        qCDebug(lcLink) << "closed" << m_serial.portName();
        m_serial.close();
    }
    m_lost = false;
}

bool QtSerialPort::send(std::span<const std::uint8_t> bytes) {
    if (!isOpen()) {
        qCDebug(lcLink) << "not sent, port closed:" << hex(bytes);
        return false;
    }
    qCDebug(lcLink) << "send" << hex(bytes);
    m_sending = true;
    const QDeadlineTimer deadline(kWritePerByte * qint64(bytes.size()) + kWriteConstant);
    bool ok = false;
    if (m_ownReads) {
        // Counted from here, so no byte of the answer is missed; the purge takes what the reader had
        // read of the line before, as it takes what waits in the driver.
        m_reader.expect(protocol::expectedReplyLength(bytes), baudRate());
        m_reader.purge([this] {
            if (!nothingToPurge()) m_serial.clear(QSerialPort::AllDirections);
        });
        ok = writeOwn(bytes, deadline);
        if (!ok && !m_lost && (m_reader.lost() || lineHungUp())) markLost(m_serial.errorString());
    } else {
        if (!nothingToPurge()) m_serial.clear(QSerialPort::AllDirections);
        const std::span<const std::uint8_t> rest = bytes.subspan(writeAtOnce(bytes));
        ok = rest.empty() || m_serial.write(reinterpret_cast<const char*>(rest.data()),
                                            qint64(rest.size())) == qint64(rest.size());
        // waitForBytesWritten returns after each chunk; readyRead may fire in it, which only queues.
        while (ok && !m_lost && m_serial.bytesToWrite() > 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !m_serial.waitForBytesWritten(int(left))) ok = false;
        }
    }
    if (ok && !m_lost) ok = drain(deadline);
    m_sending = false;
    m_expectedBytes = ok ? protocol::expectedReplyLength(bytes) : 0;
    m_receivedBytes = 0;
    if (!ok && m_ownReads) m_reader.expect(0, baudRate());
    announceSent(bytes);
    if (m_lost) {
        closeLostDevice();
        return false;
    }
    if (!ok) qCDebug(lcLink) << "send failed:" << m_serial.errorString();
    return ok && m_serial.bytesToWrite() == 0;
}

bool QtSerialPort::nothingToPurge() const {
#ifdef Q_OS_UNIX
    // A purge of empty queues changes nothing, and on a pseudo-terminal it costs more than the request's
    // write: asked first, it is left out between quiet exchanges.
    if (m_serial.bytesAvailable() > 0 || m_serial.bytesToWrite() > 0) return false;
    const int fd = int(m_serial.handle());
    int in = 0;
    int out = 0;
    return ::ioctl(fd, FIONREAD, &in) == 0 && in == 0 && ::ioctl(fd, TIOCOUTQ, &out) == 0 && out == 0;
#else
    return false;
#endif
}

std::size_t QtSerialPort::writeAtOnce(std::span<const std::uint8_t> bytes) {
#ifdef Q_OS_UNIX
    // A request is a few bytes the driver takes at once. Written straight to the descriptor they need no
    // write buffer, no notifier and no wait of QSerialPort's; whatever the driver does not take (a full
    // queue, an error) goes the QSerialPort way, which waits or reports as usual.
    const int fd = int(m_serial.handle());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
#else
    (void)bytes;
    return 0;
#endif
}

bool QtSerialPort::drain(const QDeadlineTimer& deadline) {
#ifdef Q_OS_UNIX
    // QSerialPort is done once the kernel has the bytes; wait until they have left the output queue,
    // or the purge of the next send would cut this frame short on the wire.
    const int fd = int(m_serial.handle());
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)deadline;
#endif
    return true;
}

void QtSerialPort::onReadyRead() {
    // Read inside a send (readyRead fires in waitForBytesWritten) a batch waits for the event loop; read
    // by the loop itself it is handed over at once. QSerialPort does not signal again while this slot
    // runs, so what a handler's send read in the meantime is taken here once the handler returns.
    for (;;) {
        QByteArray data = m_serial.readAll();
        if (m_ownReads) quietQSerialPortReads();
        if (data.isEmpty() || m_lost) return;
        take(data);
        if (m_sending || !m_serial.isOpen() || m_serial.bytesAvailable() == 0) return;
    }
}

void QtSerialPort::take(QByteArray& data) {
    if (!m_sending) {
        waitForTheTail(data);
        // Lost while waiting: the loss has dropped what came.
        if (!isOpen()) return;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    qCDebug(lcLink) << "received" << hex(bytes);
    m_receivedBytes += bytes.size();
    holdReadsForTheRestOfTheReply();
    if (m_sending)
        delivery().queue(bytes);
    else
        delivery().handOver(bytes);
}

std::chrono::microseconds QtSerialPort::restOfTheReplyTakes(std::size_t received) const {
    if (m_expectedBytes == 0 || received >= m_expectedBytes || baudRate() <= 0) return {};
    return std::chrono::microseconds(10'000'000LL * qint64(m_expectedBytes - received) / baudRate());
}

void QtSerialPort::waitForTheTail(QByteArray& data) {
    for (;;) {
        const auto rest = restOfTheReplyTakes(m_receivedBytes + std::size_t(data.size()));
        if (rest <= std::chrono::microseconds::zero() || rest > kLongestTailWait || m_lost) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(rest) + 1ms;
        // Still inside readyRead: QSerialPort reads here without signalling again.
        if (!m_serial.waitForReadyRead(int(wait.count()))) {
            // A reply cut short: what came is delivered as it stands.
            if (m_serial.error() == QSerialPort::TimeoutError) m_serial.clearError();
            return;
        }
        data += m_serial.readAll();
    }
}

void QtSerialPort::onHoldEnded() {
    resumeReads();
#ifdef Q_OS_UNIX
    // What came in during the hold is read now rather than on the next turn of the event loop.
    int inDriver = 0;
    if (m_serial.isOpen() && !m_lost && ::ioctl(int(m_serial.handle()), FIONREAD, &inDriver) == 0 &&
        inDriver > 0)
        m_serial.waitForReadyRead(0);
#endif
}

void QtSerialPort::holdReadsForTheRestOfTheReply() {
#ifdef Q_OS_UNIX
    const auto rest = restOfTheReplyTakes(m_receivedBytes);
    if (rest <= std::chrono::microseconds::zero()) return;
    const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(rest - kWakeBeforeDue);
    if (hold < kShortestHold) return;
    // The rest cannot be here before it has crossed the line; wake a little before it is due, then
    // take the last bytes as they come so the reply is complete without delay.
    QSocketNotifier* notifier = qserialPortReadNotifier();
    if (!notifier) return;
    notifier->setEnabled(false);
    m_resumeReads.start(hold);
    m_readsResumeAt = std::chrono::steady_clock::now() + hold;
#endif
}

std::optional<std::chrono::steady_clock::time_point> QtSerialPort::readsHeldUntil() const {
    if (m_ownReads) return m_reader.heldUntil();
    // Also just after the hold: what the resumed read finds is delivered a moment later.
    if (m_readsResumeAt == std::chrono::steady_clock::time_point{}) return std::nullopt;
    return m_readsResumeAt;
}

bool QtSerialPort::bytesWaiting() const {
    if (m_resumeReads.isActive() || SerialPort::bytesWaiting() || m_serial.bytesAvailable() > 0 ||
        (m_ownReads && (m_reader.pendingBytes() > 0 || m_reader.heldUntil())))
        return true;
#ifdef Q_OS_UNIX
    int inDriver = 0;
    if (m_serial.isOpen() && ::ioctl(int(m_serial.handle()), FIONREAD, &inDriver) == 0 && inDriver > 0)
        return true;
#endif
    return false;
}

void QtSerialPort::resumeReads() {
    m_resumeReads.stop();
    if (!m_ownReads && m_readNotifier && m_serial.isOpen()) m_readNotifier->setEnabled(true);
}

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError) return;
    qCDebug(lcLink) << "error" << error << m_serial.errorString();
    if (m_opening || m_lost || !m_serial.isOpen()) return;
    if (error != QSerialPort::ResourceError && !(error == QSerialPort::ReadError && lineHungUp())) return;
    // The device went away (adapter unplugged, the other side of a pty gone). QSerialPort raises the
    // error again on every turn of the event loop while it stays open, a busy loop, so it is closed.
    markLost(m_serial.errorString());
}

void QtSerialPort::markLost(const QString& text) {
    qCDebug(lcLink) << "device lost:" << m_serial.portName() << text;
    m_lost = true;
    setFailure(PortFailure::NoSuchDevice, text);
    // The bytes not yet delivered are dropped with it; the loss is announced once the handler that
    // may be sending has returned.
    delivery().queueLoss(PortFailure::NoSuchDevice);
    if (!m_sending) closeLostDevice();
}

bool QtSerialPort::hasNoModemLines() const {
#ifdef Q_OS_UNIX
    // Asked of the device itself: QSerialPort reports ENOTTY and EINVAL alike as unsupported.
    int lines = 0;
    return ::ioctl(int(m_serial.handle()), TIOCMGET, &lines) == -1 && errno == ENOTTY;
#else
    return m_serial.error() == QSerialPort::UnsupportedOperationError;
#endif
}

bool QtSerialPort::lineHungUp() const {
#ifdef Q_OS_UNIX
    // A tty whose far end has gone reads end-of-file, which QSerialPort reports as a ReadError and
    // keeps polling; a read error with the line still up is left alone.
    pollfd p{int(m_serial.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

void QtSerialPort::closeLostDevice() {
    m_resumeReads.stop();
    stopOwnReads();
    m_serial.close();
    // isOpen() stays false because the QSerialPort is closed; a later close() or open() starts clean.
    m_lost = false;
}

} // namespace kvnt::io
