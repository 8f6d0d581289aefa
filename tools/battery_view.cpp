/*
 * Shows a battery's readings from replies that carry the whole register block, and keeps a history
 * of their extremes. takeExchange() picks out those replies, and setRegisters() feeds the current
 * average and the history whether or not the window is seen. Drawing is put off while the window
 * is hidden: m_renderPending remembers it, and showEvent() catches up. Labels and bars are found
 * by a role property instead of by members, so the role strings in the constructor and in the show
 * methods must agree. New history marks reach the file through a delayed timer, and the destructor
 * writes what is still waiting.
 */
#include "tools/battery_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "common/text.h"
#include "protocol/rows.h"
#include "tools/plain_text.h"
#include "window/register_list.h"

namespace kvnt::tools {
namespace {

// A value label and its bar carry the same role and are told apart by their type.
constexpr const char* kRoleProperty = "role";
constexpr std::chrono::seconds kHistorySaveDelay{5};
const QColor kPastBound(200, 30, 30);

QString text(const meter::ScaledRegister& r) {
    if (!r.known) return BatteryView::tr("—");
    return QString::fromStdString(r.text) + QLatin1Char(' ') + QString::fromStdString(r.unit);
}

// An unknown register becomes no value rather than 0, so the gauge and the bars leave out their
// mark instead of showing a false one.
std::optional<double> valueOf(const meter::ScaledRegister& r) {
    return r.known ? std::optional<double>(r.value) : std::nullopt;
}

// Milliseconds since the epoch do not depend on the time zone the QDateTime is held in.
meter::WallTime wallTimeOf(const QDateTime& at) {
    return meter::WallTime(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

QString whenText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Used for values outside their bounds and for status bytes that are not 0. The property keeps the
// answer readable without parsing the style, and the empty style sheet takes an earlier mark away.
void markPast(QLabel* label, bool past) {
    label->setProperty("pastBound", past);
    // Red only while answering: a greyed view shows nothing as current.
    label->setStyleSheet(
        past ? QStringLiteral("QLabel:enabled { color: rgb(200, 30, 30); } QLabel { font-weight: bold; }")
             : QString());
}

} // namespace

// No value leaves the bare track with a dash in the middle.
void ChargeGauge::setPercent(std::optional<double> percent) {
    m_percent = percent;
    update();
}

void ChargeGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 14 pixel pen lies half on each side of the ring's line, 7 pixels outward. Taking 16 off
    // the side leaves 8 at each edge, so the stroke is not cut.
    const int side = std::min(width(), height()) - 16;
    const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor track = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid);
    p.setPen(QPen(track, 14, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The track
    // starts at 225 degrees, lower left, and runs 270 degrees clockwise to the lower right,
    // leaving the gap at the bottom.
    p.drawArc(ring, 225 * 16, -270 * 16);
    if (m_percent) {
        // The clamp holds for the arc and its colour alone: at 104 the ring is full while the text
        // still says 104.0 %.
        const double share = std::clamp(*m_percent, 0.0, 100.0) / 100.0;
        // The limits belong to the higher band: exactly 20 % is amber and exactly 50 % is green.
        QColor fill = share < 0.2   ? QColor(210, 60, 40)
                      : share < 0.5 ? QColor(230, 160, 30)
                                    : QColor(40, 160, 70);
        // A disabled gauge keeps its last level but loses the colour, so an old charge does not
        // look current.
        if (!isEnabled()) fill = track.darker(130);
        p.setPen(QPen(fill, 14, Qt::SolidLine, Qt::FlatCap));
        // At 50 % the sweep is 270 * 16 * 0.5 = 2160 sixteenths, or 135 degrees, which ends at the
        // top of the ring.
        p.drawArc(ring, 225 * 16, -int(270 * 16 * share));
    }
    QFont big = font();
    big.setPixelSize(side / 5);
    big.setBold(true);
    p.setFont(big);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // The number moves up by 8 % of the side to make room for the caption, which starts 55 % down.
    // With a side of 200 that is 16 pixels up, and a caption from 110 pixels below the ring's top.
    p.drawText(ring.adjusted(0, -side * 0.08, 0, -side * 0.08), Qt::AlignCenter,
               m_percent ? QString::fromStdString(protocol::formatFixed(*m_percent, 1)) + QStringLiteral(" %")
                         : BatteryView::tr("—"));
    QFont small = font();
    // The caption shrinks with the gauge but not below 10 pixels: a side of 200 gives 14, a side
    // of 100 would give 7 and gets 10.
    small.setPixelSize(std::max(10, side / 14));
    p.setFont(small);
    p.drawText(ring.adjusted(0, side * 0.55, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               BatteryView::tr("剩余电量"));
}

// A value equal to a bound is still inside, a missing bound is not tested, and no value counts as
// inside. The outcome is kept so that the dot drawn here and the label marked in showValues()
// agree.
void BoundBar::set(std::optional<double> value, std::optional<double> lower, std::optional<double> upper) {
    m_value = value;
    m_lower = lower;
    m_upper = upper;
    m_past = value && ((lower && *value < *lower) || (upper && *value > *upper));
    update();
}

void BoundBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale reaches a little past both bounds and the value, so each is seen in its place.
    double low = m_lower.value_or(0.0), high = m_upper.value_or(low + 1.0);
    if (m_value) low = std::min(low, *m_value), high = std::max(high, *m_value);
    // Equal or reversed bounds would leave no width, and the scale divides by it. With both at 12
    // and no value, the range becomes 12 to 13.
    if (high <= low) high = low + 1.0;
    // Bounds 10 and 14 with a value of 15 give a range of 10 to 15, a margin of 0.5 and a scale
    // from 9.5 to 15.5.
    const double margin = (high - low) * 0.1;
    low -= margin;
    high += margin;
    const QRectF track(4, height() / 2.0 - 3, width() - 8, 6);
    // Captures low and high by reference, after the margin has been added, so positions match the
    // widened scale.
    const auto x = [&](double v) { return track.left() + (v - low) / (high - low) * track.width(); };
    const bool enabled = isEnabled();
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Midlight));
    p.drawRoundedRect(track, 3, 3);
    // The green band needs both ends. With a single bound there is just its line.
    if (m_lower && m_upper) {
        p.setBrush(enabled ? QColor(120, 190, 130) : palette().color(QPalette::Disabled, QPalette::Mid));
        p.drawRect(QRectF(QPointF(x(*m_lower), track.top()), QPointF(x(*m_upper), track.bottom())));
    }
    p.setPen(QPen(palette().color(QPalette::WindowText), 2));
    for (const auto& bound : {m_lower, m_upper})
        if (bound) p.drawLine(QPointF(x(*bound), 1), QPointF(x(*bound), height() - 1));
    if (m_value) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_past && enabled ? kPastBound : palette().color(QPalette::WindowText));
        const QPointF at(x(*m_value), height() / 2.0);
        p.drawEllipse(at, 5, 5);
    }
}

