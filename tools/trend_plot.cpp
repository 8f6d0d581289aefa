#include "tools/trend_plot.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFileDialog>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/io/settings_store.h"
#include "meter/registers.h"
#include "protocol/exchange.h"
#include "protocol/register_names.h"
#include "protocol/rows.h"
#include "record/time_stamp.h"
#include "tools/tool_window.h"

namespace kvnt::tools {
namespace {

using Quantity = TrendPlot::Quantity;

// The register each quantity comes from, in Quantity order.
constexpr std::array<int, TrendPlot::kQuantities> kRegisters = {meter::reg::kVoltage, meter::reg::kCurrent,
                                                                meter::reg::kPower, meter::reg::kTemperature};
const std::array<QColor, TrendPlot::kQuantities> kColours = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e)};
const std::array<Qt::Alignment, TrendPlot::kQuantities> kAxisSides = {Qt::AlignLeft, Qt::AlignRight,
                                                                      Qt::AlignLeft, Qt::AlignRight};

constexpr std::int64_t kLongestSpanMs = std::chrono::milliseconds(TrendPlot::kSpans.back()).count();
// A day of replies at the fastest refresh is far more than a plot can show; the oldest go first.
constexpr std::size_t kMaxSamples = 300000;
// More points than the plot has pixels across are not drawn apart: beyond two a pixel the shown span is
// cut into one bucket a pixel, and each keeps its lowest and highest value.
constexpr qsizetype kFewestBuckets = 200;
// The time axis is ticked at round times, a step of the span's own (in span order), and moves by a
// step; a value axis moves only when its data leaves it or fills too little of it: relabelling the
// axes on every refresh costs more than all the points.
constexpr std::array<std::int64_t, 7> kTickStepsMs = {10'000,  60'000,    120'000,   300'000,
                                                      600'000, 3'600'000, 14'400'000};
// Replies further apart than this, and three times further apart than the closer of their neighbours,
// leave a gap in the line: nothing is known of the time between them.
constexpr std::int64_t kShortestGapMs = 10'000;
constexpr double kMostUnusedRange = 3.0;
// How long an axis keeps too much room before it narrows to its values again.
constexpr std::int64_t kNarrowAfterMs = 10000;
constexpr int kValueTicks = 5;

std::int64_t floorTo(std::int64_t value, std::int64_t step) {
    const std::int64_t rest = value % step;
    return rest < 0 ? value - rest - step : value - rest;
}

// A quarter of the spread on either side: a noisy value reaches past its old extremes often at first,
// and each new range relabels the axis.
double marginFor(double low, double high) {
    const double spread = high - low;
    return spread > 0 ? spread * 0.25 : std::max(1.0, std::abs(high) * 0.05);
}

enum class AxisFit { Holds, TooRoomy, Misses };

AxisFit axisFit(const QValueAxis& axis, double low, double high) {
    if (low < axis.min() || high > axis.max()) return AxisFit::Misses;
    const double shown = axis.max() - axis.min();
    return shown <= kMostUnusedRange * (high - low + 2 * marginFor(low, high)) ? AxisFit::Holds
                                                                               : AxisFit::TooRoomy;
}

void fitAxis(QValueAxis& axis, double low, double high) {
    const double spread = high - low;
    const double margin = marginFor(low, high);
    const double shown = axis.max() - axis.min();
    // Values that run out of the axis on one side tend to go on that way, a voltage that sinks under a
    // load or a charge that climbs: there they get as much room again as the axis spanned, up to their
    // own spread, so a steady drift relabels the axis about half as often.
    const bool overlaps = low <= axis.max() && high >= axis.min();
    const double ahead = overlaps ? std::max(margin, std::min(shown, spread + margin)) : margin;
    const double from = low < axis.min() ? low - ahead : low - margin;
    const double to = high > axis.max() ? high + ahead : high + margin;
    // Out to the ticks of a round step (1, 2, 2.5 or 5 times a power of ten): labels a reader can take in,
    // and a little more room before the next change. Every axis keeps its five ticks, so their grid
    // lines fall together.
    constexpr int kSteps = kValueTicks - 1;
    const double rough = (to - from) / kSteps;
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    double first = from;
    for (int i = 0;; ++i) {
        static constexpr std::array<double, 4> kRoundSteps = {1.0, 2.0, 2.5, 5.0};
        step = kRoundSteps[std::size_t(i) % kRoundSteps.size()] * power;
        if (i % int(kRoundSteps.size()) == int(kRoundSteps.size()) - 1) power *= 10;
        first = std::floor(from / step + 1e-9) * step;
        if (step >= rough * (1 - 1e-9) && first + kSteps * step >= to - step * 1e-9) break;
    }
    const double exponent = std::floor(std::log10(step) + 1e-9);
    const bool twoPointFive = std::abs(step / std::pow(10.0, exponent) - 2.5) < 1e-9;
    const int decimals = std::max(0, int(-exponent) + (twoPointFive ? 1 : 0));
    const double last = first + kSteps * step;
    QString format = QStringLiteral("%.%1f").arg(decimals);
    // The chart lays an axis's title out in the labels' width and the title's height, less the width of
    // "...": labels of one digit, narrower than that, cut a Chinese title (taller than the Latin labels)
    // to "...". A figure space on the labels' far side, unseen, widens them to two digits.
    if (decimals == 0 && first >= 0 && last < 9.5) {
        const QString figureSpace = QStringLiteral("&#8199;");
        // Leading, after a word joiner: a text's leading white space is dropped.
        format = axis.alignment() == Qt::AlignLeft ? QStringLiteral("&#8288;") + figureSpace + format
                                                   : format + figureSpace;
    }
    axis.setLabelFormat(format);
    axis.setRange(first, last);
}

// The points of a line that, drawn at these scales (pixels a millisecond, pixels a unit), pass within half
// a pixel of every point given: a point that close to the line through the points kept around it adds
// nothing to the drawing, and the chart strokes and draws every point it is given at each redraw. A smooth
// stretch keeps a few points; a step, a peak or noise wider than a pixel keeps its own.
QList<QPointF> drawnAlike(const QList<QPointF>& points, double xScale, double yScale) {
    constexpr double kTolerance = 0.5;
    const qsizetype n = points.size();
    if (n <= 2) return points;
    std::vector<QPointF> at;
    at.reserve(std::size_t(n));
    const double x0 = points.front().x();
    for (const QPointF& p : points) at.emplace_back((p.x() - x0) * xScale, p.y() * yScale);
    std::vector<bool> keep(std::size_t(n), false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<std::size_t, std::size_t>> stretches{{0, std::size_t(n) - 1}};
    while (!stretches.empty()) {
        const auto [a, b] = stretches.back();
        stretches.pop_back();
        const QPointF chord = at[b] - at[a];
        const double chord2 = QPointF::dotProduct(chord, chord);
        // Distances compared squared, and off a chord times its length: no root, no division.
        const bool onePoint = chord2 <= 0;
        double farthest = kTolerance * kTolerance * (onePoint ? 1.0 : chord2);
        std::size_t split = 0;
        for (std::size_t i = a + 1; i < b; ++i) {
            const QPointF off = at[i] - at[a];
            const double cross = chord.x() * off.y() - chord.y() * off.x();
            const double far = onePoint ? QPointF::dotProduct(off, off) : cross * cross;
            if (far > farthest) {
                farthest = far;
                split = i;
            }
        }
        if (split == 0) continue;
        keep[split] = true;
        stretches.emplace_back(a, split);
        stretches.emplace_back(split, b);
    }
    QList<QPointF> kept;
    for (qsizetype i = 0; i < n; ++i)
        if (keep[std::size_t(i)]) kept.append(points[i]);
    return kept;
}

constexpr std::uint8_t kReadFunction = 0x03;

QString unitOf(const protocol::Catalogue& catalogue, int quantity) {
    const std::size_t n = std::size_t(kRegisters[std::size_t(quantity)]);
    return n < catalogue.units.size() ? QString::fromStdString(catalogue.units[n]) : QString();
}

// The registers of a good reply to a read that starts at register 0, or nothing.
std::optional<std::vector<std::uint16_t>> readRegisters(const protocol::ExchangeResult& result) {
    const std::vector<std::uint8_t>& request = result.request;
    if (result.outcome != protocol::Outcome::Reply || request.size() < 6 || request[1] != kReadFunction ||
        request[2] != 0 || request[3] != 0)
        return std::nullopt;
    return result.registers;
}

} // namespace

TrendPlot::TrendPlot(io::SettingsStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(store) {
    m_chart = new QChart();
    m_chart->legend()->setAlignment(Qt::AlignTop);
    // The theme's background is a gradient from white to white with rounded corners, which the raster
    // engine fills span by span on worker threads at every redraw; a white rectangle is one plain fill.
    m_chart->setBackgroundBrush(Qt::white);
    m_chart->setBackgroundRoundness(0);
    m_timeAxis = new QDateTimeAxis(m_chart);
    m_timeAxis->setTickCount(7);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    for (int q = 0; q < kQuantities; ++q) {
        auto* series = new QLineSeries(m_chart);
        series->setPen(QPen(kColours[std::size_t(q)], 1));
        m_chart->addSeries(series);
        auto* axis = new QValueAxis(m_chart);
        axis->setTickCount(kValueTicks);
        axis->setLinePenColor(kColours[std::size_t(q)]);
        axis->setLabelsColor(kColours[std::size_t(q)]);
        axis->setTitleBrush(kColours[std::size_t(q)]);
        m_chart->addAxis(axis, kAxisSides[std::size_t(q)]);
        series->attachAxis(m_timeAxis);
        series->attachAxis(axis);
        m_series[std::size_t(q)] = series;
        m_pieces[std::size_t(q)].push_back(series);
        m_axes[std::size_t(q)] = axis;
    }
    // Axis lines, ticks and grid lines are drawn a pixel wide without antialiasing either way; a line
    // item with a pen of width 1 strokes its outline to find its bounds at every redraw, one of width 0
    // takes its end points.
    for (QAbstractAxis* axis : m_chart->axes()) {
        const auto hairline = [](QPen pen) {
            pen.setWidth(0);
            return pen;
        };
        axis->setLinePen(hairline(axis->linePen()));
        axis->setGridLinePen(hairline(axis->gridLinePen()));
        axis->setMinorGridLinePen(hairline(axis->minorGridLinePen()));
    }

    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);

    m_spanLabel = new QLabel(this);
    m_spanBox = new QComboBox(this);
    for (const std::chrono::seconds span : kSpans) m_spanBox->addItem(QString(), qlonglong(span.count()));
    m_pauseButton = new QPushButton(this);
    m_pauseButton->setCheckable(true);
    m_saveButton = new QPushButton(this);
    m_exportButton = new QPushButton(this);
    m_hover = new QLabel(this);
    m_marker = new QGraphicsLineItem(m_chart);
    m_marker->setPen(QPen(QColor(0x60, 0x60, 0x60), 0, Qt::DashLine));
    m_marker->setZValue(10);
    m_marker->setVisible(false);
    for (int q = 0; q < kQuantities; ++q)
        for (QLegendMarker* marker : m_chart->legend()->markers(m_series[std::size_t(q)]))
            connect(marker, &QLegendMarker::clicked, this,
                    [this, q] { setSeriesShown(Quantity(q), !isSeriesShown(Quantity(q))); });
    m_hover->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bar = new QHBoxLayout();
    bar->addWidget(m_spanLabel);
    bar->addWidget(m_spanBox);
    bar->addWidget(m_pauseButton);
    bar->addWidget(m_saveButton);
    bar->addWidget(m_exportButton);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_hover);

    m_refreshPace = new Pacer(
        kRefreshPeriod, [this] { refresh(); }, this);
    // The points drawn are chosen for the plot's size: a held plot that changes size draws them anew, a
    // live one does so at its next refresh.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] {
        if (m_paused && isVisible()) m_refreshPace->poke();
    });
    connect(m_spanBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) setSpan(std::chrono::seconds(m_spanBox->itemData(index).toLongLong()));
    });
    connect(m_pauseButton, &QPushButton::toggled, this, &TrendPlot::setPaused);
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getSaveFileName(this, tr("导出趋势数据"), QStringLiteral("trend.csv"),
                                                    tr("CSV 文件 (*.csv)"));
        if (path.isEmpty()) return;
        if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
        if (exportCsv(path)) return;
        QMessageBox box(QMessageBox::Warning, windowTitle(), tr("无法保存 %1").arg(path), QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText); // the chosen name, whatever it holds
        box.exec();
    });
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getSaveFileName(this, tr("保存趋势图"), QStringLiteral("trend.png"),
                                                    tr("PNG 图像 (*.png)"));
        if (path.isEmpty()) return;
        if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
        if (savePng(path)) return;
        QMessageBox box(QMessageBox::Warning, windowTitle(), tr("无法保存 %1").arg(path), QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText); // the chosen name, whatever it holds
        box.exec();
    });

    setSpan(kDefaultSpan);
    retranslate();

    bool placed = false;
    if (const std::optional<std::string> saved = m_store.text(kGeometryKey))
        placed = restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    if (!placed) resize(820, 480);
    new WindowPlace(*this, "TrendPlot", m_store);
}

