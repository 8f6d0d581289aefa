// The real program in this process as a Windows program: the Windows serial port on COM1 and the
// registry store, against a kvnt-sim that run_window_under_wine.sh starts and maps to COM1. The meter's
// log, named by KVNT_SIM_LOG (a path of the Linux side), says what went over the line.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/io/port_name.h"
#include "control/io/qt_timer.h"
#include "control/io/reconnect_policy.h"
#include "control/io/windows/registry_store.h"
#include "control/io/windows/win_serial_port.h"
#include "control/line_watch.h"
#include "control/program.h"
#include "protocol/frames.h"
#include "window/main_window.h"
#include "window/names.h"
#include "window/register_list.h"

namespace kvnt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The frames of one direction ("RX": the meter received it, "TX": it sent it) of the meter's log.
std::vector<Bytes> framesIn(const std::string& path, const std::string& direction) {
    std::vector<Bytes> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, dir, word;
        if (!(words >> time >> dir) || dir != direction) continue;
        Bytes bytes;
        bool plain = true;
        while (words >> word) {
            if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                std::isxdigit(static_cast<unsigned char>(word[1])))
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
            else
                plain = false; // "ignored", "QRMZ", …
        }
        if (plain) frames.push_back(bytes);
    }
    return frames;
}

std::string fiveDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%05u", value);
    return text;
}

TEST(WindowUnderWine, ReadsTheTwelveRowsWritesAnEditAndKeepsTheSelections) {
    const char* logEnv = std::getenv("KVNT_SIM_LOG");
    if (!logEnv || !std::getenv("KVNT_SCRATCH_REGISTRY"))
        GTEST_SKIP()
            << "run by run_window_under_wine.sh: KVNT_SIM_LOG names the log of the kvnt-sim on COM1, "
               "and KVNT_SCRATCH_REGISTRY says the registry may be written";
    // Wine's drive Z: is the Linux root.
    const std::string log = std::string("Z:") + logEnv;
    const auto logFrames = [&log](const char* direction) { return framesIn(log, direction); };

    {
        io::RegistryStore saved;
        ASSERT_TRUE(saved.setText("Modbus_com", "0")); // COM 1
        ASSERT_TRUE(saved.setText("Modbus_id", "1"));  // address 1
    }
    control::Globals globals;
    control::initGlobals(globals);
    control::ProgramParts parts;
    parts.store = std::make_unique<io::RegistryStore>();
    const io::SettingsStore* store = parts.store.get();
    parts.port = std::make_unique<io::WinSerialPort>(
        [store](int portNumber) { return io::portDeviceName(portNumber, *store); });
    parts.writeBackTimer = std::make_unique<io::QtTimer>();
    parts.refreshTimer = std::make_unique<io::QtTimer>();
    auto program = std::make_unique<control::Program>(globals, std::move(parts));
    ASSERT_TRUE(program->start(control::makeMainWindow));
    const window::MainWindowWidgets w = program->window().widgets();
    program->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program->window()));

    QTest::mouseClick(w.connectButton, Qt::LeftButton);
    ASSERT_EQ(w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption)) << "COM1 did not open";
    QSignalSpy applied(&program->controller(), &control::Controller::rowsApplied);
    QTest::mouseClick(w.readButton, Qt::LeftButton);
    ASSERT_TRUE(applied.wait(10000)) << "no reply was shown";

    // Twelve rows, each the meter's register in five digits, as its reply says.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logFrames("TX").empty(); }, 5000));
    const Bytes reply = logFrames("TX").front();
    ASSERT_EQ(reply.size(), 75u);
    EXPECT_EQ(w.registerList->rowCount(), 12);
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(w.registerList->cellText(n, 0).toStdString(),
                  fiveDigits(unsigned(reply[3 + 2 * n] << 8 | reply[4 + 2 * n])));
    }

    // Row 3 edited to 1500 through the slow second click, then Enter.
    auto* list = w.registerList;
    const QPoint cell = list->visualRect(list->model()->index(3, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
    QTest::qWait(QApplication::doubleClickInterval() + 50); // not a double click
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        editor = list->viewport()->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    }));
    editor->selectAll();
    QTest::keyClicks(editor, "1500");
    const int shownBefore = int(applied.count());
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied.count() > shownBefore; }, 10000)) << "not read back";
    EXPECT_EQ(list->cellText(3, 0).toStdString(), "01500");
    const Bytes write{0x01, 0x06, 0x00, 0x03, 0x05, 0xDC, 0x7B, 0x03}; // its CRC from the published frame
    const auto received = logFrames("RX");
    EXPECT_NE(std::find(received.begin(), received.end(), write), received.end());

    EXPECT_EQ(program->finish(0), 0);
    program.reset();
    io::RegistryStore saved;
    EXPECT_EQ(saved.text("Modbus_com"), std::optional<std::string>("0"));
    EXPECT_EQ(saved.text("Modbus_id"), std::optional<std::string>("1"));
}

// The window thread blocked from just after a read until long after the meter's reply: the Windows port
// notes when the bytes came in, so the response time is the line's, not the block's.
TEST(WindowUnderWine, ABusyWindowThreadLeavesTheResponseTimeToTheLine) {
    using namespace std::chrono_literals;
    if (!std::getenv("KVNT_SIM_LOG") || !std::getenv("KVNT_SCRATCH_REGISTRY"))
        GTEST_SKIP() << "run by run_window_under_wine.sh, with a kvnt-sim on COM1";
    io::RegistryStore store;
    io::WinSerialPort port([&store](int portNumber) { return io::portDeviceName(portNumber, store); });
    port.setPortNumber(1);
    port.setBaudRate(9600);
    control::LineWatch watch;
    watch.drive(port);
    ASSERT_TRUE(port.open()) << "COM1 did not open";
    std::vector<protocol::ExchangeResult> ended;
    QObject::connect(&watch, &control::LineWatch::listExchangeEnded,
                     [&](const protocol::ExchangeResult& r) { ended.push_back(r); });
    const protocol::RequestFrame request = protocol::readRequest(1);
    ASSERT_TRUE(watch.sendForList(request));
    // 75 bytes at 9600 baud take 78 ms; the block is far longer than the whole exchange.
    constexpr auto kBlock = 600ms;
    std::this_thread::sleep_for(kBlock);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 10000)) << "no reply";
    const protocol::ExchangeResult& result = ended.front();
    EXPECT_EQ(result.outcome, protocol::Outcome::Reply);
    EXPECT_EQ(result.reply.size(), 75u);
    EXPECT_LT(result.responseTime, kBlock - 200ms);
    port.close();
}

// The reconnect looks for a lost port by its device name, which is no file on Windows.
TEST(WindowUnderWine, APortIsSeenThereByItsDeviceName) {
    if (!std::getenv("KVNT_SIM_LOG")) GTEST_SKIP() << "run by run_window_under_wine.sh, with COM1 mapped";
    EXPECT_TRUE(io::deviceExists("\\\\.\\COM1"));
    EXPECT_FALSE(io::deviceExists("\\\\.\\COM77")) << "no port of that number was ever there";
    EXPECT_FALSE(io::deviceExists("\\\\.\\"));
}

} // namespace
} // namespace kvnt