BatteryView::BatteryView(std::string historyPath, QWidget* parent)
    : QWidget(parent, Qt::Window), m_history(std::move(historyPath)), m_confirm(messageBoxConfirmer(this)) {
    m_historySave.setSingleShot(true);
    m_historySave.setInterval(kHistorySaveDelay);
    connect(&m_historySave, &QTimer::timeout, this, &BatteryView::saveHistory);
    // The live readings hang under this one widget, so setAnswering() greys them with a single
    // call, while the last reply time and the history stay outside it and remain readable.
    m_values = new QWidget(this);
    m_gauge = new ChargeGauge(m_values);
    auto* grid = new QGridLayout;
    int row = 0;
    // QT_TR_NOOP marks a caption for translation but stores the source text, which retranslate()
    // passes through tr(). The last argument must be true for the rows that showValues() gives
    // bounds, because it uses their bar and limits label.
    addRow(grid, row++, QT_TR_NOOP("电压"), QStringLiteral("voltage"), true);
    addRow(grid, row++, QT_TR_NOOP("电流"), QStringLiteral("current"), true);
    addRow(grid, row++, QT_TR_NOOP("功率"), QStringLiteral("power"), false);
    addRow(grid, row++, QT_TR_NOOP("温度"), QStringLiteral("temperature"), true);
    addRow(grid, row++, QT_TR_NOOP("剩余容量"), QStringLiteral("remaining"), false);
    addRow(grid, row++, QT_TR_NOOP("已耗电能"), QStringLiteral("consumed"), false);
    addRow(grid, row++, QT_TR_NOOP("循环次数"), QStringLiteral("cycles"), false);
    addRow(grid, row++, QT_TR_NOOP("第二路电压"), QStringLiteral("secondVoltage"), true);
    addRow(grid, row++, QT_TR_NOOP("剩余时间"), QStringLiteral("timeLeft"), false);
    // Registers 28 and 29 byte by byte, under the values: a state other than 0 is marked.
    m_statusBox = new QGroupBox(m_values);
    auto* statusGrid = new QGridLayout(m_statusBox);
    const char* statusCaptions[] = {QT_TR_NOOP("电压状态（副+主）"), QT_TR_NOOP("温度状态（副+主）"),
                                    QT_TR_NOOP("电流状态"), QT_TR_NOOP("继电器输出")};
    // Goes with the captions above by index, and showStatus() repeats the same order.
    const char* statusRoles[] = {"voltageStatus", "temperatureStatus", "currentStatus", "relayStatus"};
    for (int n = 0; n < 4; ++n) {
        auto* caption = new QLabel(m_statusBox);
        m_captions.emplace_back(caption, statusCaptions[n]);
        statusGrid->addWidget(caption, n, 0);
        auto* value = new QLabel(tr("—"), m_statusBox);
        value->setProperty(kRoleProperty, QString::fromLatin1(statusRoles[n]));
        statusGrid->addWidget(value, n, 1);
    }
    statusGrid->setColumnStretch(1, 1);
    auto* right = new QVBoxLayout;
    right->addLayout(grid);
    right->addWidget(m_statusBox);
    auto* top = new QHBoxLayout(m_values);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_gauge, 0, Qt::AlignTop);
    top->addLayout(right, 1);

    m_state = new QLabel(this);
    m_state->setProperty(kRoleProperty, QStringLiteral("lastReply"));
    m_historyBox = new QGroupBox(this);
    m_historyText = new QLabel(m_historyBox);
    m_historyText->setTextFormat(Qt::PlainText);
    m_reset = new QPushButton(m_historyBox);
    auto* historyLayout = new QVBoxLayout(m_historyBox);
    historyLayout->addWidget(m_historyText);
    historyLayout->addWidget(m_reset, 0, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_values);
    layout->addWidget(m_state);
    layout->addWidget(m_historyBox);
    layout->addStretch(1);
    connect(m_reset, &QPushButton::clicked, this, &BatteryView::resetHistory);

    resize(780, 600);
    // The history must be loaded before retranslate(), which draws it.
    m_history.load(meter::WallTime(std::chrono::system_clock::now()));
    // Needs the time left label and m_state, so it comes after both exist. It also notes a missing
    // answer, which the next line takes back: nothing has been asked yet, and the state line
    // should say that there is no reply so far.
    setAnswering(false);
    m_noAnswerNoted = false;
    retranslate();
}

