/*
 * Keeps a snapshot of the link and turns it into the tool tip of one target widget. The setters
 * and the exchange slot change the snapshot and mark the tip stale; the text itself is made later,
 * when a tool tip or language change event for the target passes through the event filter. There
 * the clock is read into the snapshot and linkToolTip builds the lines from it, so the text
 * depends on those inputs and on the local date and time zone. Moving between open and waiting
 * keeps the start time, because both belong to one connection.
 */
#include "tools/link_tip.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

#include "control/line_watch.h"
#include "window/link_indicator.h"

namespace kvnt::tools {
namespace {

// Times are kept in UTC by default, so the conversion comes before the date is compared: a moment
// counts as today by the local calendar, and the date is shown for any other day.
QString timeText(const QDateTime& at) {
    const QDateTime time = at.toLocalTime();
    const bool today = time.date() == QDate::currentDate();
    return time.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Integer division drops the remainder below the smaller unit: 59 gives 59 秒, 125 gives 2 分 5 秒,
// and 3725 gives 1 小时 2 分 (3725 % 3600 = 125, 125 / 60 = 2).
QString ageText(qint64 seconds) {
    if (seconds < 60) return LinkTipUpdater::tr("%1 秒").arg(seconds);
    if (seconds < 3600) return LinkTipUpdater::tr("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return LinkTipUpdater::tr("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString stateText(LinkTipState state) {
    switch (state) {
    case LinkTipState::NeverConnected:
        return LinkTipUpdater::tr("未联机：还没有打开过串口");
    case LinkTipState::Open:
        return LinkTipUpdater::tr("已联机：串口已打开，可以读取");
    case LinkTipState::Waiting:
        return LinkTipUpdater::tr("等待应答：请求已发出，仪表还没有回答");
    case LinkTipState::Failed:
        return LinkTipUpdater::tr("串口打不开或已失去");
    case LinkTipState::Disconnected:
        return LinkTipUpdater::tr("已断开：串口已关闭");
    }
    return {};
}

// An empty result means there is nothing to do, and linkToolTip then adds no line for it.
QString adviceText(const LinkTipInputs& in) {
    switch (in.state) {
    case LinkTipState::NeverConnected:
        return LinkTipUpdater::tr("选择串口号和设备ID，然后点击“联机”。");
    case LinkTipState::Disconnected:
        return LinkTipUpdater::tr("点击“联机”重新打开串口。");
    case LinkTipState::Failed:
        // A named device is reopened without the user, so the advice is to wait or give up;
        // without one the user has to reconnect by hand.
        if (!in.waitingFor.isEmpty())
            return LinkTipUpdater::tr("正在等待 %1 回来，回来后自动重新打开；点击“断开”停止等待。")
                .arg(in.waitingFor);
        return LinkTipUpdater::tr("检查串口号、连线和适配器，然后点击“断开”，再点击“联机”。");
    case LinkTipState::Waiting:
        // Waiting is a normal part of a read. Advice appears once the request has run out without
        // an answer.
        if (!in.lastRequestUnanswered) return {};
        if (in.retryEnabled)
            return LinkTipUpdater::tr("仪表没有应答；已打开无应答时重试，下一次读取会再次请求。");
        return LinkTipUpdater::tr(
            "仪表没有应答，读取已停住：点击“断开”再“联机”，或在“链路监视”中打开“无应答时重试”。");
    case LinkTipState::Open:
        return {};
    }
    return {};
}

} // namespace

QString linkToolTip(const LinkTipInputs& in) {
    QStringList lines{stateText(in.state)};
    if (in.state == LinkTipState::Failed && !in.problem.isEmpty()) lines << in.problem;
    if (in.since.isValid()) lines << LinkTipUpdater::tr("自 %1 起").arg(timeText(in.since));
    if (in.state == LinkTipState::Waiting && in.waitingSince.isValid())
        lines << LinkTipUpdater::tr("请求发出于 %1").arg(timeText(in.waitingSince));
    if (in.state != LinkTipState::NeverConnected) {
        lines << (in.lastGoodReply ? LinkTipUpdater::tr("上次正常应答：%1").arg(timeText(*in.lastGoodReply))
                                   : LinkTipUpdater::tr("还没有正常应答"));
        // "此后" needs a good reply to count from; before the first one the same counter is worded
        // as a plain total.
        if (in.damagedSinceGoodReply > 0)
            lines << (in.lastGoodReply ? LinkTipUpdater::tr("此后损坏的应答：%1 个")
                                       : LinkTipUpdater::tr("损坏的应答：%1 个"))
                         .arg(in.damagedSinceGoodReply);
    }
    // The list cannot grey itself: the tip says how old what it shows is.
    const bool stopped = in.state == LinkTipState::Waiting && in.lastRequestUnanswered;
    // The tip written by the constructor has no `now`, so no age can be given there. A clock set
    // back would make the difference negative; it is held at 0.
    if (stopped && in.lastGoodReply && in.now.isValid())
        lines << LinkTipUpdater::tr("列表中的数值是 %1 前的，仪表此后没有应答")
                     .arg(ageText(std::max<qint64>(0, in.lastGoodReply->secsTo(in.now))));
    if (in.recording) {
        lines << LinkTipUpdater::tr("正在记录 CSV：%1，已写 %2 行")
                     .arg(in.recordingFile)
                     .arg(in.recordingLines);
        // With retry on, reading goes on after silence, so the recording is not reported as
        // stopped.
        if (stopped && !in.retryEnabled)
            lines << LinkTipUpdater::tr("记录已停住：自动读取随无应答停止，文件不再增加");
    }
    if (const QString advice = adviceText(in); !advice.isEmpty()) lines << advice;
    return lines.join(QLatin1Char('\n'));
}

LinkTipUpdater::LinkTipUpdater(QWidget& target, control::LineWatch& watch, QObject* parent)
    : QObject(parent), m_target(&target) {
    // The list's exchanges: a tool's answer (or a scan's silence) says nothing of the list's meter.
    connect(&watch, &control::LineWatch::listExchangeEnded, this, &LinkTipUpdater::onExchangeEnded);
    // The first text is written directly, so the widget has a tip before any event arrives; it
    // matches the inputs, hence not stale.
    target.installEventFilter(this);
    target.setToolTip(linkToolTip(m_inputs));
    m_stale = false;
}

void LinkTipUpdater::setState(LinkTipState state) {
    // Repeating the current state changes nothing, so its times stand. The very first call passes
    // even for the initial state, because `since` is still invalid then.
    if (state == m_inputs.state && m_inputs.since.isValid()) return;
    const auto linked = [](LinkTipState s) { return s == LinkTipState::Open || s == LinkTipState::Waiting; };
    // For example, Open at 10:00:00 and Waiting at 10:00:05 leave `since` at 10:00:00 and set
    // `waitingSince` to 10:00:05; Failed followed by Open stamps `since` again.
    const QDateTime now = m_clock();
    // Every read goes from Open to Waiting and back: the connect is what "since" means for both.
    if (!(linked(state) && linked(m_inputs.state)) || !m_inputs.since.isValid()) m_inputs.since = now;
    if (state == LinkTipState::Waiting) m_inputs.waitingSince = now;
    m_inputs.state = state;
    if (state != LinkTipState::Waiting) m_inputs.lastRequestUnanswered = false;
    // Failed keeps both texts, so they may be set just before or after the move to it; a change to
    // another state drops them.
    if (state != LinkTipState::Failed) {
        m_problemWords = nullptr;
        m_inputs.problem.clear();
        m_inputs.waitingFor.clear();
    }
    refresh();
}

void LinkTipUpdater::setProblem(const QString& problem) {
    // A function left from setProblemWords would overwrite this plain text the next time the tip
    // is written.
    m_problemWords = nullptr;
    m_inputs.problem = problem;
    refresh();
}

void LinkTipUpdater::setProblemWords(std::function<QString()> words) {
    m_problemWords = std::move(words);
    // Called once now so that inputs() is right at once, and again whenever the tip is written. An
    // empty function clears the problem.
    m_inputs.problem = m_problemWords ? m_problemWords() : QString();
    refresh();
}

void LinkTipUpdater::setWaitingFor(const QString& device) {
    m_inputs.waitingFor = device;
    refresh();
}

void LinkTipUpdater::setRecording(bool on, const QString& file, long lines) {
    m_inputs.recording = on;
    m_inputs.recordingFile = on ? file : QString();
    m_inputs.recordingLines = on ? lines : 0;
    refresh();
}

void LinkTipUpdater::setRetryEnabled(bool on) {
    m_inputs.retryEnabled = on;
    refresh();
}

// Damaged, Damaged, Reply counts 1, 2, then 0. NoAnswer leaves the last good time and the count
// alone, since the age of the values is measured from that time. An Exception ends the silence but
// is not a good reply, and Sent expects nothing back.
void LinkTipUpdater::onExchangeEnded(const protocol::ExchangeResult& result) {
    switch (result.outcome) {
    case protocol::Outcome::Reply:
        m_inputs.lastGoodReply = m_clock();
        m_inputs.damagedSinceGoodReply = 0;
        m_inputs.lastRequestUnanswered = false;
        break;
    case protocol::Outcome::Damaged:
        ++m_inputs.damagedSinceGoodReply;
        m_inputs.lastRequestUnanswered = false;
        break;
    case protocol::Outcome::NoAnswer:
        m_inputs.lastRequestUnanswered = true;
        break;
    case protocol::Outcome::Exception:
        m_inputs.lastRequestUnanswered = false;
        break;
    case protocol::Outcome::Sent:
        break;
    }
    refresh();
}

void LinkTipUpdater::refresh() {
    // Written when somebody asks for it: the state moves twice every read, the tip is seldom shown.
    m_stale = true;
}

bool LinkTipUpdater::eventFilter(QObject* watched, QEvent* event) {
    // The tip is words made from the state: after a language change they are made again at once, for
    // a screen reader too.
    const bool languageChanged = event->type() == QEvent::LanguageChange;
    // The age of the list's values grows by itself: while the meter is silent every look writes it anew.
    const bool ageing = m_inputs.lastRequestUnanswered && m_inputs.lastGoodReply;
    // setToolTip sends the target an event of its own, which comes back through this filter; its
    // type matches neither case, so nothing is written twice.
    if (watched == m_target &&
        (languageChanged || (event->type() == QEvent::ToolTip && (m_stale || ageing)))) {
        m_stale = false;
        // The time and the problem's words must be renewed before linkToolTip reads them.
        m_inputs.now = m_clock();
        if (m_problemWords) m_inputs.problem = m_problemWords();
        m_target->setToolTip(linkToolTip(m_inputs));
    }
    // The event is not consumed: the target handles it next and shows the text just written.
    return QObject::eventFilter(watched, event);
}

} // namespace kvnt::tools
