// kvnt-sim: a simulated battery monitor answering Modbus RTU on a pseudo-terminal or a serial device.
#include "sim/config_file.h"
#include "sim/meter.h"
#include "sim/options.h"
#include "sim/replay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

namespace {

using kvnt::sim::Bytes;
using kvnt::sim::Fault;
using kvnt::sim::Meter;
using kvnt::sim::Options;

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

using Nanos = long long;

Nanos now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Sleeps until an absolute point on the monotonic clock; false when a stop signal came first.
bool sleepUntil(Nanos deadline) {
    timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
        if (g_stop) return false;
    return !g_stop;
}

class Log {
public:
    bool open(const std::string& path) {
        m_file = std::fopen(path.c_str(), "w");
        return m_file != nullptr;
    }
    ~Log() {
        if (m_file) std::fclose(m_file);
    }
    void frame(const char* direction, const Bytes& bytes, const char* suffix = nullptr) {
        if (!m_file) return;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        std::fprintf(m_file, "%02d:%02d:%02d.%03ld %s", local.tm_hour, local.tm_min, local.tm_sec,
                     ts.tv_nsec / 1'000'000, direction);
        for (const std::uint8_t b : bytes) std::fprintf(m_file, " %02X", b);
        if (suffix) std::fprintf(m_file, " %s", suffix);
        std::fputc('\n', m_file);
        std::fflush(m_file);
    }

private:
    std::FILE* m_file = nullptr;
};

void makeRaw(int fd, long baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    struct Speed {
        long baud;
        speed_t code;
    };
    constexpr Speed kSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                                 {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                                 {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& s : kSpeeds)
        if (s.baud == baud) cfsetspeed(&tio, s.code);
    tcsetattr(fd, TCSANOW, &tio);
}

// The line: our end of a new pseudo-terminal pair, or a serial device.
class Line {
public:
    // Prints nothing; path() is the device the other side opens.
    bool open(const Options& options, std::string& error) {
        if (!options.device.empty()) {
            m_fd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0) return fail(error, "cannot open " + options.device);
            makeRaw(m_fd, options.baud);
            m_path = options.device;
            return true;
        }
        m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) return fail(error, "posix_openpt");
        if (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0) return fail(error, "grantpt/unlockpt");
        const char* name = ptsname(m_fd);
        if (!name) return fail(error, "ptsname");
        m_path = name;
        // Raw before anyone opens it: no echo back to us, no line editing, no CR/LF mapping.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return fail(error, "cannot open " + m_path);
        makeRaw(slave, options.baud);
        ::close(slave);
        const int flags = fcntl(m_fd, F_GETFL);
        fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        return true;
    }
    ~Line() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }

    // Writes all of it now; false when the line is gone or the other side stopped reading.
    bool write(const std::uint8_t* data, std::size_t size) { return writeAll(data, size); }

private:
    static bool fail(std::string& error, const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    }

    bool writeAll(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n > 0) {
                data += n;
                size -= std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR && !g_stop) continue;
            if (n < 0 && errno == EAGAIN) {
                // The other side reads slowly or not at all; give it a second, then drop the rest.
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT)) continue;
            }
            return false;
        }
        return true;
    }

    int m_fd = -1;
    std::string m_path;
};

class Simulator {
public:
    Simulator(const Options& options, Line& line, Log& log,
              std::optional<std::vector<kvnt::sim::RecordedExchange>> recording)
        : m_options(options), m_line(line), m_log(log), m_recording(std::move(recording)) {
        for (const int address : options.addresses) {
            Meter& meter = m_meters.emplace_back(std::uint8_t(address));
            meter.vary(int(m_meters.size()) - 1);
            for (const auto& [index, value] : options.registers) meter.set(index, value);
            meter.start(options.frozen);
        }
        m_lastAdvance = now();
        if (options.baud > 0) {
            m_charNs = 10'000'000'000LL / options.baud;
            m_silenceNs = std::max<Nanos>(35 * m_charNs / 10, 1'750'000);
        } else {
            m_charNs = 0;
            m_silenceNs = 2'000'000;
        }
    }

