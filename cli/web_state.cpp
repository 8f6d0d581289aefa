/*
 * Keeps the latest state of the polled meters and turns it into JSON for the web. Replies and
 * failures come in through noteReply and noteFailure, while web threads read the JSON and sleep in
 * waitForChange. One mutex guards the meters, the sequence number and the closed flag. A change to
 * a meter ends in bump, which numbers it and wakes the sleepers, so a reader that remembers the
 * last number can ask changedSince which meters to send again.
 */
#include "cli/web_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "meter/json.h"
#include "protocol/catalogue.h"

namespace kvnt::cli {
namespace {

std::int64_t millisOf(meter::WallTime at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// JSON has no NaN or infinity, so these become null. to_chars gives the shortest text that reads
// back as the same double, with a point whatever the locale; that is 24 characters at most, so 32
// are enough.
std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The registers the page shows, by the key it knows them by.
struct Shown {
    const char* key;
    int address;
};
constexpr Shown kShown[] = {
    {"voltage", meter::reg::kVoltage},
    {"current", meter::reg::kCurrent},
    {"power", meter::reg::kPower},
    {"temperature", meter::reg::kTemperature},
    {"remaining_ah", meter::reg::kRemainingAh},
    {"consumed_wh", meter::reg::kConsumedWh},
    {"capacity_ah", meter::reg::kCapacityAh},
    {"state_of_charge", meter::reg::kStateOfCharge},
    {"second_voltage", meter::reg::kSecondVoltage},
    {"voltage_high", meter::reg::kVoltageHigh},
    {"voltage_low", meter::reg::kVoltageLow},
    {"current_high", meter::reg::kCurrentHigh},
    {"current_low", meter::reg::kCurrentLow},
    {"temperature_high", meter::reg::kTemperatureHigh},
    {"temperature_low", meter::reg::kTemperatureLow},
};

const char* directionName(meter::Direction direction) {
    switch (direction) {
    case meter::Direction::Discharging:
        return "discharging";
    case meter::Direction::Charging:
        return "charging";
    case meter::Direction::Idle:
        break;
    }
    return "idle";
}

// The history's JSON on one line: an event stream's data may not hold a line break, and outside its
// strings (whose control characters are escaped) the file's breaks are only spacing.
std::string oneLine(std::string text) {
    std::erase(text, '\n');
    return text;
}

} // namespace

std::string linkName(WebState::Link link) {
    switch (link) {
    case WebState::Link::Answering:
        return "answering";
    case WebState::Link::NotAnswering:
        return "not-answering";
    case WebState::Link::LineLost:
        return "line-lost";
    case WebState::Link::Waiting:
        break;
    }
    return "waiting";
}

WebState::WebState(const std::vector<std::uint8_t>& ids, const std::string& historyFile,
                   std::vector<std::string>* problems)
    : m_ids(ids) {
    const meter::WallTime now = meter::WallTime::clock::now();
    m_meters.resize(ids.size());
    for (std::size_t n = 0; n < ids.size(); ++n) {
        Meter& meter = m_meters[n];
        meter.id = ids[n];
        meter.stateAtMs = millisOf(now);
        // One meter uses the history file as named; several get one each, as "extremes.1" and
        // "extremes.2" for ids 1 and 2, so that they do not overwrite each other.
        if (!historyFile.empty())
            meter.extremes = meter::HistoryStore(
                ids.size() == 1 ? historyFile : historyFile + "." + std::to_string(ids[n]));
        meter.extremes.load(now);
        // A history that cannot be loaded is reported, but its meter is kept and served all the
        // same.
        if (problems && !meter.extremes.lastError().empty())
            problems->push_back(meter.extremes.path() + ": " + meter.extremes.lastError());
    }
}

WebState::Meter* WebState::find(std::uint8_t id) {
    const auto found = std::ranges::find(m_meters, id, &Meter::id);
    return found == m_meters.end() ? nullptr : &*found;
}

const WebState::Meter* WebState::find(std::uint8_t id) const {
    const auto found = std::ranges::find(m_meters, id, &Meter::id);
    return found == m_meters.end() ? nullptr : &*found;
}

// Call with m_mutex held. Each change of any meter takes the next number, so no two changes share
// one.
void WebState::bump(Meter& meter) {
    meter.changed = ++m_sequence;
    m_changed.notify_all();
}

// Returns the history's error for the caller to report, or an empty string; an id not polled here
// changes nothing. The scaling is done before the lock is taken, so web threads do not wait for
// it.
std::string WebState::noteReply(std::uint8_t id, std::span<const std::uint16_t> registers,
                                meter::WallTime at) {
    // Whole milliseconds throughout, as the page is told: a finer history than the time asked of it
    // would stand in the future of that time, and give no time to go at all.
    at = std::chrono::time_point_cast<std::chrono::milliseconds>(at);
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    const meter::ScaledRegisters scaled = meter::scaledNumbers(registers, catalogue);
    std::lock_guard lock(m_mutex);
    Meter* meter = find(id);
    if (!meter) return {};
    // A short reply leaves the remaining registers at zero; a longer one is cut.
    meter::Registers copy{};
    std::copy_n(registers.begin(), std::min(registers.size(), copy.size()), copy.begin());
    meter->registers = copy;
    meter->link = Link::Answering;
    meter->problem.clear();
    meter->replyAtMs = meter->stateAtMs = millisOf(at);
    const std::string error =
        meter->extremes.path().empty() ? std::string() : meter->extremes.take(scaled, at);
    if (meter->extremes.path().empty()) meter->extremes.note(scaled, at);
    meter->currents.add(at, scaled[meter::reg::kCurrent].value);
    // A clock set back starts the trend again, as the current's history does.
    if (!meter->trend.empty() && meter->trend.back().atMs > meter->replyAtMs) meter->trend.clear();
    meter->trend.push_back({meter->replyAtMs, scaled[meter::reg::kVoltage].value,
                            scaled[meter::reg::kCurrent].value, scaled[meter::reg::kPower].value,
                            scaled[meter::reg::kTemperature].value});
    // Drops points older than kTrendSpan before this reply. The one just added stays, so the trend
    // is not empty once registers are set, which meterJsonLocked relies on for its last point.
    const std::int64_t oldest =
        meter->replyAtMs - std::chrono::duration_cast<std::chrono::milliseconds>(kTrendSpan).count();
    while (!meter->trend.empty() && meter->trend.front().atMs < oldest) meter->trend.pop_front();
    bump(*meter);
    return error;
}

void WebState::noteFailure(std::uint8_t id, Link link, const std::string& problem, meter::WallTime at) {
    std::lock_guard lock(m_mutex);
    Meter* meter = find(id);
    if (!meter) return;
    // The same failure again is no change: no stream is woken, and stateAtMs keeps the time it
    // began. The last registers stay as well, and go out with the time of their own reply.
    if (meter->link == link && meter->problem == problem) return;
    meter->link = link;
    meter->problem = problem;
    meter->stateAtMs = millisOf(at);
    bump(*meter);
}

// Wakes the waiting streams at once; nothing here clears the flag, so later waits return at once
// too.
void WebState::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

bool WebState::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// The caller holds m_mutex. Before the first reply the object ends with at and values null,
// without direction, timeToGo, extremes or point.
std::string WebState::meterJsonLocked(const Meter& meter, meter::WallTime now) const {
    static const protocol::Catalogue catalogue = protocol::defaultCatalogue();
    std::string text =
        "{\"id\":" + std::to_string(meter.id) + ",\"link\":" + meter::json::quoted(linkName(meter.link)) +
        ",\"problem\":" + meter::json::quoted(meter.problem) +
        ",\"stateAt\":" + std::to_string(meter.stateAtMs) + ",\"now\":" + std::to_string(millisOf(now));
    if (!meter.registers) return text + ",\"at\":null,\"values\":null}";
    const meter::ScaledRegisters scaled = meter::scaledRegisters(*meter.registers, catalogue);
    text += ",\"at\":" + std::to_string(meter.replyAtMs) + ",\"values\":{";
    bool first = true;
    for (const Shown& shown : kShown) {
        const meter::ScaledRegister& r = scaled[std::size_t(shown.address)];
        text += std::string(first ? "" : ",") + "\"" + shown.key + "\":";
        first = false;
        // An unknown value keeps its key, with null, so the set of keys stays the same.
        if (!r.known) {
            text += "null";
            continue;
        }
        text += "{\"value\":" + number(r.value) + ",\"text\":" + meter::json::quoted(r.text) +
                ",\"unit\":" + meter::json::quoted(r.unit) + ",\"register\":" + std::to_string(r.address) +
                "}";
    }
    const double current = scaled[meter::reg::kCurrent].value;
    text += "},\"direction\":\"" + std::string(directionName(meter::directionOf(current))) + "\"";
    // Reckoned for the time of the last reply, not for now, so the figure fits the values beside
    // it and does not drift while a meter is silent.
    const meter::TimeLeft left =
        meter::timeLeft(meter.currents, meter::WallTime(std::chrono::milliseconds(meter.replyAtMs)),
                        scaled[meter::reg::kRemainingAh].value, scaled[meter::reg::kCapacityAh].value);
    text += ",\"timeToGo\":";
    if (left.kind == meter::TimeLeft::Kind::Unknown)
        text += "null";
    else
        text += std::string("{\"kind\":\"") +
                (left.kind == meter::TimeLeft::Kind::ToEmpty ? "to-empty" : "to-full") +
                "\",\"minutes\":" + std::to_string(left.left.count()) + "}";
    text += ",\"extremes\":" + oneLine(meter::historyJson(meter.extremes.history()));
    // Same five numbers and order as a point in historyJson: time, voltage, current, power,
    // temperature.
    const TrendPoint& p = meter.trend.back();
    text += ",\"point\":[" + std::to_string(p.atMs) + "," + number(p.voltage) + "," + number(p.current) +
            "," + number(p.power) + "," + number(p.temperature) + "]";
    return text + "}";
}

std::string WebState::meterJson(std::uint8_t id, meter::WallTime now) const {
    std::lock_guard lock(m_mutex);
    const Meter* meter = find(id);
    return meter ? meterJsonLocked(*meter, now) : std::string();
}

std::string WebState::readingsJson(meter::WallTime now) const {
    // One lock over all meters, so the reply shows them at a single moment.
    std::lock_guard lock(m_mutex);
    std::string text = "{\"meters\":[";
    for (const Meter& meter : m_meters)
        text += (&meter == &m_meters.front() ? "" : ",") + meterJsonLocked(meter, now);
    return text + "]}";
}

// Nothing for an id not polled here, which the server answers with 404; a meter that has not
// replied yet gives an empty list of points.
std::optional<std::string> WebState::historyJson(std::uint8_t id) const {
    std::lock_guard lock(m_mutex);
    const Meter* meter = find(id);
    if (!meter) return std::nullopt;
    std::string text = "{\"id\":" + std::to_string(id) + ",\"points\":[";
    bool first = true;
    for (const TrendPoint& p : meter->trend) {
        text += std::string(first ? "" : ",") + "[" + std::to_string(p.atMs) + "," + number(p.voltage) + "," +
                number(p.current) + "," + number(p.power) + "," + number(p.temperature) + "]";
        first = false;
    }
    return text + "],\"extremes\":" + oneLine(meter::historyJson(meter->extremes.history())) + "}";
}

// Returns the newest number whether a change, close or the end of the wait came first, so the
// caller must ask closed itself. The condition is tested before any sleep: a change already made
// returns at once, and a wait of 0 just reads the number.
std::uint64_t WebState::waitForChange(std::uint64_t seen, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, wait, [&] { return m_closed || m_sequence > seen; });
    return m_sequence;
}

std::vector<std::uint8_t> WebState::changedSince(std::uint64_t seen) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> ids;
    for (const Meter& meter : m_meters)
        if (meter.changed > seen) ids.push_back(meter.id);
    return ids;
}

} // namespace kvnt::cli
