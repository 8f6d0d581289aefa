// The real program against the simulated meter on a pseudo-terminal, driven by clicks and keys.
#include <gtest/gtest.h>

#include <QSerialPort>
#include <QSettings>

#include "control/io/qsettings_store.h"
#include "tests/e2e/live_rig.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

using window::colour::kGreen;
using window::colour::kGrey;
using window::colour::kRed;

// Runs the whole program in this process against a meter in a child process, joined by a
// pseudo-terminal. A test starts the meter first, because that writes the COM1 entry the program
// opens, then starts the program and works its window with clicks and keys. Results are checked
// from both ends: the cells and colour in the window, and the frames in the meter's log, where RX
// is what the meter received. The LiveRig's temporary directory holds the settings and the log, so
// tests do not share saved selections.
const Bytes kReadAddress1{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};

std::string fiveDigits(std::uint16_t v) {
    std::string text = std::to_string(v);
    // A 16-bit value has at most five digits (65535), so the subtraction cannot wrap; 7 becomes
    // "00007".
    return std::string(5 - text.size(), '0') + text;
}

// Every row's raw value equals the register of the meter's reply.
void expectRowsShow(const LiveRig& rig, const Bytes& reply) {
    // A failed ASSERT leaves only this helper, not the calling test. The size check comes first
    // because registerIn indexes the reply without a bound: register n sits at bytes 3 + 2n and 4
    // + 2n.
    ASSERT_EQ(reply.size(), 75u);
    ASSERT_EQ(rig.w.registerList->rowCount(), 12);
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rig.cell(n, 0).toStdString(), fiveDigits(registerIn(reply, n)));
    }
}

TEST(EndToEnd, OneReadShowsTheMetersTwelveRegisters) {
    LiveRig rig;
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0"})) << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    ASSERT_EQ(rig.colour(), kGreen);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption));

    // Created before the click, so that a fast reply cannot signal before anyone listens.
    QSignalSpy applied(&rig.program->controller(), &control::Controller::rowsApplied);
    rig.click(rig.w.readButton);
    EXPECT_EQ(rig.w.rxBufferBox->text(), "");
    ASSERT_TRUE(applied.wait(3000));
    EXPECT_EQ(rig.colour(), kGreen);
    EXPECT_EQ(rig.w.rxBufferBox->text(), "");

    // The meter logs from its own process, so the request and reply lines may appear later than
    // the rows.
    ASSERT_TRUE(rig.waitForLog(2));
    const auto log = rig.log();
    ASSERT_EQ(framesIn(log, "RX").size(), 1u);
    EXPECT_EQ(framesIn(log, "RX")[0], kReadAddress1);
    expectRowsShow(rig, framesIn(log, "TX").at(0));

    // Both selections were saved by the connect, as text.
    QSettings saved(QString::fromStdString(rig.configPath()), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Modbus_id").toString(), "1");
    EXPECT_EQ(saved.value("Modbus_com").toString(), "0");
}

TEST(EndToEnd, SilentMeterLatchesRedAndLaterTicksSendNothing) {
    LiveRig rig;
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0", "--fault", "silent"})) << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    rig.click(rig.w.readButton);
    rig.click(rig.w.readButton);
    // 0.05 s is a tick every 50 ms, about six in the 300 ms below. The first read click already
    // latched the link red, so neither the second click nor a tick sends.
    rig.w.intervalBox->setText("0.05");
    rig.click(rig.w.autoReadBox);
    QTest::qWait(300); // several ticks of a silent meter
    ASSERT_TRUE(rig.waitForLog(1));
    EXPECT_EQ(framesIn(rig.log(), "RX").size(), 1u);
    EXPECT_EQ(rig.colour(), kRed);
}

// The first bytes of a reply turn the link green, so a tick in the middle of it sends a new
// request and empties the buffer. The rest of the cut reply then no longer forms a valid frame and
// must be dropped.
TEST(EndToEnd, RefreshFasterThanTheReplyNeverShowsDamagedValues) {
    LiveRig rig;
    // Paced at 9600 baud a reply takes 78 ms; ticks every 50 ms cut into it again and again.
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "9600"})) << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    ASSERT_TRUE(rig.readAndWait());
    rig.w.intervalBox->setText("0.05");
    QSignalSpy applied(&rig.program->controller(), &control::Controller::rowsApplied);
    rig.click(rig.w.autoReadBox);
    QTest::qWait(1500);
    rig.click(rig.w.autoReadBox);
    const auto log = rig.log();
    const auto requests = framesIn(log, "RX").size();
    ASSERT_GE(requests, 5u);
    // The spy was made after the first read, hence requests - 1. Fewer updates than requests shows
    // that replies really were cut.
    EXPECT_LT(static_cast<std::size_t>(applied.count()), requests - 1) << "no tick cut into a reply";
    expectRowsShow(rig, framesIn(log, "TX").front()); // frozen: any value shown must be the meter's
}

