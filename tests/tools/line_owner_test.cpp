// One owner of the window's port: the list's requests and every tool's exchanges on one line, through an
// adapter that echoes or hands replies over in packets, and the monitor's figures kept apart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <chrono>

#include "control/line_watch.h"
#include "tests/tools/program_harness.h"
#include "tools/backup_dialog.h"
#include "tools/link_monitor.h"
#include "tools/link_tip.h"
#include "tools/meter_finder.h"
#include "tools/settings_form.h"
#include "tools/tool_options.h"
#include "window/link_indicator.h"
#include "window/register_list.h"

namespace kvnt::tools::testing {
namespace {

using namespace std::chrono_literals;

struct Line : ProgramHarness {
    Line() : ProgramHarness(QLocale::c()) {}
    const window::MainWindowWidgets& w() { return window().widgets(); }
    control::LineWatch& owner() { return program->lineWatch(); }
    kvnt::testing::ManualTimer& refreshTimer() {
        return static_cast<kvnt::testing::ManualTimer&>(program->refreshTimer());
    }
    kvnt::testing::ManualTimer& writeBackTimer() {
        return static_cast<kvnt::testing::ManualTimer&>(program->writeBackTimer());
    }
    QString cell(int row) { return w().registerList->cellText(row, 0); }
    // Waits until twelve fresh rows stand in the list after `act`.
    bool rowsAfter(const std::function<void()>& act) {
        QSignalSpy rows(&program->controller(), &control::Controller::rowsApplied);
        act();
        return rows.count() > 0 || rows.wait(5000);
    }
    bool idle() {
        return QTest::qWaitFor(
            [&] {
                return !owner().toolOnLine() && port().bytesInAdapter() == 0 && port().pendingBytes() == 0;
            },
            5000);
    }
    // The registers the settings form read, once it has.
    std::optional<meter::Registers> formRead() {
        std::optional<meter::Registers> got;
        SettingsForm& form = tools->settingsForm();
        const auto joined = QObject::connect(&form, &SettingsForm::registersRead, &form,
                                             [&](const meter::Registers& registers) { got = registers; });
        form.readAll();
        (void)QTest::qWaitFor([&] { return got.has_value(); }, 3000);
        QObject::disconnect(joined);
        return got;
    }
    // The backup dialog saves the meter's settings to a file in `dir`, and restores from it, confirmed.
    BackupDialog& backupInto(const QTemporaryDir& dir) {
        BackupDialog& backup = tools->backupDialog();
        const QString file = dir.filePath(QStringLiteral("bank.json"));
        backup.setFileChoosers([file] { return file; }, [file] { return file; });
        backup.setConfirmer([](const QString&, const QString&) { return true; });
        QSignalSpy saved(&backup, &BackupDialog::backupSaved);
        backup.backup();
        EXPECT_TRUE(saved.wait(3000)) << backup.statusLabel()->text().toStdString();
        return backup;
    }
    bool scan() {
        QSignalSpy ended(&tools->meterFinder(), &MeterFinder::scanEnded);
        if (!tools->meterFinder().start()) return false;
        return ended.wait(30000);
    }
    // The list writes `text` into the first cell of `row`, as an edit that ends with the focus back.
    void editRow(int row, const QString& text) {
        control::Controller& c = program->controller();
        c.onEditBegins(row);
        w().registerList->setCellText(row, 0, text);
        c.onEditEnds(row);
        c.onListGetsFocus();
    }
};

TEST(LineOwner, AScanIsCountedApartAndLeavesTheListsFiguresLatchAndTipAlone) {
    Line line;
    line.tools->options().setRetryEnabled(true);
    line.connect();
    line.answerNext({Answer::DamagedCrc});
    ASSERT_TRUE(line.read());
    ASSERT_TRUE(line.read());
    const protocol::LineCounters before = line.owner().counters();
    ASSERT_EQ(before.requests, 2);
    ASSERT_EQ(before.replies, 1);
    line.answerNext({Answer::DamagedCrc});
    ASSERT_TRUE(line.read());
    ASSERT_EQ(line.tools->linkTip().inputs().damagedSinceGoodReply, 1);

    ASSERT_TRUE(line.scan());
    ASSERT_EQ(line.tools->meterFinder().found().size(), 1u);
    EXPECT_EQ(line.tools->meterFinder().found()[0].address, 1);
    const protocol::LineCounters list = line.owner().counters();
    EXPECT_EQ(list.requests, 3);
    EXPECT_EQ(list.noAnswers, 0);
    EXPECT_EQ(list.replies, 1);
    EXPECT_EQ(list.damagedTotal(), 2);
    // The scan's one good answer is no good reply of the list's meter.
    EXPECT_EQ(line.tools->linkTip().inputs().damagedSinceGoodReply, 1);
    const protocol::LineCounters scan = line.owner().counters(control::LineUser::Finder);
    EXPECT_EQ(scan.requests, 51); // addresses 0 to 50
    EXPECT_EQ(scan.replies, 1);
    EXPECT_EQ(scan.noAnswers, 50);
    // Fifty silent addresses are no missed answer of the list's: the list's damaged reply still turned
    // the link green, and no scan's silence changed it.
    EXPECT_EQ(line.w().linkIndicator->fillColour(), window::colour::kGreen);

    const QString text = toolStatisticsText(line.owner());
    EXPECT_TRUE(text.contains(QStringLiteral("请求 51"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("无应答 50"))) << text.toStdString();
    EXPECT_TRUE(
        statisticsText(list, {}).startsWith(QStringLiteral("请求 3　正常应答 1　异常应答 0　无应答 0")));
}

TEST(LineOwner, TheListRetriesAMissedReadAndTheMonitorCountsIt) {
    Line line;
    line.tools->options().setRetryEnabled(true);
    line.connect();
    line.answerNext({Answer::Silent});
    ASSERT_TRUE(line.read()); // ends unanswered: with retry on the link is usable again
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return line.w().linkIndicator->fillColour() == window::colour::kGreen; }, 3000));
    ASSERT_TRUE(line.rowsAfter([&] { line.read(); }));
    const protocol::LineCounters c = line.owner().counters();
    EXPECT_EQ(c.requests, 2);
    EXPECT_EQ(c.noAnswers, 1);
    EXPECT_EQ(c.retries, 1);
    EXPECT_EQ(c.replies, 1);
}

