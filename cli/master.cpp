#include "cli/master.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "control/io/low_latency.h"
#include "control/io/port_info.h"
#include "control/io/port_lookup.h"
#include "control/io/port_name.h"
#include "control/io/reconnect_policy.h"

namespace kvnt::cli {
namespace {

using Clock = std::chrono::steady_clock;

using namespace std::chrono_literals;

volatile std::sig_atomic_t g_stop = 0;

constexpr std::chrono::milliseconds kConnectTimeout = 3000ms;
// Bytes taken in one look at the line: a peer that never stops sending must not keep the master
// reading past its deadlines or a stop.
constexpr std::size_t kLongestRead = 64 * 1024;

void onStopSignal(int) {
    g_stop = 1;
}

timespec toTimespec(std::chrono::nanoseconds span) {
    if (span.count() < 0) span = {};
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
    return ts;
}

} // namespace

std::thread threadWithoutStopSignals(std::function<void()> run) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        std::thread thread(std::move(run));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait in ppoll returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or session ends a poll like Ctrl-C: the port is closed and its lock released.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (kvnt poll | head) is a failed write with a reason, not a death that
    // leaves the port's lock file behind.
    std::signal(SIGPIPE, SIG_IGN);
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

Master::Master(Trace trace, MasterSettings settings) : m_trace(trace), m_settings(settings) {
    if (m_trace.enabled()) {
        m_engine.setFrameObserver([this](const protocol::FrameEvent& frame) {
            m_trace.frame(frame.sent ? "TX" : "RX", frame.bytes, protocol::frameNote(frame));
        });
    }
}

Master::~Master() {
    close();
}

void Master::close() {
    if (m_port.isOpen()) m_port.close();
    if (m_transport != Transport::Serial && m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_hungUp = false;
}

OpenResult Master::reopen() {
    return reopen(sleepUntil);
}

OpenResult Master::reopen(const Sleep& sleep) {
    // A peer that broke the framing on purpose or by fault would only repeat it if asked again at once.
    if (const auto backOff = m_reconnect.takeBackOff(); backOff > 0ms)
        if (!sleep(Clock::now() + backOff)) return {io::PortFailure::Other, "interrupted"};
    return open(m_device, m_baud);
}

bool Master::lineThere() const {
    return m_device.starts_with("tcp://") || m_device.starts_with("modbus-tcp://") ||
           io::deviceExists(m_device);
}

bool Master::reopenWhenBack(const Sleep& sleep) {
    close();
    m_reconnect.startLooking();
    while (sleep(Clock::now() + io::ReconnectPolicy::kLookEvery)) {
        if (!m_reconnect.opensAfterLook(lineThere())) continue;
        if (reopen(sleep).failure == io::PortFailure::None) return true;
        m_reconnect.openFailed();
    }
    return false;
}

std::optional<OpenResult> Master::openWhenItAppears() {
    m_reconnect.startLooking();
    while (sleepUntil(Clock::now() + io::ReconnectPolicy::kLookEvery)) {
        if (!m_reconnect.opensAfterLook(lineThere())) continue;
        OpenResult opened = reopen();
        if (opened.failure != io::PortFailure::NoSuchDevice) return opened;
        m_reconnect.openFailed();
    }
    return std::nullopt;
}

void Master::configureEngine() {
    protocol::LineSettings line{.baud = m_baud,
                                .timeout = m_settings.timeout,
                                .learnTimeout = m_settings.learnTimeout,
                                .retries = m_settings.retries,
                                .delay = m_settings.delay,
                                .echo = m_settings.echo,
                                .frameGap = m_settings.frameGap,
                                .quietAfterNoAnswer = m_settings.quietAfterNoAnswer};
    if (m_transport != Transport::Serial) line.echo = protocol::EchoMode::Off;
    m_engine.setSettings(line);
    m_engine.reset();
}

OpenResult Master::open(const std::string& device, int baud) {
    close();
    m_closedBecause.clear();
    m_device = device;
    m_baud = baud;
    for (const auto& [prefix, transport] :
         {std::pair{std::string_view("tcp://"), Transport::RtuOverTcp},
          std::pair{std::string_view("modbus-tcp://"), Transport::ModbusTcp}}) {
        if (device.starts_with(prefix)) {
            m_transport = transport;
            OpenResult result = openTcp(device.substr(prefix.size()));
            if (result.failure == io::PortFailure::None) configureEngine();
            return result;
        }
    }
    m_transport = Transport::Serial;
    if (!io::isDevicePath(device))
        return {io::PortFailure::Other, "not a device path: the name holds a control character"};
    if (const io::DeviceLook look = io::lookBeforeOpen(device); look.failure != io::PortFailure::None)
        return {look.failure, look.failure == io::PortFailure::Other ? look.systemText : std::string()};

    m_port.setPortName(QString::fromStdString(io::deviceItself(device)));
    m_port.setBaudRate(baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const io::PortFailure failure = io::failureOfOpen(m_port.error());
        return {failure,
                failure == io::PortFailure::Other ? m_port.errorString().toStdString() : std::string()};
    }
    // A pseudo-terminal has no modem lines; the open is good without them.
    m_port.setRequestToSend(true);
    m_port.clearError();
    m_fd = int(m_port.handle());
    ::tcflush(m_fd, TCIOFLUSH);
    configureEngine();
    // Behind a USB adapter, bytes otherwise wait for its latency timer (16 ms by default).
    const io::LowLatency latency = io::requestLowLatency(m_fd);
    if (latency != io::LowLatency::NotAsked)
        m_trace.note(latency == io::LowLatency::Granted
                         ? "low latency: granted by the driver"
                         : "low latency: refused by the driver; replies come as it delivers them");
    // The silence before a request is timed to the microsecond; the default 50 us of timer slack
    // would be added to every cycle.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    return {};
}

OpenResult Master::openTcp(const std::string& hostAndPort) {
    std::string host = hostAndPort;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos || close + 1 >= host.size() || host[close + 1] != ':')
            return {io::PortFailure::Other, "not [ADDRESS]:PORT: " + hostAndPort};
        port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else {
        const auto colon = host.rfind(':');
        if (colon == std::string::npos) return {io::PortFailure::Other, "no port in " + hostAndPort};
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return {io::PortFailure::Other, "not HOST:PORT: " + hostAndPort};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return {io::PortFailure::Other, std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc)};
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, int(kConnectTimeout.count()));
                socklen_t size = sizeof error;
                if (ready == 1)
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                else
                    error = ready == 0 ? ETIMEDOUT : errno;
            }
        }
        if (error == 0) {
            const int on = 1;
            // Requests are small and wait for their answer: no coalescing.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_fd = fd;
            ::freeaddrinfo(found);
            m_mbap = {};
            return {};
        }
        why = std::strerror(error);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return {io::PortFailure::Other, why};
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