TrendPlot::~TrendPlot() = default;

void TrendPlot::setSpan(std::chrono::seconds span) {
    const auto nearest = std::min_element(kSpans.begin(), kSpans.end(), [span](auto a, auto b) {
        return std::chrono::abs(a - span) < std::chrono::abs(b - span);
    });
    m_span = *nearest;
    const QSignalBlocker blocker(m_spanBox);
    m_spanBox->setCurrentIndex(int(nearest - kSpans.begin()));
    m_timeAxis->setFormat(m_span <= std::chrono::hours(1) ? QStringLiteral("HH:mm:ss")
                                                          : QStringLiteral("HH:mm"));
    const std::int64_t step = kTickStepsMs[std::size_t(nearest - kSpans.begin())];
    m_timeAxis->setTickCount(int(std::chrono::milliseconds(m_span).count() / step) + 2);
    refresh();
}

void TrendPlot::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    m_frozenMsecs = m_samples.empty() ? std::numeric_limits<qint64>::min() : m_samples.back().msecs;
    {
        const QSignalBlocker blocker(m_pauseButton);
        m_pauseButton->setChecked(paused);
    }
    retranslate();
    refresh();
}

void TrendPlot::addReply(const QDateTime& time, std::span<const std::uint16_t> registers) {
    if (registers.size() < std::size_t(protocol::kShownRegisters) || !time.isValid()) return;
    protocol::RegisterValues values = protocol::scaledValues(registers, m_catalogue);
    meter::signPower(values);
    Sample sample;
    sample.msecs = time.toMSecsSinceEpoch();
    for (std::size_t q = 0; q < kQuantities; ++q) {
        const protocol::RegisterValue& value = values[std::size_t(kRegisters[q])];
        sample.values[q] = value.scaledKnown ? value.scaled : std::numeric_limits<double>::quiet_NaN();
        sample.decimals[q] = value.scaledKnown ? std::int8_t(value.decimals) : std::int8_t(-1);
    }
    // A clock set back puts the reply where its time belongs, so the samples stay in time order.
    if (m_samples.empty() || sample.msecs >= m_samples.back().msecs) {
        m_samples.push_back(sample);
    } else {
        const auto at = std::upper_bound(m_samples.begin(), m_samples.end(), sample.msecs,
                                         [](qint64 msecs, const Sample& s) { return msecs < s.msecs; });
        m_samples.insert(at, sample);
    }
    const qint64 oldest = m_samples.back().msecs - kLongestSpanMs;
    while (!m_samples.empty() && (m_samples.front().msecs < oldest || m_samples.size() > kMaxSamples))
        m_samples.pop_front();
    scheduleRefresh();
}