TEST(LineOwner, AToolsAnswerNeverReachesTheListAndTheListsReadWaitsForIt) {
    Line line;
    line.connect();
    ASSERT_TRUE(line.rowsAfter([&] { line.read(); }));
    const QString buffer = line.w().rxBufferBox->text();
    line.port().clearSent();

    line.registers()[3] = 1300;
    QSignalSpy rows(&line.program->controller(), &control::Controller::rowsApplied);
    int rowsWhenFormDone = -1;
    QObject::connect(&line.tools->settingsForm(), &SettingsForm::registersRead, &line.tools->settingsForm(),
                     [&] { rowsWhenFormDone = int(rows.count()); });
    line.tools->settingsForm().readAll();
    // Once the list's exchange is over the form's goes out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.port().sent().size() == 1u; }, 3000));
    ASSERT_TRUE(line.owner().toolOnLine());
    // Asked while the form's exchange holds the line: it goes out once that exchange is over, and only
    // its own reply reaches the list.
    QTest::mouseClick(line.w().readButton, Qt::LeftButton);
    EXPECT_EQ(line.port().sent().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsWhenFormDone >= 0; }, 3000));
    EXPECT_EQ(rowsWhenFormDone, 0);
    ASSERT_TRUE(rows.count() > 0 || rows.wait(3000));
    EXPECT_EQ(rows.count(), 1);
    ASSERT_EQ(line.port().sent().size(), 2u);
    EXPECT_EQ(line.cell(3), QStringLiteral("01300"));
    EXPECT_EQ(line.w().rxBufferBox->text().count(QLatin1Char(',')), buffer.count(QLatin1Char(',')));
    EXPECT_EQ(line.owner().counters(control::LineUser::SettingsForm).requests, 1);
}

