#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record/reply_text.h"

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
    record::HeaderStyle header = record::HeaderStyle::Keys;
    std::string mqtt; // the broker's host; empty: no MQTT
    int mqttPort = 0; // 0: 1883, or 8883 with TLS
    std::string topic = "kvnt";
    std::string mqttUser;
    std::string mqttPassword; // from KVNT_MQTT_PASSWORD or --mqtt-password-file only
    std::string mqttCaFile;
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

// "kvnt: " and the message on standard error.
void complain(const std::string& message);

} // namespace kvnt::cli
