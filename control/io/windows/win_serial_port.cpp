#include "control/io/windows/win_serial_port.h"

#include "common/text.h"
#include "control/io/link_log.h"

#include <QWinEventNotifier>

#include "control/io/windows/win32.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;

// Cancelled I/O ends at once on a working driver; one that hangs must not hang the window with it.
constexpr DWORD kCancelWaitMs = 2000;
// Bytes the driver already holds come back at once: the wait only bounds a driver that misbehaves.
constexpr DWORD kQueuedReadWaitMs = 200;
// A read ends at its buffer's end, or this long after a byte with no next one; it never ends before
// its first byte (the total timeouts are 0). A read that returned at once with nothing would spin.
constexpr DWORD kReadIntervalMs = 20;
constexpr DWORD kQueueSize = 4096;

constexpr std::size_t kLoggedBytes = 96;

QByteArray hex(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromStdString(common::hexBytes(bytes, kLoggedBytes));
}

QString systemText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed()
                              : QStringLiteral("system error %1").arg(error);
    LocalFree(buffer);
    return text;
}

PortFailure openFailure(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return PortFailure::NoSuchDevice;
    // A COM port has no per-user rights: access denied means another program has it open.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return PortFailure::Busy;
    default:
        return PortFailure::Other;
    }
}

} // namespace

struct WinSerialPort::Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    HANDLE queuedEvent = nullptr;
    HANDLE stopEvent = nullptr; // manual reset: the watcher ends
    HANDLE armEvent = nullptr;  // auto reset: a read was started, the watcher waits for its end
    OVERLAPPED readIo{};
    OVERLAPPED queuedIo{};
    std::uint8_t readByte = 0;
    std::array<std::uint8_t, kQueueSize> queued{};
    bool readPending = false;
    // The driver never ended an I/O into these buffers: they must outlive the port.
    bool stuck = false;

    ~Line() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        if (readEvent) CloseHandle(readEvent);
        if (writeEvent) CloseHandle(writeEvent);
        if (queuedEvent) CloseHandle(queuedEvent);
        if (stopEvent) CloseHandle(stopEvent);
        if (armEvent) CloseHandle(armEvent);
    }
    // True once the I/O on `io` has ended, cancelled or not; false if the driver never ended it.
    bool cancel(OVERLAPPED& io) {
        CancelIoEx(handle, &io);
        DWORD count = 0;
        if (WaitForSingleObject(io.hEvent, kCancelWaitMs) != WAIT_OBJECT_0) return false;
        GetOverlappedResult(handle, &io, &count, FALSE);
        return true;
    }
};

WinSerialPort::WinSerialPort(std::function<std::string(int)> deviceNameFor, QObject* parent)
    : SerialPort(parent), m_deviceNameFor(std::move(deviceNameFor)) {}

WinSerialPort::~WinSerialPort() {
    release();
}

bool WinSerialPort::isOpen() const {
    return m_line && !m_lost;
}

bool WinSerialPort::open() {
    close();
    const QString name = QString::fromStdString(m_deviceNameFor(portNumber()));
    setDevicePath(name);
    auto line = std::make_unique<Line>();
    // No sharing: the port is this program's alone while it is open.
    line->handle = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE,
                               0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (line->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        qCDebug(lcLink) << "open" << name << "failed:" << systemText(error);
        setFailure(openFailure(error), systemText(error));
        return false;
    }
    const auto fail = [&](const char* what) {
        const DWORD error = GetLastError();
        qCDebug(lcLink) << "open" << name << "failed at" << what << ":" << systemText(error);
        setFailure(PortFailure::Other, systemText(error));
        return false;
    };
    SetupComm(line->handle, kQueueSize, kQueueSize);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(line->handle, &dcb)) return fail("GetCommState");
    dcb.BaudRate = DWORD(baudRate());
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // RTS raised; DTR is left as the driver has it.
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(line->handle, &dcb)) return fail("SetCommState");
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    if (!SetCommTimeouts(line->handle, &timeouts)) return fail("SetCommTimeouts");
    if (!PurgeComm(line->handle, PURGE_RXCLEAR | PURGE_TXCLEAR)) return fail("PurgeComm");
    line->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line->queuedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line->armEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!line->readEvent || !line->writeEvent || !line->queuedEvent || !line->stopEvent || !line->armEvent)
        return fail("CreateEvent");
    line->readIo.hEvent = line->readEvent;

    m_line = std::move(line);
    m_lost = false;
    m_readNotifier = new QWinEventNotifier(m_line->readEvent, this);
    connect(m_readNotifier, &QWinEventNotifier::activated, this, &WinSerialPort::onReadDone);
    setFailure(PortFailure::None);
    qCDebug(lcLink) << "opened" << name << "at" << baudRate() << "baud, 8N1";
    try {
        m_watcher =
            std::thread(&WinSerialPort::watch, this, m_line->stopEvent, m_line->armEvent, m_line->readEvent);
    } catch (const std::system_error&) {
        // Without the watcher bytes carry the time they were read, as on a busy thread they would.
        qCDebug(lcLink) << "no watcher thread: bytes are stamped when read";
    }
    startRead();
    return true;
}

