#pragma once

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/web_server.h"

namespace kvnt::cli {

struct ServeOptions {
    PollOptions poll; // the meters, the interval, MQTT, discovery and metrics, as poll takes them
    WebOptions web;
    std::string tokenFile;   // the web's writes need the token on its first line
    std::string historyFile; // the extremes, kept across runs; empty: since the start only
    // --modbus-tcp: [HOST:]PORT of the Modbus TCP server; empty: none. Its writes follow web.allowWrites.
    std::string modbusTcp;
    // --modbus-max-age: a reading older than this is not served; unset: three intervals, at least 10 s.
    std::optional<double> modbusMaxAgeSeconds;
};

// The age past which the Modbus TCP server answers a read with exception 0B.
std::chrono::milliseconds modbusMaxAge(const ServeOptions& options);

// The poll's side of serve: each reply goes to the web's state, and writes taken from elsewhere (the
// page, a Modbus TCP client) go out between two polls, in the order they came, each read back.
class ServeBridge : public PollObserver {
public:
    struct Latest {
        std::vector<std::uint16_t> registers; // 0 to 34, register n at index n
        std::chrono::steady_clock::time_point at;
    };

    ServeBridge(WebState& state, const std::vector<std::uint8_t>& ids);

    // On the poll's thread.
    void reply(std::uint8_t id, std::span<const std::uint16_t> registers) override;
    void failure(std::uint8_t id, protocol::Outcome outcome, const std::string& text) override;
    void lineLost(const std::string& text) override;
    void polling(Poller* poller) override;

    // From any thread. The latest good reply of `id`; nothing before the first.
    std::optional<Latest> latest(std::uint8_t id) const;
    // A raw value, sent as it is and read back; waits up to `wait` for the poll to take it, else it is
    // not sent at all. The caller has applied the register's rules.
    WebWriteResult writeRaw(std::uint8_t id, int reg, std::int32_t raw, std::chrono::milliseconds wait);
    // A write from the page: a setting, typed in its unit, by the register's rules; a guarded one only
    // when confirmed.
    WebWriteResult write(const WebWrite& write);
    // The poll has ended: what is queued, and anything asked for after, is refused.
    void finish();

private:
    WebState& m_state;
    std::vector<std::uint8_t> m_ids;
    mutable std::mutex m_mutex;
    std::map<std::uint8_t, Latest> m_latest;
    std::string m_historyError; // the last said, so that a full disk is said once, not every poll
    Poller* m_poller = nullptr; // under m_mutex: writes are queued to it while it runs
    bool m_finished = false;
};

// The first line of `file` as the token, in `token`; why not in words when it cannot serve as one (no
// file, empty, readable by others).
std::string readTokenFile(const std::string& file, std::string& token);

// kvnt serve: polls as poll does and serves the readings on the web from the same process.
int runServe(const LineOptions& line, ServeOptions options);

} // namespace kvnt::cli
