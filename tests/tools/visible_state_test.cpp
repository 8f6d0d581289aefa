// What a user sees of the recording, of old values and of an echoing adapter, through the whole program.
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "control/controller.h"
#include "control/link_control.h"
#include "protocol/frames.h"
#include "tests/fakes/manual_timer.h"
#include "tests/tools/program_harness.h"
#include "tools/link_monitor.h"
#include "tools/meter_finder.h"
#include "tools/settings_form.h"
#include "tools/tool_options.h"
#include "window/link_indicator.h"
#include "window/register_list.h"

namespace kvnt::tools {
namespace {

// The circle's tip as a user resting the pointer on it gets it.
QString tipOf(QWidget& widget) {
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&widget, &help);
    return widget.toolTip();
}

TEST(VisibleState, TheRecordingShowsItsFileAndLinesAndSaysWhenItStalls) {
    testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(h.tools, nullptr);
    Tools& tools = *h.tools;
    QWidget& circle = *h.window().widgets().linkIndicator;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("bank.csv"));
    h.connect();
    ASSERT_TRUE(tools.startRecording(file));
    ASSERT_TRUE(h.read());
    const QLabel& note = *tools.monitor().recordingNote();
    EXPECT_TRUE(note.text().contains(QStringLiteral("bank.csv"))) << note.text().toStdString();
    EXPECT_TRUE(note.text().contains(QStringLiteral("已写 1 行"))) << note.text().toStdString();
    EXPECT_TRUE(tipOf(circle).contains(QStringLiteral("已写 1 行"))) << tipOf(circle).toStdString();

    // Retry off, as designed: one unanswered read stops automatic reading, and the recording with it.
    h.answerNext({testing::Answer::Silent});
    ASSERT_TRUE(h.read());
    EXPECT_TRUE(note.text().contains(QStringLiteral("记录已停住"))) << note.text().toStdString();
    const QString tip = tipOf(circle);
    EXPECT_TRUE(tip.contains(QStringLiteral("记录已停住"))) << tip.toStdString();
    // The list cannot grey itself: the tip says how old its values are.
    EXPECT_TRUE(tip.contains(QStringLiteral("列表中的数值是"))) << tip.toStdString();

    tools.options().setRetryEnabled(true);
    EXPECT_FALSE(note.text().contains(QStringLiteral("记录已停住")));
    tools.stopRecording();
    EXPECT_TRUE(note.isHidden());
    EXPECT_FALSE(tipOf(circle).contains(QStringLiteral("正在记录")));
}

// An adapter that hears itself, with 跳过本机回显 off: the replies come damaged, and the monitor says
// why and which option mends it.
TEST(VisibleState, ADamagedReplyThatStartsWithTheRequestOffersSkipOwnEcho) {
    testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(h.tools, nullptr);
    LinkMonitor& monitor = h.tools->monitor();
    h.setEchoing(true);
    h.connect();
    ASSERT_TRUE(h.read());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor.echoHint()->isHidden(); }, 3000));
    EXPECT_TRUE(monitor.echoHint()->text().contains(QStringLiteral("跳过本机回显")));
    monitor.findChild<QCheckBox*>(QStringLiteral("skipOwnEcho"))->setChecked(true);
    EXPECT_TRUE(monitor.echoHint()->isHidden());

    // A reply damaged on the line, no echo in it, names no option.
    testing::ProgramHarness plain(QLocale(QLocale::Chinese, QLocale::China));
    plain.connect();
    plain.answerNext({testing::Answer::DamagedCrc});
    ASSERT_TRUE(plain.read());
    EXPECT_TRUE(plain.tools->monitor().echoHint()->isHidden());
}

