#pragma once

#include <QSerialPort>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/trace.h"
#include "protocol/reply.h"

namespace kvnt::cli {

// Set by SIGINT and SIGTERM; every wait of the master returns early once it is set.
void installStopHandlers();
bool stopRequested();
// Sleeps until `deadline`; false when a stop was requested first.
bool sleepUntil(std::chrono::steady_clock::time_point deadline);

enum class OpenFailure { None, NoSuchPort, PermissionDenied, Busy, Other };
struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    std::string detail; // the system's words, for OpenFailure::Other
};

struct MasterSettings {
    std::chrono::milliseconds timeout{500}; // for the reply's first byte
    int retries = 2;
    std::chrono::milliseconds delay{0}; // at least this between the end of one exchange and the next request
};

// What the line did, summed over every exchange.
struct Counters {
    long replies = 0;
    long crcErrors = 0;
    long timeouts = 0;
    long retries = 0;
    long otherFaults = 0; // truncated, wrong address, function, byte count or echo
    long exceptions = 0;
};

enum class Outcome { Reply, Exception, NoAnswer, BadReply, LineLost, Interrupted };

struct Exchange {
    Outcome outcome = Outcome::NoAnswer;
    std::vector<std::uint8_t> frame;                         // the reply, when outcome is Reply
    protocol::ReplyFault fault = protocol::ReplyFault::None; // the last attempt's, when BadReply
    std::uint8_t exceptionCode = 0;                          // when Exception
    int attempts = 0;
};

struct Verdict {
    protocol::ReplyFault fault = protocol::ReplyFault::None;
    std::uint8_t exceptionCode = 0;
};
// Judges one frame that starts with the request's address (protocol/reply.h does the work).
using ReplyCheck = std::function<Verdict(std::span<const std::uint8_t>)>;

// A strict Modbus RTU master on one serial line. QSerialPort opens the port (lock file, exclusive use,
// line settings); the exchange itself runs on its descriptor with ppoll, since a reply's end is timed in
// fractions of a millisecond and no event loop runs here.
class Master {
public:
    Master(Trace trace, MasterSettings settings);
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // 8N1, no flow control, RTS raised, for this program alone.
    OpenResult open(const std::string& device, int baud);

    // Sends the request and waits for its reply of `replyLength` bytes (5 for an exception), retrying
    // after a timeout or a reply that fails `check`. An exception is an answer and is not retried.
    Exchange transact(std::span<const std::uint8_t> request, std::size_t replyLength,
                      const ReplyCheck& check);

    // Bytes that get no answer (the mode switch); false when the line is gone.
    bool send(std::span<const std::uint8_t> bytes);

    const Counters& counters() const { return m_counters; }

private:
    enum class Wait { Data, Timeout, Lost, Interrupted };
    using TimePoint = std::chrono::steady_clock::time_point;

    Wait waitReadable(TimePoint until);
    bool readAvailable(std::vector<std::uint8_t>& into); // false when the line is gone
    Wait paceBeforeRequest();
    bool writeAll(std::span<const std::uint8_t> bytes);
    Exchange receive(std::span<const std::uint8_t> request, std::size_t replyLength, const ReplyCheck& check);

    QSerialPort m_port;
    int m_fd = -1;
    Trace m_trace;
    MasterSettings m_settings;
    Counters m_counters;
    std::chrono::nanoseconds m_gap{2'000'000}; // 3.5 characters, at least 2 ms
    TimePoint m_lastByte{};                    // last byte received or sent
    TimePoint m_exchangeEnd{};
    bool m_hungUp = false;
};

} // namespace kvnt::cli
