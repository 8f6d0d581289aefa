#pragma once

#include <QSerialPort>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/trace.h"
#include "control/io/port_failure.h"
#include "control/io/reconnect_policy.h"
#include "protocol/exchange.h"
#include "protocol/mbap.h"
#include "protocol/reply.h"

namespace kvnt::cli {

// Set by SIGINT, SIGTERM and SIGHUP; every wait of the master returns early once it is set.
void installStopHandlers();
bool stopRequested();
// Sleeps until `deadline`; false when a stop was requested first.
bool sleepUntil(std::chrono::steady_clock::time_point deadline);
// Starts `run` on a thread that never takes the stop signals: the main thread's waits end on them.
// Throws std::system_error as std::thread does.
std::thread threadWithoutStopSignals(std::function<void()> run);

struct OpenResult {
    io::PortFailure failure = io::PortFailure::None;
    std::string detail; // the system's words, for io::PortFailure::Other
};

struct MasterSettings {
    std::chrono::milliseconds timeout{500}; // for the reply's first byte; the bound when learning
    int retries = 2;
    std::chrono::milliseconds delay{0}; // at least this between the end of one exchange and the next request
    bool learnTimeout = false;
    protocol::EchoMode echo = protocol::EchoMode::Off;
    std::chrono::milliseconds frameGap{0}; // zero: the engine's default
    bool quietAfterNoAnswer = true;        // see protocol::LineSettings
};

// How an exchange ended: the engine finished it, or the line went away or a stop was asked for first.
enum class LineEnd { Done, Lost, Interrupted };

// One exchange: the engine's own result (outcome, fault, checked reply, attempts), when it finished.
struct Exchange {
    LineEnd line = LineEnd::Done;
    protocol::ExchangeResult result; // outcome NoAnswer when the line ended first
    bool is(protocol::Outcome outcome) const { return line == LineEnd::Done && result.outcome == outcome; }
};

// The engine's counters as kvnt reports them: failed CRCs apart from the other damaged replies.
inline long crcErrors(const protocol::LineCounters& c) {
    return c.damagedBy(protocol::ReplyFault::BadCrc);
}
inline long otherFaults(const protocol::LineCounters& c) {
    return c.damagedTotal() - crcErrors(c);
}

// A strict Modbus RTU master on one serial line: the line engine, driven on the port's descriptor with
// ppoll, since a reply's end is timed in fractions of a millisecond and no event loop runs here.
// QSerialPort opens the port (lock file, exclusive use, line settings).
class Master {
public:
    Master(Trace trace, MasterSettings settings);
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // A serial device: 8N1, no flow control, RTS raised, for this program alone. "tcp://HOST:PORT": RTU
    // frames over a TCP connection (a gateway in transparent mode); "modbus-tcp://HOST:PORT": Modbus TCP
    // to a gateway that converts. Opening again closes first.
    OpenResult open(const std::string& device, int baud);
    // The same line opened again, after it was lost.
    OpenResult reopen();
    // After the line was lost: waits for its device to come back, as io::ReconnectPolicy says (the one
    // reconnect policy, the window's too), and opens it again. False when a stop was asked for first.
    // Every wait goes through `sleep` (to a deadline; false: stop), so that a caller with stops and
    // requests of its own (the poller) can answer them meanwhile.
    using Sleep = std::function<bool(std::chrono::steady_clock::time_point)>;
    bool reopenWhenBack(const Sleep& sleep = sleepUntil);
    // After an open found no such device: waits for it to appear and opens it. The open's result, or
    // nothing when a stop was asked for first.
    std::optional<OpenResult> openWhenItAppears();
    void close();

    // Sends the request and waits for its answer, retrying after no answer or a damaged reply; every
    // check is the engine's. An exception is an answer and is not retried.
    Exchange transact(std::span<const std::uint8_t> request);
    // The same with `retries` in place of the settings' for this one exchange.
    Exchange transact(std::span<const std::uint8_t> request, int retries);

    // Bytes that get no answer (the mode switch); false when the line is gone.
    bool send(std::span<const std::uint8_t> bytes);

    // Why the line was closed by this side, when it was: a peer that broke Modbus TCP framing. Empty
    // when the line went away by itself.
    const std::string& closedBecause() const { return m_closedBecause; }

    // What the line did, summed over every exchange.
    const protocol::LineCounters& counters() const { return m_engine.counters(); }

private:
    enum class Wait { Data, Timeout, Lost, Interrupted };
    bool lineThere() const; // the device exists, or the line is a network one
    using TimePoint = std::chrono::steady_clock::time_point;

    OpenResult reopen(const Sleep& sleep);
    Wait waitReadable(TimePoint until);
    bool readAvailable(); // false when the line is gone
    bool writeAll(std::span<const std::uint8_t> bytes);
    Exchange run(std::span<const std::uint8_t> request);

    enum class Transport { Serial, RtuOverTcp, ModbusTcp };
    OpenResult openTcp(const std::string& hostAndPort);
    void configureEngine();

    QSerialPort m_port;
    int m_fd = -1;
    Transport m_transport = Transport::Serial;
    std::string m_device;
    int m_baud = 9600;
    std::uint16_t m_transaction = 0;
    protocol::MbapReceiver m_mbap;
    Trace m_trace;
    protocol::LineEngine m_engine;
    MasterSettings m_settings;
    bool m_hungUp = false;
    std::string m_closedBecause;
    // Also the back-off before reconnecting to a peer that broke the framing: it will most likely do it
    // again.
    io::ReconnectPolicy m_reconnect;
    // Modbus TCP: the unit id the request in flight went to, and whether an answer to its transaction
    // came from another unit (a gateway that maps ids otherwise): that is a reply, not silence.
    std::uint8_t m_expectedUnit = 0;
    bool m_otherUnitAnswered = false;
};

} // namespace kvnt::cli
