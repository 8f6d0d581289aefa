#include "tools/trend_plot.h"

#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "tests/fakes/memory_store.h"
#include "tests/protocol/support.h"
#include "tools/language.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace kvnt::tools {
namespace {

using Quantity = TrendPlot::Quantity;
using Registers = std::vector<std::uint16_t>;

const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1767225600000); // 2026-01-01T00:00:00Z

// Registers 2 to 6 as a meter sends them; the rest 0.
Registers registers(std::uint16_t format, std::uint16_t voltage, std::uint16_t current,
                    std::uint16_t temperature, std::uint16_t power) {
    Registers r(35, 0);
    r[2] = format;
    r[3] = voltage;
    r[4] = current;
    r[5] = temperature;
    r[6] = power;
    return r;
}

QList<QPointF> pointsOf(const TrendPlot& plot, Quantity quantity) {
    return plot.series(quantity)->points();
}

QList<double> timesOf(const TrendPlot& plot) {
    QList<double> times;
    for (const QPointF& p : pointsOf(plot, Quantity::Voltage)) times << p.x();
    return times;
}

double at(const QDateTime& start, int seconds) {
    return double(start.addSecs(seconds).toMSecsSinceEpoch());
}

TEST(TrendPlot, SeriesHoldTheValuesFedScaledAsTheListShowsThem) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    // 0x0213: voltage 2 decimals; current low byte 0x13 = 19, so negative with 3 decimals. 4346 = 4096 + 250:
    // -25.0 ℃.
    plot.addReply(kStart, registers(0x0213, 1234, 1500, 4346, 1851));
    // 0x0302: voltage 3 decimals, current 2 decimals, positive; 250: +25.0 ℃.
    plot.addReply(kStart.addSecs(1), registers(0x0302, 5, 250, 250, 0));
    // 0x0502: voltage decimals 5, which the list leaves empty; the other three still count.
    plot.addReply(kStart.addSecs(2), registers(0x0502, 777, 100, 0, 1));
    // Too short to be a reply, and a reply with no time: neither is plotted.
    plot.addReply(kStart.addSecs(3), Registers(11, 1));
    plot.addReply(QDateTime(), registers(0x0213, 1, 1, 1, 1));
    plot.refresh();

    const double t0 = at(kStart, 0), t1 = at(kStart, 1), t2 = at(kStart, 2);
    EXPECT_EQ(pointsOf(plot, Quantity::Voltage), (QList<QPointF>{{t0, 12.34}, {t1, 0.005}}));
    EXPECT_EQ(pointsOf(plot, Quantity::Current), (QList<QPointF>{{t0, -1.5}, {t1, 2.5}, {t2, 1.0}}));
    EXPECT_EQ(pointsOf(plot, Quantity::Temperature), (QList<QPointF>{{t0, -25.0}, {t1, 25.0}, {t2, 0.0}}));
    // The power takes the current's sign: 18.51 W into the battery while it charges at 1.5 A.
    EXPECT_EQ(pointsOf(plot, Quantity::Power), (QList<QPointF>{{t0, -18.51}, {t1, 0.0}, {t2, 0.01}}));
}

TEST(TrendPlot, TheSpanDropsOlderPointsButTheHistoryStays) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    EXPECT_EQ(plot.span(), std::chrono::minutes(10));
    plot.setSpan(std::chrono::seconds(7)); // not offered: the nearest is 1 min
    EXPECT_EQ(plot.span(), std::chrono::minutes(1));
    for (const int seconds : {0, 30, 61})
        plot.addReply(kStart.addSecs(seconds), registers(0x0203, 1200, 1, 0, 0));
    plot.refresh();
    EXPECT_EQ(timesOf(plot), (QList<double>{at(kStart, 30), at(kStart, 61)}));

    plot.setSpan(std::chrono::minutes(10));
    EXPECT_EQ(timesOf(plot), (QList<double>{at(kStart, 0), at(kStart, 30), at(kStart, 61)}));

    // The history keeps a day: exactly a day old stays, older goes.
    plot.addReply(kStart.addSecs(30 + 24 * 3600), registers(0x0203, 1200, 1, 0, 0));
    EXPECT_EQ(plot.sampleCount(), 3u);
    plot.addReply(kStart.addSecs(62 + 24 * 3600), registers(0x0203, 1200, 1, 0, 0));
    EXPECT_EQ(plot.sampleCount(), 2u);
    plot.refresh();
    EXPECT_EQ(timesOf(plot), (QList<double>{at(kStart, 30 + 24 * 3600), at(kStart, 62 + 24 * 3600)}));
}

