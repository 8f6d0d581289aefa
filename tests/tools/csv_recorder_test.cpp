/*
 * Checks the CSV recorder by comparing the file it leaves, byte for byte, with text built by the
 * command line's own functions. The results are made by hand and passed straight to the recorder's
 * slot, so no port or event loop takes part. Recorder and expected text share one fixed time,
 * without which whole lines could not be compared. The failures come from the system itself: a
 * missing folder, a full device and a file size limit.
 */
#include "tools/csv_recorder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "cli/output.h"
#include "protocol/exchange.h"
#include "protocol/frames.h"
#include "protocol/rows.h"
#include "tests/protocol/support.h"

namespace kvnt::tools {
namespace {

using protocol::testing::Bytes;
using protocol::testing::kSampleRegisters;
using protocol::testing::replyFor;

// Goes into the recorder through setTimeSource and into cliLine, so the time column is equal on
// both sides.
constexpr const char* kTime = "2026-12-30T05:14:54.123+01:00";

// Makes the result of a full read from address 1. With an outcome other than Reply, the reply and
// the registers stay empty and only the request is filled in.
protocol::ExchangeResult readResult(const std::vector<std::uint16_t>& registers,
                                    protocol::Outcome outcome = protocol::Outcome::Reply) {
    protocol::ExchangeResult result;
    result.outcome = outcome;
    const protocol::RequestFrame request = protocol::readRequest(1);
    result.request.assign(request.begin(), request.end());
    if (outcome == protocol::Outcome::Reply) {
        result.reply = replyFor(1, registers);
        result.registers = registers;
        // Twelve given values become 35 by adding 23 zeros, the same padding that cliLine does.
        result.registers.resize(35); // as the reply carries them
    }
    return result;
}

// A file that cannot be opened gives the same empty array as an empty file, so it shows up as a
// mismatch with the expected header.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What kvnt poll --csv writes for the same registers, through its own functions.
std::string cliHeader() {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    return cli::csvHeader(protocol::registerValues(std::vector<std::uint16_t>(35, 0), catalogue));
}
// The copy goes into a vector of 35, so registers must not hold more than that.
std::string cliLine(const std::vector<std::uint16_t>& registers) {
    protocol::Catalogue catalogue = protocol::defaultCatalogue();
    std::vector<std::uint16_t> all(35, 0);
    std::copy(registers.begin(), registers.end(), all.begin());
    return cli::csvLine(kTime, protocol::registerValues(all, catalogue));
}

// The order of the members matters: path is built from dir, and the recorder is destroyed before
// dir removes the folder with the file in it.
struct Recording {
    QTemporaryDir dir;
    CsvRecorder recorder;
    QString path = dir.filePath("bank.csv");
    Recording() {
        recorder.setTimeSource([] { return std::string(kTime); });
    }
};

TEST(CsvRecorder, WritesWhatKvntPollWritesForTheSameReplies) {
    Recording r;
    ASSERT_TRUE(r.recorder.startRecording(r.path)) << r.recorder.lastError().toStdString();
    // Register 5 with its top bit set: a negative temperature.
    const std::vector<std::uint16_t> cold = {1,    0,    0x0213, 1234, 1500, 0x8000 | 52,
                                             1851, 1000, 120,    1000, 140,  7550};
    r.recorder.onExchangeEnded(readResult(kSampleRegisters));
    r.recorder.onExchangeEnded(readResult(cold));
    // The expected text comes from the cli functions, so equality alone cannot show an error in
    // them. That is why one line is also worked out by hand below: cold begins with 1, 0 and
    // 0x0213, which is 2 * 256 + 19 = 531.
    const std::string expected = cliHeader() + cliLine(kSampleRegisters) + cliLine(cold);
    // The file is read while the recorder is still recording, so each line has to be on disk once
    // its exchange has been handled.
    EXPECT_EQ(contents(r.path).toStdString(), expected);
    // One value worked out by hand: register 3 holds 1234 with two decimals.
    EXPECT_NE(expected.find(std::string(kTime) + ",1,0,531,12.34,"), std::string::npos) << expected;
}

TEST(CsvRecorder, RecordsOnlyGoodRepliesToTheFullRead) {
    Recording r;
    ASSERT_TRUE(r.recorder.startRecording(r.path));
    // Keeps the outcome Reply, so the outcome cannot be what rules this result out.
    protocol::ExchangeResult twelve = readResult(kSampleRegisters);
    const protocol::RequestFrame shortRead = protocol::readRequest(1, 0, 12);
    twelve.request.assign(shortRead.begin(), shortRead.end());
    twelve.reply.resize(5 + 24); // never looked at: the request was not the full read
    for (const protocol::ExchangeResult& other :
         {readResult({}, protocol::Outcome::NoAnswer), readResult({}, protocol::Outcome::Damaged),
          readResult({}, protocol::Outcome::Exception), twelve})
        r.recorder.onExchangeEnded(other);
    // The header is there from startRecording on and does not count in linesWritten.
    EXPECT_EQ(contents(r.path).toStdString(), cliHeader());
    EXPECT_EQ(r.recorder.linesWritten(), 0);
}

TEST(CsvRecorder, AppendsToAnOldFileWithoutASecondHeaderAndStopsOnStop) {
    Recording r;
    ASSERT_TRUE(r.recorder.startRecording(r.path));
    r.recorder.onExchangeEnded(readResult(kSampleRegisters));
    // Made after the start, so the one signal counted below is that of stop.
    QSignalSpy changed(&r.recorder, &CsvRecorder::recordingChanged);
    r.recorder.stop();
    EXPECT_FALSE(r.recorder.isRecording());
    ASSERT_EQ(changed.count(), 1);
    r.recorder.onExchangeEnded(readResult(kSampleRegisters)); // not recording: nothing written
    ASSERT_TRUE(r.recorder.startRecording(r.path));
    r.recorder.onExchangeEnded(readResult(kSampleRegisters));
    // The second start finds a file with content: it adds to the end, and the header is there
    // once.
    EXPECT_EQ(contents(r.path).toStdString(),
              cliHeader() + cliLine(kSampleRegisters) + cliLine(kSampleRegisters));
}

TEST(CsvRecorder, AFileThatCannotBeWrittenSaysWhyAndRecordsNothing) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QString path;
        const char* reason; // the system's words
    } cases[] = {
        {"folder missing", dir.filePath("missing/bank.csv"), "No such file or directory"},
        {"a folder", dir.path(), "Is a directory"},
        {"a full device", QStringLiteral("/dev/full"), "No space left on device"},
    };
    // /dev/full can be opened and fails only when written to, so startRecording has to push the
    // header out to the device before it returns true.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsvRecorder recorder;
        QSignalSpy failed(&recorder, &CsvRecorder::failed);
        QSignalSpy changed(&recorder, &CsvRecorder::recordingChanged);
        EXPECT_FALSE(recorder.startRecording(c.path));
        EXPECT_FALSE(recorder.isRecording());
        ASSERT_EQ(failed.count(), 1);
        const QString message = failed[0][0].toString();
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(c.path))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
        EXPECT_EQ(recorder.lastError(), message);
        // Recording never began, so there is no change to announce, only the failure.
        EXPECT_EQ(changed.count(), 0);
        recorder.onExchangeEnded(readResult(kSampleRegisters));
        EXPECT_EQ(recorder.linesWritten(), 0);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
}

