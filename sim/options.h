#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvnt::sim {

enum class Fault : unsigned {
    BadCrc = 1u << 0,
    Truncate = 1u << 1,
    StrayByte = 1u << 2,
    Silent = 1u << 3,
    OddCount = 1u << 4,
    WrongCount = 1u << 5,
    Exception02 = 1u << 6,
    Exception03 = 1u << 7,
    OtherAddressFirst = 1u << 8,
};

struct Options {
    std::string device;    // empty: open a new pseudo-terminal
    std::string configDir; // empty: leave the settings file alone
    int com = 1;
    std::vector<int> addresses{1}; // one meter each, in this order
    long baud = 9600;              // 0: as fast as possible
    int replyDelayMs = 0;
    // --reply-delay-after K:MS: from request K+1 on, the turnaround is MS (the largest K reached wins).
    std::vector<std::pair<long, int>> replyDelayAfter;
    int lateEvery = 0; // 0: none late; else every Nth read request is answered lateMs after its end
    int lateMs = 0;
    std::optional<int> stampRegister; // a read reply carries the request's number here
    bool echo = false;                // send every received byte straight back, as a two-wire adapter does
    // --packets MS[:SIZE]: what the meter sends reaches the other side in packets, as through a USB
    // adapter: packetSize bytes at once when that many have gathered, else what is held when the
    // packetMs latency timer runs out (restarted after each packet). 0: as sent.
    int packetMs = 0;
    int packetSize = 62;
    bool frozen = false;
    std::vector<std::pair<int, std::uint16_t>> registers;
    std::vector<int> refusedWrites; // registers whose writes get exception 03
    std::string logFile;
    std::string replayFile; // empty: answer as the meter; else with the recorded replies, in order
    int dropEvery = 0;      // 0: drop nothing
    unsigned faults = 0;    // Fault bits
    int faultEvery = 1;
    int strayBytes = 1;
    int closeAfter = 0; // 0: never
    std::optional<int> truncateTo;
    std::string controlPath; // empty: none; else a FIFO made here that takes commands while running
    bool help = false;

    bool has(Fault fault) const { return (faults & unsigned(fault)) != 0; }
};

// Parses argv; on bad usage returns nullopt and sets `error` to a one-line message.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
const char* helpText();

} // namespace kvnt::sim