// Distance in pixels from a point to a line drawn through the given points.
double pixelsOff(QPointF p, const QList<QPointF>& line) {
    double nearest = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        const QPointF a = line[i], b = line[i + 1], ab = b - a;
        const double length2 = QPointF::dotProduct(ab, ab);
        const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
        const QPointF off = p - (a + t * ab);
        nearest = std::min(nearest, std::hypot(off.x(), off.y()));
    }
    return nearest;
}

// An hour of replies is drawn with far fewer points than it has pixels, and every reply, the spike
// included, lies within the width of the line's pixels of the line drawn.
TEST(TrendPlot, ManyRepliesAreDrawnWithFewPointsCloseToEveryReply) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(820, 480);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    plot.setSpan(std::chrono::hours(1));
    // One reply a second for an hour: a slow swing of half a volt, a little noise, and one spike.
    const auto centivolts = [](int s) {
        return s == 1234 ? 5000 : 1200 + int(std::lround(50 * std::sin(s / 300.0))) + (s * 7919) % 2;
    };
    for (int s = 0; s < 3600; ++s)
        plot.addReply(kStart.addSecs(s), registers(0x0203, std::uint16_t(centivolts(s)), 1, 0, 0));
    plot.refresh();
    QCoreApplication::processEvents(); // the axes' new labels lay the plot out anew
    plot.refresh();

    QLineSeries* series = plot.series(Quantity::Voltage);
    const QList<QPointF> points = series->points();
    QChart& chart = *plot.chartView()->chart();
    const auto pixels = qsizetype(chart.plotArea().width());
    ASSERT_GT(pixels, 200);
    EXPECT_LT(points.size(), pixels / 2);
    EXPECT_TRUE(points.contains(QPointF(at(kStart, 1234), 50.0)));
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    QList<QPointF> drawn;
    for (const QPointF& p : points) drawn << chart.mapToPosition(p, series);
    double farthest = 0;
    for (int s = 0; s < 3600; ++s)
        farthest = std::max(
            farthest,
            pixelsOff(chart.mapToPosition(QPointF(at(kStart, s), centivolts(s) / 100.0), series), drawn));
    // A pixel's bucket across, and half a pixel off the line kept.
    EXPECT_LE(farthest, 1.5);
}

// The axes and the grid are drawn with hairline pens, which a redraw need not stroke; they must draw the
// pixels that the theme's pens one pixel wide draw.
TEST(TrendPlot, HairlineAxesAndGridDrawWhatOnePixelPensDraw) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(820, 480);
    for (int s = 0; s < 120; ++s)
        plot.addReply(kStart.addSecs(s), registers(0x0203, 1200 + s % 17, std::uint16_t(s * 5), 250, 40));
    plot.refresh();
    QChartView& view = *plot.chartView();
    const QImage drawn = view.grab().toImage();

    const QList<QAbstractAxis*> axes = view.chart()->axes();
    ASSERT_EQ(axes.size(), 5);
    for (QAbstractAxis* axis : axes) {
        for (auto [get, set] :
             {std::pair{&QAbstractAxis::linePen, &QAbstractAxis::setLinePen},
              std::pair{&QAbstractAxis::gridLinePen, &QAbstractAxis::setGridLinePen},
              std::pair{&QAbstractAxis::minorGridLinePen, &QAbstractAxis::setMinorGridLinePen}}) {
            QPen pen = (axis->*get)();
            EXPECT_EQ(pen.width(), 0);
            pen.setWidth(1);
            (axis->*set)(pen);
        }
    }
    EXPECT_EQ(view.grab().toImage(), drawn);
}

