// The port tools joined to the real program against kvnt-sim: a meter unplugged and plugged in again
// under its stable name, finding the meter, and a recorded session replayed.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "control/line_client.h"
#include "control/reconnect.h"
#include "tests/e2e/live_rig.h"
#include "tests/tools/hover.h"
#include "tools/csv_recorder.h"
#include "tools/link_monitor.h"
#include "tools/meter_finder.h"
#include "tools/tool_options.h"
#include "tools/tools.h"
#include "tools/tools_menu.h"
#include "window/names.h"

namespace kvnt::tools {
namespace {

using kvnt::testing::LiveRig;
using kvnt::testing::SimProcess;

// Adds the tools to the live rig. The tools pointer stays null until startWithTools() has run, so
// menuEntry() must not be called before it.
struct PortsRig : LiveRig {
    Tools* tools = nullptr;
    // The program must be running first, since the tools take references to its window, line watch
    // and store. Tests write the settings file and start the simulator before calling this.
    void startWithTools() {
        startProgram();
        tools = &installTools(program->window(), program->lineWatch(), program->store());
        tools->joinController(program->controller(), program->lineWatch());
        tools->addProgramTools(*program);
    }
    // COM1 names `device` in the settings file, as the port dialog writes it.
    void pointCom1At(const std::string& device) {
        // An ofstream creates a file but not its folder, so the folder is made first. Opening
        // truncates the file, leaving COM1 as its sole setting.
        QDir().mkpath(dir.path() + "/KVNT_B2");
        std::ofstream(configPath()) << "[Ports]\nCOM1=" << device << "\n";
    }
    QAction* menuEntry(const QString& text) {
        // Compares the whole text, including a trailing …, and looks at the menu's direct entries
        // without descending into submenus. Callers must check for null.
        for (QAction* a : tools->menu().menu().actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    long requestsLogged() const {
        long n = 0;
        // Reads the simulator's log afresh on each call. RX is the meter's side of the line, and 8
        // bytes is the length of a Modbus read request: address, function, start, count and CRC.
        for (const auto& line : kvnt::testing::readLog(logPath()))
            if (line.direction == "RX" && line.bytes.size() == 8) ++n;
        return n;
    }
};

// Re-points `link` at `target` in one step, as udev replaces a by-id link.
bool pointLink(const QString& link, const std::string& target) {
    // symlink() fails if its name is taken, so a leftover temporary link is removed first. The
    // rename then replaces the old link in one step, leaving no moment when the name is missing.
    const QByteArray temporary = (link + ".new").toLocal8Bit();
    ::unlink(temporary.constData());
    return ::symlink(target.c_str(), temporary.constData()) == 0 &&
           ::rename(temporary.constData(), link.toLocal8Bit().constData()) == 0;
}

QStringList rowValues(const LiveRig& rig) {
    QStringList values;
    // The '|' marks where the first cell ends, so a test for "01286|" matches that cell's full
    // ending and not just a longer number's beginning.
    for (int row = 0; row < 12; ++row) values << rig.cell(row, 0) + '|' + rig.cell(row, 1);
    return values;
}

TEST(Replug, EachReturnOfTheSameNameReopensWithoutAClickAndNoDamagedValueIsShown) {
    PortsRig rig;
    const QString link = rig.dir.path() + "/by-id-link";
    // The same options serve every restart. With frozen registers each simulator gives identical
    // values, so any difference in the list or the CSV comes from a damaged reply.
    const std::vector<std::string> meterOptions{"--frozen", "--register", "3=1286",     "--register",
                                                "4=250",    "--log",      rig.logPath()};
    SimProcess sim;
    ASSERT_TRUE(sim.start(KVNT_SIM_PATH, meterOptions)) << sim.error();
    ASSERT_TRUE(pointLink(link, sim.ptyPath()));
    // COM1 names the link and not the simulator's own pty, because a restarted simulator may get
    // another pty path while the link's name stays the same.
    rig.pointCom1At(link.toStdString());
    rig.startWithTools();
    rig.w.deviceId->setCurrentIndex(1);
    const QString csv = rig.dir.path() + "/replies.csv";
    ASSERT_TRUE(rig.tools->startRecording(csv));
    rig.click(rig.w.connectButton);
    ASSERT_EQ(rig.colour(), window::colour::kGreen);
    QSignalSpy rows(&rig.program->controller(), &control::Controller::rowsApplied);
    QSignalSpy reopened(&rig.program->reconnect(), &control::Reconnect::reopened);
    rig.w.intervalBox->setText(QStringLiteral("0.1"));
    rig.click(rig.w.autoReadBox);
    ASSERT_TRUE(rows.wait(3000));
    const QStringList shown = rowValues(rig);
    // Checks the reference itself: later rows are compared with this snapshot, so a wrong snapshot
    // would make the comparison worthless.
    ASSERT_TRUE(shown[3].startsWith(QStringLiteral("01286|"))) << shown[3].toStdString();
    // Every time the list changes it must show the meter's values, never a cut reply's.
    long damagedShown = 0;
    // Runs on every rowsApplied, including those between the waits below. The comparison adds 1
    // for a differing list and 0 for an equal one.
    QObject::connect(&rig.program->controller(), &control::Controller::rowsApplied, &rig.program->window(),
                     [&] { damagedShown += rowValues(rig) != shown; });

    constexpr int kReplugs = 100;
    for (int i = 0; i < kReplugs; ++i) {
        SCOPED_TRACE(i);
        // Pulled while a reply is on the line: the meter has the request and is sending 78 ms of reply.
        const long asked = rig.requestsLogged();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.requestsLogged() > asked; }, 3000));
        // The delay runs from 20 to 59 ms, below the 78 ms a reply takes. Round 0 waits 20, round
        // 5 waits 55, and round 6 wraps to 22. As 7 and 40 share no factor, 40 rounds try each
        // whole millisecond once.
        QTest::qWait(20 + (i * 7) % 40); // somewhere inside the reply
        ::kill(sim.pid(), SIGKILL);
        sim.waitExit(std::chrono::seconds(2));
        // The loss must be noticed before the link moves to a new simulator; otherwise the round
        // would not exercise the wait for a missing device.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.program->reconnect().waiting(); }, 3000));
        EXPECT_EQ(rig.colour(), window::colour::kRed);
        EXPECT_TRUE(testing::hoverTip(*rig.w.linkIndicator).contains(QStringLiteral("正在等待 ") + link));
        ASSERT_TRUE(sim.start(KVNT_SIM_PATH, meterOptions)) << sim.error();
        ASSERT_TRUE(pointLink(link, sim.ptyPath()));
        // Counted before waiting for the reopening, so rows that arrive together with it still
        // count as new.
        const int before = int(rows.count());
        // Equality asks for one reopening per pull: after round 0 the count must be 1, after round
        // 99 it must be 100.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reopened.count() == i + 1; }, 3000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows.count() > before; }, 3000)) << "refresh stopped";
        EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption));
    }
    rig.tools->stopRecording();
    EXPECT_EQ(damagedShown, 0);
    EXPECT_TRUE(rig.tools->monitor().statistics().contains(QStringLiteral("断线 %1 次").arg(kReplugs)))
        << rig.tools->monitor().statistics().toStdString();

    // The CSV holds only whole replies: every line the same frozen values.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // A header and at least one reply per round make 101 lines or more. This also makes lines[1]
    // safe to index.
    ASSERT_GT(lines.size(), kReplugs);
    const QString values = lines[1].section(',', 1);
    for (int i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].section(',', 1), values) << i;

    // 断开 ends a wait.
    ::kill(sim.pid(), SIGKILL);
    sim.waitExit(std::chrono::seconds(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.program->reconnect().waiting(); }, 3000));
    rig.click(rig.w.connectButton);
    EXPECT_FALSE(rig.program->reconnect().waiting());
    EXPECT_EQ(rig.colour(), window::colour::kGrey);
}

