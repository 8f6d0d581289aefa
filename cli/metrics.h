#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/master.h"

namespace kvnt::cli {

struct MetricsOptions {
    std::string address; // a numeric IPv4 or IPv6 address; empty: no metrics
    int port = 0;
};

// ADDRESS:PORT, [IPv6]:PORT (where the HTTP server has IPv6), localhost:PORT, :PORT or PORT (the last
// two on 127.0.0.1). Empty when `text` is one of them, else why not.
std::string parseMetricsAddress(const std::string& text, MetricsOptions& options);

// /metrics in the Prometheus text format, served on a thread of its own: each reading as a gauge in a
// base unit, kvnt_up, the link's counters, and the time of the last good reply once there is one, each
// labelled with its meter's address; a short page at / names it.
class MetricsServer {
public:
    MetricsServer();
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // False with `error` set when it cannot listen there.
    bool start(const MetricsOptions& options, const std::vector<std::uint8_t>& ids, std::string& error);

    // A good reply's registers 0 to 34 (register n at index n) from the meter at `id`.
    void noteReply(std::uint8_t id, std::span<const std::uint16_t> registers,
                   std::chrono::system_clock::time_point at);
    // Whether the meter at `id` answered its poll just now (kvnt_up).
    void noteAnswer(std::uint8_t id, bool answered);
    // What the line did for the meter at `id` so far.
    void noteCounters(std::uint8_t id, const protocol::LineCounters& counters);

private:
    struct State;
    std::unique_ptr<State> m_state; // keeps the exposition library's headers here
};

} // namespace kvnt::cli