// Every axis change relabels the plot, which costs more than drawing all its points; a value that drifts
// changes its axis now and then and is always inside it, and a steady one keeps its axis.
TEST(TrendPlot, ADriftingValueStaysInsideAnAxisThatSeldomChanges) {
    const struct {
        const char* name;
        int (*centivolts)(int second);
        int mostChanges;
    } cases[] = {
        {"sinking under a load", [](int s) { return 1300 - s / 2; }, 6},
        {"climbing on a charger", [](int s) { return 1150 + s; }, 6},
        {"steady with noise", [](int s) { return 1250 + (s * 7919) % 5; }, 2},
        {"swinging wider as it settles", [](int s) { return 1250 + (s % 2 ? 1 : -1) * std::min(s, 40) / 2; },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MemoryStore store;
        TrendPlot plot(store);
        QValueAxis* axis = nullptr;
        for (QAbstractAxis* a : plot.series(Quantity::Voltage)->attachedAxes())
            if (a->orientation() == Qt::Vertical) axis = qobject_cast<QValueAxis*>(a);
        ASSERT_NE(axis, nullptr);
        int changes = 0;
        QObject::connect(axis, &QValueAxis::rangeChanged, [&changes] { ++changes; });
        for (int second = 0; second < 300; ++second) {
            const int centivolts = c.centivolts(second);
            plot.addReply(kStart.addSecs(second), registers(0x0203, std::uint16_t(centivolts), 1, 0, 0));
            plot.refresh();
            ASSERT_LE(axis->min(), centivolts / 100.0) << second;
            ASSERT_GE(axis->max(), centivolts / 100.0) << second;
            // Five ticks a round step apart, on whole steps.
            ASSERT_EQ(axis->tickCount(), 5);
            const double step = (axis->max() - axis->min()) / 4;
            const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
            ASSERT_TRUE(std::ranges::any_of(std::array{1.0, 2.0, 2.5, 5.0},
                                            [&](double m) { return std::abs(mantissa - m) < 1e-6; }))
                << second << ": " << step;
            const double steps = axis->min() / step;
            ASSERT_NEAR(steps, std::round(steps), 1e-6) << second;
        }
        EXPECT_LE(changes, c.mostChanges);
    }
}

// An axis left with room to spare, once a spike has passed out of the span, narrows to the values again
// ten seconds later.
TEST(TrendPlot, AnAxisNarrowsOnceASpikeHasLeftTheSpan) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.setSpan(std::chrono::minutes(1));
    QValueAxis* axis = nullptr;
    for (QAbstractAxis* a : plot.series(Quantity::Voltage)->attachedAxes())
        if (a->orientation() == Qt::Vertical) axis = qobject_cast<QValueAxis*>(a);
    ASSERT_NE(axis, nullptr);
    const auto feed = [&](int second) {
        const int centivolts = second == 5 ? 2500 : 1250 + second % 3;
        plot.addReply(kStart.addSecs(second), registers(0x0203, std::uint16_t(centivolts), 1, 0, 0));
        plot.refresh();
    };
    for (int second = 0; second <= 66; ++second) feed(second);
    EXPECT_GE(axis->max(), 25.0); // the spike is 61 s old, the axis keeps its room for now
    for (int second = 67; second <= 75; ++second) feed(second);
    EXPECT_GE(axis->max(), 25.0);
    feed(76);
    EXPECT_LE(axis->max() - axis->min(), 0.5);
    EXPECT_LE(axis->min(), 12.5);
    EXPECT_GE(axis->max(), 12.52);
}

