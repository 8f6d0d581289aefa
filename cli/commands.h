#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/exchange.h"
#include "record/reply_text.h"

namespace kvnt::cli {

enum ExitCode : int { kSuccess = 0, kLineFailed = 1, kBadUsage = 2 };

struct LineOptions {
    std::string port;      // "COMn" or a device path; empty: the window's saved port, else COM1
    std::optional<int> id; // empty: the window's saved address, else 1
    int baud = 9600;
    // --timeout: a fixed wait for each reply's first byte. Without it the wait is learned from the meter's
    // turnaround, within --max-timeout.
    std::optional<int> fixedTimeoutMs;
    int maxTimeoutMs = 500;
    int retries = 2;
    int delayMs = 0;
    bool trace = false;
    protocol::EchoMode echo = protocol::EchoMode::Auto;
};

struct ReadOptions {
    bool json = false;
    bool all = false;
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
    bool reconnect = true; // a lost line is waited for, then polled again
    bool watch = false;    // one short line per reply on standard output instead of CSV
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
    int first = 0;
    int last = 50;
};

int runRead(const LineOptions& line, const ReadOptions& options);
int runPoll(const LineOptions& line, const PollOptions& options);
int runWrite(const LineOptions& line, const WriteOptions& options);
int runScan(const LineOptions& line, const ScanOptions& options);
int runModeSwitch(const LineOptions& line);

// "kvnt: " and the message on standard error.
void complain(const std::string& message);

} // namespace kvnt::cli
