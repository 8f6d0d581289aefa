#include "tools/link_monitor.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QStaticText>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "control/line_watch.h"
#include "protocol/reply.h"
#include "tools/line_texts.h"
#include "tools/tool_options.h"

namespace kvnt::tools {
namespace {

// Often enough to look live, seldom enough to cost little on a busy line: each joining of frames
// scrolls the list and paints the new rows, each new statistics text is laid out and painted whole. Both
// in one job, so they come in the same repaint of the window.
constexpr std::chrono::milliseconds kRefreshPeriod{1000};

QString milliseconds(protocol::Nanoseconds time) {
    return QString::number(std::chrono::duration<double, std::milli>(time).count(), 'f', 1);
}

// Draws each cell's text from a copy laid out once and kept by its text: requests, the visible start of
// replies and the meanings repeat from frame to frame, and rows are drawn again whenever the window is
// uncovered, selected or scrolled back. Background, selection and colours are the style's, as for any
// item.
class FrameCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* view = item.widget;
        const QStyle* style = view ? view->style() : QApplication::style();
        const QString text = item.text;
        // The margin the style keeps on either side of an item's text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QRect textRect = item.rect.adjusted(margin, 0, -margin, 0);
        item.text.clear();
        // A frame's cell has no check box or icon: unless it has the focus frame, the item the style draws
        // is its panel alone, without first working out where a check box, an icon and the text would go.
        if (item.state & QStyle::State_HasFocus ||
            item.features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration))
            style->drawControl(QStyle::CE_ItemViewItem, &item, painter, view);
        else
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, view);
        if (text.isEmpty()) return;

        const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                                                 : QPalette::Inactive;
        const QColor colour = item.palette.color(
            group, item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
        const QString shown =
            item.textElideMode == Qt::ElideRight ? visiblePart(text, item.font, textRect.width()) : text;
        // Too long for its column, it ends in an ellipsis as any item's text does: a byte or a meaning cut
        // short ("code 0" of "code 02") must not read as the whole. A text cut to what the column shows is
        // too long without being laid out first.
        const bool cut = shown.size() < text.size();
        const QStaticText* laidOut = cut ? nullptr : &laidOutText(shown, item.font);
        if (item.textElideMode != Qt::ElideNone && (cut || laidOut->size().width() > textRect.width()))
            laidOut = &laidOutText(
                QFontMetrics(item.font).elidedText(shown, item.textElideMode, textRect.width()), item.font);
        painter->save();
        painter->setClipRect(textRect, Qt::IntersectClip);
        painter->setFont(item.font);
        painter->setPen(colour);
        const qreal top = textRect.top() + (textRect.height() - laidOut->size().height()) / 2;
        painter->drawStaticText(QPointF(textRect.left(), top), *laidOut);
        painter->restore();
    }

    // A cell cut short shows its whole text as a tip; one shown whole needs none.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QStyle* style = view ? view->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        if (!text.isEmpty() &&
            QFontMetrics(option.font).horizontalAdvance(text) > option.rect.width() - 2 * margin) {
            QToolTip::showText(event->globalPos(), text, view, option.rect);
            return true;
        }
        QToolTip::hideText();
        return true;
    }