// A current and a power between 2 and 8 get axes labelled with one digit each, one on either side. The
// chart keeps room for "..." beside an axis title, which such labels leave too little of for a Chinese
// title.
TEST(TrendPlot, EveryAxisShowsItsWholeTitle) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(820, 480);
    for (int s = 0; s < 60; ++s)
        plot.addReply(kStart.addSecs(s),
                      registers(0x0203, 1280, std::uint16_t(2000 + s * 60), 250, std::uint16_t(200 + s * 6)));
    plot.refresh();
    plot.chartView()->grab(); // laid out and drawn
    QStringList shown;
    for (QGraphicsItem* item : plot.chartView()->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            shown << text->toPlainText();
    for (QAbstractAxis* axis : plot.chartView()->chart()->axes()) {
        EXPECT_TRUE(shown.contains(axis->titleText()))
            << axis->titleText().toStdString() << " in " << shown.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST(TrendPlot, RepliesReachTheSeriesOnTheRefreshTimer) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.show();
    plot.addReply(kStart, registers(0x0203, 1200, 1, 0, 0));
    EXPECT_EQ(plot.series(Quantity::Voltage)->count(), 0); // batched, not one update per reply
    EXPECT_TRUE(QTest::qWaitFor([&plot] { return plot.series(Quantity::Voltage)->count() == 1; }));
    // Hidden, it keeps the replies and draws them once shown again.
    plot.hide();
    plot.addReply(kStart.addSecs(1), registers(0x0203, 1201, 1, 0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(plot.series(Quantity::Voltage)->count(), 1);
    plot.show();
    EXPECT_EQ(plot.series(Quantity::Voltage)->count(), 2);
    // Minimised, the same: the replies wait and are drawn as soon as it is back.
    plot.showMinimized();
    plot.addReply(kStart.addSecs(2), registers(0x0203, 1250, 1, 0, 0)); // off the line: drawn as a point
    QCoreApplication::processEvents();
    EXPECT_EQ(plot.series(Quantity::Voltage)->count(), 2);
    plot.showNormal();
    EXPECT_EQ(plot.series(Quantity::Voltage)->count(), 3);
}

TEST(TrendPlot, PauseFreezesThePlotAndResumeCatchesUp) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    plot.addReply(kStart, registers(0x0203, 1200, 1, 0, 0));
    plot.refresh();
    auto* pause = plot.findChildren<QPushButton*>().value(0);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(pause->isCheckable());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(plot.isPaused());
    plot.addReply(kStart.addSecs(1), registers(0x0203, 1300, 1, 0, 0));
    plot.addReply(kStart.addSecs(2), registers(0x0203, 1250, 1, 0, 0));
    plot.refresh();
    plot.setSpan(std::chrono::minutes(5)); // a span change while paused still shows only the frozen part
    EXPECT_EQ(timesOf(plot), (QList<double>{at(kStart, 0)}));
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_FALSE(plot.isPaused());
    EXPECT_EQ(timesOf(plot), (QList<double>{at(kStart, 0), at(kStart, 1), at(kStart, 2)}));
}

TEST(TrendPlot, HoverShowsTheValuesAtThatTime) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(800, 480);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    plot.addReply(kStart, registers(0x0213, 1234, 1500, 4346, 1851));
    plot.addReply(kStart.addSecs(300), registers(0x0203, 1300, 1000, 250, 1300));
    plot.refresh();
    QChartView& view = *plot.chartView();
    const QPointF inChart =
        view.chart()->mapToPosition(QPointF(at(kStart, 0) + 1000, 12.6), plot.series(Quantity::Voltage));
    const QPoint pos = view.mapFromScene(view.chart()->mapToScene(inChart));
    QTest::mouseMove(view.viewport(), pos);
    ASSERT_TRUE(QTest::qWaitFor([&plot] { return !plot.hoverText().isEmpty(); }));
    const QString text = plot.hoverText();
    for (const char* value : {"12.34 V", "-1.500 A", "18.51 W", "-25.0 ℃"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(value))) << text.toStdString() << " lacks " << value;
}

// Replies a second apart, none for 30 s, then again: the line stops and starts again, and nothing is
// drawn across the time nothing is known of.
TEST(TrendPlot, AGapInTheRepliesLeavesAGapInTheLine) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    for (const int s : {0, 1, 2, 3, 33, 34, 35})
        plot.addReply(kStart.addSecs(s), registers(0x0203, std::uint16_t(1200 + s), 1, 0, 0));
    plot.refresh();
    const auto& pieces = plot.pieces(Quantity::Voltage);
    ASSERT_GE(pieces.size(), 2u);
    const QList<QPointF> before = pieces[0]->points(), after = pieces[1]->points();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(before.back().x(), at(kStart, 3));
    EXPECT_EQ(after.front().x(), at(kStart, 33));
    for (std::size_t n = 2; n < pieces.size(); ++n) EXPECT_EQ(pieces[n]->count(), 0);
    // Only the first piece is named in the legend.
    EXPECT_FALSE(plot.chartView()->chart()->legend()->markers(pieces[1]).value(0)->isVisible());

    // Replies 30 s apart throughout are a slow refresh, not gaps.
    TrendPlot slow(store);
    for (const int s : {0, 30, 60, 90}) slow.addReply(kStart.addSecs(s), registers(0x0203, 1200, 1, 0, 0));
    slow.refresh();
    EXPECT_EQ(slow.series(Quantity::Voltage)->count(), 4);
}

