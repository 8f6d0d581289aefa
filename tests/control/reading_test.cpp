// Reading, automatic refresh and the receive side, with fakes around the real window.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "control/refresh_period.h"
#include "tests/control/replies.h"
#include "tests/control/rig.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

using window::colour::kGreen;
using window::colour::kRed;

const Bytes kReadAddress1{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};

TEST(Reading, OneReadPutsTheRequestOnTheLineAndLatchesRed) {
    Rig rig;
    rig.connectLink();
    rig.w.deviceId->setCurrentIndex(1);
    rig.w.rxBufferBox->setText("9,9,");
    rig.read();
    ASSERT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.port.sent()[0], kReadAddress1);
    EXPECT_EQ(rig.buffer(), "");
    EXPECT_EQ(rig.globals.rx.rxByteCount, 0);
    EXPECT_EQ(rig.globals.rx.rxPaused, 0);
    EXPECT_EQ(rig.globals.rx.frameComplete, 0);
    EXPECT_EQ(rig.colour(), kRed);

    rig.read(); // no byte in between: nothing goes out
    EXPECT_EQ(rig.port.sent().size(), 1u);

    rig.receive({0x01});
    EXPECT_EQ(rig.colour(), kGreen);
    rig.read();
    EXPECT_EQ(rig.port.sent().size(), 2u);
}

TEST(Reading, ClosedPortSendsNothingAndTurnsRed) {
    Rig rig;
    rig.read();
    EXPECT_EQ(rig.port.sendCalls(), 0);
    EXPECT_EQ(rig.colour(), kRed);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kConnectCaption));
}

TEST(Reading, AReplyFillsTwelveRowsAndEmptiesTheBuffer) {
    Rig rig;
    rig.connectLink();
    rig.read();
    const Bytes reply = replyFor(1, kSampleRegisters);
    rig.receive(Bytes(reply.begin(), reply.begin() + 3));
    EXPECT_EQ(rig.buffer(), "1,3,70,");
    rig.receive(Bytes(reply.begin() + 3, reply.end()));
    EXPECT_EQ(rig.buffer(), "");
    EXPECT_EQ(rig.globals.rx.rxByteCount, 0);
    ASSERT_EQ(rig.w.registerList->rowCount(), 12);
    EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");
    EXPECT_EQ(rig.w.registerList->cellText(3, 1), "12.34V");
    EXPECT_EQ(rig.w.registerList->cellText(4, 1), "-1.500A");
    EXPECT_EQ(rig.w.registerList->cellText(5, 1), "+25.0℃");
    EXPECT_EQ(rig.w.registerList->cellText(11, 3), "0x000B");
}

TEST(Reading, DamagedRepliesLeaveTheListAsItWas) {
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
    };
    const Case cases[] = {
        {"one flipped CRC bit", [](Bytes& f) { f.back() ^= 0x01; }},
        {"a changed register byte", [](Bytes& f) { f[10] ^= 0x40; }},
        {"function 04 instead of 03",
         [](Bytes& f) {
             f[1] = 0x04;
             reseal(f);
         }},
        {"byte count 68",
         [](Bytes& f) {
             f[2] = 68;
             reseal(f);
         }},
        {"one stray byte in front", [](Bytes& f) { f.insert(f.begin(), 0x00); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connectLink();
        rig.read();
        rig.receive(replyFor(1, kSampleRegisters));
        ASSERT_EQ(rig.w.registerList->cellText(3, 0), "01234");
        rig.read();
        Bytes damaged = replyFor(1, {9, 9, 0x0101, 4321});
        c.damage(damaged);
        rig.receive(damaged);
        EXPECT_EQ(rig.w.registerList->cellText(3, 0), "01234");
        EXPECT_EQ(rig.globals.catalogue.decimals[3], "2");
        EXPECT_EQ(rig.colour(), kGreen);
        // The reply to the next request is decoded.
        rig.read();
        rig.receive(replyFor(1, {0, 0, 0x0200, 555}));
        EXPECT_EQ(rig.w.registerList->cellText(3, 0), "00555");
    }
}

TEST(Reading, ModeSwitchLeftoverIsNotShown) {
    Rig rig;
    rig.connectLink();
    rig.read();
    const Bytes reply = replyFor(1, kSampleRegisters);
    rig.receive(Bytes(reply.begin(), reply.begin() + 30));
    rig.click(rig.w.modeButton);
    rig.receive(reply); // counted from 0 behind the 30 old values
    EXPECT_EQ(rig.w.registerList->rowCount(), 0);
    EXPECT_EQ(rig.buffer(), "");
}

TEST(RefreshPeriod, FromTheIntervalText) {
    struct Case {
        const char* text;
        std::int32_t periodMs;
    };
    const Case cases[] = {
        {"3", 3000},
        {"2.5", 2500},
        {"0.0015", 1},
        {"5s", 5000},
        {"1e1", 10000},
        {"３", 3000},
        {"-1", -1000},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"1e300", 0},
        {"1e999", 0},
        {"-1e999", 0},
        {"0.0009", 0},
        {"4294968", 704},         // 4294968000 ms keeps its low 32 bits
        {"2147484", -2147483296}, // low 32 bits read as a negative number: stopped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(control::refreshPeriodMs(c.text), c.periodMs);
    }
}

TEST(Refresh, CheckBoxArmsFromTheIntervalAndTicksRead) {
    Rig rig;
    rig.click(rig.w.autoReadBox); // checked while the link is closed: the timer runs all the same
    EXPECT_EQ(rig.refreshTimer.period(), 3000);
    rig.refreshTimer.fire();
    EXPECT_EQ(rig.colour(), kRed); // grey or black to red, nothing sent
    EXPECT_EQ(rig.port.sendCalls(), 0);
    rig.click(rig.w.autoReadBox);
    EXPECT_EQ(rig.refreshTimer.period(), 0);
}

TEST(Refresh, TypingRestartsOnlyWhenThePeriodChanges) {
    Rig rig;
    rig.click(rig.w.autoReadBox);
    rig.w.intervalBox->clear(); // empty: stopped, the box stays checked
    EXPECT_FALSE(rig.refreshTimer.isCounting());
    EXPECT_TRUE(rig.w.autoReadBox->isChecked());
    const int starts = rig.refreshTimer.starts();
    QTest::keyClick(rig.w.intervalBox, Qt::Key_1);
    EXPECT_EQ(rig.refreshTimer.period(), 1000);
    QTest::keyClick(rig.w.intervalBox, Qt::Key_0);
    EXPECT_EQ(rig.refreshTimer.period(), 10000);
    EXPECT_EQ(rig.refreshTimer.starts(), starts + 2);

    rig.w.intervalBox->setText("3");
    const int before = rig.refreshTimer.starts();
    QTest::keyClicks(rig.w.intervalBox, ".0"); // 3 -> 3. -> 3.0: still 3000 ms, never restarted
    EXPECT_EQ(rig.refreshTimer.period(), 3000);
    EXPECT_EQ(rig.refreshTimer.starts(), before);
}

TEST(Refresh, UncheckedBoxIgnoresTyping) {
    Rig rig;
    QTest::keyClick(rig.w.intervalBox, Qt::Key_5);
    EXPECT_EQ(rig.refreshTimer.period(), 0);
}

TEST(Refresh, SilentMeterKeepsEveryTickQuiet) {
    Rig rig;
    rig.connectLink();
    rig.click(rig.w.autoReadBox);
    for (int tick = 0; tick < 3; ++tick) rig.refreshTimer.fire();
    EXPECT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.colour(), kRed);
}

} // namespace
} // namespace kvnt::testing
