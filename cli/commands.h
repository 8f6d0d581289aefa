#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/discovery.h" // fleet: Home Assistant discovery
#include "cli/master.h"
#include "cli/metrics.h" // fleet: the metrics endpoint
#include "cli/port.h"
#include "cli/trace.h"
#include "protocol/exchange.h"
#include "record/reply_text.h"

namespace kvnt::cli {

enum ExitCode : int { kSuccess = 0, kLineFailed = 1, kBadUsage = 2 };

struct LineOptions {
    std::string port; // "COMn" or a device path; empty: the window's saved port, else COM1
    // --id: one address, or for poll and watch several on one bus, asked in this order. Empty: the
    // window's saved address, else 1.
    std::vector<std::uint8_t> ids;
    int baud = 9600;
    // --timeout: a fixed wait for each reply's first byte. Without it the wait is learned from the meter's
    // turnaround, within --max-timeout.
    std::optional<int> fixedTimeoutMs;
    int maxTimeoutMs = 500;
    int retries = 2;
    int delayMs = 0;
    int frameGapMs = 0; // --frame-gap; 0: the engine's default
    bool trace = false;
    protocol::EchoMode echo = protocol::EchoMode::Auto;
    bool quietAfterNoAnswer = true; // false for scan: each request asks another address
};

struct ReadOptions {
    bool json = false;
    bool all = false;
};

class Poller;

// Told of each poll as it happens, on the poll's thread: kvnt serve's web side.
struct PollObserver {
    virtual ~PollObserver() = default;
    virtual void reply(std::uint8_t id, std::span<const std::uint16_t> registers) = 0;
    // No good reply from `id`: `text` says why, in the words the journal gets.
    virtual void failure(std::uint8_t id, protocol::Outcome outcome, const std::string& text) = 0;
    // The line went away; the poll waits for it to come back.
    virtual void lineLost(const std::string& text) = 0;
    // The poller while it runs, for writes in turn with the polls; nullptr once it has ended.
    virtual void polling(Poller* poller) = 0;
};

struct PollOptions {
    double intervalSeconds = 3.0;
    long count = 0; // 0: until Ctrl-C
    std::string csvFile;
    record::HeaderStyle header = record::HeaderStyle::Keys;
    std::string mqtt; // the broker's host; empty: no MQTT
    int mqttPort = 0; // 0: 1883, or 8883 with TLS
    std::string topic = "kvnt";
    std::string mqttUser;
    std::string mqttPassword; // from KVNT_MQTT_PASSWORD or --mqtt-password-file only
    std::string mqttCaFile;
    DiscoveryOptions discovery; // fleet: --mqtt-discovery, --name
    MetricsOptions metrics;     // fleet: --metrics
    bool reconnect = true;      // a lost line is waited for, then polled again
    bool waitForPort = false;   // --reconnect given: a port not there at the start is waited for too
    bool watch = false;         // one short line per reply on standard output instead of CSV
    bool json = false;          // one JSON object per good reply on standard output (JSON lines)
    // serve: the web side; then nothing goes to standard output.
    PollObserver* observer = nullptr;
};

struct WriteOptions {
    int reg = 0;
    std::optional<std::int32_t> value; // --value: raw, as the register holds it
    std::string scaled;                // --scaled: in the register's unit, with its decimals
    bool clamp = false;                // out of range: write the nearest value the register takes
    bool yes = false;                  // the registers that can spoil the meter or silence it
    bool dryRun = false;
};

struct ScanOptions {
    std::vector<std::uint8_t> ids; // asked in this order
    std::string idsText = "0-50";  // as given, for messages
    bool json = false;             // the meters found as one JSON array
};

int runRead(const LineOptions& line, const ReadOptions& options);
int runPoll(const LineOptions& line, const PollOptions& options);
int runWrite(const LineOptions& line, const WriteOptions& options);
int runScan(const LineOptions& line, const ScanOptions& options);
int runModeSwitch(const LineOptions& line);

// The port and address a command talks to, and its master once the port is open.
struct Session {
    PortChoice port;
    std::uint8_t id = 1;              // the first of `ids`, for the commands that ask one meter
    std::vector<std::uint8_t> ids{1}; // never empty
    Trace trace;
    std::unique_ptr<Master> master;
};
// The window's saved port and address stand in for --port and --id when they are not given; without
// `needsPort` nothing is opened. Says why on standard error when the open fails.
// With PortWait::UntilItAppears a port that is not there (an adapter not plugged in yet, at boot) is
// waited for; nothing comes back when a stop ends the wait.
enum class PortWait { No, UntilItAppears };
std::optional<Session> openSession(const LineOptions& line, bool needsPort = true,
                                   PortWait wait = PortWait::No);
// The words for an exchange that brought no usable reply from `id`.
std::string failureText(const Exchange& exchange, const Session& session, const LineOptions& line,
                        std::uint8_t id);

// kvnt write's rules, for every tool that writes for a user: the raw values register `reg` takes are 0
// to writeLimit(reg); a register with a warning can spoil the readings or silence the meter, and is
// written only when the user, told why, asks again.
std::int64_t writeLimit(int reg);
std::string guardedRegisterWarning(int reg); // empty for the registers that need no warning

// "kvnt: " and the message on standard error.
void complain(const std::string& message);

} // namespace kvnt::cli