TEST(EndToEnd, EditsReachTheMeterAndAreReadBack) {
    struct Case {
        const char* name;
        int row;
        const char* text;
        Bytes frame; // what the meter must receive
        std::uint16_t readBack;
    };
    // Each frame is address 1, function 06, the register, the value and the CRC. 2000 in row 5
    // goes out as 0x04E2 = 1250 and -7 as 0: the value is limited before it is sent.
    const Case cases[] = {
        {"row 3 to 1500", 3, "1500", {0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03}, 1500},
        {"row 5 to 2000, clamped", 5, "2000", {0x01, 0x06, 0x00, 0x05, 0x04, 0xE2, 0x1B, 0x42}, 1250},
        {"row 5 to -7", 5, "-7", {0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x99, 0xCB}, 0},
        {"row 0 to 7", 0, "7", {0x01, 0x06, 0x00, 0x00, 0x00, 0x07, 0xC8, 0x08}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since the row 0 case changes the meter's address and the saved
        // selection.
        LiveRig rig;
        ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0"})) << rig.meter.error();
        rig.startProgram();
        rig.w.deviceId->setCurrentIndex(1);
        rig.click(rig.w.connectButton);
        ASSERT_TRUE(rig.readAndWait());

        QSignalSpy applied(&rig.program->controller(), &control::Controller::rowsApplied);
        ASSERT_TRUE(rig.editCell(c.row, QString::fromUtf8(c.text)));
        ASSERT_TRUE(applied.wait(3000)); // the one shot's read-back

        const auto received = framesIn(rig.log(), "RX");
        ASSERT_GE(received.size(), 3u);
        // received[0] is the first read, [1] the write and [2] the read-back. For row 0 the write
        // still goes to address 1.
        EXPECT_EQ(received[1], c.frame);
        EXPECT_EQ(rig.cell(c.row, 0).toStdString(), fiveDigits(c.readBack));
        if (c.row == 0) {
            EXPECT_EQ(rig.w.deviceId->currentText(), "7");
            EXPECT_EQ(received[2][0], 7); // the read-back already goes to the new address
            EXPECT_EQ(io::QSettingsStore(QString::fromStdString(rig.configPath())).text("Modbus_id"), "7");
        }
    }
}

TEST(EndToEnd, AMeterNobodyHereWroteIsReadAndWritten) {
    LiveRig rig;
    ASSERT_TRUE(rig.startPeer(KVNT_MODBUS_SERVER_PATH, {"--register", "3=1234", "--register", "5=250"}))
        << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    ASSERT_TRUE(rig.readAndWait());
    EXPECT_EQ(rig.cell(3, 0), "01234");
    EXPECT_EQ(rig.cell(5, 1), "+25.0℃");

    ASSERT_TRUE(rig.editCell(9, "2000"));
    bool held = false;
    // qWait runs the event loop so that the program can send; the inner loop then drains what the
    // server printed. This peer writes no meter log, so its output is the proof of the write.
    for (int i = 0; i < 10 && !held; ++i) {
        QTest::qWait(100);
        while (auto line = rig.meter.readLine(std::chrono::milliseconds(10)))
            if (*line == "HOLD 9=2000") held = true;
    }
    EXPECT_TRUE(held);
}

TEST(EndToEnd, ConnectToAMissingDeviceFailsRedAndSavesNothing) {
    LiveRig rig;
    QDir().mkpath(rig.dir.path() + "/KVNT_B2");
    {
        // The inner scope ends before the program starts, so that the destructor has written the
        // entry to the file by then.
        QSettings config(QString::fromStdString(rig.configPath()), QSettings::IniFormat);
        config.setValue("Ports/COM1", rig.dir.path() + "/no-such-device");
    }
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(4);
    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), kRed);
    // A failed open still leaves the button on disconnect, so the next click goes to grey instead
    // of trying again.
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption));
    EXPECT_FALSE(io::QSettingsStore(QString::fromStdString(rig.configPath())).text("Modbus_id").has_value());
    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), kGrey);
}