void TrendPlot::addExchange(const protocol::ExchangeResult& result) {
    if (const auto registers = readRegisters(result)) addReply(QDateTime::currentDateTimeUtc(), *registers);
}

void TrendPlot::scheduleRefresh() {
    // A plot nobody sees (hidden or minimised) is drawn when it is shown, not once a second in the
    // background.
    if (!m_paused && isVisible() && !isMinimized()) m_refreshPace->poke();
}

void TrendPlot::refresh() {
    m_refreshPace->ran();
    const auto byTime = [](const Sample& s, qint64 msecs) { return s.msecs < msecs; };
    auto last = m_samples.end();
    if (m_paused)
        last = std::upper_bound(m_samples.begin(), m_samples.end(), m_frozenMsecs,
                                [](qint64 msecs, const Sample& s) { return msecs < s.msecs; });
    if (last == m_samples.begin()) {
        for (const auto& pieces : m_pieces)
            for (QLineSeries* piece : pieces) piece->clear();
        m_shownFromMs = m_shownToMs = 0;
        const QDateTime now = QDateTime::currentDateTime();
        m_timeAxis->setRange(now.addSecs(-m_span.count()), now);
        m_axisSpanMs = 0;
        return;
    }
    const qint64 end = std::prev(last)->msecs;
    const qint64 start = end - std::chrono::milliseconds(m_span).count();
    const auto first = std::lower_bound(m_samples.begin(), last, start, byTime);
    const qsizetype buckets = std::max(kFewestBuckets, qsizetype(m_chart->plotArea().width()));
    const qsizetype maxPoints = 2 * buckets;
    const double bucketMs = double(end - start + 1) / double(buckets);

    // The axis spans a step more than the span, so every point of the span stays in view between steps,
    // and starts at a round local time, so every tick falls on one.
    const std::int64_t spanMs = std::chrono::milliseconds(m_span).count();
    const std::int64_t timeStepMs =
        kTickStepsMs[std::size_t(std::find(kSpans.begin(), kSpans.end(), m_span) - kSpans.begin())];
    const std::int64_t offsetMs = std::int64_t(QDateTime::fromMSecsSinceEpoch(start).offsetFromUtc()) * 1000;
    const std::int64_t axisStart = floorTo(start + offsetMs, timeStepMs) - offsetMs;
    const bool spanChanged = m_axisSpanMs != spanMs;
    if (axisStart != m_axisStart || spanChanged) {
        m_axisStart = axisStart;
        m_axisSpanMs = spanMs;
        m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(axisStart),
                             QDateTime::fromMSecsSinceEpoch(axisStart + spanMs + timeStepMs));
    }
    const QRectF area = m_chart->plotArea();
    for (std::size_t q = 0; q < kQuantities; ++q) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (auto s = first; s != last; ++s)
            if (!std::isnan(s->values[q])) {
                low = std::min(low, s->values[q]);
                high = std::max(high, s->values[q]);
            }
        if (low > high) {
            for (QLineSeries* piece : m_pieces[q]) piece->clear();
            continue;
        }
        // A value that leaves its axis gets a new one at once. One with too much room keeps it for ten
        // seconds: a value that settles after the plot opens, or whose axis has just grown ahead of it,
        // would otherwise relabel it back and forth.
        switch (axisFit(*m_axes[q], low, high)) {
        case AxisFit::Holds:
            m_roomySince[q].reset();
            break;
        case AxisFit::TooRoomy:
            if (!m_roomySince[q] || end < *m_roomySince[q]) m_roomySince[q] = end;
            if (!spanChanged && end - *m_roomySince[q] < kNarrowAfterMs) break;
            [[fallthrough]];
        case AxisFit::Misses:
            fitAxis(*m_axes[q], low, high);
            m_roomySince[q].reset();
            break;
        }

        // The replies of this quantity, cut where a gap leaves nothing known between two of them.
        std::vector<const Sample*> valid;
        for (auto s = first; s != last; ++s)
            if (!std::isnan(s->values[q])) valid.push_back(&*s);
        std::vector<std::pair<std::size_t, std::size_t>> runs; // [from, to) in valid
        std::size_t runStart = 0;
        for (std::size_t i = 1; i < valid.size(); ++i) {
            const qint64 gap = valid[i]->msecs - valid[i - 1]->msecs;
            qint64 closer = std::numeric_limits<qint64>::max();
            if (i >= 2) closer = std::min(closer, valid[i - 1]->msecs - valid[i - 2]->msecs);
            if (i + 1 < valid.size()) closer = std::min(closer, valid[i + 1]->msecs - valid[i]->msecs);
            const bool hasNeighbour = closer != std::numeric_limits<qint64>::max();
            if (gap > kShortestGapMs && hasNeighbour && gap > 3 * closer) {
                runs.emplace_back(runStart, i);
                runStart = i;
            }
        }
        runs.emplace_back(runStart, valid.size());

        const QValueAxis& axis = *m_axes[q];
        const bool thin = qsizetype(valid.size()) > maxPoints;
        std::vector<QList<QPointF>> lines;
        for (const auto& [from, to] : runs) {
            QList<QPointF> points;
            const auto add = [&](const Sample& s) { points.append(QPointF(double(s.msecs), s.values[q])); };
            if (!thin) {
                for (std::size_t i = from; i < to; ++i) add(*valid[i]);
            } else {
                // Each bucket's lowest and highest sample, in time order, so peaks survive the thinning.
                std::size_t i = from;
                while (i < to) {
                    const auto bucket = qsizetype(double(valid[i]->msecs - start) / bucketMs);
                    const Sample* lowest = valid[i];
                    const Sample* highest = valid[i];
                    for (; i < to && qsizetype(double(valid[i]->msecs - start) / bucketMs) == bucket; ++i) {
                        if (valid[i]->values[q] < lowest->values[q]) lowest = valid[i];
                        if (valid[i]->values[q] > highest->values[q]) highest = valid[i];
                    }
                    if (lowest->msecs > highest->msecs) std::swap(lowest, highest);
                    add(*lowest);
                    if (highest != lowest) add(*highest);
                }
            }
            if (area.width() > 0 && area.height() > 0 && axis.max() > axis.min())
                points = drawnAlike(points, area.width() / double(m_axisSpanMs + timeStepMs),
                                    area.height() / (axis.max() - axis.min()));
            lines.push_back(std::move(points));
        }
        showLines(q, lines);
    }
    m_shownFromMs = first->msecs;
    m_shownToMs = end;
}

