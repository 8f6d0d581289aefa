// The tools joined to the real program, against the simulated meter: what the window does with them on
// and, by default, off.
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "protocol/exchange.h"
#include "tests/e2e/live_rig.h"
#include "tools/link_monitor.h"
#include "tools/tool_options.h"
#include "tools/tools.h"
#include "window/link_indicator.h"

namespace kvnt::tools {
namespace {

using kvnt::testing::LiveRig;

struct RigWithTools : LiveRig {
    Tools* tools = nullptr;
    void startWithTools() {
        startProgram();
        tools = &installTools(program->window(), program->lineWatch(), program->store());
        tools->joinController(program->controller(), program->lineWatch());
        w.deviceId->setCurrentIndex(1); // the simulator's address
    }
    long readsReceived() const {
        long n = 0;
        for (const auto& line : kvnt::testing::readLog(logPath()))
            if (line.direction == "RX" && line.bytes.size() == 8 && line.bytes[1] == 0x03) ++n;
        return n;
    }
    void refreshEvery(const char* seconds) {
        w.intervalBox->setText(QString::fromLatin1(seconds));
        click(w.autoReadBox);
    }
};

TEST(RetryWhenNoReply, OffALostReplyLatchesTheLinkAsDesignedOnRefreshCarriesOn) {
    {
        RigWithTools rig;
        ASSERT_TRUE(rig.startSim({"--drop-every", "3", "--baud", "9600"})) << rig.meter.error();
        rig.startWithTools();
        ASSERT_FALSE(rig.tools->options().retryEnabled());
        rig.click(rig.w.connectButton);
        rig.refreshEvery("0.15");
        // The third request gets no answer: red, and nothing more goes out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.readsReceived() >= 3; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.colour() == window::colour::kRed; }, 2000));
        const long latched = rig.readsReceived();
        QTest::qWait(1500); // ten ticks' worth
        EXPECT_EQ(rig.readsReceived(), latched);
        EXPECT_EQ(rig.colour(), window::colour::kRed);
    }
    {
        RigWithTools rig;
        ASSERT_TRUE(rig.startSim({"--drop-every", "3", "--baud", "9600"})) << rig.meter.error();
        rig.startWithTools();
        rig.tools->options().setRetryEnabled(true);
        rig.click(rig.w.connectButton);
        QSignalSpy rows(&rig.program->controller(), &control::Controller::rowsApplied);
        rig.refreshEvery("0.15");
        // Past three lost replies, the rows keep coming.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.readsReceived() >= 10; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows.count() >= 6; }, 5000));
        EXPECT_FALSE(rig.cell(3, 1).isEmpty());
        // Paced at 9600 baud, with reads held back while a reply arrives, the watcher still sees whole
        // replies and the lost ones as unanswered.
        const protocol::LineCounters& seen = rig.program->lineWatch().counters();
        EXPECT_EQ(seen.damagedTotal(), 0);
        EXPECT_GE(seen.noAnswers, 3);
        EXPECT_EQ(rig.tools->monitor().findChild<QCheckBox*>() != nullptr, true);

        // Saved with the selections: the next run starts with it on.
        ToolOptions again(rig.program->store());
        EXPECT_TRUE(again.retryEnabled());
    }
}

TEST(SkipOwnEcho, OnTheRowsComeThroughAnEchoingAdapterOffAsDesigned) {
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skipping" : "as designed");
        RigWithTools rig;
        ASSERT_TRUE(rig.startSim({"--echo", "--baud", "9600", "--register", "3=1286", "--frozen"}))
            << rig.meter.error();
        rig.startWithTools();
        rig.tools->options().setSkipOwnEcho(skip);
        rig.click(rig.w.connectButton);
        const bool rowsCame = rig.readAndWait(skip ? 3000 : 1000);
        EXPECT_EQ(rowsCame, skip);
        if (skip) {
            EXPECT_EQ(rig.cell(3, 0), QStringLiteral("01286"));
            // The watcher saw the echo for what it is.
            const protocol::LineCounters& c = rig.program->lineWatch().counters();
            EXPECT_EQ(c.echoes, 1);
            EXPECT_EQ(c.replies, 1);
            EXPECT_EQ(c.damagedTotal(), 0);
        }
    }
}

} // namespace
} // namespace kvnt::tools