// The time axis of every span, from an odd moment, is ticked at round times evenly apart.
TEST(TrendPlot, TimeTicksFallOnRoundTimes) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    const QDateTime odd = kStart.addMSecs(5'017'345); // 01:23:37.345 UTC
    for (int s = 0; s < 120; s += 3) plot.addReply(odd.addSecs(s), registers(0x0203, 1200, 1, 0, 0));
    auto* axis = qobject_cast<QDateTimeAxis*>(plot.chartView()->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(axis, nullptr);
    for (const auto span : TrendPlot::kSpans) {
        SCOPED_TRACE(span.count());
        plot.setSpan(span);
        plot.refresh();
        const qint64 from = axis->min().toMSecsSinceEpoch(), to = axis->max().toMSecsSinceEpoch();
        ASSERT_GT(axis->tickCount(), 2);
        const qint64 step = (to - from) / (axis->tickCount() - 1);
        EXPECT_EQ(from + step * (axis->tickCount() - 1), to);
        EXPECT_LE(from, odd.addSecs(117).toMSecsSinceEpoch() - std::chrono::milliseconds(span).count());
        EXPECT_GE(to, odd.addSecs(117).toMSecsSinceEpoch());
        for (int i = 0; i < axis->tickCount(); ++i) {
            const QTime tick = QDateTime::fromMSecsSinceEpoch(from + i * step).time();
            EXPECT_EQ(tick.msec(), 0);
            EXPECT_EQ(tick.second() % 10, 0);
            if (span >= std::chrono::minutes(5)) {
                EXPECT_EQ(tick.second(), 0) << tick.toString().toStdString();
            }
            if (span >= std::chrono::hours(1)) {
                EXPECT_EQ(tick.minute() % 10, 0);
            }
        }
    }
}

TEST(TrendPlot, HoverMarksTheSampleAndALegendClickHidesASeries) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(800, 480);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    plot.addReply(kStart, registers(0x0203, 1234, 1500, 250, 1851));
    plot.addReply(kStart.addSecs(300), registers(0x0203, 1300, 1000, 250, 1300));
    plot.refresh();
    QChartView& view = *plot.chartView();
    const QPointF inChart =
        view.chart()->mapToPosition(QPointF(at(kStart, 290), 12.6), plot.series(Quantity::Voltage));
    QTest::mouseMove(view.viewport(), view.mapFromScene(view.chart()->mapToScene(inChart)));
    ASSERT_TRUE(QTest::qWaitFor([&plot] { return plot.hoverMarkerTime().has_value(); }));
    EXPECT_EQ(*plot.hoverMarkerTime(), qint64(at(kStart, 300)));

    QLegendMarker* current = view.chart()->legend()->markers(plot.series(Quantity::Current)).value(0);
    ASSERT_NE(current, nullptr);
    emit current->clicked();
    EXPECT_FALSE(plot.isSeriesShown(Quantity::Current));
    EXPECT_FALSE(plot.series(Quantity::Current)->isVisible());
    EXPECT_TRUE(current->isVisible()); // still there to click back
    emit current->clicked();
    EXPECT_TRUE(plot.isSeriesShown(Quantity::Current));
}