// Lays out caption, value, bar and limits in columns 0 to 3. The limits label gets the role with
// "Limits" added, so "voltage" has "voltageLimits", and the bar takes the plain role.
QLabel* BatteryView::addRow(QGridLayout* grid, int row, const char* caption, const QString& role,
                            bool withBar) {
    auto* captionLabel = new QLabel(m_values);
    m_captions.emplace_back(captionLabel, caption);
    grid->addWidget(captionLabel, row, 0);
    auto* value = new QLabel(tr("—"), m_values);
    value->setProperty(kRoleProperty, role);
    value->setMinimumWidth(150);
    // A row without a bar lends its value the bar's room: a reason for no time left is long.
    grid->addWidget(value, row, 1, 1, withBar ? 1 : 3);
    if (withBar) {
        auto* bar = new BoundBar(m_values);
        bar->setProperty(kRoleProperty, role);
        grid->addWidget(bar, row, 2);
        auto* limits = new QLabel(tr("—"), m_values);
        limits->setProperty(kRoleProperty, role + QStringLiteral("Limits"));
        grid->addWidget(limits, row, 3);
    }
    return value;
}

void BatteryView::retranslate() {
    setWindowTitle(tr("电池概览"));
    for (const auto& [label, caption] : m_captions) label->setText(tr(caption));
    m_historyBox->setTitle(tr("历史记录"));
    m_statusBox->setTitle(tr("状态寄存器 28、29"));
    m_reset->setText(tr("重置历史"));
    if (m_last) showValues();
    // showValues() may work out a time left again from the currents it still holds. While the
    // meter is silent, the text for no answer has to be put back after it.
    if (m_last && !m_answering) valueLabel(QStringLiteral("timeLeft"))->setText(tr("—（仪表无应答）"));
    showState();
    showHistory();
    // The gauge translates its caption while painting, so a repaint is enough to change it.
    m_gauge->update();
}