// Skipping the own echo is the line's option: every tool's exchange skips it too.
TEST(LineOwner, WithSkipEchoOnEveryToolWorksThroughAnEchoingAdapter) {
    Line line;
    line.setEchoing(true);
    line.tools->options().setSkipOwnEcho(true);
    line.connect();
    ASSERT_TRUE(line.rowsAfter([&] { line.read(); }));
    EXPECT_EQ(line.cell(3), QStringLiteral("01286"));

    const auto read = line.formRead();
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[3], 1286);

    QTemporaryDir dir;
    line.backupInto(dir);
    ASSERT_FALSE(::testing::Test::HasFailure());

    ASSERT_TRUE(line.scan());
    ASSERT_EQ(line.tools->meterFinder().found().size(), 1u);
    EXPECT_EQ(line.tools->meterFinder().found()[0].address, 1);
    EXPECT_EQ(line.owner().counters(control::LineUser::Finder).damagedTotal(), 0);
}

// A USB adapter hands replies over in packets with pauses between them, though the meter sent them
// back to back: every exchange on the line still works, and nothing is sent into an answer on its way.
class PacketAdapter : public ::testing::TestWithParam<int> {};

TEST_P(PacketAdapter, ReadPollWriteBackupRestoreFindAndFormAllWork) {
    Line line;
    line.port().setPacketDelivery(std::chrono::milliseconds(GetParam()), 62);
    // A loaded test machine may stretch a pause between packets: the option a slow adapter's user sets.
    line.tools->options().setFrameGap(200ms);
    ASSERT_EQ(line.owner().settings().frameGap, 200ms);
    line.connect();

    ASSERT_TRUE(line.rowsAfter([&] { line.read(); }));
    EXPECT_EQ(line.cell(3), QStringLiteral("01286"));
    QTest::mouseClick(line.w().autoReadBox, Qt::LeftButton);
    for (int tick = 0; tick < 3; ++tick) {
        line.registers()[4] = std::uint16_t(2000 + tick);
        ASSERT_TRUE(line.rowsAfter([&] { line.refreshTimer().fire(); }));
        EXPECT_EQ(line.cell(4), QString::number(2000 + tick).rightJustified(5, QLatin1Char('0')));
    }
    QTest::mouseClick(line.w().autoReadBox, Qt::LeftButton);

    line.editRow(3, QStringLiteral("1500"));
    // Green comes with the answer's first packet; the write-back waits for the whole answer, as a user
    // clicking away would.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return line.w().linkIndicator->fillColour() == window::colour::kGreen; }, 3000));
    ASSERT_TRUE(line.idle());
    ASSERT_TRUE(line.rowsAfter([&] { line.writeBackTimer().fire(); }));
    EXPECT_EQ(line.cell(3), QStringLiteral("01500"));
    ASSERT_TRUE(line.idle());

    const auto read = line.formRead();
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[3], 1500);

    QTemporaryDir dir;
    BackupDialog& backup = line.backupInto(dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    line.registers()[12] = 140; // the meter changed since: restore brings the saved value back
    backup.chooseRestore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return backup.writeButton()->isEnabled(); }, 3000))
        << backup.statusLabel()->text().toStdString();
    QSignalSpy restored(&backup, &BackupDialog::restoreEnded);
    backup.writePlan();
    ASSERT_TRUE(restored.wait(3000));
    EXPECT_TRUE(restored.at(0).at(0).toBool()) << backup.statusLabel()->text().toStdString();
    EXPECT_EQ(line.registers()[12], kBatteryRegisters[12]);

    ASSERT_TRUE(line.scan());
    ASSERT_EQ(line.tools->meterFinder().found().size(), 1u);
    EXPECT_EQ(line.tools->meterFinder().found()[0].address, 1);

    EXPECT_EQ(line.port().sendsIntoAnAnswer(), 0);
    EXPECT_EQ(line.owner().counters().damagedTotal(), 0);
}

INSTANTIATE_TEST_SUITE_P(Every1And5And16Ms, PacketAdapter, ::testing::Values(1, 5, 16));

} // namespace
} // namespace kvnt::tools::testing
