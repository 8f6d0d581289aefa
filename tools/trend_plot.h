#pragma once

#include <QDateTime>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "protocol/catalogue.h"
#include "tools/pacer.h"

class QComboBox;
class QGraphicsLineItem;
class QLabel;
class QPushButton;

QT_BEGIN_NAMESPACE
class QChart;
class QPointF;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace kvnt::io {
class SettingsStore;
}
namespace kvnt::protocol {
struct ExchangeResult;
}

namespace kvnt::tools {

// The trend plot: voltage, current, power and temperature of the good replies against time, over a
// chosen span. A tool window of its own that only watches; it never writes to the line. Lives on the
// window thread.
class TrendPlot : public QWidget {
    Q_OBJECT
public:
    enum class Quantity { Voltage, Current, Power, Temperature };
    static constexpr int kQuantities = 4;
    static constexpr std::array<std::chrono::seconds, 7> kSpans = {
        std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(10), std::chrono::minutes(30),
        std::chrono::hours(1),   std::chrono::hours(6),   std::chrono::hours(24)};
    static constexpr std::chrono::seconds kDefaultSpan = std::chrono::minutes(10);
    // The series are brought up to date at most this often; a reply itself only stores its values.
    static constexpr std::chrono::milliseconds kRefreshPeriod{1000};
    static constexpr const char* kGeometryKey = "Tools/TrendPlot/geometry";

    // The store keeps the window's place and size; it must outlive the plot.
    explicit TrendPlot(io::SettingsStore& store, QWidget* parent = nullptr);
    ~TrendPlot() override;

    std::chrono::seconds span() const { return m_span; }
    // The nearest of kSpans.
    void setSpan(std::chrono::seconds span);
    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    // The chart as a PNG file, titled with the span and the time of its newest reply; false, with
    // nothing written, when it cannot be saved.
    bool savePng(const QString& path);
    QString pngTitle() const;
    // The replies the plot shows (the span, the series shown) as CSV: the time in ISO 8601, then each
    // shown quantity with the decimals the meter gave it; the power with the current's sign.
    bool exportCsv(const QString& path);
    // A series hidden by a click on its legend entry, with its axis; the entry stays, faded.
    void setSeriesShown(Quantity quantity, bool shown);
    bool isSeriesShown(Quantity quantity) const;
    // The drawn pieces of a quantity's line, the first its own series: a gap in the replies splits it.
    const std::vector<QLineSeries*>& pieces(Quantity quantity) const {
        return m_pieces[std::size_t(quantity)];
    }
    // The time of the sample the hover marker stands at; nothing while it is hidden.
    std::optional<qint64> hoverMarkerTime() const;
    // Brings the series up to date now instead of at the next refresh. While paused the plot shows the
    // samples up to the moment of pausing; replies go on being kept.
    void refresh();
    // Shows the window, or raises it when it is shown already: the 趋势图 entry of the tools menu.
    void present();

    QLineSeries* series(Quantity quantity) const { return m_series[std::size_t(quantity)]; }
    QChartView* chartView() const { return m_view; }
    // What the hover shows; empty while the mouse is not over the plot.
    QString hoverText() const;
    // Every sample kept: the longest span back from the newest.
    std::size_t sampleCount() const { return m_samples.size(); }

public slots:
    // One good reply's registers (register n at index n, at least 12 of them); fewer are ignored.
    void addReply(const QDateTime& time, std::span<const std::uint16_t> registers);
    // A finished exchange from the line watcher: a good reply to a read from register 0 is added with the
    // current time; every other outcome and request is ignored.
    void addExchange(const kvnt::protocol::ExchangeResult& result);

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample {
        qint64 msecs = 0; // since the epoch
        std::array<double, kQuantities> values{};
        std::array<std::int8_t, kQuantities> decimals{}; // -1: the reply gave no value
    };

    void retranslate();
    void scheduleRefresh();
    void showHover(const QPoint& viewportPos);
    QString sampleText(const Sample& sample) const;
    void clearHover();
    void showLines(std::size_t q, std::vector<QList<QPointF>>& lines);
    static QString spanText(std::chrono::seconds span);

    io::SettingsStore& m_store;
    protocol::Catalogue m_catalogue = protocol::defaultCatalogue(); // its decimals follow register 2
    std::deque<Sample> m_samples;                                   // in time order
    std::chrono::seconds m_span = kDefaultSpan;
    bool m_paused = false;
    qint64 m_frozenMsecs = 0; // while paused: the newest sample shown
    qint64 m_axisStart = 0;   // the time axis as last set
    qint64 m_axisSpanMs = 0;
    // Of each value axis, the newest sample's time when it was first found with too much room.
    std::array<std::optional<qint64>, kQuantities> m_roomySince{};

    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    std::array<QLineSeries*, kQuantities> m_series{};
    std::array<std::vector<QLineSeries*>, kQuantities> m_pieces{};
    qint64 m_shownFromMs = 0; // the samples of the last refresh; 0: none
    qint64 m_shownToMs = 0;
    QGraphicsLineItem* m_marker = nullptr;
    qint64 m_markerMsecs = 0;
    std::array<QValueAxis*, kQuantities> m_axes{};
    QComboBox* m_spanBox = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QLabel* m_spanLabel = nullptr;
    QLabel* m_hover = nullptr;
    Pacer* m_refreshPace = nullptr;
};

} // namespace kvnt::tools