TEST(PortProblem, AFailedOpenSaysWhyInTheIndicatorsTip) {
    PortsRig rig;
    const QString missing = rig.dir.path() + "/ttyUSB-missing";
    rig.pointCom1At(missing.toStdString());
    rig.startWithTools();
    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), window::colour::kRed);
    EXPECT_TRUE(testing::hoverTip(*rig.w.linkIndicator).contains(QStringLiteral("没有设备 ") + missing))
        << testing::hoverTip(*rig.w.linkIndicator).toStdString();
    // Nothing waits for a device that was never open.
    EXPECT_FALSE(rig.program->reconnect().waiting());
    // A second click must clear the failure text, so that the tip does not keep reporting an old
    // problem.
    rig.click(rig.w.connectButton);
    EXPECT_FALSE(testing::hoverTip(*rig.w.linkIndicator).contains(QStringLiteral("没有设备")));
}

TEST(FindTheMeter, AMeterAtSevenIsFoundAndChosenNoneChangesNothing) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "meter at 7" : "none answers");
        PortsRig rig;
        std::vector<std::string> options{"--address", "7",          "--frozen", "--register",
                                         "2=0",       "--register", "3=1286"};
        // A silent meter still logs what it hears, so the request count below can be checked in
        // both rounds.
        if (!present) options.insert(options.end(), {"--fault", "silent"});
        ASSERT_TRUE(rig.startSim(options)) << rig.meter.error();
        rig.startWithTools();
        rig.w.deviceId->setCurrentIndex(3);
        MeterFinder& finder = rig.tools->meterFinder();

        // Closed: it says why and asks nothing.
        QAction* entry = rig.menuEntry(QStringLiteral("查找设备…"));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_FALSE(finder.scanning());
        EXPECT_TRUE(finder.statusLabel()->text().contains(QStringLiteral("串口没有打开")));

        rig.click(rig.w.connectButton);
        // The scan may use its own timeout and retries on the finder's line client, so the
        // settings are kept here to prove they are put back afterwards.
        const auto before = rig.program->lineClient(control::LineUser::Finder).settings();
        rig.program->store().setText("Modbus_id", "3");
        QSignalSpy ended(&finder, &MeterFinder::scanEnded);
        rig.click(finder.startButton());
        ASSERT_TRUE(finder.scanning());
        // 15 s for 51 requests leaves about 294 ms each, so a scan with long timeouts or repeats
        // fails here.
        ASSERT_TRUE(ended.wait(15000));
        EXPECT_EQ(finder.progressBar()->value(), 51);
        // One request per step, with or without a meter. A retry, or a second read to get the
        // found meter's voltage, would make it 52 or more.
        EXPECT_EQ(rig.requestsLogged(), 51);
        EXPECT_EQ(rig.program->lineClient(control::LineUser::Finder).settings().timeout, before.timeout);
        EXPECT_EQ(rig.program->lineClient(control::LineUser::Finder).settings().retries, before.retries);
        if (present) {
            ASSERT_EQ(finder.found().size(), 1u);
            EXPECT_EQ(finder.found()[0].address, 7);
            EXPECT_EQ(finder.found()[0].what, QStringLiteral("1286 V")); // register 2 = 0: no decimals
            ASSERT_EQ(finder.foundList()->topLevelItemCount(), 1);
            // A row has to be current before the use button is clicked, since that is the meter it
            // takes.
            finder.foundList()->setCurrentItem(finder.foundList()->topLevelItem(0));
            rig.click(finder.useButton());
            EXPECT_EQ(rig.w.deviceId->currentText(), QStringLiteral("7"));
            EXPECT_EQ(rig.program->store().text("Modbus_id"), std::string("7"));
            // The list reads the chosen meter.
            EXPECT_TRUE(rig.readAndWait());
            EXPECT_EQ(rig.cell(3, 0), QStringLiteral("01286"));
        } else {
            EXPECT_TRUE(finder.found().empty());
            EXPECT_EQ(finder.foundList()->topLevelItemCount(), 0);
            EXPECT_FALSE(finder.useButton()->isEnabled());
            // Index 3 was chosen above and shows as 3, so a scan without a result must leave both
            // the box and the store there.
            EXPECT_EQ(rig.w.deviceId->currentText(), QStringLiteral("3"));
            EXPECT_EQ(rig.program->store().text("Modbus_id"), std::string("3"));
        }
    }
}

