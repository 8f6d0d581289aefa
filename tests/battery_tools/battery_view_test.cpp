/*
 * Feeds a BatteryView hand-made register sets and reads the outcome back from its labels, bars,
 * gauge and history. A test starts from knownState(), changes a few registers by index and passes
 * them to setRegisters() with a fixed time, or wraps them in an exchange result for
 * takeExchange(). Times move forward in steps of 3 seconds, because the time left needs a minute
 * of replies behind it. The history lives in a file in the test's own TempDir, so no marks carry
 * over between tests. Two tests close one view and open another on the same path to see what
 * reached the file.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include "meter/backup.h"
#include "tests/battery_tools/tool_rig.h"
#include "tests/meter/full_disk.h"
#include "tests/protocol/support.h"
#include "tools/battery_view.h"

namespace kvnt::testing {
namespace {

// A battery bank at a known moment: 12.34 V, 10.000 A discharging, 25.0 ℃, 52.3 of 100.0 Ah.
meter::Registers knownState() {
    // The place in the list is the register number, 0 to 34, so a value must keep its position.
    // Scales differ between registers: 3 holds 1234 for 12.34 V, 4 holds 10000 for 10.000 A, 12
    // holds 150 for 15.0 V, and 30 holds 12220 for 12.220 V.
    meter::Registers r{1,   0,   0x3203, 1234, 10000, 250, 12340, 523, 77,  1000,  144, 5230,
                       150, 105, 500,    0,    600,   0,   600,   0,   30,  60,    50,  32768,
                       500, 0,   0,      2,    0,     0,   12220, 150, 105, 32768, 12};
    return r;
}

// The role must name a label the view has, since the pointer is used at once. Roles are plain
// ASCII, so fromLatin1 is enough.
QString shown(const tools::BatteryView& view, const char* role) {
    return view.valueLabel(QString::fromLatin1(role))->text();
}

// One view goes from within its bounds, to past them, to not answering, so a mark is seen off
// before it is seen on.
TEST(BatteryView, ShowsTheBatteryAndMarksWhatIsPastItsBound) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    view.resize(780, 600);
    view.show();
    const QDateTime at(QDate(2026, 5, 1), QTime(10, 0, 0));
    meter::Registers r = knownState();
    view.setRegisters(r, at);
    // An exact comparison of doubles: the gauge has to give the very value of the literal 52.3,
    // not one merely close to it.
    EXPECT_EQ(view.gauge()->percent(), 52.3);
    EXPECT_EQ(shown(view, "voltage"), QStringLiteral("12.34 V"));
    EXPECT_EQ(shown(view, "current"), QStringLiteral("10.000 A（放电）"));
    EXPECT_EQ(shown(view, "power"), QStringLiteral("123.40 W"));
    EXPECT_EQ(shown(view, "temperature"), QStringLiteral("+25.0 ℃"));
    EXPECT_EQ(shown(view, "remaining"), QStringLiteral("52.3 / 100.0 Ah"));
    EXPECT_EQ(shown(view, "consumed"), QStringLiteral("77 Wh"));
    EXPECT_EQ(shown(view, "cycles"), QStringLiteral("12"));
    EXPECT_EQ(shown(view, "secondVoltage"), QStringLiteral("12.220 V"));
    EXPECT_EQ(shown(view, "timeLeft"),
              QStringLiteral("—（正在求一分钟的平均电流）")); // one reply is no history
    // Each bar's limits in numbers, from registers 12 to 19 and 31, 32.
    EXPECT_EQ(shown(view, "voltageLimits"), QStringLiteral("10.5 V – 15.0 V"));
    EXPECT_EQ(shown(view, "currentLimits"), QStringLiteral("0.0 A – 50.0 A"));
    EXPECT_EQ(shown(view, "temperatureLimits"), QStringLiteral("0.0 ℃ – 60.0 ℃"));
    EXPECT_EQ(shown(view, "secondVoltageLimits"), QStringLiteral("10.5 V – 15.0 V"));
    EXPECT_EQ(shown(view, "lastReply"), QStringLiteral("最后应答：2026-05-01 10:00:00"));
    for (const char* role : {"voltage", "current", "temperature", "secondVoltage"}) {
        SCOPED_TRACE(role);
        EXPECT_FALSE(view.bar(QString::fromLatin1(role))->pastBound());
    }

    // 16.00 V is past the upper bound of 15.0 V; a charging current of 60 A past the 50.0 A bound.
    r[3] = 1600;
    // Against 0x3203 only bit 4 (0x0010) is new, and it turns the direction to charging. Register
    // 4 is unsigned and holds just the size of the current, so the minus sign expected below comes
    // from here.
    r[2] = 0x3213;
    // Register 4 counts thousandths of an ampere and its bound in register 14 counts tenths: 60000
    // is 60.000 A against 500, which is 50.0 A. The raw numbers can't be compared directly.
    r[4] = 60000;
    view.setRegisters(r, at.addSecs(3));
    EXPECT_TRUE(view.bar(QStringLiteral("voltage"))->pastBound());
    EXPECT_TRUE(view.valueLabel(QStringLiteral("voltage"))->property("pastBound").toBool());
    EXPECT_TRUE(view.bar(QStringLiteral("current"))->pastBound());
    EXPECT_EQ(shown(view, "current"), QStringLiteral("-60.000 A（充电）"));
    // The size still comes from register 6, left at 12340. A product of the new voltage and
    // current would be 16.00 V times 60 A, 960 W.
    EXPECT_EQ(shown(view, "power"), QStringLiteral("-123.40 W")); // into the battery: the current's sign
    EXPECT_FALSE(view.bar(QStringLiteral("temperature"))->pastBound());
    ASSERT_TRUE(view.grab().save(screenshotPath(QStringLiteral("battery-view-past-bounds.png"))));

    view.setAnswering(false);
    EXPECT_FALSE(view.gauge()->isEnabled());
    EXPECT_TRUE(shown(view, "lastReply").endsWith(QStringLiteral("（无应答）")));
    EXPECT_TRUE(view.resetButton()->isEnabled()); // the history stays usable
    ASSERT_TRUE(view.grab().save(screenshotPath(QStringLiteral("battery-view-not-answering.png"))));
}

// Replies arrive before show(), so both the history and the minute's mean must build up while
// nothing is drawn. Showing the view must then bring the labels up to date without a further
// reply.
TEST(BatteryView, AHiddenViewKeepsCountingAndShowsTheLatestWhenOpened) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0, 0));
    const meter::Registers r = knownState();
    // 21 replies from second 0 to second 60: the last one completes the minute that the time left
    // needs.
    for (int s = 0; s <= 60; s += 3) view.setRegisters(r, start.addSecs(s));
    EXPECT_TRUE(view.history().history().lowestVoltage.has_value());
    view.show();
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("放完还需 5 小时 14 分"));
}

TEST(BatteryView, TimeToGoFromAMinuteOfReplies) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    view.show();
    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0, 0));
    meter::Registers r = knownState(); // 52.3 Ah left at 10 A: 5 h 14 min
    // 52.3 Ah at 10 A is 5.23 hours, and 0.23 of an hour is 13.8 minutes, shown rounded as 14.
    for (int s = 0; s <= 60; s += 3) view.setRegisters(r, start.addSecs(s));
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("放完还需 5 小时 14 分"));
    // Charging at 5 A: 47.7 Ah to full, 9 h 32 min, once the minute holds only charging.
    r[2] = 0x3213;
    r[4] = 5000;
    // One charging reply joins a minute full of 10 A discharge. The mean and the present direction
    // disagree, so the view gives no time rather than one for the wrong direction.
    view.setRegisters(r, start.addSecs(63));
    EXPECT_EQ(shown(view, "timeLeft"),
              QStringLiteral("—（正在求一分钟的平均电流）")); // the mean still discharges
    // Charging began at second 63, so by second 126 the last 60 seconds hold no discharging reply.
    // The 47.7 Ah still to fill at 5 A take 9.54 hours: 9 hours and 32.4 minutes.
    for (int s = 66; s <= 126; s += 3) view.setRegisters(r, start.addSecs(s));
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("充满还需 9 小时 32 分"));
    view.resize(780, 600);
    ASSERT_TRUE(view.grab().save(screenshotPath(QStringLiteral("battery-view.png"))));
}

// Three reasons follow one another on the same view, each replacing the text of the one before.
TEST(BatteryView, SaysWhyThereIsNoTimeLeft) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    view.show();
    const QDateTime start(QDate(2026, 5, 1), QTime(10, 0, 0));
    meter::Registers r = knownState();
    r[4] = 0; // no current at all
    for (int s = 0; s <= 60; s += 3) view.setRegisters(r, start.addSecs(s));
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("—（无电流）"));
    r = knownState();
    r[9] = 0; // no capacity set
    // The clock runs on from the first loop, and a full minute at 10 A pushes out the replies
    // without current. The reason left to show is the missing capacity.
    for (int s = 63; s <= 123; s += 3) view.setRegisters(r, start.addSecs(s));
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("—（未设置标称容量）"));
    // The registers still hold a capacity of 0, so this also checks that a silent meter takes
    // precedence over that reason.
    view.setAnswering(false);
    EXPECT_EQ(shown(view, "timeLeft"), QStringLiteral("—（仪表无应答）"));
}

// Registers 28 and 29 byte by byte: high byte of 28 the voltages, low the temperatures; high byte of 29
// the current, low the relay output. A byte other than 0 is marked.
TEST(BatteryView, ShowsTheStatusRegistersByteByByte) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    view.show();
    struct Case {
        std::uint16_t r28, r29;
        const char* voltage;
        const char* temperature;
        const char* current;
        const char* relay;
    };
    const Case cases[] = {
        {0x0000, 0x0000, "0x00", "0x00", "0x00", "0x00"},
        {0x0100, 0x0000, "0x01（非零，需留意）", "0x00", "0x00", "0x00"},
        {0x0012, 0x0000, "0x00", "0x12（非零，需留意）", "0x00", "0x00"},
        {0x0000, 0xA000, "0x00", "0x00", "0xA0（非零，需留意）", "0x00"},
        {0x0000, 0x0001, "0x00", "0x00", "0x00", "0x01（非零，需留意）"},
        {0xFFFF, 0xFFFF, "0xFF（非零，需留意）", "0xFF（非零，需留意）", "0xFF（非零，需留意）",
         "0xFF（非零，需留意）"},
    };
    const QDateTime at(QDate(2026, 5, 1), QTime(10, 0, 0));
    for (const Case& c : cases) {
        // Both registers go into one number, printed in decimal: r28 = 0x0012 with r29 = 0 gives
        // 1179648. The cast keeps the shift unsigned, as 0xFFFF moved up 16 bits does not fit a
        // signed 32-bit int.
        SCOPED_TRACE((unsigned(c.r28) << 16) | c.r29);
        meter::Registers r = knownState();
        r[28] = c.r28;
        r[29] = c.r29;
        view.setRegisters(r, at);
        const std::pair<const char*, const char*> expected[] = {{"voltageStatus", c.voltage},
                                                                {"temperatureStatus", c.temperature},
                                                                {"currentStatus", c.current},
                                                                {"relayStatus", c.relay}};
        for (const auto& [role, text] : expected) {
            EXPECT_EQ(shown(view, role), QString::fromUtf8(text)) << role;
            // QByteArray compares the characters. Comparing two const char pointers would compare
            // addresses instead.
            EXPECT_EQ(view.valueLabel(QString::fromLatin1(role))->property("flagged").toBool(),
                      QByteArray(text) != "0x00")
                << role;
        }
    }
}

TEST(BatteryView, TheHistorySurvivesARestartAndResetsOnlyWhenConfirmed) {
    TempDir dir;
    const QDateTime at(QDate(2026, 5, 1), QTime(10, 0, 0));
    {
        // The inner block matters: the view must be destroyed, and its history written, before the
        // second view reads the same file.
        tools::BatteryView view(dir.file("history.json"));
        meter::Registers r = knownState();
        view.setRegisters(r, at);
        r[3] = 1180; // 11.80 V, the lowest, at 10:00:03
        r[11] = 4100;
        view.setRegisters(r, at.addSecs(3));
    }
    tools::BatteryView again(dir.file("history.json"));
    // Takes the first label of the first group box found, so the history text has to stay first in
    // the view's layout of children.
    const QString text = again.findChild<QGroupBox*>()->findChild<QLabel*>()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("最低电压：11.800 V（2026-05-01 10:00:03）")))
        << text.toStdString();
    // Register 11 went from 5230 to 4100, that is 52.30 % to 41.00 %: the lower level is the
    // deeper discharge, and it carries the time of the second reply.
    EXPECT_TRUE(text.contains(QStringLiteral("最深放电：41.00 %（2026-05-01 10:00:03）")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("最大放电电流：10.000 A"))) << text.toStdString();

    bool asked = false;
    // The comma expression records the question and then answers no, so the marks must survive
    // this click.
    again.setConfirmer([&](const QString&, const QString&) { return asked = true, false; });
    QTest::mouseClick(again.resetButton(), Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(again.history().history().lowestVoltage);
    again.setConfirmer([](const QString&, const QString&) { return true; });
    QTest::mouseClick(again.resetButton(), Qt::LeftButton);
    EXPECT_FALSE(again.history().history().lowestVoltage);
}

TEST(BatteryView, MarksFromAFullDiskReachTheFileOnceThereIsSpace) {
    TempDir dir;
    const QDateTime at(QDate(2026, 5, 1), QTime(10, 0, 0));
    // A folder name that looks like markup: the failure's tip names it as it is.
    const std::string path = dir.file("<b>bank</b>/history.json");
    {
        tools::BatteryView view(path);
        view.show();
        meter::Registers r = knownState();
        {
            // Holds the disk full until the end of this inner block. Space is back before the view
            // itself is destroyed, which gives its last save a chance to succeed.
            FullDisk full;
            ASSERT_TRUE(full.held());
            r[3] = 1180; // 11.80 V, the lowest
            view.setRegisters(r, at);
            view.saveHistory(); // as the save timer does: the write fails
        }
        // The mark is in memory but not in the file. The view has to remember this, or closing it
        // would have no reason to save again.
        EXPECT_TRUE(view.history().behind());
        QLabel* history = view.findChild<QGroupBox*>()->findChild<QLabel*>();
        QTextDocument tip;
        tip.setHtml(history->toolTip());
        // Reads the tip as a user would see it: if Qt takes it for rich text, unescaped markup in
        // the path would vanish from the plain text and the check below would fail.
        const QString shown =
            Qt::mightBeRichText(history->toolTip()) ? tip.toPlainText() : history->toolTip();
        EXPECT_TRUE(shown.contains(QStringLiteral("<b>bank</b>/history.json"))) << shown.toStdString();
    } // closing the view saves what the full disk refused
    tools::BatteryView again(path);
    // Stops the test when no mark was loaded, since the next line dereferences the optional.
    ASSERT_TRUE(again.history().history().lowestVoltage);
    EXPECT_DOUBLE_EQ(again.history().history().lowestVoltage->value, 11.8);
}

TEST(BatteryView, TakesTheWatchersGoodReadsOnly) {
    TempDir dir;
    tools::BatteryView view(dir.file("history.json"));
    view.show();
    const meter::Registers r = knownState();
    protocol::ExchangeResult read;
    // Address 1, function 03, start register 0, count 0x0023 = 35, then the CRC, low byte first.
    // The count matches the length of knownState().
    read.request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    read.outcome = protocol::Outcome::Reply;
    read.reply = protocol::testing::replyFor(1, std::vector<std::uint16_t>(r.begin(), r.end()));
    read.registers.assign(r.begin(), r.end());
    protocol::ExchangeResult damaged = read;
    damaged.outcome = protocol::Outcome::Damaged; // the engine hands out no registers for it
    damaged.registers.clear();
    // The damaged read has to come before the good one: the dash proves it left the labels alone
    // only while no value has been shown yet.
    view.takeExchange(damaged);
    EXPECT_EQ(shown(view, "voltage"), QStringLiteral("—"));
    view.takeExchange(read);
    EXPECT_EQ(shown(view, "voltage"), QStringLiteral("12.34 V"));
    // The copy still carries the good reply and its registers, so it is the outcome alone that
    // tells the view the meter is silent.
    protocol::ExchangeResult silent = read;
    silent.outcome = protocol::Outcome::NoAnswer;
    view.takeExchange(silent);
    EXPECT_FALSE(view.gauge()->isEnabled());
}

} // namespace
} // namespace kvnt::testing