void TrendPlot::showLines(std::size_t q, std::vector<QList<QPointF>>& lines) {
    std::vector<QLineSeries*>& pieces = m_pieces[q];
    // The first piece is the quantity's own series, named in the legend; the others only draw.
    while (pieces.size() < lines.size()) {
        auto* piece = new QLineSeries(m_chart);
        piece->setPen(m_series[q]->pen());
        m_chart->addSeries(piece);
        piece->attachAxis(m_timeAxis);
        piece->attachAxis(m_axes[q]);
        piece->setVisible(m_series[q]->isVisible());
        for (QLegendMarker* marker : m_chart->legend()->markers(piece)) marker->setVisible(false);
        pieces.push_back(piece);
    }
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        if (n < lines.size())
            pieces[n]->replace(lines[n]);
        else if (pieces[n]->count() > 0)
            pieces[n]->clear();
    }
}

QString TrendPlot::pngTitle() const {
    const qint64 end = m_shownToMs != 0 ? m_shownToMs : QDateTime::currentMSecsSinceEpoch();
    return tr("趋势图 · 最近 %1 · 至 %2")
        .arg(spanText(m_span),
             QDateTime::fromMSecsSinceEpoch(end).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

bool TrendPlot::savePng(const QString& path) {
    if (path.isEmpty()) return false;
    refresh();
    // The file carries what it shows and when: a picture passed on has no window around it.
    m_chart->setTitle(pngTitle());
    const QPixmap picture = m_view->grab();
    m_chart->setTitle(QString());
    if (picture.isNull()) return false;
    // Written aside and moved into place: a failed save leaves no half file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TrendPlot::present() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

QString TrendPlot::hoverText() const {
    return m_hover->text();
}

void TrendPlot::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    if (event->type() == QEvent::WindowStateChange) {
        if (isMinimized())
            m_refreshPace->cancel();
        else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized &&
                 isVisible())
            refresh();
    }
    QWidget::changeEvent(event);
}

void TrendPlot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!isMinimized()) refresh();
}

