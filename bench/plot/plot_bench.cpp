// The trend plot fed 10,000 replies on the window thread, offscreen: the time per reply, with the
// plot's own refresh and a repaint at its refresh period of the replies' (simulated) time.
//
//   kvnt-bench-plot [--replies N] [--interval-ms MS]      (run by ./run.sh bench)
#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/io/settings_store.h"
#include "tools/trend_plot.h"

namespace {

// A settings store that holds nothing: reads find no value, and writes are dropped while reporting
// success, so the plot gets no saved settings and a run leaves none behind.
class NoStore : public kvnt::io::SettingsStore {
public:
    std::optional<std::string> text(const std::string&) const override { return std::nullopt; }
    bool setText(const std::string&, const std::string&) override { return true; }
};

// A meter drifting slowly: 12 to 13 V, a current that swings, a warm shunt.
std::vector<std::uint16_t> reply(int i) {
    // The values depend on i alone, so both spans plot the same data: i = 250 gives r[3] = 1200 +
    // 250 % 100 = 1250. Registers not set here stay 0.
    std::vector<std::uint16_t> r(35, 0);
    r[2] = 0x0203;
    r[3] = std::uint16_t(1200 + i % 100);
    r[4] = std::uint16_t(1500 + (i * 37) % 800);
    r[5] = std::uint16_t(250 + i % 7);
    r[6] = std::uint16_t(1800 + (i * 13) % 400);
    return r;
}

struct Figures {
    double perReplyUs = 0;   // everything, amortised over the replies
    double addOnlyUs = 0;    // addReply alone
    double perRefreshMs = 0; // one refresh of the series and one repaint
    int refreshes = 0;
    qsizetype points = 0; // in the voltage series at the end
};

// Feeds a fresh plot as fast as it will take the replies; only the timestamps advance by
// intervalMs. 10000 replies 150 ms apart cover 1500 s, or 25 minutes, which overruns the 10 minute
// span and fills little of the 24 hour one.
Figures run(std::chrono::seconds span, int replies, int intervalMs) {
    NoStore store;
    kvnt::tools::TrendPlot plot(store);
    plot.resize(900, 520);
    plot.setSpan(span);
    plot.show();
    if (!QTest::qWaitForWindowExposed(&plot)) std::fprintf(stderr, "window not exposed\n");

    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1767225600000);
    const qint64 period = kvnt::tools::TrendPlot::kRefreshPeriod.count();
    std::vector<std::vector<std::uint16_t>> inputs;
    // Built before the clock starts, so making the inputs is not in the figures.
    for (int i = 0; i < replies; ++i) inputs.push_back(reply(i));

    Figures f;
    double addNs = 0;
    double refreshNs = 0;
    QElapsedTimer total;
    QElapsedTimer part;
    total.start();
    qint64 nextRefresh = period;
    for (int i = 0; i < replies; ++i) {
        const qint64 at = qint64(i) * intervalMs;
        part.start();
        plot.addReply(start.addMSecs(at), inputs[std::size_t(i)]);
        addNs += double(part.nsecsElapsed());
        // The simulated time decides, not the clock, and one reply brings at most one refresh.
        if (at >= nextRefresh) {
            nextRefresh += period;
            part.start();
            plot.refresh();
            // repaint() draws before it returns; update() would only queue the drawing, and this
            // loop runs no event loop to carry it out inside the timed part.
            plot.chartView()->viewport()->repaint();
            refreshNs += double(part.nsecsElapsed());
            ++f.refreshes;
        }
    }
    const double totalNs = double(total.nsecsElapsed());
    f.perReplyUs = totalNs / replies / 1e3;
    f.addOnlyUs = addNs / replies / 1e3;
    // A run shorter than one refresh period has no refresh to divide by.
    f.perRefreshMs = f.refreshes ? refreshNs / f.refreshes / 1e6 : 0;
    f.points = plot.series(kvnt::tools::TrendPlot::Quantity::Voltage)->count();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed; a value
    // already set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int replies = 10000;
    int intervalMs = 150;
    // Flags are read in pairs, so a last flag without a value is ignored. The minimum of 1 keeps
    // the divisions by replies defined.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--replies") == 0) replies = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--interval-ms") == 0) intervalMs = std::max(1, std::atoi(argv[i + 1]));
    }
    QApplication app(argc, argv);
    std::printf("trend plot: %d replies %d ms apart, refresh and repaint every %lld ms of their time\n",
                replies, intervalMs, static_cast<long long>(kvnt::tools::TrendPlot::kRefreshPeriod.count()));
    const std::pair<const char*, std::chrono::seconds> spans[] = {{"10 min span", std::chrono::minutes(10)},
                                                                  {"24 h span  ", std::chrono::hours(24)}};
    for (const auto& [name, span] : spans) {
        const Figures f = run(span, replies, intervalMs);
        std::printf("  %s: %.1f us per reply (addReply alone %.2f us), %.2f ms per refresh+repaint x %d, "
                    "%lld points per series shown\n",
                    name, f.perReplyUs, f.addOnlyUs, f.perRefreshMs, f.refreshes,
                    static_cast<long long>(f.points));
    }
    return 0;
}