TEST(FindTheMeter, CancelStopsWithinOneRequest) {
    PortsRig rig;
    ASSERT_TRUE(rig.startSim({"--fault", "silent"})) << rig.meter.error();
    rig.startWithTools();
    rig.click(rig.w.connectButton);
    MeterFinder& finder = rig.tools->meterFinder();
    ASSERT_TRUE(finder.start());
    // Cancelling after at least five steps catches the scan in mid-run, with a request likely to
    // be waiting for its timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finder.progressBar()->value() >= 5; }, 5000));
    rig.click(finder.cancelButton());
    EXPECT_FALSE(finder.scanning());
    EXPECT_FALSE(rig.program->lineClient(control::LineUser::Finder).busy());
    const long atCancel = rig.requestsLogged();
    QTest::qWait(500); // five requests' worth of time: none may follow
    // Progress counts finished requests, and one more may have been on the line: at progress 5, at
    // most 6 may be logged.
    EXPECT_LE(rig.requestsLogged(), finder.progressBar()->value() + 1);
    EXPECT_EQ(rig.requestsLogged(), atCancel);
    EXPECT_TRUE(finder.startButton()->isEnabled());
}

// The monitor's text without its time column.
QStringList withoutTimes(const QString& trace) {
    QStringList lines;
    // Keeps what follows the first space, which relies on the time column containing no space
    // itself.
    for (const QString& line : trace.split('\n', Qt::SkipEmptyParts)) lines << line.section(' ', 1);
    return lines;
}