void WinSerialPort::startRead() {
    Line& line = *m_line;
    line.readIo.Internal = line.readIo.InternalHigh = 0;
    line.readIo.Offset = line.readIo.OffsetHigh = 0;
    m_readNumber.fetch_add(1);
    // Ended at once or later, the event is set and onReadDone takes the byte: one path for both.
    if (!ReadFile(line.handle, &line.readByte, 1, nullptr, &line.readIo) &&
        GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        ResetEvent(line.readEvent);
        markLost(systemText(error));
        return;
    }
    line.readPending = true;
    SetEvent(line.armEvent);
}

void WinSerialPort::watch(void* stop, void* arm, void* readDone) {
    for (;;) {
        HANDLE armed[2] = {stop, arm};
        if (WaitForMultipleObjects(2, armed, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        // The read just started: its event was reset when it began and is set when it ends.
        const std::uint64_t read = m_readNumber.load();
        HANDLE ended[2] = {stop, readDone};
        if (WaitForMultipleObjects(2, ended, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(m_stampMutex);
        m_stampedRead = read;
        m_stampAt = at;
    }
}

std::optional<std::chrono::steady_clock::time_point> WinSerialPort::takeReadStamp() {
    std::lock_guard lock(m_stampMutex);
    // A stamp of an earlier read, or none yet (the window thread woke first): not this read's time.
    if (m_stampedRead != m_readNumber.load()) return std::nullopt;
    m_stampedRead = 0;
    return m_stampAt;
}

void WinSerialPort::stopWatcher() {
    if (!m_watcher.joinable()) return;
    SetEvent(m_line->stopEvent);
    m_watcher.join();
}

void WinSerialPort::onReadDone() {
    if (!m_line || m_lost) return;
    Line& line = *m_line;
    if (!line.readPending) {
        // A late wake for a read a send has already taken; the event must not stay set with no read.
        ResetEvent(line.readEvent);
        return;
    }
    DWORD count = 0;
    if (!GetOverlappedResult(line.handle, &line.readIo, &count, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;
        line.readPending = false;
        ResetEvent(line.readEvent);
        // Nothing cancels this read but close(), which has stopped listening by then.
        markLost(systemText(error));
        return;
    }
    line.readPending = false;
    if (count == 0) {
        // With no total timeout a read never ends empty on a working line; a hung-up one reads end-of-file.
        ResetEvent(line.readEvent);
        markLost(QStringLiteral("the line was hung up"));
        return;
    }
    const auto readAt = std::chrono::steady_clock::now();
    const auto firstAt = takeReadStamp().value_or(readAt);
    QByteArray data(1, char(line.readByte));
    readQueued(data);
    if (m_lost) return;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    qCDebug(lcLink) << "received" << hex(bytes);
    const unsigned before = session();
    delivery().add(bytes.first(1), firstAt);
    if (bytes.size() > 1) {
        // What the driver held behind the first byte came after it at the line's pace at the most; when
        // exactly is not known, so the time before it says nothing of silence.
        auto restAt = readAt;
        if (baudRate() > 0)
            restAt =
                std::min(readAt, firstAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(10.0 * double(bytes.size() - 1) /
                                                                             double(baudRate()))));
        delivery().add(bytes.subspan(1), restAt, true);
    }
    delivery().handOver({});
    // A handler of these bytes may have closed or reopened the port; a reopened one reads already.
    if (session() == before && isOpen() && !m_line->readPending) startRead();
}

void WinSerialPort::readQueued(QByteArray& data) {
    Line& line = *m_line;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line.handle, &errors, &status) || status.cbInQue == 0) return;
    OVERLAPPED& io = line.queuedIo;
    io = OVERLAPPED{};
    io.hEvent = line.queuedEvent;
    const DWORD wanted = std::min<DWORD>(status.cbInQue, DWORD(line.queued.size()));
    DWORD count = 0;
    if (!ReadFile(line.handle, line.queued.data(), wanted, nullptr, &io) &&
        GetLastError() != ERROR_IO_PENDING)
        return;
    if (WaitForSingleObject(io.hEvent, kQueuedReadWaitMs) != WAIT_OBJECT_0 && !line.cancel(io)) {
        line.stuck = true;
        markLost(QStringLiteral("a read of queued bytes did not end"));
        return;
    }
    if (GetOverlappedResult(line.handle, &io, &count, FALSE))
        data.append(reinterpret_cast<const char*>(line.queued.data()), qsizetype(count));
}

void WinSerialPort::close() {
    delivery().drop();
    if (m_line) qCDebug(lcLink) << "closed" << devicePath();
    release();
    m_lost = false;
}

void WinSerialPort::release() {
    delete m_readNotifier;
    m_readNotifier = nullptr;
    if (!m_line) return;
    stopWatcher();
    if (m_line->stuck || (m_line->readPending && !m_line->cancel(m_line->readIo))) {
        // The driver may still write into the line's buffers: they are left to it rather than freed.
        qCWarning(lcLink) << "I/O on" << devicePath() << "did not end; its handle is left open";
        m_line.release();
        return;
    }
    m_line.reset();
}

bool WinSerialPort::send(std::span<const std::uint8_t> bytes) {
    if (!isOpen()) {
        qCDebug(lcLink) << "not sent, port closed:" << hex(bytes);
        return false;
    }
    qCDebug(lcLink) << "send" << hex(bytes);
    m_sending = true;
    Line& line = *m_line;
    // A byte already read but not yet handled came before this request: it goes with the purge.
    DWORD count = 0;
    if (line.readPending && HasOverlappedIoCompleted(&line.readIo) &&
        GetOverlappedResult(line.handle, &line.readIo, &count, FALSE) && count > 0) {
        line.readPending = false;
        startRead();
    }
    PurgeComm(line.handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    OVERLAPPED io{};
    io.hEvent = line.writeEvent;
    const DWORD timeoutMs = DWORD((kWritePerByte * qint64(bytes.size()) + kWriteConstant).count());
    bool ok = !m_lost;
    DWORD written = 0;
    if (ok && !WriteFile(line.handle, bytes.data(), DWORD(bytes.size()), nullptr, &io)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            qCDebug(lcLink) << "send failed:" << systemText(error);
            ok = false;
            if (error != ERROR_INVALID_PARAMETER) markLost(systemText(error));
        } else if (WaitForSingleObject(io.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            qCDebug(lcLink) << "send timed out";
            if (!line.cancel(io)) {
                // The driver still holds the request's bytes: the line cannot be trusted any more.
                markLost(QStringLiteral("a timed-out write did not end"));
            }
            ok = false;
        }
    }
    if (ok) {
        if (!GetOverlappedResult(line.handle, &io, &written, FALSE)) {
            const DWORD error = GetLastError();
            qCDebug(lcLink) << "send failed:" << systemText(error);
            markLost(systemText(error));
            ok = false;
        }
    }
    m_sending = false;
    announceSent(bytes);
    if (m_lost) {
        closeLostDevice();
        return false;
    }
    return ok && written == DWORD(bytes.size());
}

bool WinSerialPort::bytesWaiting() const {
    if (SerialPort::bytesWaiting()) return true;
    if (!isOpen()) return false;
    if (m_line->readPending && HasOverlappedIoCompleted(&m_line->readIo)) return true;
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(m_line->handle, &errors, &status) && status.cbInQue > 0;
}

void WinSerialPort::markLost(const QString& text) {
    qCDebug(lcLink) << "device lost:" << devicePath() << text;
    m_lost = true;
    setFailure(PortFailure::NoSuchDevice, text);
    // The bytes not yet delivered are dropped with it; the loss is announced once the handler that may be
    // sending has returned.
    delivery().queueLoss(PortFailure::NoSuchDevice);
    if (!m_sending) closeLostDevice();
}

void WinSerialPort::closeLostDevice() {
    release();
    // isOpen() stays false with no line; a later close() or open() starts clean.
    m_lost = false;
}

} // namespace kvnt::io