TEST(EndToEnd, TheLineVanishingMidReplyLeavesTheProgramResponsive) {
    LiveRig rig;
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "9600", "--close-after", "1"})) << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    ASSERT_TRUE(rig.readAndWait());
    rig.click(rig.w.readButton); // the meter has closed the line by now, or does so mid-reply
    ASSERT_TRUE(rig.meter.waitExit(std::chrono::seconds(3)).has_value());

    timespec before{}, after{};
    // Processor time of the whole process, not elapsed time: an idle wait of one second uses
    // almost none, while a loop on the dead port would use close to a full second.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QTest::qWait(1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuSeconds =
        double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpuSeconds, 0.2) << "the program spins on a dead port";

    rig.click(rig.w.readButton); // still responds; nothing to send to
    // After the loss the button still disconnects, so it takes this click and another one to
    // connect. The simulator started in between has a new pty, which the running program must pick
    // up from COM1.
    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), kGrey);
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0"})) << rig.meter.error();
    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), kGreen);
    EXPECT_TRUE(rig.readAndWait());
}

TEST(EndToEnd, AMeterThatClosesItsLineTurnsTheLinkRedAndTheNextClickDisconnects) {
    LiveRig rig;
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0", "--close-after", "1"})) << rig.meter.error();
    rig.startProgram();
    rig.w.deviceId->setCurrentIndex(1);
    rig.click(rig.w.connectButton);
    ASSERT_TRUE(rig.readAndWait());
    ASSERT_TRUE(rig.meter.waitExit(std::chrono::seconds(3)).has_value()) << "the meter kept its line";
    // No click follows the meter's exit: the port itself has to report the loss while the event
    // loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.colour() == kRed; }, 3000)) << "the loss went unseen";
    EXPECT_EQ(rig.program->controller().linkState(), control::LinkState::Failed);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption));

    rig.click(rig.w.connectButton);
    EXPECT_EQ(rig.colour(), kGrey);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kConnectCaption));
}

TEST(EndToEnd, ClosingTheWindowWithThePortOpenReleasesIt) {
    LiveRig rig;
    ASSERT_TRUE(rig.startSim({"--frozen", "--baud", "0"})) << rig.meter.error();
    rig.startProgram();
    rig.click(rig.w.connectButton);
    ASSERT_EQ(rig.colour(), kGreen);
    // Queued so that the close happens once exec is running; exec would otherwise block the test.
    QTimer::singleShot(0, &rig.program->window(), [&] { rig.program->window().close(); });
    // LiveRig's destructor calls finish again, so a second call has to be harmless.
    EXPECT_EQ(rig.program->finish(QApplication::exec()), 0);
    EXPECT_TRUE(rig.globals.catalogue.maxLimits.empty()); // released

    QSerialPort again;
    again.setPortName(QString::fromStdString(rig.meter.ptyPath()));
    // QSerialPort takes a port exclusively, so this open works only after the program has let go
    // of it.
    EXPECT_TRUE(again.open(QIODevice::ReadWrite)) << "the port is still held";
}

TEST(EndToEnd, SelectionsSavedByOneRunAreRestoredByTheNext) {
    LiveRig first;
    ASSERT_TRUE(first.startSim({"--frozen", "--baud", "0"})) << first.meter.error();
    first.startProgram();
    first.w.deviceId->setCurrentIndex(5);
    first.click(first.w.connectButton);
    first.program->finish(0);
    // The old program must be gone before startProgram, which initialises the globals it was built
    // on again.
    first.program.reset();

    first.startProgram(); // a second run on the same saved-selections file
    EXPECT_EQ(first.w.deviceId->currentText(), "5");
    // The selector shows port numbers but its index is saved, so the stored "0" comes back as "1".
    EXPECT_EQ(first.w.portSelector->currentText(), "1");
}

} // namespace
} // namespace kvnt::testing