    // The FIFO of --control, opened for reading and writing so that it never reads as ended while no
    // test holds it open.
    void takeControl(int fd) { m_control = fd; }

    // Runs until a stop signal, or until --close-after closed the line. Returns the exit code.
    // One loop does everything, so the line is read (and echoed) while a reply waits or goes out.
    int run() {
        Bytes buffer;
        Nanos lastByte = 0;
        while (!g_stop) {
            if (!transmitDue()) return 0;
            deliverDue();
            Nanos wake = now() + 200'000'000;
            if (m_timerRunning) wake = std::min(wake, m_timerEnd);
            if (!buffer.empty()) wake = std::min(wake, lastByte + m_silenceNs);
            if (const auto due = nextTransmission()) wake = std::min(wake, *due);
            const Nanos left = std::max<Nanos>(0, wake - now());
            const timespec timeout{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
            pollfd fds[2] = {{m_line.fd(), POLLIN, 0}, {m_control, POLLIN, 0}};
            const int ready = ::ppoll(fds, m_control >= 0 ? 2 : 1, &timeout, nullptr);
            if (ready < 0 && errno != EINTR) return 1;
            if (ready > 0 && m_control >= 0 && (fds[1].revents & POLLIN)) takeCommands();
            const pollfd& p = fds[0];
            bool hungUp = false;
            if (ready > 0 && (p.revents & POLLIN)) {
                std::uint8_t chunk[512];
                for (;;) {
                    const ssize_t n = ::read(m_line.fd(), chunk, sizeof chunk);
                    if (n > 0) {
                        // The other side talks while a reply is still on its way to it: on a two-wire
                        // bus the two would garble each other.
                        if (replyGoingOut() && !m_collisionLogged) {
                            m_log.frame("COLLISION", {});
                            m_collisionLogged = true;
                        }
                        if (m_options.echo) deliver(chunk, std::size_t(n));
                        buffer.insert(buffer.end(), chunk, chunk + n);
                        lastByte = now();
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    hungUp = n == 0 || errno != EAGAIN;
                    break;
                }
            } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                hungUp = true;
            }
            // Frames complete by length (fast mode) or by silence. When the other side hangs up right
            // after sending, what it sent is still a frame: no silence will come to end it.
            const Heard heard = hungUp ? Heard::ThenHungUp : Heard::OnOpenLine;
            while (!buffer.empty()) {
                std::size_t length = 0;
                if (m_options.baud == 0) length = knownLength(buffer);
                if (length == 0 && (hungUp || now() - lastByte >= m_silenceNs)) length = buffer.size();
                if (length == 0 && buffer.size() > 256) length = buffer.size(); // longer than any frame
                if (length == 0) break;
                const Bytes frame(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
                buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
                handle(frame, heard);
            }
            if (hungUp) {
                // The other side has closed the line: what it had not read yet is gone with it, and
                // poll reports a hang-up at once until it is opened again, so wait here instead of
                // spinning.
                m_pending.clear();
                m_adapter.clear();
                m_timerRunning = false;
                m_adapterHoldsReply = false;
                m_frontStarted = false;
                sleepUntil(now() + 20'000'000);
            }
        }
        return 0;
    }

private:
    // Something to send: it starts at `earliest`, and no sooner than `gap` after the line's last byte.
    struct Transmission {
        Bytes bytes;
        Nanos earliest = 0;
        Nanos gap = 0;
        bool reply = false; // counts for --close-after
    };

    enum class Heard { OnOpenLine, ThenHungUp };

    // Fast mode: a request's length is known from its function code; 0 means "end it by silence".
    static std::size_t knownLength(const Bytes& buffer) {
        static constexpr std::uint8_t kModeSwitch[] = {'Q', 'R', 'M', 'Z'};
        if (buffer.size() >= 4 && std::equal(kModeSwitch, kModeSwitch + 4, buffer.begin())) return 4;
        if (buffer.size() >= 8 && (buffer[1] == 0x03 || buffer[1] == 0x06)) return 8;
        return 0;
    }

    Nanos startOf(const Transmission& t) const { return std::max(t.earliest, m_lastTxEnd + t.gap); }

    std::optional<Nanos> nextTransmission() const {
        if (m_pending.empty()) return std::nullopt;
        if (!m_frontStarted) return startOf(m_pending.front());
        return m_frontStart + Nanos(m_frontSent + 1) * m_charNs;
    }

    // Sends every byte whose time has come, paced at 10/baud s a byte on absolute deadlines.
    // False once the line has been closed for good (--close-after).
    bool transmitDue() {
        while (!m_pending.empty()) {
            const Transmission& t = m_pending.front();
            if (!m_frontStarted) {
                const Nanos start = startOf(t);
                const Nanos at = now();
                if (at < start) return true;
                m_frontStart = at;
                m_frontStarted = true;
                m_frontSent = 0;
                m_collisionLogged = false;
                m_log.frame("TX", t.bytes);
            }
            if (t.reply && m_options.packetMs > 0) m_adapterHoldsReply = true;
            if (m_options.baud <= 0) {
                deliver(t.bytes.data(), t.bytes.size());
                m_frontSent = t.bytes.size();
                m_lastTxEnd = now();
            } else {
                // A byte reaches the other side when its stop bit has gone out.
                while (m_frontSent < t.bytes.size()) {
                    if (now() < m_frontStart + Nanos(m_frontSent + 1) * m_charNs) return true;
                    if (!deliver(&t.bytes[m_frontSent], 1)) break;
                    ++m_frontSent;
                }
                m_lastTxEnd = std::max(now(), m_frontStart + Nanos(t.bytes.size()) * m_charNs);
            }
            const bool reply = t.reply;
            m_pending.pop_front();
            m_frontStarted = false;
            if (reply && m_options.closeAfter > 0 && ++m_sent >= m_options.closeAfter) {
                // Give the other side a moment to read the last reply: closing drops what it has not read.
                m_line.write(m_adapter.data(), m_adapter.size());
                m_adapter.clear();
                m_timerRunning = false;
                m_adapterHoldsReply = false;
                sleepUntil(now() + 100'000'000);
                m_line.close();
                return false;
            }
        }
        return true;
    }

    // The meter's bytes as they leave it: straight to the other side, or into the adapter (--packets).
    bool deliver(const std::uint8_t* data, std::size_t size) {
        if (m_options.packetMs <= 0) return m_line.write(data, size);
        const Nanos at = now();
        // A timer that ran out before these bytes came has handed over what it held by then.
        handOverDue(at);
        // An idle adapter's timer starts with the first byte it takes in.
        if (!m_timerRunning) {
            m_timerRunning = true;
            m_timerEnd = at + latency();
        }
        m_adapter.insert(m_adapter.end(), data, data + size);
        // A full packet goes at once, and the timer starts again.
        const std::size_t packet = std::size_t(m_options.packetSize);
        while (m_adapter.size() >= packet) {
            handOver(packet);
            m_timerEnd = at + latency();
        }
        return true;
    }

    // The factory timer of --packets, or 1 ms while the driver has asked for low latency, as FTDI's
    // driver does for the serial low-latency flag.
    Nanos latency() const { return Nanos(m_lowLatency ? 1 : m_options.packetMs) * 1'000'000; }

    // When the timer runs out, what the adapter holds goes over and the timer starts again; with nothing
    // held it stops until the next byte.
    void handOverDue(Nanos at) {
        while (m_timerRunning && at >= m_timerEnd) {
            if (m_adapter.empty()) {
                m_timerRunning = false;
                return;
            }
            handOver(std::min(m_adapter.size(), std::size_t(m_options.packetSize)));
            m_timerEnd += latency();
        }
    }

    void deliverDue() { handOverDue(now()); }

    void handOver(std::size_t n) {
        m_line.write(m_adapter.data(), n);
        m_adapter.erase(m_adapter.begin(), m_adapter.begin() + std::ptrdiff_t(n));
        if (m_adapter.empty()) m_adapterHoldsReply = false;
    }

    bool replyGoingOut() const {
        return (m_frontStarted && !m_pending.empty() && m_pending.front().reply) || m_adapterHoldsReply;
    }

    void send(Bytes bytes, Nanos earliest, Nanos gap, bool reply) {
        m_pending.push_back({std::move(bytes), earliest, gap, reply});
    }

    // Decides what a received frame gets, and queues it: a simple meter answers in order.
    // A frame heard just before a hang-up is taken in (a write is stored) but gets no answer: the
    // other side is gone.
    // Whole lines from the control FIFO: "set N=V", "silent", "answer", "low-latency on|off"; anything else
    // is logged and skipped.
    void takeCommands() {
        char chunk[256];
        for (ssize_t n; (n = ::read(m_control, chunk, sizeof chunk)) > 0;)
            m_commands.append(chunk, std::size_t(n));
        for (std::size_t end; (end = m_commands.find('\n')) != std::string::npos;) {
            const std::string command = m_commands.substr(0, end);
            m_commands.erase(0, end + 1);
            unsigned reg = 0, value = 0;
            char rest = 0;
            if (command == "silent" || command == "answer") {
                m_silenced = command == "silent";
            } else if (command == "low-latency on" || command == "low-latency off") {
                // A running timer keeps its end: the new one counts from the next packet.
                m_lowLatency = command == "low-latency on";
            } else if (std::sscanf(command.c_str(), "set %u=%u%c", &reg, &value, &rest) == 2 && reg < 35 &&
                       value <= 65535) {
                for (Meter& m : m_meters) m.set(int(reg), std::uint16_t(value));
            } else {
                m_log.frame("CONTROL", {}, "unknown command");
                continue;
            }
            m_log.frame("CONTROL", {}, command.c_str());
        }
        if (m_commands.size() > 4096) m_commands.clear(); // no line end in sight: not a command
    }

    void handle(Bytes frame, Heard heard) {
        // "QRMZ" sent right before a request, without a silence between them, is still the mode switch.
        static constexpr std::uint8_t kModeSwitch[] = {'Q', 'R', 'M', 'Z'};
        if (frame.size() > 4 && std::equal(kModeSwitch, kModeSwitch + 4, frame.begin())) {
            handle(Bytes(frame.begin(), frame.begin() + 4), heard);
            frame.erase(frame.begin(), frame.begin() + 4);
        }
        const bool hungUp = heard == Heard::ThenHungUp;
        const Nanos frameEnd = now();
        if (m_recording) {
            replay(frame, frameEnd, hungUp);
            return;
        }
        // The first meter whose address it carries answers.
        Meter* meter = nullptr;
        bool modeSwitch = false;
        for (Meter& m : m_meters) {
            const Meter::Frame kind = m.classify(frame);
            modeSwitch = kind == Meter::Frame::ModeSwitch;
            if (kind == Meter::Frame::Request) meter = &m;
            if (meter || modeSwitch) break;
        }
        if (modeSwitch) {
            m_log.frame("RX", frame, hungUp ? "QRMZ (line closed)" : "QRMZ");
            return;
        }
        if (!meter) {
            m_log.frame("RX", frame, hungUp ? "ignored (line closed)" : "ignored");
            return;
        }
        m_log.frame("RX", frame, hungUp ? "unanswered (line closed)" : nullptr);
        for (Meter& m : m_meters) m.advance(double(frameEnd - m_lastAdvance) / 1e9);
        m_lastAdvance = frameEnd;

        const long number = ++m_requests;
        const bool faulty = m_options.faults != 0 && number % m_options.faultEvery == 0;
        auto has = [&](Fault f) { return faulty && m_options.has(f); };
        const std::uint8_t address = frame[0];
        const std::uint8_t function = frame[1];
        Bytes reply;
        if (has(Fault::Exception02))
            reply = kvnt::sim::exceptionReply(address, function, 0x02);
        else if (has(Fault::Exception03) || refused(frame))
            reply = kvnt::sim::exceptionReply(address, function, 0x03);
        else
            reply = meter->answer(frame);
        const bool read = function == 0x03;
        if (read && m_options.stampRegister) stamp(reply, frame, *m_options.stampRegister, number);

        const bool readReply = reply.size() >= 5 && reply[1] == 0x03 && reply[2] + 5u == reply.size();
        if (readReply && (has(Fault::OddCount) || has(Fault::WrongCount))) {
            const int cut = has(Fault::OddCount) ? 1 : 2;
            const int count = std::max(reply[2] - cut, 0);
            Bytes changed(reply.begin(), reply.begin() + 3 + count);
            changed[2] = std::uint8_t(count);
            reply = kvnt::sim::withCrc(std::move(changed));
        }
        if (has(Fault::BadCrc)) reply.back() ^= 0x5A;
        if (has(Fault::Truncate)) {
            const std::size_t keep =
                m_options.truncateTo ? std::size_t(*m_options.truncateTo) : reply.size() - 1;
            reply.resize(std::min(keep, reply.size()));
        }
        if (has(Fault::Silent) || hungUp || m_silenced) return;
        if (m_options.dropEvery > 0 && number % m_options.dropEvery == 0) return;

        const Nanos turnaround = Nanos(replyDelayMsFor(number)) * 1'000'000;
        const bool late = read && m_options.lateEvery > 0 && ++m_reads % m_options.lateEvery == 0;
        Nanos earliest = frameEnd + (late ? Nanos(m_options.lateMs) * 1'000'000 : turnaround);
        Nanos gap = turnaround;
        // Another frame first, then a silence long enough to end it, then what was asked for.
        const Nanos strayGap = std::max<Nanos>(4 * m_charNs, 5'000'000);
        if (has(Fault::StrayByte)) {
            send(Bytes(std::size_t(m_options.strayBytes), 0xFF), earliest, gap, false);
            earliest = 0;
            gap = strayGap;
        }
        if (has(Fault::OtherAddressFirst) && reply.size() >= 3) {
            Bytes other(reply.begin(), reply.end() - 2);
            other[0] = std::uint8_t(address == 1 ? 2 : 1);
            send(kvnt::sim::withCrc(std::move(other)), earliest, gap, false);
            earliest = 0;
            gap = strayGap;
        }
        send(std::move(reply), earliest, gap, true);
    }

    // The next recorded exchange answers this frame, whatever it is.
    void replay(const Bytes& frame, Nanos frameEnd, bool hungUp) {
        if (m_replayed >= m_recording->size()) {
            m_log.frame("RX", frame, "unanswered (recording ended)");
            return;
        }
        const auto& recorded = (*m_recording)[m_replayed++];
        const bool same = recorded.request == frame;
        if (hungUp)
            m_log.frame("RX", frame,
                        same ? "unanswered (line closed)" : "not as recorded, unanswered (line closed)");
        else if (recorded.replies.empty())
            m_log.frame("RX", frame,
                        same ? "unanswered (none recorded)" : "not as recorded, unanswered (none recorded)");
        else
            m_log.frame("RX", frame, same ? nullptr : "not as recorded");
        if (hungUp) return;
        const Nanos turnaround = Nanos(m_options.replyDelayMs) * 1'000'000;
        const Nanos strayGap = std::max<Nanos>(4 * m_charNs, 5'000'000);
        for (std::size_t i = 0; i < recorded.replies.size(); ++i)
            send(recorded.replies[i], i == 0 ? frameEnd + turnaround : 0, i == 0 ? turnaround : strayGap,
                 i + 1 == recorded.replies.size());
    }

    bool refused(const Bytes& frame) const {
        if (frame.size() != 8 || frame[1] != 0x06) return false;
        const unsigned index = unsigned(frame[2] << 8 | frame[3]);
        return std::ranges::find(m_options.refusedWrites, int(index)) != m_options.refusedWrites.end();
    }

    int replyDelayMsFor(long number) const {
        long reached = -1;
        int delay = m_options.replyDelayMs;
        for (const auto& [after, ms] : m_options.replyDelayAfter)
            if (number > after && after > reached) {
                reached = after;
                delay = ms;
            }
        return delay;
    }

    // Puts the request's number into register `index` of a read reply that covers it.
    static void stamp(Bytes& reply, const Bytes& request, int index, long number) {
        if (request.size() != 8) return; // answered with an exception
        const unsigned start = unsigned(request[2] << 8 | request[3]);
        const unsigned count = unsigned(request[4] << 8 | request[5]);
        if (reply.size() != 5 + 2 * count || reply[1] != 0x03) return; // an exception
        if (unsigned(index) < start || unsigned(index) >= start + count) return;
        const std::size_t at = 3 + 2 * (unsigned(index) - start);
        reply[at] = std::uint8_t((number >> 8) & 0xFF);
        reply[at + 1] = std::uint8_t(number & 0xFF);
        reply = kvnt::sim::withCrc(Bytes(reply.begin(), reply.end() - 2));
    }

    const Options& m_options;
    Line& m_line;
    Log& m_log;
    std::vector<Meter> m_meters;
    int m_control = -1;      // --control's FIFO
    std::string m_commands;  // what came from it short of a line end
    bool m_silenced = false; // "silent" until "answer"
    std::optional<std::vector<kvnt::sim::RecordedExchange>> m_recording;
    std::size_t m_replayed = 0;
    Nanos m_lastAdvance = 0;
    Nanos m_charNs = 0;
    Nanos m_silenceNs = 0;
    long m_requests = 0;
    long m_reads = 0;
    int m_sent = 0;
    std::deque<Transmission> m_pending;
    Bytes m_adapter;      // sent on the line, not yet handed over by the adapter (--packets)
    Nanos m_timerEnd = 0; // when the adapter's latency timer runs out, while it runs
    bool m_timerRunning = false;
    bool m_lowLatency = false;        // "low-latency on" until "low-latency off"
    bool m_adapterHoldsReply = false; // some of what it holds is a reply's
    bool m_collisionLogged = false;   // for the reply going out now
    bool m_frontStarted = false;
    Nanos m_frontStart = 0;
    std::size_t m_frontSent = 0;
    Nanos m_lastTxEnd = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = kvnt::sim::parseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "kvnt-sim: %s\nTry 'kvnt-sim --help' for the options.\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(kvnt::sim::helpText(), stdout);
        return 0;
    }

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::optional<std::vector<kvnt::sim::RecordedExchange>> recording;
    if (!options->replayFile.empty()) {
        recording = kvnt::sim::readRecording(options->replayFile, error);
        if (!recording) {
            std::fprintf(stderr, "kvnt-sim: %s\n", error.c_str());
            return 1;
        }
    }
    Log log;
    if (!options->logFile.empty() && !log.open(options->logFile)) {
        std::fprintf(stderr, "kvnt-sim: cannot open log %s: %s\n", options->logFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    Line line;
    if (!line.open(*options, error)) {
        std::fprintf(stderr, "kvnt-sim: %s\n", error.c_str());
        return 1;
    }
    kvnt::sim::PortEdit edit;
    if (!options->configDir.empty()) {
        error = kvnt::sim::pointPortAt(options->configDir, options->com, line.path(), edit);
        if (!error.empty()) {
            std::fprintf(stderr, "kvnt-sim: %s\n", error.c_str());
            kvnt::sim::restorePort(edit);
            return 1;
        }
    }
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);

    int control = -1;
    if (!options->controlPath.empty()) {
        if (::mkfifo(options->controlPath.c_str(), 0600) != 0 ||
            (control = ::open(options->controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
            std::fprintf(stderr, "kvnt-sim: cannot make the control FIFO %s: %s\n",
                         options->controlPath.c_str(), std::strerror(errno));
            kvnt::sim::restorePort(edit);
            return 1;
        }
    }
    Simulator simulator(*options, line, log, std::move(recording));
    simulator.takeControl(control);
    int code = simulator.run();
    if (control >= 0) {
        ::close(control);
        ::unlink(options->controlPath.c_str());
    }
    // However it ended (a stop signal, --close-after, a dead line), the settings file is as it was.
    error = kvnt::sim::restorePort(edit);
    if (!error.empty()) {
        std::fprintf(stderr, "kvnt-sim: could not put the settings back: %s\n", error.c_str());
        code = 1;
    }
    return code;
}