private:
    // Enough for every cell a tall window shows several times over; past it the copies start again.
    static constexpr qsizetype kKeptTexts = 4096;

    // A reply's bytes run to 224 characters of which the column shows a quarter: laying out and drawing
    // the rest cost more than the row. Characters are kept while their advances, one after another,
    // stay within the width and a tenth more, and two beyond: shaped, a run comes out no wider but can
    // come out a little narrower (kerning, ligatures). Characters past ASCII count as the narrowest
    // one, which keeps more of them, never fewer.
    QString visiblePart(const QString& text, const QFont& font, int width) const {
        useFont(font);
        const qreal reach = width * 1.1;
        qreal x = 0;
        qsizetype kept = 0;
        while (kept < text.size() && x <= reach) {
            const char16_t c = text.at(kept++).unicode();
            x += c < m_ascii.size() ? m_ascii[c] : m_narrowest;
        }
        qsizetype cut = kept + 2;
        if (cut >= text.size()) return text;
        if (text.at(cut - 1).isHighSurrogate()) ++cut;
        return text.left(cut);
    }

    void useFont(const QFont& font) const {
        if (font == m_font && m_narrowest > 0) return;
        m_laidOut.clear();
        m_font = font;
        const QFontMetricsF metrics(font);
        qreal narrowest = metrics.horizontalAdvance(QLatin1Char(' '));
        for (char16_t c = 0; c < m_ascii.size(); ++c) {
            m_ascii[c] = metrics.horizontalAdvance(QChar(c));
            if (c > ' ' && c < 0x7F) narrowest = std::min(narrowest, m_ascii[c]);
        }
        m_narrowest = std::max<qreal>(narrowest, 1.0);
    }

    const QStaticText& laidOutText(const QString& text, const QFont& font) const {
        useFont(font);
        if (m_laidOut.size() >= kKeptTexts) m_laidOut.clear();
        auto found = m_laidOut.find(text);
        if (found == m_laidOut.end()) {
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), font);
            found = m_laidOut.insert(text, laidOut);
        }
        return *found;
    }

    mutable QHash<QString, QStaticText> m_laidOut;
    mutable QFont m_font;
    mutable std::array<qreal, 128> m_ascii{}; // the font's advance of each ASCII character, in pixels
    mutable qreal m_narrowest = 0;            // of the narrowest printable one, at least 1
};

// Frames come in at the end and, past the cap, leave at the top. A table view lays out and repaints every
// row it shows whenever its row count changes; while the view follows the end, only the rows' place
// changes: it scrolls what it shows and paints the new rows alone. Any other change is laid out as usual.
class FrameTableView : public QTableView {
public:
    using QTableView::QTableView;

    void setModel(QAbstractItemModel* model) override {
        if (QAbstractItemModel* old = this->model()) old->disconnect(this);
        QTableView::setModel(model);
        m_change = {};
        if (!model) return;
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FrameTableView::noteChangeStarts);
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &FrameTableView::noteChangeStarts);
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    if (first == 0)
                        m_change.droppedAtTop += last - first + 1;
                    else
                        m_change.other = true;
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    if (last == this->model()->rowCount() - 1)
                        m_change.appended += last - first + 1;
                    else
                        m_change.other = true;
                });
        const auto relayout = [this] { m_change.other = true; };
        connect(model, &QAbstractItemModel::modelReset, this, relayout);
        connect(model, &QAbstractItemModel::layoutChanged, this, relayout);
        connect(model, &QAbstractItemModel::rowsMoved, this, relayout);
        connect(model, &QAbstractItemModel::columnsInserted, this, relayout);
        connect(model, &QAbstractItemModel::columnsRemoved, this, relayout);
    }

    void doItemsLayout() override {
        const Change change = std::exchange(m_change, Change{});
        if (change.other || !change.followingEnd || change.appended == 0 ||
            change.appended < change.droppedAtTop || !isVisible() || verticalScrollMode() != ScrollPerItem) {
            QTableView::doItemsLayout();
            if (change.followingEnd) scrollToBottom();
            return;
        }
        updateGeometries();
        verticalHeader()->setUpdatesEnabled(true);
        QScrollBar* bar = verticalScrollBar();
        if (bar->maximum() == 0) {
            // Not a page yet: the new rows land in the empty space below the others.
            viewport()->update();
            return;
        }
        // The rows shown have moved up by those dropped at the top and by what the view's offset has
        // moved so far without scrolling; the step to the end scrolls the rest.
        const int moved = change.droppedAtTop * verticalHeader()->defaultSectionSize() +
                          (verticalHeader()->offset() - change.offsetBefore);
        if (moved != 0) viewport()->scroll(0, -moved);
        bar->setValue(bar->maximum());
    }

private:
    struct Change {
        int droppedAtTop = 0;
        int appended = 0;
        int offsetBefore = 0;
        bool other = false;
        bool followingEnd = false;
    };

    void noteChangeStarts() {
        if (m_change.droppedAtTop > 0 || m_change.appended > 0 || m_change.other) return;
        const QScrollBar* bar = verticalScrollBar();
        m_change.followingEnd = bar->value() >= bar->maximum();
        m_change.offsetBefore = verticalHeader()->offset();
    }

    Change m_change;
};

