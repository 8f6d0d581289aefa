/*
 * Keeps one set of Prometheus series per meter id and serves them as text over HTTP. start builds
 * the registry, the metric families and each id's series, then begins to listen; only when that
 * succeeds does it install the state the note methods write to. Those look the meter up by id and
 * update its gauges and counters, while a scrape reads the same registry through the page
 * callback. An unknown id, or a call before a successful start, is ignored.
 */
#include "cli/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "cli/http_server.h"
#include "cli/listen.h"
#include "cli/readings.h"

namespace kvnt::cli {
namespace {

// The link's counters, by the name Prometheus shows.
struct CounterName {
    const char* name;
    const char* help;
    long (*count)(const protocol::LineCounters&);
};
// An entry's position is also its index in the counter families built by start and in
// MeterSeries::counters. Damaged replies are split over two entries: of 7 with 3 failed CRCs, 3
// count as CRC errors and 4 as other faults.
constexpr CounterName kCounters[] = {
    {"kvnt_replies_total", "Good replies from the meter",
     [](const protocol::LineCounters& c) { return c.replies; }},
    {"kvnt_crc_errors_total", "Replies that failed the CRC check", crcErrors},
    {"kvnt_timeouts_total", "Requests that got no answer in time",
     [](const protocol::LineCounters& c) { return c.noAnswers; }},
    {"kvnt_retries_total", "Requests sent again after a timeout or a bad reply",
     [](const protocol::LineCounters& c) { return c.retries; }},
    {"kvnt_other_faults_total", "Replies cut short or with a wrong address, function, byte count or echo",
     otherFaults},
    {"kvnt_exceptions_total", "Exception replies from the meter",
     [](const protocol::LineCounters& c) { return c.exceptions; }},
};

} // namespace

std::string parseMetricsAddress(const std::string& text, MetricsOptions& options) {
    // A scraper is told a fixed port: no free one is taken.
    return parseListenAddress(text, options.address, options.port, 1);
}

// One meter's series.
struct MeterSeries {
    std::uint8_t id = 0;
    prometheus::Labels labels;
    // Null until the meter's first good reply. The registry owns the gauges; these only point at
    // them.
    std::array<prometheus::Gauge*, kReadings.size()> readings{};
    prometheus::Gauge* lastReply = nullptr;
    prometheus::Gauge* up = nullptr;
    std::array<prometheus::Counter*, std::size(kCounters)> counters{};
    // The totals passed in last time, from which noteCounters works out what to add.
    protocol::LineCounters counted;
};

struct MetricsServer::State {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    HttpServer server;
    MetricsOptions where;
    std::vector<prometheus::Family<prometheus::Gauge>*> readingFamilies;
    prometheus::Family<prometheus::Gauge>* lastReplyFamily = nullptr;
    std::vector<MeterSeries> meters;

