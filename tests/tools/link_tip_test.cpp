/*
 * Checks the text shown for the serial link at two levels. The first two tests fill LinkTipInputs
 * by hand and compare what linkToolTip makes of them, so no line and no running clock is involved.
 * The last one lets LinkTipUpdater gather the inputs itself: states come through setState, replies
 * through a LineWatch fed with request and reply bytes, and the time from a clock the test sets.
 * Its results are read both from inputs() and from the widget's tip. Each of its steps builds on
 * the ones before, so their order matters.
 */
#include "tests/tools/hover.h"
#include "tools/link_tip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "control/line_watch.h"
#include "tests/fakes/memory_store.h"
#include "tests/tools/tools_test_support.h"
#include "tools/language.h"
#include "tools/port_advice.h"
#include "window/link_indicator.h"

namespace kvnt::tools {
namespace {

using protocol::testing::kSampleRegisters;
using protocol::testing::replyFor;
using testing::LineStep;

// Both instants fall on the current day, and the expected lines give them by clock time alone:
// 09:15:00 for the connect, 09:20:05 for the last good reply.
const QDateTime kConnected(QDate::currentDate(), QTime(9, 15, 0));
const QDateTime kGood(QDate::currentDate(), QTime(9, 20, 5));

TEST(LinkToolTip, SaysTheStateSinceWhenTheLastGoodReplyAndWhatToDo) {
    const struct {
        const char* name;
        // Positional, so the order counts: state, connected since, request sent at, last good
        // reply, damaged replies since it, last request unanswered, retry on, problem, device
        // waited for, recording, its file, rows written, and the time now.
        LinkTipInputs inputs;
        // The whole tip in order, top to bottom. An empty input mostly drops its line, though a
        // missing good reply can get words of its own. The age line is now minus the last good
        // reply: 95 seconds after 09:20:05 reads as 1 minute 35 seconds.
        QStringList lines;
    } cases[] = {
        {"never connected",
         {LinkTipState::NeverConnected, {}, {}, {}, 0, false, false, {}, {}, false, {}, 0, {}},
         {"未联机：还没有打开过串口", "选择串口号和设备ID，然后点击“联机”。"}},
        {"open with a good reply",
         {LinkTipState::Open, kConnected, {}, kGood, 0, false, false, {}, {}, false, {}, 0, {}},
         {"已联机：串口已打开，可以读取", "自 09:15:00 起", "上次正常应答：09:20:05"}},
        {"open, damage since",
         {LinkTipState::Open, kConnected, {}, kGood, 3, false, false, {}, {}, false, {}, 0, {}},
         {"已联机：串口已打开，可以读取", "自 09:15:00 起", "上次正常应答：09:20:05",
          "此后损坏的应答：3 个"}},
        {"latched red",
         {LinkTipState::Waiting, kConnected, kGood, kGood, 0, true, false, {}, {}, false, {}, 0, {}},
         {"等待应答：请求已发出，仪表还没有回答", "自 09:15:00 起", "请求发出于 09:20:05",
          "上次正常应答：09:20:05",
          "仪表没有应答，读取已停住：点击“断开”再“联机”，或在“链路监视”中打开“无应答时重试”。"}},
        {"latched red with retry on",
         {LinkTipState::Waiting, kConnected, kGood, {}, 0, true, true, {}, {}, false, {}, 0, {}},
         {"等待应答：请求已发出，仪表还没有回答", "自 09:15:00 起", "请求发出于 09:20:05", "还没有正常应答",
          "仪表没有应答；已打开无应答时重试，下一次读取会再次请求。"}},
        {"failed open",
         {LinkTipState::Failed, kConnected, {}, {}, 0, false, false, {}, {}, false, {}, 0, {}},
         {"串口打不开或已失去", "自 09:15:00 起", "还没有正常应答",
          "检查串口号、连线和适配器，然后点击“断开”，再点击“联机”。"}},
        {"refused open: the problem before the advice",
         {LinkTipState::Failed,
          kConnected,
          {},
          {},
          0,
          false,
          false,
          "没有打开 /dev/ttyUSB0 的权限",
          {},
          false,
          {},
          0,
          {}},
         {"串口打不开或已失去", "没有打开 /dev/ttyUSB0 的权限", "自 09:15:00 起", "还没有正常应答",
          "检查串口号、连线和适配器，然后点击“断开”，再点击“联机”。"}},
        {"lost, waiting for the device",
         {LinkTipState::Failed,
          kConnected,
          {},
          kGood,
          0,
          false,
          false,
          "lost",
          "/dev/serial/by-id/x",
          false,
          {},
          0,
          {}},
         {"串口打不开或已失去", "lost", "自 09:15:00 起", "上次正常应答：09:20:05",
          "正在等待 /dev/serial/by-id/x 回来，回来后自动重新打开；点击“断开”停止等待。"}},
        {"silent since a good reply, recording: how old the values are, and the recording stalled",
         {LinkTipState::Waiting,
          kConnected,
          kGood,
          kGood,
          0,
          true,
          false,
          {},
          {},
          true,
          "/tmp/bank.csv",
          42,
          kGood.addSecs(95)},
         {"等待应答：请求已发出，仪表还没有回答", "自 09:15:00 起", "请求发出于 09:20:05",
          "上次正常应答：09:20:05", "列表中的数值是 1 分 35 秒 前的，仪表此后没有应答",
          "正在记录 CSV：/tmp/bank.csv，已写 42 行", "记录已停住：自动读取随无应答停止，文件不再增加",
          "仪表没有应答，读取已停住：点击“断开”再“联机”，或在“链路监视”中打开“无应答时重试”。"}},
        {"recording while the meter answers",
         {LinkTipState::Open, kConnected, {}, kGood, 0, false, false, {}, {}, true, "bank.csv", 7, kGood},
         {"已联机：串口已打开，可以读取", "自 09:15:00 起", "上次正常应答：09:20:05",
          "正在记录 CSV：bank.csv，已写 7 行"}},
        {"disconnected",
         {LinkTipState::Disconnected, kConnected, {}, kGood, 0, false, false, {}, {}, false, {}, 0, {}},
         {"已断开：串口已关闭", "自 09:15:00 起", "上次正常应答：09:20:05", "点击“联机”重新打开串口。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the split list, not searching the text, makes an extra, missing or misplaced
        // line fail too.
        EXPECT_EQ(linkToolTip(c.inputs).split('\n'), c.lines);
    }
}

// In English every line of a lost adapter's tip is English, the buttons named as the English window
// names them; the problem is worded when the tip is, so it follows a switch.
TEST(LinkToolTip, ALostAdapterReadsInEnglishWithTheEnglishButtons) {
    kvnt::testing::MemoryStore store;
    // Nothing is stored, so restore() has no saved choice to follow and the en_US locale decides
    // the language.
    Language language(store, QLocale(QStringLiteral("en_US")));
    language.restore();
    LinkTipInputs inputs{LinkTipState::Failed, kConnected, {}, kGood, 0, false, false, {},
                         "/dev/ttyUSB0",       false,      {}, 0,     {}};
    inputs.problem = lostProblem(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(
        linkToolTip(inputs).split('\n'),
        (QStringList{"The port could not be opened or was lost",
                     "/dev/ttyUSB0 is gone: the adapter was unplugged or disconnected.", "Since 09:15:00",
                     "Last good reply: 09:20:05",
                     "Waiting for /dev/ttyUSB0 to come back; it is reopened by itself when it does. Click "
                     "“Disconnect” to stop waiting."}));
    // With no device to wait for, the same failed state must end in the advice to reconnect by
    // hand.
    inputs.waitingFor.clear();
    EXPECT_TRUE(linkToolTip(inputs).endsWith(QStringLiteral("then click “Disconnect” and “Connect”.")));
}

TEST(LinkTipUpdater, FollowsStateAndRepliesIntoTheToolTip) {
    QWidget indicator;
    protocol::LineSettings settings;
    // Kept short so the request left unanswered at the end does not hold the test up for long.
    settings.timeout = std::chrono::milliseconds(50);
    control::LineWatch watch(settings);
    LinkTipUpdater updater(indicator, watch);
    QDateTime now = kConnected;
    // The clock reads the test's variable by reference, so assigning to now moves the updater's
    // time without sleeping.
    updater.setClock([&now] { return now; });

    updater.setState(LinkTipState::Open);
    now = now.addSecs(60);
    updater.setState(LinkTipState::Waiting);
    // One request serves all three exchanges below; only what follows it differs: a whole reply, a
    // damaged one, then silence.
    const testing::Bytes read{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    ASSERT_TRUE(testing::feed(
        watch, {{LineStep::Sent, read}, {LineStep::Received, replyFor(1, kSampleRegisters)}}, 2));
    updater.setState(LinkTipState::Open);
    // The connect, not the last read, is what "since" says.
    EXPECT_EQ(updater.inputs().since, kConnected);
    // The clock was moved on 60 seconds before the reply came, so it is stamped 09:16:00 while the
    // connect stays at 09:15:00.
    EXPECT_EQ(updater.inputs().lastGoodReply, now);
    EXPECT_TRUE(testing::hoverTip(indicator).contains(QString::fromUtf8("上次正常应答：09:16:00")));

    testing::Bytes bad = replyFor(1, kSampleRegisters);
    // One flipped bit keeps the length of the reply but spoils it, so it has to count as damaged
    // and must not renew the last good reply.
    bad.back() ^= 1;
    updater.setState(LinkTipState::Waiting);
    ASSERT_TRUE(testing::feed(watch, {{LineStep::Sent, read}, {LineStep::Received, bad}}, 2));
    EXPECT_EQ(updater.inputs().damagedSinceGoodReply, 1);
    ASSERT_TRUE(testing::feed(watch, {{LineStep::Sent, read}, {LineStep::UntilUnanswered, {}}}, 1));
    // The silence sets this flag but adds nothing to the damage count, which is still 1 in the tip
    // below.
    EXPECT_TRUE(updater.inputs().lastRequestUnanswered);
    EXPECT_TRUE(testing::hoverTip(indicator).contains(QString::fromUtf8("无应答时重试")));
    EXPECT_TRUE(testing::hoverTip(indicator).contains(QString::fromUtf8("此后损坏的应答：1 个")));
}

} // namespace
} // namespace kvnt::tools