// The process may write files up to `bytes` long while it lives.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
    // limit again without privileges. The limit holds for the whole process, so keep the object's
    // scope short.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Must come before the limit is lowered, since the default action of SIGXFSZ ends the
        // process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the signal
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so the old handler is never in force together with the low
        // limit.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(CsvRecorder, AWriteThatFailsMidRunStopsRecordingAndLeavesWholeLines) {
    Recording r;
    const std::string header = cliHeader();
    const std::string line = cliLine(kSampleRegisters);
    QSignalSpy failed(&r.recorder, &CsvRecorder::failed);
    QSignalSpy changed(&r.recorder, &CsvRecorder::recordingChanged);
    {
        // Room for the header, one line and half of the next.
        FileSizeLimit limit(header.size() + line.size() + line.size() / 2);
        ASSERT_TRUE(r.recorder.startRecording(r.path));
        r.recorder.onExchangeEnded(readResult(kSampleRegisters));
        EXPECT_TRUE(r.recorder.isRecording());
        r.recorder.onExchangeEnded(readResult(kSampleRegisters));
    }
    // Checked after the limit is gone, so it cannot get in the way of what the test itself writes.
    EXPECT_FALSE(r.recorder.isRecording());
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed[0][0].toString().contains("File too large")) << failed[0][0].toString().toStdString();
    // One change for the start and one for the failure; the second carries false.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_FALSE(changed[1][0].toBool());
    EXPECT_EQ(r.recorder.linesWritten(), 1);
    // A write that crosses the limit can still put its first part into the file, here up to half a
    // line. The file must end after the last whole line all the same.
    EXPECT_EQ(contents(r.path).toStdString(), header + line);
    // There is room again by now, but a recorder that has failed stays stopped until it is started
    // anew.
    r.recorder.onExchangeEnded(readResult(kSampleRegisters));
    EXPECT_EQ(contents(r.path).toStdString(), header + line);
}

} // namespace
} // namespace kvnt::tools