// Retry off, as designed, an unanswered read holds the circle red and nothing more is sent. Ticking
// 无应答时重试 then releases it at once: the next read goes out without a reconnect.
TEST(Traps, RetryTickedOnALatchedRedReleasesItAtOnce) {
    testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(h.tools, nullptr);
    control::LinkControl& link = h.program->controller().link();
    h.connect();
    h.answerNext({testing::Answer::Silent});
    ASSERT_TRUE(h.read());
    ASSERT_EQ(link.state(), control::LinkState::Waiting); // red, latched
    h.port().clearSent();
    QTest::mouseClick(h.window().widgets().readButton, Qt::LeftButton);
    EXPECT_TRUE(h.port().sent().empty()); // the design sends nothing while red

    h.tools->options().setRetryEnabled(true);
    EXPECT_EQ(link.state(), control::LinkState::Linked);
    ASSERT_TRUE(h.read());
    EXPECT_EQ(h.port().sent().size(), 1u);
}

// A shown settings form reads the meter again after a write it did not make (a restore's, through the
// backup's client) and after a reconnect; a finder's results go when the port closes.
TEST(Traps, TheSettingsFormAndTheFinderShowOnlyWhatIsTrueNow) {
    testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(h.tools, nullptr);
    SettingsForm& form = h.tools->settingsForm();
    h.connect();
    form.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.itemFor(12)->text(2) == QStringLiteral("15.0"); }));

    // 12.0 V written to register 12 the way a restore writes it.
    const protocol::RequestFrame write = protocol::writeRequest(1, 12, 120);
    h.program->lineClient(control::LineUser::Backup).submit({write.begin(), write.end()});
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.itemFor(12)->text(2) == QStringLiteral("12.0"); }))
        << form.itemFor(12)->text(2).toStdString();

    // Another meter after a reconnect: the form reads it at once.
    h.connect(); // disconnect
    h.registers()[13] = 99;
    h.connect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.itemFor(13)->text(2) == QStringLiteral("9.9"); }))
        << form.itemFor(13)->text(2).toStdString();
    form.close();

    MeterFinder& finder = h.tools->meterFinder();
    finder.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finder.scanning(); }, 20000));
    ASSERT_GT(finder.foundList()->topLevelItemCount(), 0);
    h.connect(); // disconnect
    EXPECT_EQ(finder.foundList()->topLevelItemCount(), 0);
}

// Automatic refresh at 0.5 s and 1 s replaces the rows between the two clicks that open an edit: the
// selected row stays selected, so the design's slow second click opens the editor, and the typed value
// goes out as a write.
TEST(Traps, AnEditStartsAndCommitsWhileTheListRefreshes) {
    for (const char* interval : {"0.5", "1"}) {
        SCOPED_TRACE(interval);
        testing::ProgramHarness h(QLocale(QLocale::Chinese, QLocale::China));
        ASSERT_NE(h.tools, nullptr);
        window::RegisterList& list = *h.window().widgets().registerList;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window()));
        h.window().widgets().intervalBox->setText(QString::fromLatin1(interval));
        h.connect();
        ASSERT_TRUE(h.read());
        QTest::mouseClick(h.window().widgets().autoReadBox, Qt::LeftButton); // automatic refresh on
        const QPoint cell = list.visualRect(list.model()->index(4, 0)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
        ASSERT_EQ(list.keptRow(), 4);
        // Ten refreshes, each a reply that replaces every row.
        io::Timer& refresh = h.program->refreshTimer();
        for (int n = 0; n < 10; ++n) {
            QSignalSpy ended(&h.program->lineWatch(), &control::LineWatch::exchangeEnded);
            ASSERT_TRUE(static_cast<kvnt::testing::ManualTimer&>(refresh).fire()) << n;
            ASSERT_TRUE(ended.count() > 0 || ended.wait(3000)) << n;
            EXPECT_EQ(list.keptRow(), 4) << n;
        }
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); },
                                    2 * QApplication::doubleClickInterval()));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("7"));
        h.port().clearSent();
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.port().sent().empty(); }, 3000));
        // 01 06 00 04 00 07: register 4 written with 7.
        const auto& first = h.port().sent().front();
        ASSERT_EQ(first.size(), 8u);
        EXPECT_EQ(first[1], 0x06);
        EXPECT_EQ(first[3], 4);
        EXPECT_EQ(first[5], 7);
    }
}

} // namespace
} // namespace kvnt::tools