bool Master::readAvailable() {
    std::uint8_t chunk[512];
    bool got = false;
    for (std::size_t taken = 0; taken < kLongestRead && !stopRequested();) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            taken += std::size_t(n);
            const std::span<const std::uint8_t> bytes(chunk, std::size_t(n));
            if (m_transport == Transport::ModbusTcp) {
                for (const auto& frame : m_mbap.take(bytes)) {
                    if (frame.front() != m_expectedUnit) m_otherUnitAnswered = true;
                    m_engine.received(frame, Clock::now());
                }
                if (m_mbap.broken()) {
                    m_closedBecause = "the other side broke Modbus TCP framing (" + m_mbap.fault() +
                                      "); kvnt closed the connection";
                    m_reconnect.peerMisbehaved();
                    return false;
                }
            } else {
                m_engine.received(bytes, Clock::now());
            }
            got = true;
            continue;
        }
        if (n == 0 && m_transport != Transport::Serial) return false; // the other end closed
        if (n < 0 && errno == EINTR) continue;
        // Raw mode with VMIN 0 reads 0 when nothing waits; only after a hang-up does it mean the end.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return got || !m_hungUp;
        return false; // EIO: the adapter or the other side has gone
    }
    return true; // more waits; the caller looks at its deadlines and at a stop first
}

bool Master::writeAll(std::span<const std::uint8_t> frame) {
    std::span<const std::uint8_t> bytes = frame;
    std::optional<std::vector<std::uint8_t>> wrapped;
    if (m_transport == Transport::ModbusTcp) {
        // The mode-switch text is no Modbus frame: it goes out as it is.
        if (protocol::expectedReplyLength(frame) > 0) {
            wrapped = protocol::mbapFromRtu(frame, ++m_transaction);
            m_mbap.expect(m_transaction);
            m_expectedUnit = frame.front();
            bytes = *wrapped;
        }
    }
    while (!bytes.empty()) {
        const ssize_t n = m_transport == Transport::Serial
                              ? ::write(m_fd, bytes.data(), bytes.size())
                              : ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
    return true;
}

Exchange Master::run(std::span<const std::uint8_t> request) {
    Exchange exchange;
    m_otherUnitAnswered = false;
    m_engine.start(request, Clock::now());
    for (;;) {
        // What came in since the last look goes to the engine first: bytes between exchanges make it
        // wait for a quiet line instead of sending into them.
        if (!readAvailable()) {
            exchange.line = LineEnd::Lost;
            return exchange;
        }
        const protocol::LineEngine::Step step = m_engine.step(Clock::now());
        if (step.kind == protocol::LineEngine::Step::Kind::Done) break;
        if (step.kind == protocol::LineEngine::Step::Kind::Send) {
            if (!writeAll(step.bytes)) {
                exchange.line = LineEnd::Lost;
                return exchange;
            }
            m_engine.sent(Clock::now());
            continue;
        }
        const Wait wait = waitReadable(step.until);
        if (wait == Wait::Interrupted) {
            exchange.line = LineEnd::Interrupted;
            return exchange;
        }
        if (wait == Wait::Lost) {
            exchange.line = LineEnd::Lost;
            return exchange;
        }
    }
    exchange.result = m_engine.result();
    protocol::ExchangeResult& result = exchange.result;
    if (result.outcome == protocol::Outcome::Reply) m_reconnect.peerBehaved();
    // A gateway that maps unit ids otherwise answered our transaction from another unit: that is a
    // reply from the wrong address, not silence.
    if (result.outcome == protocol::Outcome::NoAnswer && m_otherUnitAnswered) {
        result.outcome = protocol::Outcome::Damaged;
        result.fault = protocol::ReplyFault::OtherAddress;
    }
    return exchange;
}

Exchange Master::transact(std::span<const std::uint8_t> request) {
    return run(request);
}

Exchange Master::transact(std::span<const std::uint8_t> request, int retries) {
    protocol::LineSettings line = m_engine.settings();
    const int usual = line.retries;
    line.retries = retries;
    m_engine.setSettings(line);
    Exchange exchange = run(request);
    line.retries = usual;
    m_engine.setSettings(line);
    return exchange;
}

bool Master::send(std::span<const std::uint8_t> bytes) {
    const Exchange sent = run(bytes);
    if (!sent.is(protocol::Outcome::Sent) && !sent.is(protocol::Outcome::Reply)) return false;
    if (m_transport == Transport::Serial)
        ::tcdrain(m_fd); // the port is closed next: let the bytes leave first
    return true;
}

} // namespace kvnt::cli
