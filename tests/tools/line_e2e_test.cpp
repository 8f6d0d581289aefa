// The line watch and the tools against the simulated meter on a pseudo-terminal.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "control/io/qt_serial_port.h"
#include "control/line_watch.h"
#include "protocol/frames.h"
#include "tests/e2e/live_rig.h"
#include "tests/io/pty.h"
#include "tests/protocol/support.h"
#include "tests/sim/sim_process.h"
#include "tools/csv_recorder.h"

namespace kvnt::tools {
namespace {

using kvnt::testing::Bytes;

// The port and the watch beside it, as the program joins them: what is sent, then every batch received.
struct WatchedLine {
    explicit WatchedLine(const std::string& device) : port([device](int) { return device; }) {
        QObject::connect(&port, &io::SerialPort::bytesSent, &watch, &control::LineWatch::onSent);
        QObject::connect(&port, &io::SerialPort::bytesReceived, &watch, &control::LineWatch::onReceived);
    }
    // Sends one read for address 1 and waits until the watch has ended its exchange.
    bool read() {
        QSignalSpy ended(&watch, &control::LineWatch::exchangeEnded);
        const protocol::RequestFrame request = protocol::readRequest(1);
        if (!port.send(request)) return false;
        return ended.wait(3000);
    }
    io::QtSerialPort port;
    control::LineWatch watch;
};

TEST(LineWatchAgainstTheMeter, EveryCounterMatchesTheMetersLog) {
    QTemporaryDir dir;
    const std::string log = (dir.path() + "/meter.log").toStdString();
    kvnt::testing::SimProcess meter;
    // Every 5th request unanswered, every 7th reply with a bad CRC.
    ASSERT_TRUE(meter.start(KVNT_SIM_PATH, {"--frozen", "--baud", "0", "--log", log, "--drop-every", "5",
                                            "--fault", "bad-crc", "--fault-every", "7"}))
        << meter.error();
    WatchedLine line(meter.ptyPath());
    ASSERT_TRUE(line.port.open());
    constexpr int kReads = 35;
    for (int n = 0; n < kReads; ++n) ASSERT_TRUE(line.read()) << "read " << n;

    ASSERT_TRUE(QTest::qWaitFor([&] { return kvnt::testing::readLog(log).size() >= 35 + 28; }));
    const auto entries = kvnt::testing::readLog(log);
    const auto asked = kvnt::testing::framesIn(entries, "RX");
    const auto answers = kvnt::testing::framesIn(entries, "TX");
    long badCrc = 0;
    for (const Bytes& answer : answers) {
        const std::uint16_t crc = protocol::testing::tableCrc(answer.data(), answer.size() - 2);
        if (answer[answer.size() - 2] != (crc & 0xFF) || answer.back() != (crc >> 8)) ++badCrc;
    }
    ASSERT_EQ(asked.size(), std::size_t(kReads));
    const protocol::LineCounters& c = line.watch.counters();
    EXPECT_EQ(c.requests, long(asked.size()));
    EXPECT_EQ(c.noAnswers, long(asked.size() - answers.size()));
    EXPECT_EQ(c.damagedBy(protocol::ReplyFault::BadCrc), badCrc);
    EXPECT_EQ(c.damagedTotal(), badCrc);
    EXPECT_EQ(c.replies, long(answers.size()) - badCrc);
    EXPECT_EQ(c.exceptions + c.lateReplies + c.strayFrames + c.echoes, 0);
    // By the meter's own rule: 7 of 35 dropped (5, 10, .., 35), bad CRC on 7, 14, 21 and 28.
    EXPECT_EQ(c.noAnswers, 7);
    EXPECT_EQ(badCrc, 4);
    EXPECT_GT(c.maxResponse, protocol::Nanoseconds{});
}

// The window thread stays blocked from just after the request until well after the meter's last byte,
// at least 300 ms. The bytes are stamped as they arrive: the response time is the meter's, its block
// left out, and the reply is whole, also when the meter pauses inside it as an adapter would.
TEST(LineWatchAgainstTheMeter, ABusyWindowThreadNeitherDelaysTheResponseTimeNorCutsTheReply) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    kvnt::testing::Pty pty;
    ASSERT_TRUE(pty.ok());
    io::QtSerialPort port([device = pty.path()](int) { return device; });
    port.setBaudRate(9600);
    control::LineWatch watch;
    watch.drive(port);
    ASSERT_TRUE(port.open());
    const Bytes reply = protocol::testing::replyFor(1, std::vector<std::uint16_t>(35, 0x1234));
    const struct {
        const char* name;
        std::chrono::milliseconds pauseInside;
    } cases[] = {{"back to back", 0ms}, {"a pause after 40 bytes", 20ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<protocol::ExchangeResult> ended;
        QByteArray forTheList;
        const auto listed = QObject::connect(&watch, &control::LineWatch::listReceived,
                                             [&](const QByteArray& bytes) { forTheList += bytes; });
        const auto results = QObject::connect(&watch, &control::LineWatch::listExchangeEnded,
                                              [&](const protocol::ExchangeResult& r) { ended.push_back(r); });
        std::atomic<bool> answered = false;
        Clock::duration meterTook{};
        // The meter: 20 ms to think, then the reply at the pace of 9600 baud.
        std::thread meter([&] {
            const protocol::RequestFrame request = protocol::readRequest(1);
            if (pty.read(request.size()) != Bytes(request.begin(), request.end())) return;
            const auto asked = Clock::now();
            auto at = asked + 20ms;
            for (std::size_t i = 0; i < reply.size(); ++i) {
                std::this_thread::sleep_until(at);
                pty.write({reply[i]});
                at += 1042us;
                if (i == 39) at += c.pauseInside;
            }
            meterTook = Clock::now() - asked;
            answered = true;
        });
        const protocol::RequestFrame request = protocol::readRequest(1);
        ASSERT_TRUE(watch.sendForList(request));
        const auto blockFrom = Clock::now();
        while (!answered && Clock::now() - blockFrom < 10s) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_until(std::max(blockFrom + 300ms, Clock::now() + 50ms));
        const auto blocked = Clock::now() - blockFrom;
        meter.join();
        ASSERT_TRUE(answered);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.empty(); }, 5000));
        QObject::disconnect(listed);
        QObject::disconnect(results);