// The bar's range grows with every joining of frames, and the view sets its steps and its value again
// one after another. Once the handle is at its smallest and at the end, where they end draws the same
// pixels as before, which the style paints in gradients: the bar looks again once they are all set and
// repaints only when what it draws has moved.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderOrientationChange || !m_drawn) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (m_lookQueued) return;
        m_lookQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_lookQueued = false;
                if (!m_drawn || looks() != *m_drawn) update();
            },
            Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        m_drawn = looks();
    }

private:
    struct Looks {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Looks&) const = default;
    };

    Looks looks() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() <= minimum(), value() >= maximum()};
    }

    std::optional<Looks> m_drawn;
    bool m_lookQueued = false;
};

// The statistics change with every refresh, once a second, and a label asked for its size lays its text
// out anew. Their lines keep their number and about their length, so the size given is kept until the text
// outgrows it or the font, style or language changes.
class StatisticsLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        return kept(m_sizeHint, [this] { return QLabel::sizeHint(); });
    }
    QSize minimumSizeHint() const override {
        return kept(m_minimumSizeHint, [this] { return QLabel::minimumSizeHint(); });
    }

    // Selectable while the pointer is on them or a selection stands. A selectable label lays its text out
    // as a document, on every refresh and every paint, which cost more than the rest of the monitor; as
    // plain text it draws the same pixels.
    void settle() {
        if (textInteractionFlags() != Qt::NoTextInteraction && !underMouse() && !hasSelectedText() &&
            !QApplication::activePopupWidget())
            setTextInteractionFlags(Qt::NoTextInteraction);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        if (textInteractionFlags() == Qt::NoTextInteraction)
            setTextInteractionFlags(Qt::TextSelectableByMouse);
        QLabel::enterEvent(event);
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::LanguageChange)
            m_sizeHint = m_minimumSizeHint = {};
        QLabel::changeEvent(event);
    }

private:
    struct Kept {
        QSize size;
        qsizetype upToChars = -1;
        qsizetype lines = -1;
    };

    template <typename Measure> QSize kept(Kept& k, Measure measure) const {
        const QString shown = text();
        const qsizetype lines = shown.count(QLatin1Char('\n')) + 1;
        if (k.upToChars < 0 || lines != k.lines || shown.size() > k.upToChars) {
            k.size = measure();
            k.lines = lines;
            k.upToChars = shown.size() + shown.size() / 8 + 8; // room for counts that grow a digit
        }
        return k.size;
    }

    mutable Kept m_sizeHint;
    mutable Kept m_minimumSizeHint;
};

} // namespace

