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

// /metrics in the Prometheus text format, served on its own threads: each reading as a gauge, the
// link's counters, and the time of the last good reply, each labelled with its meter's address.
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
    // What the line did for the meter at `id` so far.
    void noteCounters(std::uint8_t id, const Counters& counters);

private:
    struct State;
    std::unique_ptr<State> m_state; // keeps the exposition library's headers here
};

} // namespace kvnt::cli
