#include "cli/master.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "protocol/crc.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

constexpr std::size_t kLongestFrame = 256;
constexpr std::uint8_t kExceptionFlag = 0x80;

timespec toTimespec(std::chrono::nanoseconds span) {
    if (span.count() < 0) span = {};
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
    return ts;
}

bool crcMatches(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = protocol::modbusCrc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

} // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait in ppoll returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return g_stop != 0;
}

bool sleepUntil(Clock::time_point deadline) {
    while (!stopRequested()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        const timespec ts = toTimespec(left);
        ppoll(nullptr, 0, &ts, nullptr);
    }
    return false;
}

Master::Master(Trace trace, MasterSettings settings) : m_trace(trace), m_settings(settings) {}

Master::~Master() {
    if (m_port.isOpen()) m_port.close();
}

OpenResult Master::open(const std::string& device, int baud) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {OpenFailure::NoSuchPort, {}};
        if (errno == EACCES) return {OpenFailure::PermissionDenied, {}};
        return {OpenFailure::Other, std::strerror(errno)};
    }
    // Asked first: Qt reports a refused open and a port held by someone else with the same error.
    const bool accessible = ::access(device.c_str(), R_OK | W_OK) == 0;
    if (!accessible && errno == EACCES) return {OpenFailure::PermissionDenied, {}};

    m_port.setPortName(QString::fromStdString(device));
    m_port.setBaudRate(baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        switch (m_port.error()) {
        case QSerialPort::DeviceNotFoundError:
            return {OpenFailure::NoSuchPort, {}};
        case QSerialPort::PermissionError:
            return {OpenFailure::Busy, {}};
        default:
            return {OpenFailure::Other, m_port.errorString().toStdString()};
        }
    }
    // A pseudo-terminal has no modem lines; the open is good without them.
    m_port.setRequestToSend(true);
    m_port.clearError();
    m_fd = int(m_port.handle());
    ::tcflush(m_fd, TCIOFLUSH);
    // 3.5 characters of 10 bits (8N1), never under 2 ms.
    const auto character = std::chrono::nanoseconds(10'000'000'000LL / std::max(baud, 1));
    m_gap = std::max(std::chrono::nanoseconds(2'000'000), character * 7 / 2);
    m_lastByte = m_exchangeEnd = Clock::now();
    // The silence before a request is timed to the microsecond; the default 50 us of timer slack
    // would be added to every cycle.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    return {};
}

Master::Wait Master::waitReadable(TimePoint until) {
    for (;;) {
        if (stopRequested()) return Wait::Interrupted;
        const timespec ts = toTimespec(until - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::Lost;
        }
        if (ready == 0) return Wait::Timeout;
        // A hung-up line reports itself readable too; readAvailable() then finds no byte.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) m_hungUp = true;
        if (p.revents & POLLIN) return Wait::Data;
        return Wait::Lost;
    }
}

bool Master::readAvailable(std::vector<std::uint8_t>& into) {
    std::uint8_t chunk[512];
    bool got = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            into.insert(into.end(), chunk, chunk + n);
            m_lastByte = Clock::now();
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Raw mode with VMIN 0 reads 0 when nothing waits; only after a hang-up does it mean the end.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return got || !m_hungUp;
        return false; // EIO: the adapter or the other side has gone
    }
}

// Drops what arrived since the last exchange and waits for the line to be quiet: 3.5 characters after
// the last byte, and --delay after the last exchange.
Master::Wait Master::paceBeforeRequest() {
    const TimePoint giveUp = Clock::now() + m_settings.timeout + m_settings.delay + m_gap;
    std::vector<std::uint8_t> stray;
    for (;;) {
        if (!readAvailable(stray)) return Wait::Lost;
        const TimePoint earliest = std::max(m_lastByte + m_gap, m_exchangeEnd + m_settings.delay);
        if (Clock::now() >= earliest || Clock::now() >= giveUp) break;
        const Wait wait = waitReadable(std::min(earliest, giveUp));
        if (wait == Wait::Timeout) break;
        if (wait != Wait::Data) return wait;
    }
    if (!stray.empty()) m_trace.frame("RX", stray, "stray, dropped");
    return Wait::Data;
}

bool Master::writeAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT)) continue;
        }
        return false;
    }
    m_lastByte = Clock::now();
    return true;
}

bool Master::send(std::span<const std::uint8_t> bytes) {
    const Wait paced = paceBeforeRequest();
    if (paced != Wait::Data) return false;
    m_trace.frame("TX", bytes);
    if (!writeAll(bytes)) return false;
    ::tcdrain(m_fd); // the port is closed next: let the bytes leave first
    m_exchangeEnd = Clock::now();
    return true;
}