void BatteryView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Searches the children at all depths on each call and gives the first match, or null. The callers
// here use the result directly, so a role must belong to a label built in the constructor.
QLabel* BatteryView::valueLabel(const QString& role) const {
    for (QLabel* label : findChildren<QLabel*>())
        if (label->property(kRoleProperty).toString() == role) return label;
    return nullptr;
}

// The same search among the bars; a row made without a bar gives null.
BoundBar* BatteryView::bar(const QString& role) const {
    for (BoundBar* b : findChildren<BoundBar*>())
        if (b->property(kRoleProperty).toString() == role) return b;
    return nullptr;
}

void BatteryView::open() {
    show();
    raise();
    activateWindow();
}

void BatteryView::takeExchange(const protocol::ExchangeResult& result) {
    const auto& q = result.request;
    // Accepts the 8 byte Modbus read that starts at register 0 and asks for the full count. A read
    // of a part, or a write, has other bytes here and leaves the view alone.
    const bool wholeRead = q.size() == 8 && q[1] == protocol::kReadHoldingRegisters && q[2] == 0 &&
                           q[3] == 0 && q[4] == 0 && q[5] == protocol::kRegisterCount;
    if (!wholeRead) return;
    // Silence greys the view but keeps the last values. Other failed outcomes, handled below,
    // change nothing.
    if (result.outcome == protocol::Outcome::NoAnswer) {
        setAnswering(false);
        return;
    }
    if (result.outcome != protocol::Outcome::Reply) return;
    // The copy below fills a fixed array, so the count must match exactly.
    if (result.registers.size() != meter::kRegisterCount) return;
    meter::Registers registers{};
    std::copy(result.registers.begin(), result.registers.end(), registers.begin());
    setRegisters(registers, QDateTime::currentDateTimeUtc());
}

// Takes in one full set of registers: the average, the last reading and the history are brought up
// to date here, and the drawing follows when the window is visible.
void BatteryView::setRegisters(const meter::Registers& registers, const QDateTime& at) {
    // Numbers only: the texts are made when the view is drawn.
    const meter::ScaledRegisters r = meter::scaledNumbers(registers, m_catalogue);
    const meter::WallTime when = wallTimeOf(at);
    if (!m_answering) setAnswering(true);
    // What the view keeps counts with every reply; what it shows is drawn only where somebody sees it.
    if (r[meter::reg::kCurrent].known) m_currents.add(when, r[meter::reg::kCurrent].value);
    m_last = Reading{registers, at};
    // setAnswering(true) leaves this note standing, so it is cleared here, before the state line
    // is drawn again.
    m_noAnswerNoted = false;
    // A new mark is written within a few seconds, not on every reply: a drifting value makes a new
    // mark nearly every time. The file is replaced whole, so a crash leaves the last one written.
    // A write that failed (a full disk) is tried again with the next reply after the delay.
    if ((m_history.note(r, when) || m_history.behind()) && !m_historySave.isActive()) m_historySave.start();
    m_renderPending = true;
    if (isVisible()) render();
}

// Marks still waiting for the timer are written now. The members used by saveHistory() are
// destroyed after this body, so they can still be used.
BatteryView::~BatteryView() {
    saveHistory();
}

void BatteryView::saveHistory() {
    if (!m_history.behind()) return;
    // A direct call makes the pending timeout needless.
    m_historySave.stop();
    const std::string& failed = m_history.save();
    // The same outcome as last time needs no new tooltip. After a failure, a success brings an
    // empty text, which differs and so clears the message.
    if (failed == m_historyFailure) return;
    m_historyFailure = failed;
    if (isVisible()) m_historyText->setToolTip(plainToolTip(QString::fromStdString(failed)));
}

// Catches up on replies that came while the window was hidden, before it is seen.
void BatteryView::showEvent(QShowEvent* event) {
    if (m_renderPending) render();
    QWidget::showEvent(event);
}

void BatteryView::render() {
    m_renderPending = false;
    if (!m_last) return;
    showValues();
    showState();
    m_historyText->setToolTip(plainToolTip(QString::fromStdString(m_historyFailure)));
    showHistory();
}