    // Null for an id that start was not given. The pointer stays good because `meters` no longer
    // grows once start has filled it.
    MeterSeries* meter(std::uint8_t id) {
        for (MeterSeries& series : meters)
            if (series.id == id) return &series;
        return nullptr;
    }
};

MetricsServer::MetricsServer() = default;
MetricsServer::~MetricsServer() = default;

bool MetricsServer::start(const MetricsOptions& options, const std::vector<std::uint8_t>& ids,
                          std::string& error) {
    // Built aside and moved into m_state only once the server listens, so a failed start leaves
    // m_state as it was.
    auto state = std::make_unique<State>();
    state->where = options;
    for (const Reading& reading : kReadings)
        state->readingFamilies.push_back(&prometheus::BuildGauge()
                                              .Name(std::string(reading.metric))
                                              .Help(std::string(reading.help))
                                              .Register(*state->registry));
    state->lastReplyFamily = &prometheus::BuildGauge()
                                  .Name("kvnt_last_reply_timestamp_seconds")
                                  .Help("When the last good reply came, in seconds since 1970 (UTC)")
                                  .Register(*state->registry);
    auto& upFamily = prometheus::BuildGauge()
                         .Name("kvnt_up")
                         .Help("1 when the meter answered its last poll, 0 when it did not (or not yet)")
                         .Register(*state->registry);
    std::vector<prometheus::Family<prometheus::Counter>*> counterFamilies;
    for (const CounterName& counter : kCounters)
        counterFamilies.push_back(
            &prometheus::BuildCounter().Name(counter.name).Help(counter.help).Register(*state->registry));
    for (const std::uint8_t id : ids) {
        MeterSeries series;
        series.id = id;
        series.labels = {{"id", std::to_string(id)}};
        // Counters exist from the start, unlike the readings: zero events is a true value before
        // the first poll.
        for (std::size_t n = 0; n < std::size(kCounters); ++n)
            series.counters[n] = &counterFamilies[n]->Add(series.labels);
        series.up = &upFamily.Add(series.labels);
        state->meters.push_back(std::move(series));
    }

    // Used in the error text only. An IPv6 address has colons of its own, so ::1 with port 9100 is
    // shown as [::1]:9100.
    const std::string where = options.address.find(':') != std::string::npos
                                  ? "[" + options.address + "]:" + std::to_string(options.port)
                                  : options.address + ":" + std::to_string(options.port);
    // The page holds its own share of the registry instead of reaching through m_state, which is
    // not set until after the server has started.
    const std::shared_ptr<prometheus::Registry> registry = state->registry;
    std::map<std::string, HttpServer::Page> pages;
    pages["/metrics"] = {"text/plain; version=0.0.4; charset=utf-8",
                         [registry] { return prometheus::TextSerializer().Serialize(registry->Collect()); }};
    pages["/"] = {"text/plain; charset=utf-8", [] {
                      return std::string("kvnt poll: the meter's readings for Prometheus\n\n"
                                         "/metrics  every reading, kvnt_up and the link's counters, per "
                                         "meter address (the id label)\n");
                  }};
    std::string why;
    if (!state->server.start(options.address, options.port, std::move(pages), why)) {
        error = "cannot serve metrics on " + where + ": " + why +
                (why == std::strerror(EADDRINUSE) ? " (another program listens there)" : "");
        return false;
    }
    m_state = std::move(state);
    return true;
}

void MetricsServer::noteReply(std::uint8_t id, std::span<const std::uint16_t> registers,
                              std::chrono::system_clock::time_point at) {
    MeterSeries* meter = m_state ? m_state->meter(id) : nullptr;
    if (!meter) return;
    const ReadingValues values = readingValues(registers);
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        // Made at the first reply, so no reading shows a zero the meter never sent.
        if (!meter->readings[n]) meter->readings[n] = &m_state->readingFamilies[n]->Add(meter->labels);
        // A value missing from this reply becomes NaN; left alone, the gauge would go on showing
        // the previous one as if it were current.
        meter->readings[n]->Set(values[n] ? *values[n] * kReadings[n].metricScale
                                          : std::numeric_limits<double>::quiet_NaN());
    }
    if (!meter->lastReply) meter->lastReply = &m_state->lastReplyFamily->Add(meter->labels);
    meter->lastReply->Set(std::chrono::duration<double>(at.time_since_epoch()).count());
}

// Touches kvnt_up alone: after a missed poll the reading gauges keep their last values, and
// kvnt_up at 0 tells that they are old.
void MetricsServer::noteAnswer(std::uint8_t id, bool answered) {
    MeterSeries* meter = m_state ? m_state->meter(id) : nullptr;
    if (meter) meter->up->Set(answered ? 1 : 0);
}

void MetricsServer::noteCounters(std::uint8_t id, const protocol::LineCounters& counters) {
    MeterSeries* meter = m_state ? m_state->meter(id) : nullptr;
    if (!meter) return;
    // A Prometheus counter can only be raised, so the growth since the last call is added, not the
    // total. Totals of 3, then 5, add 3 and then 2. If a total falls, say from 5 to 0, nothing is
    // added, but 0 becomes the new base and a later 2 adds 2.
    for (std::size_t n = 0; n < std::size(kCounters); ++n) {
        const long now = kCounters[n].count(counters);
        const long before = kCounters[n].count(meter->counted);
        if (now > before) meter->counters[n]->Increment(double(now - before));
    }
    meter->counted = counters;
}

} // namespace kvnt::cli