void TrendPlot::hideEvent(QHideEvent* event) {
    m_refreshPace->cancel();
    QWidget::hideEvent(event);
}

bool TrendPlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            showHover(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::Leave) {
            clearHover();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TrendPlot::showHover(const QPoint& viewportPos) {
    const QPointF inChart = m_chart->mapFromScene(m_view->mapToScene(viewportPos));
    // Any series that shows points maps the time axis; a quantity the meter leaves unknown shows none.
    const auto shownSeries =
        std::find_if(m_series.begin(), m_series.end(), [](const QLineSeries* s) { return s->count() > 0; });
    if (!m_chart->plotArea().contains(inChart) || shownSeries == m_series.end() || m_shownToMs == 0) {
        clearHover();
        return;
    }
    const auto msecs = qint64(std::llround(m_chart->mapToValue(inChart, *shownSeries).x()));
    // The nearest sample that the plot shows.
    const qint64 wanted = std::clamp(msecs, m_shownFromMs, m_shownToMs);
    auto at = std::lower_bound(m_samples.begin(), m_samples.end(), wanted,
                               [](const Sample& s, qint64 t) { return s.msecs < t; });
    if (at == m_samples.end()) --at;
    if (at != m_samples.begin() && wanted - std::prev(at)->msecs < at->msecs - wanted) --at;
    const QString text = sampleText(*at);
    m_hover->setText(text);
    // A line across the plot at the sample's time, so the values read belong to a place on it.
    const QRectF area = m_chart->plotArea();
    const double x = m_chart->mapToPosition(QPointF(double(at->msecs), 0), *shownSeries).x();
    m_marker->setLine(QLineF(x, area.top(), x, area.bottom()));
    m_marker->setVisible(true);
    m_markerMsecs = at->msecs;
    QToolTip::showText(m_view->viewport()->mapToGlobal(viewportPos), text, m_view->viewport());
}

void TrendPlot::clearHover() {
    m_hover->clear();
    m_marker->setVisible(false);
}

std::optional<qint64> TrendPlot::hoverMarkerTime() const {
    if (!m_marker->isVisible()) return std::nullopt;
    return m_markerMsecs;
}

QString TrendPlot::sampleText(const Sample& sample) const {
    QString text =
        QDateTime::fromMSecsSinceEpoch(sample.msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    for (int q = 0; q < kQuantities; ++q) {
        const int decimals = sample.decimals[std::size_t(q)];
        const QString value = decimals < 0 ? QStringLiteral("—")
                                           : QString::number(sample.values[std::size_t(q)], 'f', decimals);
        text += QStringLiteral("   ") + m_series[std::size_t(q)]->name() + QLatin1Char(' ') + value +
                QLatin1Char(' ') + unitOf(m_catalogue, q);
    }
    return text;
}

QString TrendPlot::spanText(std::chrono::seconds span) {
    const QString texts[] = {tr("1 分钟"), tr("5 分钟"), tr("10 分钟"), tr("30 分钟"),
                             tr("1 小时"), tr("6 小时"), tr("24 小时")};
    const auto at = std::find(kSpans.begin(), kSpans.end(), span);
    return at == kSpans.end() ? QString() : texts[at - kSpans.begin()];
}

void TrendPlot::setSeriesShown(Quantity quantity, bool shown) {
    const auto q = std::size_t(quantity);
    for (QLineSeries* piece : m_pieces[q]) piece->setVisible(shown);
    m_axes[q]->setVisible(shown);
    // A hidden series stays in the legend, faded, to be clicked back.
    for (QLegendMarker* marker : m_chart->legend()->markers(m_series[q])) {
        marker->setVisible(true);
        QColor text = marker->labelBrush().color();
        text.setAlphaF(shown ? 1.0 : 0.4);
        marker->setLabelBrush(text);
        QBrush brush = marker->brush();
        QColor fill = brush.color();
        fill.setAlphaF(shown ? 1.0 : 0.3);
        brush.setColor(fill);
        marker->setBrush(brush);
    }
}

bool TrendPlot::isSeriesShown(Quantity quantity) const {
    return m_series[std::size_t(quantity)]->isVisible();
}

bool TrendPlot::exportCsv(const QString& path) {
    if (path.isEmpty()) return false;
    refresh();
    const QString names[] = {QStringLiteral("voltage_V"), QStringLiteral("current_A"),
                             QStringLiteral("power_W"), QStringLiteral("temperature_C")};
    QString text = QStringLiteral("time");
    for (int q = 0; q < kQuantities; ++q)
        if (isSeriesShown(Quantity(q))) text += QLatin1Char(',') + names[q];
    text += QLatin1Char('\n');
    if (m_shownToMs != 0) {
        const auto from = std::lower_bound(m_samples.begin(), m_samples.end(), m_shownFromMs,
                                           [](const Sample& s, qint64 t) { return s.msecs < t; });
        for (auto s = from; s != m_samples.end() && s->msecs <= m_shownToMs; ++s) {
            const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(s->msecs));
            text += QString::fromStdString(record::isoTime(record::localTime(when)));
            for (std::size_t q = 0; q < kQuantities; ++q) {
                if (!isSeriesShown(Quantity(q))) continue;
                text += QLatin1Char(',');
                if (s->decimals[q] >= 0) text += QString::number(s->values[q], 'f', s->decimals[q]);
            }
            text += QLatin1Char('\n');
        }
    }
    // Written aside and moved into place: a failed export leaves no half file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TrendPlot::retranslate() {
    setWindowTitle(tr("趋势图"));
    m_spanLabel->setText(tr("时间范围:"));
    for (int i = 0; i < m_spanBox->count() && i < int(kSpans.size()); ++i)
        m_spanBox->setItemText(i, spanText(kSpans[std::size_t(i)]));
    m_pauseButton->setText(m_paused ? tr("继续") : tr("暂停"));
    m_saveButton->setText(tr("保存 PNG…"));
    m_exportButton->setText(tr("导出 CSV…"));
    m_exportButton->setToolTip(tr("所示时间范围内所示曲线的数据"));
    for (QLegendMarker* marker : m_chart->legend()->markers())
        marker->setShape(QLegend::MarkerShapeFromSeries);
    m_chart->legend()->setToolTip(tr("点击图例显示或隐藏曲线"));
    const QString names[] = {tr("电压"), tr("电流"), tr("功率"), tr("温度")};
    for (int q = 0; q < kQuantities; ++q) {
        m_series[std::size_t(q)]->setName(names[q]);
        m_axes[std::size_t(q)]->setTitleText(names[q] + QStringLiteral(" (") + unitOf(m_catalogue, q) +
                                             QLatin1Char(')'));
    }
    m_timeAxis->setTitleText(tr("时间"));
}

} // namespace kvnt::tools