// Fills the readings from m_last, which the callers have checked. The texts are made here from the
// raw registers, so a change of language needs no new reply.
void BatteryView::showValues() {
    using namespace meter::reg;
    const meter::ScaledRegisters r = meter::scaledRegisters(m_last->registers, m_catalogue);
    const meter::WallTime when = wallTimeOf(m_last->at);
    m_gauge->setPercent(valueOf(r[kStateOfCharge]));
    const auto bounded = [&](const QString& role, const meter::ScaledRegister& value, int lower, int upper,
                             QString shown, bool magnitude = false) {
        std::optional<double> v = valueOf(value);
        // A current of -12.5 with an upper bound of 10 is tested as 12.5 and marked as past, while
        // the label still shows the text it was given, sign included.
        if (v && magnitude) v = std::fabs(*v);
        BoundBar* b = bar(role);
        // The bar must get its new values before pastBound() is asked below, or the label would
        // follow the previous reading.
        b->set(v, valueOf(r[std::size_t(lower)]), valueOf(r[std::size_t(upper)]));
        QLabel* label = valueLabel(role);
        label->setText(shown);
        markPast(label, b->pastBound());
        label->setToolTip(
            tr("下限 %1，上限 %2").arg(text(r[std::size_t(lower)]), text(r[std::size_t(upper)])));
        valueLabel(role + QStringLiteral("Limits"))
            ->setText(tr("%1 – %2").arg(text(r[std::size_t(lower)]), text(r[std::size_t(upper)])));
    };
    bounded(QStringLiteral("voltage"), r[kVoltage], kVoltageLow, kVoltageHigh, text(r[kVoltage]));
    QString direction = tr("—");
    if (r[kCurrent].known) {
        switch (meter::directionOf(r[kCurrent].value)) {
        case meter::Direction::Discharging:
            direction = tr("放电");
            break;
        case meter::Direction::Charging:
            direction = tr("充电");
            break;
        case meter::Direction::Idle:
            direction = tr("静置");
            break;
        }
    }
    // The bounds hold for the current's size, in either direction.
    bounded(QStringLiteral("current"), r[kCurrent], kCurrentLow, kCurrentHigh,
            r[kCurrent].known ? tr("%1（%2）").arg(text(r[kCurrent]), direction) : tr("—"), true);
    bounded(QStringLiteral("temperature"), r[kTemperature], kTemperatureLow, kTemperatureHigh,
            text(r[kTemperature]));
    // Replaces the tooltip that bounded() has just set, so it must come after that call. The first
    // sensor's limits still stand in their own label.
    valueLabel(QStringLiteral("temperature"))
        ->setToolTip(tr("第二路温度：下限 %1，上限 %2")
                         .arg(text(r[kSecondTemperatureLow]), text(r[kSecondTemperatureHigh])));
    bounded(QStringLiteral("secondVoltage"), r[kSecondVoltage], kSecondVoltageLow, kSecondVoltageHigh,
            text(r[kSecondVoltage]));
    valueLabel(QStringLiteral("power"))->setText(text(r[kPower]));
    // The fraction needs both numbers; with one unknown the row shows a dash.
    valueLabel(QStringLiteral("remaining"))
        ->setText(r[kRemainingAh].known && r[kCapacityAh].known
                      ? tr("%1 / %2 Ah")
                            .arg(QString::fromStdString(r[kRemainingAh].text),
                                 QString::fromStdString(r[kCapacityAh].text))
                      : tr("—"));
    valueLabel(QStringLiteral("consumed"))->setText(text(r[kConsumedWh]));
    valueLabel(QStringLiteral("cycles"))->setText(QString::number(r[kChargeCycles].raw));

    const meter::TimeLeft left =
        meter::timeLeft(m_currents, when, r[kRemainingAh].value, r[kCapacityAh].value);
    // Starts with the reason for having no time and replaces it when an estimate exists, so
    // another kind of result leaves the reason in place.
    QString leftText = noTimeLeft(r);
    const long minutes = long(left.left.count());
    // The minutes are padded to two digits: 125 becomes 2 hours and 05 minutes.
    const QString span = tr("%1 小时 %2 分").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    if (left.kind == meter::TimeLeft::Kind::ToEmpty) leftText = tr("放完还需 %1").arg(span);
    if (left.kind == meter::TimeLeft::Kind::ToFull) leftText = tr("充满还需 %1").arg(span);
    valueLabel(QStringLiteral("timeLeft"))->setText(leftText);
    showStatus();
}