QString statisticsText(const protocol::LineCounters& c, const QDateTime& since) {
    QStringList damage;
    for (std::size_t f = 0; f < c.damaged.size(); ++f)
        if (c.damaged[f] > 0) {
            damage << QStringLiteral("%1 %2").arg(faultName(protocol::ReplyFault(f))).arg(c.damaged[f]);
        }
    QStringList lines;
    lines << LinkMonitor::tr("请求 %1　正常应答 %2　异常应答 %3　无应答 %4")
                 .arg(c.requests)
                 .arg(c.replies)
                 .arg(c.exceptions)
                 .arg(c.noAnswers);
    QString damaged = QString::number(c.damagedTotal());
    if (!damage.isEmpty()) damaged += LinkMonitor::tr("（%1）").arg(damage.join(LinkMonitor::tr("，")));
    lines << LinkMonitor::tr("损坏应答 %1　迟到 %2　杂散 %3　回显 %4　重试 %5")
                 .arg(damaged)
                 .arg(c.lateReplies)
                 .arg(c.strayFrames)
                 .arg(c.echoes)
                 .arg(c.retries);
    if (c.replies + c.exceptions > 0)
        lines << LinkMonitor::tr("响应时间：上次 %1 ms　平均 %2 ms　最大 %3 ms")
                     .arg(milliseconds(c.lastResponse), milliseconds(c.meanResponse()),
                          milliseconds(c.maxResponse));
    else
        lines << LinkMonitor::tr("响应时间：还没有应答");
    if (since.isValid())
        lines << LinkMonitor::tr("统计自 %1 起").arg(since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return lines.join(QLatin1Char('\n'));
}

LinkMonitor::LinkMonitor(control::LineWatch& watch, ToolOptions& options, io::SettingsStore& store,
                         QWidget* owner)
    : ToolWindow("LinkMonitor", store, owner), m_watch(watch),
      m_refreshPace(kRefreshPeriod, [this] { catchUp(); }), m_since(QDateTime::currentDateTime()) {
    setObjectName(QStringLiteral("linkMonitor"));
    resize(760, 480);

    m_statistics = new StatisticsLabel(this);
    m_statistics->setObjectName(QStringLiteral("statistics"));
    auto* reset = m_resetButton = new QPushButton(this);
    reset->setObjectName(QStringLiteral("resetStatistics"));
    auto* retry = m_retryBox = new QCheckBox(this);
    retry->setObjectName(QStringLiteral("retryWhenNoReply"));
    retry->setChecked(options.retryEnabled());
    auto* skipEcho = m_skipEchoBox = new QCheckBox(this);
    skipEcho->setObjectName(QStringLiteral("skipOwnEcho"));
    skipEcho->setChecked(options.skipOwnEcho());
    auto* frameGap = m_frameGapBox = new QSpinBox(this);
    frameGap->setObjectName(QStringLiteral("frameGap"));
    frameGap->setRange(0, int(ToolOptions::kLongestFrameGap.count()));
    frameGap->setValue(int(options.frameGap().count()));

    m_pauseButton = new QPushButton(this);
    m_pauseButton->setObjectName(QStringLiteral("pause"));
    m_pauseButton->setCheckable(true);
    auto* clear = m_clearButton = new QPushButton(this);
    clear->setObjectName(QStringLiteral("clear"));
    auto* copy = m_copyButton = new QPushButton(this);
    copy->setObjectName(QStringLiteral("copy"));
    auto* save = m_saveButton = new QPushButton(this);
    save->setObjectName(QStringLiteral("save"));
    m_pauseNote = new QLabel(this);
    m_pauseNote->setObjectName(QStringLiteral("pauseNote"));
    m_recordingNote = new QLabel(this);
    m_recordingNote->setObjectName(QStringLiteral("recordingNote"));
    m_recordingNote->setTextFormat(Qt::PlainText); // a file name, whatever it holds
    m_recordingNote->setWordWrap(true);
    m_recordingNote->hide();
    m_echoHint = new QLabel(this);
    m_echoHint->setObjectName(QStringLiteral("echoHint"));
    m_echoHint->setWordWrap(true);
    m_echoHint->setStyleSheet(QStringLiteral("QLabel { color: rgb(160, 60, 0); }"));
    m_echoHint->hide();

    m_view = new FrameTableView(this);
    m_view->setObjectName(QStringLiteral("frames"));
    m_view->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, m_view));
    m_view->setModel(&m_frames);
    m_view->setItemDelegate(new FrameCellDelegate(m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setShowGrid(false);
    m_view->verticalHeader()->hide();
    // Fixed row heights: the view never measures 10,000 rows.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setColumnWidth(FrameLogModel::TimeColumn, 100);
    m_view->setColumnWidth(FrameLogModel::DirectionColumn, 36);
    m_view->setColumnWidth(FrameLogModel::BytesColumn, 330);

    auto* head = new QHBoxLayout;
    head->addWidget(m_statistics, 1);
    auto* headButtons = new QVBoxLayout;
    headButtons->addWidget(reset);
    headButtons->addWidget(retry);
    headButtons->addWidget(skipEcho);
    headButtons->addWidget(frameGap);
    headButtons->addStretch();
    head->addLayout(headButtons);
    auto* buttons = new QHBoxLayout;
    for (QWidget* button : {static_cast<QWidget*>(m_pauseButton), static_cast<QWidget*>(clear),
                            static_cast<QWidget*>(copy), static_cast<QWidget*>(save)})
        buttons->addWidget(button);
    buttons->addWidget(m_pauseNote, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(m_recordingNote);
    layout->addWidget(m_echoHint);
    layout->addLayout(buttons);
    layout->addWidget(m_view, 1);

    connect(reset, &QPushButton::clicked, this, &LinkMonitor::resetStatistics);
    connect(retry, &QCheckBox::toggled, &options, &ToolOptions::setRetryEnabled);
    connect(&options, &ToolOptions::retryChanged, retry, &QCheckBox::setChecked);
    connect(skipEcho, &QCheckBox::toggled, &options, &ToolOptions::setSkipOwnEcho);
    connect(skipEcho, &QCheckBox::toggled, m_echoHint, [hint = m_echoHint](bool on) {
        if (on) hint->hide();
    });
    connect(&options, &ToolOptions::skipOwnEchoChanged, skipEcho, &QCheckBox::setChecked);
    connect(frameGap, &QSpinBox::valueChanged, &options,
            [&options](int ms) { options.setFrameGap(std::chrono::milliseconds(ms)); });
    connect(&options, &ToolOptions::frameGapChanged, frameGap,
            [frameGap](std::chrono::milliseconds gap) { frameGap->setValue(int(gap.count())); });
    connect(m_pauseButton, &QPushButton::toggled, this, &LinkMonitor::setPaused);
    connect(clear, &QPushButton::clicked, this, &LinkMonitor::clearFrames);
    connect(copy, &QPushButton::clicked, this, &LinkMonitor::copyFrames);
    connect(save, &QPushButton::clicked, this, &LinkMonitor::chooseFileAndSave);

    connect(&watch, &control::LineWatch::frameCut, this, &LinkMonitor::onFrameCut);
    connect(&watch, &control::LineWatch::exchangeEnded, this, [this](const protocol::ExchangeResult& result) {
        // Silence leaves no frame: the request that waited in vain gets a row of its own.
        if (result.outcome == protocol::Outcome::NoAnswer && !m_paused) {
            FrameEntry missed;
            missed.wallTime = std::chrono::system_clock::now();
            missed.note = FrameEntry::Note::NoAnswer;
            missed.attempts = result.attempts;
            missed.bytes = result.request;
            m_frames.append(std::move(missed));
        }
        m_dirty = true;
        if (looked()) m_refreshPace.poke();
    });
    // Ctrl+C copies the selected rows whole, as 复制 does, not the current cell.
    m_view->installEventFilter(this);
    retranslate();
}

void LinkMonitor::retranslate() {
    setWindowTitle(tr("链路监视"));
    m_resetButton->setText(tr("重置统计"));
    m_retryBox->setText(tr("无应答时重试"));
    m_retryBox->setToolTip(tr("请求在超时内没有应答时算作无应答，指示灯回到绿色，下一次读取会再次请求。"));
    m_skipEchoBox->setText(tr("跳过本机回显"));
    m_skipEchoBox->setToolTip(tr("适配器把发出的请求送回时，先跳过它再等应答。"));
    m_frameGapBox->setPrefix(tr("帧间隔 "));
    m_frameGapBox->setSuffix(tr(" ms"));
    m_frameGapBox->setSpecialValueText(tr("帧间隔 默认"));
    m_frameGapBox->setToolTip(
        tr("应答的字节之间停顿这么久，才算应答到此为止。USB 适配器分批送来应答时调长些。"));
    m_clearButton->setText(tr("清除"));
    m_copyButton->setText(tr("复制"));
    m_saveButton->setText(tr("保存…"));
    m_pauseButton->setText(m_paused ? tr("继续") : tr("暂停"));
    if (m_paused)
        m_pauseNote->setText(m_missedWhilePaused > 0 ? tr("已暂停：%1 帧未记入").arg(m_missedWhilePaused)
                                                     : tr("已暂停"));
    m_frames.retranslate();
    showRecording();
    if (!m_echoHint->isHidden()) m_echoHint->setText(echoHintText());
    m_dirty = true;
    refreshStatistics();
}

void LinkMonitor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    if (event->type() == QEvent::WindowStateChange) {
        // Minimised, as closed, the frames wait and join the list when it is back.
        if (isMinimized()) {
            m_refreshPace.cancel();
        } else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized &&
                   isVisible()) {
            joinWhatWaited();
        }
    }
    ToolWindow::changeEvent(event);
}