Exchange Master::transact(std::span<const std::uint8_t> request, std::size_t replyLength,
                          const ReplyCheck& check) {
    Exchange exchange;
    for (int attempt = 0; attempt <= m_settings.retries; ++attempt) {
        if (attempt > 0) ++m_counters.retries;
        const Wait paced = paceBeforeRequest();
        if (paced == Wait::Lost || paced == Wait::Interrupted) {
            exchange.outcome = paced == Wait::Lost ? Outcome::LineLost : Outcome::Interrupted;
            return exchange;
        }
        m_trace.frame("TX", request);
        if (!writeAll(request)) {
            exchange.outcome = Outcome::LineLost;
            return exchange;
        }
        const int attempts = exchange.attempts + 1;
        exchange = receive(request, replyLength, check);
        exchange.attempts = attempts;
        m_exchangeEnd = Clock::now();
        switch (exchange.outcome) {
        case Outcome::Reply:
            ++m_counters.replies;
            return exchange;
        case Outcome::Exception:
            ++m_counters.exceptions;
            return exchange;
        case Outcome::LineLost:
        case Outcome::Interrupted:
            return exchange;
        case Outcome::NoAnswer:
            ++m_counters.timeouts;
            break;
        case Outcome::BadReply:
            ++(exchange.fault == protocol::ReplyFault::BadCrc ? m_counters.crcErrors
                                                              : m_counters.otherFaults);
            break;
        }
    }
    return exchange;
}

Exchange Master::receive(std::span<const std::uint8_t> request, std::size_t replyLength,
                         const ReplyCheck& check) {
    const std::uint8_t address = request[0];
    const std::uint8_t function = request[1];
    const TimePoint deadline = Clock::now() + m_settings.timeout;
    std::vector<std::uint8_t> buffer;
    Exchange result;

    auto finish = [&](std::span<const std::uint8_t> frame, Verdict verdict) {
        result.fault = verdict.fault;
        switch (verdict.fault) {
        case protocol::ReplyFault::None:
            result.outcome = Outcome::Reply;
            result.frame.assign(frame.begin(), frame.end());
            m_trace.frame("RX", frame);
            break;
        case protocol::ReplyFault::Exception:
            result.outcome = Outcome::Exception;
            result.exceptionCode = verdict.exceptionCode;
            m_trace.frame("RX", frame, "exception");
            break;
        default:
            result.outcome = Outcome::BadReply;
            m_trace.frame("RX", frame, protocol::describe(verdict.fault));
            break;
        }
        return result;
    };

    for (;;) {
        // The timeout is for the first byte; a frame once begun ends at its length or at a silence.
        const Wait wait = waitReadable(buffer.empty() ? deadline : m_lastByte + m_gap);
        if (wait == Wait::Lost) {
            result.outcome = Outcome::LineLost;
            return result;
        }
        if (wait == Wait::Interrupted) {
            result.outcome = Outcome::Interrupted;
            return result;
        }
        if (wait == Wait::Timeout) {
            if (buffer.empty()) {
                result.outcome = Outcome::NoAnswer;
                return result;
            }
            if (buffer[0] != address) {
                // Another station's frame or line noise: not this request's answer, which may still come.
                m_trace.frame("RX", buffer, "not for this request, dropped");
                buffer.clear();
                continue;
            }
            // Ended by silence before its known length. A whole frame with a good CRC says its byte
            // count was wrong; anything else was cut short.
            Verdict verdict = check(buffer);
            if (verdict.fault == protocol::ReplyFault::Truncated && buffer.size() >= 3 &&
                buffer[1] == function && function == protocol::kReadHoldingRegisters &&
                buffer.size() == 5u + buffer[2] && crcMatches(buffer))
                verdict.fault = protocol::ReplyFault::BadByteCount;
            return finish(buffer, verdict);
        }
        if (!readAvailable(buffer)) {
            result.outcome = Outcome::LineLost;
            return result;
        }
        // Another station's whole answer to the same question ends at its known length when its CRC
        // holds; what follows may be ours even if no silence was seen between them (a slow wake-up).
        while (buffer.size() >= 2 && buffer[0] != address) {
            const std::size_t length = buffer[1] == (function | kExceptionFlag) ? 5
                                       : buffer[1] == function                  ? replyLength
                                                                                : 0;
            if (length == 0 || buffer.size() <= length ||
                !crcMatches(std::span<const std::uint8_t>(buffer.data(), length)))
                break;
            m_trace.frame("RX", std::span<const std::uint8_t>(buffer.data(), length),
                          "not for this request, dropped");
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
        }
        if (buffer[0] != address) {
            if (buffer.size() > 2 * kLongestFrame) buffer.clear(); // babble: keep memory bounded
            continue;
        }
        std::size_t expected = 0;
        if (buffer.size() >= 2 && buffer[1] == (function | kExceptionFlag))
            expected = 5;
        else if (buffer.size() >= 2 && buffer[1] == function)
            expected = replyLength;
        if (expected == 0 && buffer.size() > kLongestFrame) expected = buffer.size();
        if (expected == 0 || buffer.size() < expected) continue;

        const std::span<const std::uint8_t> frame(buffer.data(), expected);
        finish(frame, check(frame));
        if (buffer.size() > expected)
            m_trace.frame("RX", std::span(buffer).subspan(expected), "after the reply, dropped");
        return result;
    }
}

} // namespace kvnt::cli
