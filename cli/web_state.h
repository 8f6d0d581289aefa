#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meter/history.h"
#include "meter/registers.h"
#include "meter/time_to_go.h"

namespace kvnt::cli {

// What the web side knows of each meter: the latest good reply, the link's state, the last hour's trend
// and the extremes, fed by the poll and read by any number of web threads at once. Every call takes the
// one lock briefly; nothing here waits on a client.
class WebState {
public:
    enum class Link { Waiting, Answering, NotAnswering, LineLost };

    struct TrendPoint {
        std::int64_t atMs = 0; // since 1970, UTC
        double voltage = 0.0;
        double current = 0.0; // positive discharges
        double power = 0.0;   // with the current's sign
        double temperature = 0.0;
    };

    static constexpr std::chrono::minutes kTrendSpan{60};

    // With `historyFile`, each meter's extremes are kept in a file across runs: that file for one meter,
    // FILE.<id> for each of several. `problems` gets what loading them had to say.
    explicit WebState(const std::vector<std::uint8_t>& ids, const std::string& historyFile = {},
                      std::vector<std::string>* problems = nullptr);

    // From the poll's thread. The error of writing the extremes' file, "" when it was written or unchanged.
    std::string noteReply(std::uint8_t id, std::span<const std::uint16_t> registers, meter::WallTime at);
    void noteFailure(std::uint8_t id, Link link, const std::string& problem, meter::WallTime at);
    // Ends every wait: the server is going away.
    void close();

    // One meter, or every meter as an array, as the API gives them; `now` stamps the answer so that a
    // page can tell the values' age whatever its own clock says.
    std::string readingsJson(meter::WallTime now) const;
    std::string meterJson(std::uint8_t id, meter::WallTime now) const;
    // The trend and the extremes of one meter; nothing for an id not polled.
    std::optional<std::string> historyJson(std::uint8_t id) const;
    const std::vector<std::uint8_t>& ids() const { return m_ids; }

    // Waits until something changed after `seen` (a number from a former call, 0 at first), at most
    // `wait`; the number of the latest change. Returns at once when closed.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds wait) const;
    // The ids that changed after `seen`, in poll order.
    std::vector<std::uint8_t> changedSince(std::uint64_t seen) const;
    bool closed() const;

private:
    struct Meter {
        std::uint8_t id = 1;
        Link link = Link::Waiting;
        std::string problem;
        std::optional<meter::Registers> registers;
        std::int64_t replyAtMs = 0;
        std::int64_t stateAtMs = 0;
        std::deque<TrendPoint> trend;
        meter::HistoryStore extremes{""}; // its path empty: in memory only
        meter::CurrentHistory currents;
        std::uint64_t changed = 0; // the change number that last touched it
    };
    Meter* find(std::uint8_t id);
    const Meter* find(std::uint8_t id) const;
    std::string meterJsonLocked(const Meter& meter, meter::WallTime now) const;
    void bump(Meter& meter);

    std::vector<std::uint8_t> m_ids;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Meter> m_meters;
    std::uint64_t m_sequence = 0;
    bool m_closed = false;
};

std::string linkName(WebState::Link link);

} // namespace kvnt::cli