        const protocol::ExchangeResult& result = ended.front();
        EXPECT_EQ(result.outcome, protocol::Outcome::Reply);
        EXPECT_EQ(result.reply, reply);
        EXPECT_EQ(Bytes(forTheList.begin(), forTheList.end()), reply);
        // Sent just before the meter read it; stamped on the reader thread just after it wrote.
        EXPECT_GE(result.responseTime, meterTook - 2ms);
        EXPECT_LT(result.responseTime, meterTook + 100ms);
        EXPECT_GE(blocked, meterTook + 50ms) << "the window thread was not blocked while the reply came";
        EXPECT_EQ(watch.counters().lastResponse, result.responseTime);
        EXPECT_EQ(watch.counters().damagedTotal() + watch.counters().strayFrames, 0);
    }
}

TEST(CsvAgainstTheMeter, TheWindowsLinesEqualKvntPollsAfterTheTime) {
    QTemporaryDir dir;
    kvnt::testing::SimProcess meter;
    ASSERT_TRUE(meter.start(KVNT_SIM_PATH, {"--frozen", "--baud", "0"})) << meter.error();
    const QString cliCsv = dir.filePath("cli.csv");
    QProcess kvnt;
    kvnt.start(KVNT_CLI_PATH, {"poll", "--port", QString::fromStdString(meter.ptyPath()), "--id", "1",
                               "--count", "2", "--interval", "0", "--csv", cliCsv});
    ASSERT_TRUE(kvnt.waitForFinished(10000));
    ASSERT_EQ(kvnt.exitCode(), 0) << kvnt.readAllStandardError().toStdString();

    const QString ourCsv = dir.filePath("window.csv");
    WatchedLine line(meter.ptyPath());
    CsvRecorder recorder;
    QObject::connect(&line.watch, &control::LineWatch::exchangeEnded, &recorder,
                     &CsvRecorder::onExchangeEnded);
    ASSERT_TRUE(recorder.startRecording(ourCsv));
    ASSERT_TRUE(line.port.open());
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(line.read());
    recorder.stop();

    const auto linesOf = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().split('\n');
    };
    const QList<QByteArray> ours = linesOf(ourCsv);
    const QList<QByteArray> theirs = linesOf(cliCsv);
    ASSERT_EQ(ours.size(), 4); // header, two lines, and the end after the last line break
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours[0], theirs[0]);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i].mid(ours[i].indexOf(',')), theirs[i].mid(theirs[i].indexOf(',')));
    }
}

} // namespace
} // namespace kvnt::tools