QString LinkMonitor::statistics() const {
    return m_statistics->text();
}

void LinkMonitor::onFrameCut(const control::WatchedFrame& frame) {
    m_dirty = true;
    if (frame.sent && frame.kind == protocol::FrameKind::Request) m_lastRequest = frame.bytes;
    // A damaged reply that begins with the request just sent is the adapter's echo in front of the
    // reply: the option that skips it is named here, where the damage shows.
    const std::size_t common = std::min(frame.bytes.size(), m_lastRequest.size());
    if (!frame.sent && frame.kind == protocol::FrameKind::Damaged && common >= 3 &&
        !m_skipEchoBox->isChecked() &&
        std::equal(m_lastRequest.begin(), m_lastRequest.begin() + std::ptrdiff_t(common),
                   frame.bytes.begin()) &&
        m_echoHint->isHidden()) {
        m_echoHint->setText(echoHintText());
        m_echoHint->show();
    }
    if (m_paused) {
        ++m_missedWhilePaused;
        m_pauseNote->setText(tr("已暂停：%1 帧未记入").arg(m_missedWhilePaused));
    } else {
        m_frames.append(entryOf(frame));
    }
    if (looked()) m_refreshPace.poke();
}

QString LinkMonitor::echoHintText() {
    return tr("损坏的应答以刚发出的请求开头：适配器把请求送回了（回显）。请勾选“跳过本机回显”。");
}