// The export holds the replies of the span shown, only the series shown, each value with the
// decimals the meter gave it; the power with the current's sign.
TEST(TrendPlot, ExportsTheShownDataAsCsv) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.setSpan(std::chrono::minutes(1));
    plot.addReply(kStart, registers(0x0203, 1100, 1, 0, 0)); // out of the minute shown
    plot.addReply(kStart.addSecs(100), registers(0x0213, 1234, 1500, 250, 1851));
    plot.addReply(kStart.addSecs(101), registers(0x0203, 1235, 1000, 251, 1235));
    plot.setSeriesShown(Quantity::Temperature, false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    ASSERT_TRUE(plot.exportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("time,voltage_V,current_A,power_W"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",12.34,-1.500,-18.51"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",12.35,1.000,12.35"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2026-01-01T"))) << lines[1].toStdString();
    EXPECT_FALSE(plot.exportCsv(dir.filePath(QStringLiteral("no such folder/trend.csv"))));
}

TEST(TrendPlot, SavesAValidPngAndSaysWhenItCannot) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    plot.resize(640, 400);
    plot.addReply(kStart, registers(0x0203, 1200, 1, 0, 0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trend.png"));
    ASSERT_TRUE(plot.savePng(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    file.close();
    const QImage image(path, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), plot.chartView()->size() * plot.chartView()->devicePixelRatio());
    // The picture says what it shows: the span and the time of its newest reply.
    const QString title = plot.pngTitle();
    EXPECT_TRUE(title.contains(QStringLiteral("10 分钟"))) << title.toStdString();
    EXPECT_TRUE(title.contains(kStart.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))))
        << title.toStdString();
    EXPECT_TRUE(plot.chartView()->chart()->title().isEmpty()); // the window shows none

    const QString nowhere = dir.filePath(QStringLiteral("no such folder/trend.png"));
    EXPECT_FALSE(plot.savePng(nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));
    EXPECT_FALSE(plot.savePng(QString()));
}

TEST(TrendPlot, RemembersItsPlaceAndSize) {
    testing::MemoryStore store;
    {
        TrendPlot plot(store);
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
        plot.setGeometry(120, 140, 700, 420);
        plot.hide();
    }
    ASSERT_TRUE(store.text(TrendPlot::kGeometryKey));
    TrendPlot again(store);
    EXPECT_EQ(again.size(), QSize(700, 420));

    // Whatever else is stored there gives the default size, not a broken window.
    testing::MemoryStore damaged;
    damaged.setText(TrendPlot::kGeometryKey, "not a geometry");
    TrendPlot fresh(damaged);
    EXPECT_GE(fresh.width(), 400);
    EXPECT_GE(fresh.height(), 300);
}

TEST(TrendPlot, TakesOnlyGoodRepliesToAReadFromRegisterZero) {
    const auto request = [](std::uint8_t address, std::uint16_t start, std::uint16_t count) {
        const protocol::RequestFrame frame = protocol::readRequest(address, start, count);
        return std::vector<std::uint8_t>(frame.begin(), frame.end());
    };
    struct Case {
        const char* name;
        protocol::Outcome outcome;
        std::vector<std::uint8_t> request;
        std::vector<std::uint16_t> registers; // as the engine hands them out
        int added;
    };
    const Registers values = registers(0x0203, 1200, 1, 0, 0);
    const std::vector<std::uint16_t> fromTwo(values.begin() + 2, values.end());
    const protocol::RequestFrame write = protocol::writeRequest(1, 5, 100);
    const Case cases[] = {
        {"good read", protocol::Outcome::Reply, request(1, 0, 35), values, 1},
        {"damaged reply", protocol::Outcome::Damaged, request(1, 0, 35), {}, 0},
        {"no answer", protocol::Outcome::NoAnswer, request(1, 0, 35), {}, 0},
        // Register 2 at index 0: no voltage where the plot would look for one.
        {"read from register 2", protocol::Outcome::Reply, request(1, 2, 33), fromTwo, 0},
        {"write echo", protocol::Outcome::Reply, {write.begin(), write.end()}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MemoryStore store;
        TrendPlot plot(store);
        protocol::ExchangeResult result;
        result.outcome = c.outcome;
        result.request = c.request;
        result.registers = c.registers;
        plot.addExchange(result);
        EXPECT_EQ(plot.sampleCount(), std::size_t(c.added));
    }
}

TEST(TrendPlot, SpeaksTheChosenLanguage) {
    testing::MemoryStore store;
    TrendPlot plot(store);
    EXPECT_EQ(plot.windowTitle(), QString::fromUtf8("趋势图"));
    EXPECT_EQ(plot.series(Quantity::Voltage)->name(), QString::fromUtf8("电压"));
    Language language(store, QLocale::c());
    language.apply(LanguageChoice::English);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(plot.windowTitle(), QStringLiteral("Trend plot"));
    const char* names[] = {"Voltage", "Current", "Power", "Temperature"};
    for (int q = 0; q < TrendPlot::kQuantities; ++q)
        EXPECT_EQ(plot.series(Quantity(q))->name(), QString::fromLatin1(names[q]));
    language.apply(LanguageChoice::Chinese);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(plot.windowTitle(), QString::fromUtf8("趋势图"));
}

} // namespace
} // namespace kvnt::tools