// Reads `count` times, each once the last has ended (with retry on, a lost reply frees the link).
void readTimes(PortsRig& rig, int count) {
    // The spy is created anew for each call, so its count starts at 0 and read i has ended once
    // the count exceeds i. A failed ASSERT leaves this function but not the calling test.
    QSignalSpy ended(&rig.program->lineWatch(), &control::LineWatch::exchangeEnded);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.colour() == window::colour::kGreen; }, 3000)) << i;
        rig.click(rig.w.readButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > i; }, 3000)) << i;
    }
}

TEST(Replay, ARecordedSessionReplayedGivesTheSameMonitorLines) {
    // Seven reads include the unanswered fourth request but stop before the eighth, so exactly one
    // goes unanswered.
    constexpr int kReads = 7;
    const QTemporaryDir keep; // outlives both rigs
    const QString recording = keep.path() + "/session.txt";
    QString original;
    {
        PortsRig rig;
        // Every third reply with a bad CRC, every fourth request unanswered.
        ASSERT_TRUE(rig.startSim({"--fault", "bad-crc", "--fault-every", "3", "--drop-every", "4"}))
            << rig.meter.error();
        rig.startWithTools();
        rig.w.deviceId->setCurrentIndex(1);
        rig.tools->options().setRetryEnabled(true);
        rig.click(rig.w.connectButton);
        readTimes(rig, kReads);
        QString error;
        ASSERT_TRUE(rig.tools->monitor().saveTrace(recording, &error)) << error.toStdString();
        original = rig.tools->monitor().traceText(false);
        const auto& c = rig.program->lineWatch().counters();
        // Both kinds of failure must really have occurred, or the replay would be compared with a
        // session of good replies alone.
        ASSERT_GE(c.damagedBy(protocol::ReplyFault::BadCrc), 1);
        ASSERT_GE(c.noAnswers, 1);
    }
    PortsRig rig;
    // No fault options here: the bad CRCs and the missing answer must come from the recording.
    ASSERT_TRUE(rig.startSim({"--replay", recording.toStdString()})) << rig.meter.error();
    rig.startWithTools();
    // The same address and number of reads as when recording, because the request lines are
    // compared too.
    rig.w.deviceId->setCurrentIndex(1);
    rig.tools->options().setRetryEnabled(true);
    rig.click(rig.w.connectButton);
    readTimes(rig, kReads);
    const QString replayed = rig.tools->monitor().traceText(false);
    EXPECT_EQ(withoutTimes(replayed), withoutTimes(original)) << replayed.toStdString() << "\n---\n"
                                                              << original.toStdString();
    // One request unanswered: no reply line, and the monitor's own line saying so.
    EXPECT_EQ(withoutTimes(original).size(), 2 * kReads) << "one request unanswered";
}

} // namespace
} // namespace kvnt::tools