void LinkMonitor::setRecording(bool on, const QString& file, long lines) {
    m_recording = on;
    m_recordingFile = file;
    m_recordingLines = lines;
    if (!on) m_recordingStalled = false;
    showRecording();
}

void LinkMonitor::setRecordingStalled(bool stalled) {
    m_recordingStalled = stalled && m_recording;
    showRecording();
}

void LinkMonitor::showRecording() {
    if (!m_recording) {
        m_recordingNote->clear();
        m_recordingNote->hide();
        return;
    }
    QString text = tr("正在记录 CSV：%1，已写 %2 行")
                       .arg(QDir::toNativeSeparators(m_recordingFile))
                       .arg(m_recordingLines);
    if (m_recordingStalled)
        text +=
            QLatin1Char('\n') +
            tr("记录已停住：仪表没有应答，自动读取已停止，文件不再增加。打开“无应答时重试”可让读取继续。");
    m_recordingNote->setText(text);
    m_recordingNote->setStyleSheet(m_recordingStalled ? QStringLiteral("QLabel { color: rgb(176, 0, 0); }")
                                                      : QString());
    m_recordingNote->show();
}

void LinkMonitor::setPaused(bool paused) {
    if (paused != m_paused) {
        // A mark in the list and in the saved trace: the frames around it are not one run.
        FrameEntry mark;
        mark.wallTime = std::chrono::system_clock::now();
        mark.note = paused ? FrameEntry::Note::Paused : FrameEntry::Note::Resumed;
        mark.missed = m_missedWhilePaused;
        m_frames.append(std::move(mark));
        if (looked()) m_refreshPace.poke();
    }
    m_paused = paused;
    m_missedWhilePaused = 0;
    m_pauseButton->setChecked(paused);
    m_pauseButton->setText(paused ? tr("继续") : tr("暂停"));
    m_pauseNote->setText(paused ? tr("已暂停") : QString());
}

void LinkMonitor::clearFrames() {
    m_frames.clear();
}

QString LinkMonitor::traceText(bool selectedOnly) {
    m_frames.flush();
    QString text;
    const auto add = [&](int row) { text += QString::fromStdString(traceLine(m_frames.at(row))) + '\n'; };
    if (selectedOnly && m_view->selectionModel()->hasSelection()) {
        QModelIndexList rows = m_view->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& index : rows) add(index.row());
    } else {
        for (int row = 0; row < m_frames.size(); ++row) add(row);
    }
    return text;
}

bool LinkMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress) copyFrames();
        event->accept();
        return true;
    }
    return ToolWindow::eventFilter(watched, event);
}

void LinkMonitor::copyFrames() {
    QApplication::clipboard()->setText(traceText(true));
}

bool LinkMonitor::saveTrace(const QString& path, QString* error) {
    QSaveFile file(path);
    const QByteArray text = traceText(false).toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) return true;
    if (error) *error = file.errorString();
    return false;
}

