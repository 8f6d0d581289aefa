#include "control/io/arrival_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;

// A reply's rest may come this much later than the baud rate says before it is handed over as it
// stands (a busy machine, an adapter that gathers bytes).
constexpr std::chrono::microseconds kLateBy = 3000us;
// An exception answer is this long, whatever the request asked for.
constexpr std::size_t kExceptionBytes = 5;
// While a reply's rest takes at least this long on the line, reads pause until this long before it is
// due; the last bytes are then read, and stamped, as they come.
constexpr std::chrono::microseconds kShortestPause = 3000us;
constexpr std::chrono::microseconds kWakeBeforeDue = 1500us;

} // namespace

bool ArrivalReader::start(int fd, std::function<void()> wake) {
    stop();
#ifdef _WIN32
    // A Windows handle is no descriptor: the port reads its own way there.
    (void)fd;
    (void)wake;
    return false;
#else
    int pipeEnds[2] = {-1, -1};
    if (::pipe(pipeEnds) != 0) return false;
    for (const int end : pipeEnds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    m_fd = fd;
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    m_wake = std::move(wake);
    {
        const std::lock_guard lock(m_mutex);
        m_stop = false;
        m_woken = false;
        m_loss.reset();
        m_dead = false;
        m_chunks.clear();
        m_pendingBytes = 0;
        m_expected = 0;
        m_received = 0;
        m_heldUntil.reset();
        m_readsPausedUntil.reset();
        m_readAfterPause = false;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        m_wakeRead = m_wakeWrite = m_fd = -1;
        return false;
    }
    return true;
#endif
}

void ArrivalReader::stop() {
    if (!m_thread.joinable()) return;
#ifndef _WIN32
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    const char byte = 0;
    while (::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
#endif
    m_wakeRead = m_wakeWrite = m_fd = -1;
    const std::lock_guard lock(m_mutex);
    m_chunks.clear();
    m_pendingBytes = 0;
    m_loss.reset();
    m_heldUntil.reset();
    m_readsPausedUntil.reset();
    m_woken = false;
}

void ArrivalReader::purge(const std::function<void()>& purge) {
    const std::lock_guard lock(m_mutex);
    purge();
    m_chunks.clear();
    m_pendingBytes = 0;
    m_received = 0;
    m_function = 0;
    m_heldUntil.reset();
    if (std::exchange(m_readsPausedUntil, std::nullopt)) nudge();
    m_readAfterPause = false;
}

void ArrivalReader::nudge() {
#ifndef _WIN32
    if (m_wakeWrite < 0) return;
    const char byte = 0;
    while (::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
#endif
}

void ArrivalReader::expect(std::size_t replyBytes, int baudRate) {
    const std::lock_guard lock(m_mutex);
    m_expected = replyBytes;
    m_received = 0;
    m_function = 0;
    m_baudRate = baudRate;
    m_heldUntil.reset();
    if (std::exchange(m_readsPausedUntil, std::nullopt)) nudge();
}

ArrivalReader::Taken ArrivalReader::take() {
    const std::lock_guard lock(m_mutex);
    Taken taken;
    // Held parts stay until the rest of their reply has come or is overdue.
    if (!m_heldUntil || m_loss) {
        taken.chunks = std::exchange(m_chunks, {});
        m_pendingBytes = 0;
    }
    taken.loss = std::exchange(m_loss, std::nullopt);
    m_woken = false;
    return taken;
}

std::size_t ArrivalReader::pendingBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_pendingBytes;
}

bool ArrivalReader::lost() const {
    const std::lock_guard lock(m_mutex);
    return m_loss.has_value();
}

std::optional<ArrivalReader::Clock::time_point> ArrivalReader::heldUntil() const {
    const std::lock_guard lock(m_mutex);
    return m_heldUntil;
}

#ifndef _WIN32
void ArrivalReader::run() {
    for (;;) {
        int timeoutMs = -1;
        bool watchLine = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop) return;
            // After a loss only the stop is waited for: the dead line would poll readable for ever.
            watchLine = !m_dead && !m_readsPausedUntil;
            const auto until = m_readsPausedUntil ? m_readsPausedUntil : m_heldUntil;
            if (until) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
                timeoutMs = int(std::clamp<long long>(left.count(), 0, 60'000));
            }
        }
        pollfd watched[2] = {{m_wakeRead, POLLIN, 0}, {m_fd, POLLIN, 0}};
        const nfds_t count = watchLine ? 2 : 1;
        const int ready = ::poll(watched, count, timeoutMs);
        if (ready < 0 && errno != EINTR) return;
        if (watched[0].revents) {
            char drained[16];
            while (::read(m_wakeRead, drained, sizeof drained) > 0) {
            }
        }
        const std::lock_guard lock(m_mutex);
        if (m_stop) return;
        bool tell = false;
        if (m_readsPausedUntil && Clock::now() >= *m_readsPausedUntil) {
            // What came during the pause is read now.
            m_readsPausedUntil.reset();
            m_readAfterPause = true;
            tell = readLocked();
        } else if (count == 2 && watched[1].revents) {
            tell = readLocked();
        }
        if (m_heldUntil && Clock::now() >= *m_heldUntil) {
            // Overdue: what came is handed over as it stands.
            m_heldUntil.reset();
            tell = true;
        }
        if (tell && !m_chunks.empty()) wakeOwnerLocked();
        if (m_loss) wakeOwnerLocked();
    }
}

bool ArrivalReader::readLocked() {
    QByteArray data;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            data.append(chunk, qsizetype(n));
            if (std::size_t(n) < sizeof chunk) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A raw line with no minimum reads nothing as 0 bytes; a line whose far end has gone reads the
        // same, but polls as hung up.
        pollfd p{m_fd, POLLIN, 0};
        if (n == 0 && !(::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))) break;
        // What came with the loss goes with it, and so does what waited to be taken.
        m_loss = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
        m_dead = true;
        m_chunks.clear();
        m_pendingBytes = 0;
        m_heldUntil.reset();
        return true;
    }
    if (data.isEmpty()) {
        // Nothing came during the pause: the next chunk is watched for, and stamped, as it comes.
        m_readAfterPause = false;
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (m_received < 2 && m_received + std::size_t(data.size()) >= 2)
        m_function = std::uint8_t(data[qsizetype(1 - m_received)]);
    m_received += std::size_t(data.size());
    m_pendingBytes += std::size_t(data.size());
    m_chunks.push_back({std::move(data), now, std::exchange(m_readAfterPause, false)});
    return !holdLocked(now);
}

#else
void ArrivalReader::run() {}
bool ArrivalReader::readLocked() {
    return false;
}
#endif

bool ArrivalReader::holdLocked(Clock::time_point now) {
    std::size_t expected = m_expected;
    if (expected > 0 && m_received >= 2 && (m_function & 0x80u))
        expected = std::min(expected, kExceptionBytes);
    if (expected == 0 || m_received >= expected || m_baudRate <= 0) {
        m_heldUntil.reset();
        m_readsPausedUntil.reset();
        return false;
    }
    // Ten bits a byte on the line.
    const auto rest =
        std::chrono::microseconds(10'000'000LL * (long long)(expected - m_received) / m_baudRate);
    m_heldUntil = now + rest + kLateBy;
    if (rest >= kShortestPause)
        m_readsPausedUntil = now + rest - kWakeBeforeDue;
    else
        m_readsPausedUntil.reset();
    return true;
}

void ArrivalReader::wakeOwnerLocked() {
    if (std::exchange(m_woken, true)) return;
    m_wake();
}

} // namespace kvnt::io
