#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/master.h"
#include "cli/port.h"
#include "cli/trace.h"
#include "cli/discovery.h" // fleet: Home Assistant discovery
#include "cli/metrics.h"   // fleet: the metrics endpoint

namespace kvnt::cli {

enum ExitCode : int { kSuccess = 0, kLineFailed = 1, kBadUsage = 2 };

struct LineOptions {
    std::string port;      // "COMn" or a device path; empty: the window's saved port, else COM1
    std::optional<int> id; // empty: the window's saved address, else 1
    int baud = 9600;
    int timeoutMs = 500;
    int retries = 2;
    int delayMs = 0;
    bool trace = false;
};

struct ReadOptions {
    bool json = false;
    bool all = false;
};

struct PollOptions {
    double intervalSeconds = 3.0;
    long count = 0; // 0: until Ctrl-C
    std::string csvFile;
    std::string mqtt; // the broker's host; empty: no MQTT
    int mqttPort = 0; // 0: 1883, or 8883 with TLS
    std::string topic = "kvnt";
    std::string mqttUser;
    std::string mqttPassword; // from KVNT_MQTT_PASSWORD or --mqtt-password-file only
    std::string mqttCaFile;
    DiscoveryOptions discovery; // fleet: --mqtt-discovery, --name
    MetricsOptions metrics;     // fleet: --metrics
};

struct WriteOptions {
    int reg = 0;
    std::int32_t value = 0;
    bool dryRun = false;
};

struct ScanOptions {
    int first = 0;
    int last = 50;
};

int runRead(const LineOptions& line, const ReadOptions& options);
int runPoll(const LineOptions& line, const PollOptions& options);
int runWrite(const LineOptions& line, const WriteOptions& options);
int runScan(const LineOptions& line, const ScanOptions& options);
int runModeSwitch(const LineOptions& line);

// The port and address a command talks to, and its master once the port is open.
struct Session {
    PortChoice port;
    std::uint8_t id = 1;
    Trace trace;
    std::unique_ptr<Master> master;
};
// The window's saved port and address stand in for --port and --id when they are not given; without
// `needsPort` nothing is opened. Says why on standard error when the open fails.
std::optional<Session> openSession(const LineOptions& line, bool needsPort = true);
// The words for an exchange that brought no usable reply from `id`.
std::string failureText(const Exchange& exchange, const Session& session, const LineOptions& line,
                        std::uint8_t id);

// "kvnt: " and the message on standard error.
void complain(const std::string& message);

} // namespace kvnt::cli