void LinkMonitor::chooseFileAndSave() {
    const QString path = QFileDialog::getSaveFileName(this, tr("保存链路记录"), QString(),
                                                      tr("文本文件 (*.txt);;所有文件 (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (saveTrace(path, &error)) return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("链路监视"),
                                tr("无法保存 %1：%2").arg(QDir::toNativeSeparators(path), error),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void LinkMonitor::noteOutageStarted(const QDateTime& from) {
    ++m_outages;
    m_outageFrom = from;
    m_outageTo = {};
    m_outageOngoing = true;
    m_dirty = true;
    refreshStatistics();
}

void LinkMonitor::noteOutage(const QDateTime& from, const QDateTime& to) {
    if (!m_outageOngoing) ++m_outages;
    m_outageFrom = from;
    m_outageTo = to;
    m_outageOngoing = false;
    m_dirty = true;
    refreshStatistics();
}

void LinkMonitor::noteOutageAbandoned() {
    m_outageOngoing = false;
    m_dirty = true;
    refreshStatistics();
}

void LinkMonitor::resetStatistics() {
    m_watch.resetCounters();
    m_outages = 0;
    m_outageFrom = m_outageTo = {};
    m_outageOngoing = false;
    m_since = QDateTime::currentDateTime();
    m_dirty = true;
    refreshStatistics();
}

QString toolStatisticsText(const control::LineWatch& watch) {
    struct Tool {
        control::LineUser user;
        const char* name;
    };
    static constexpr Tool kTools[] = {
        {control::LineUser::Finder, QT_TRANSLATE_NOOP("kvnt::tools::LinkMonitor", "查找设备")},
        {control::LineUser::SettingsForm, QT_TRANSLATE_NOOP("kvnt::tools::LinkMonitor", "设备设置")},
        {control::LineUser::Backup, QT_TRANSLATE_NOOP("kvnt::tools::LinkMonitor", "备份/恢复")},
    };
    QStringList lines;
    for (const Tool& tool : kTools) {
        const protocol::LineCounters c = watch.counters(tool.user);
        if (c.requests == 0) continue;
        lines << LinkMonitor::tr("%1：请求 %2　正常应答 %3　异常应答 %4　无应答 %5　损坏应答 %6　重试 %7")
                     .arg(LinkMonitor::tr(tool.name))
                     .arg(c.requests)
                     .arg(c.replies)
                     .arg(c.exceptions)
                     .arg(c.noAnswers)
                     .arg(c.damagedTotal())
                     .arg(c.retries);
    }
    return lines.join(QLatin1Char('\n'));
}

void LinkMonitor::catchUp() {
    m_frames.flush();
    refreshStatistics();
}

void LinkMonitor::refreshStatistics() {
    if (!m_dirty) return;
    m_dirty = false;
    QString text = statisticsText(m_watch.counters(), m_since);
    const QString tools = toolStatisticsText(m_watch);
    if (!tools.isEmpty()) text += QLatin1Char('\n') + tools;
    if (const io::SerialPort* port = m_watch.watchedPort()) {
        if (port->lowLatency() == io::LowLatency::Granted)
            text += QLatin1Char('\n') + tr("低延迟接收：驱动已开启");
        else if (port->lowLatency() == io::LowLatency::Refused)
            text += QLatin1Char('\n') + tr("低延迟接收：驱动不支持，应答按驱动的节奏到达");
    }
    if (m_outages > 0) {
        const auto at = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss.zzz")); };
        text += QLatin1Char('\n');
        if (m_outageOngoing)
            text += tr("断线 %1 次：设备自 %2 起不在，等待它回来").arg(m_outages).arg(at(m_outageFrom));
        else if (m_outageTo.isValid())
            text += tr("断线 %1 次：上次从 %2 到 %3").arg(m_outages).arg(at(m_outageFrom), at(m_outageTo));
        else
            text += tr("断线 %1 次：上次自 %2 起，未等到设备").arg(m_outages).arg(at(m_outageFrom));
    }
    static_cast<StatisticsLabel*>(m_statistics)->settle();
    m_statistics->setText(text);
}

void LinkMonitor::joinWhatWaited() {
    m_dirty = true;
    catchUp();
    m_refreshPace.ran();
}

void LinkMonitor::showEvent(QShowEvent* event) {
    // While nobody looks, frames wait (the newest ring's worth of them) and join the list now: a closed
    // monitor costs the window thread next to nothing.
    if (!isMinimized()) joinWhatWaited();
    m_view->scrollToBottom();
    ToolWindow::showEvent(event);
}

void LinkMonitor::hideEvent(QHideEvent* event) {
    m_refreshPace.cancel();
    ToolWindow::hideEvent(event);
}

} // namespace kvnt::tools