// The first reason that holds wins, so the order matters: a silent meter comes before a missing
// capacity, and that before a missing or idle current. What remains is a current whose average is
// not ready yet.
QString BatteryView::noTimeLeft(const meter::ScaledRegisters& r) const {
    using namespace meter::reg;
    if (!m_answering) return tr("—（仪表无应答）");
    if (!r[kCapacityAh].known || r[kCapacityAh].value <= 0) return tr("—（未设置标称容量）");
    if (!r[kCurrent].known || meter::directionOf(r[kCurrent].value) == meter::Direction::Idle)
        return tr("—（无电流）");
    return tr("—（正在求一分钟的平均电流）");
}

void BatteryView::showStatus() {
    // In the order of the states from statusStates(), matched by index. A further state would need
    // a role here and a label in the constructor.
    const char* roles[] = {"voltageStatus", "temperatureStatus", "currentStatus", "relayStatus"};
    const auto states = meter::statusStates(m_last->registers);
    // The catalogue's remarks are the source texts of their translations.
    const auto remark = [this](int n) {
        return QCoreApplication::translate(window::kRemarkContext,
                                           m_catalogue.remarks[std::size_t(n)].c_str());
    };
    // There are two status registers and each state is one byte of one of them, so states of the
    // same register share its remark and differ in the high or low byte named in the tooltip.
    const QString remarks[] = {remark(meter::reg::kVoltageTemperatureStatus),
                               remark(meter::reg::kCurrentOutputStatus)};
    for (std::size_t n = 0; n < states.size(); ++n) {
        const meter::StatusState& state = states[n];
        QLabel* label = valueLabel(QString::fromLatin1(roles[n]));
        const QString hex = QStringLiteral("0x") + QString::fromStdString(common::hexText(state.value, 2));
        // The catalogue names no states: a byte other than 0 is flagged, not explained.
        label->setText(state.flagged() ? tr("%1（非零，需留意）").arg(hex) : hex);
        label->setProperty("flagged", state.flagged());
        markPast(label, state.flagged());
        label->setToolTip(tr("寄存器 %1 %2：%3")
                              .arg(state.address)
                              .arg(state.highByte ? tr("高字节") : tr("低字节"))
                              .arg(remarks[state.address == meter::reg::kVoltageTemperatureStatus ? 0 : 1]));
    }
}

// The time of the last reply stays on show during silence, with the note added behind it.
void BatteryView::showState() {
    QString state = m_last
                        ? tr("最后应答：%1").arg(m_last->at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                        : tr("尚无应答");
    if (m_noAnswerNoted) state += tr("（无应答）");
    m_state->setText(state);
}

// Going silent also replaces the time left, which would no longer hold, and notes the silence
// before showState() reads it. Coming back just enables the values, since setRegisters() does the
// rest.
void BatteryView::setAnswering(bool answering) {
    m_answering = answering;
    m_values->setEnabled(answering);
    if (!answering) {
        valueLabel(QStringLiteral("timeLeft"))->setText(tr("—（仪表无应答）"));
        m_noAnswerNoted = true;
        showState();
    }
}

void BatteryView::resetHistory() {
    if (!m_confirm(tr("重置历史"), tr("清除全部历史记录，从现在重新开始记录？"))) return;
    // The present moment becomes the start of the new record, which the first line of the history
    // shows.
    m_history.reset(meter::WallTime(std::chrono::system_clock::now()));
    showHistory();
}

void BatteryView::showHistory() {
    const meter::History& h = m_history.history();
    // An extreme not yet recorded shows a dash. The unit passes through fromUtf8() because the
    // degree sign is not ASCII.
    const auto line = [](const QString& caption, const std::optional<meter::Extreme>& e, const char* unit,
                         int decimals) {
        if (!e) return tr("%1：—").arg(caption);
        return tr("%1：%2 %3（%4）")
            .arg(caption, QString::fromStdString(protocol::formatFixed(e->value, decimals)),
                 QString::fromUtf8(unit), whenText(e->atMs));
    };
    QStringList lines{tr("自 %1 起").arg(whenText(h.sinceMs)),
                      line(tr("最深放电"), h.lowestCharge, "%", 2),
                      line(tr("最高电压"), h.highestVoltage, "V", 3),
                      line(tr("最低电压"), h.lowestVoltage, "V", 3),
                      line(tr("最大放电电流"), h.highestDischarge, "A", 3),
                      line(tr("最大充电电流"), h.highestCharge, "A", 3),
                      line(tr("最高温度"), h.highestTemperature, "℃", 1)};
    m_historyText->setText(lines.join(QLatin1Char('\n')));
}

} // namespace kvnt::tools
