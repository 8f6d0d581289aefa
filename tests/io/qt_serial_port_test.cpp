#include "control/io/port_info.h"
#include "control/io/qt_serial_port.h"
#include "tests/io/pty.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;
using testing::Pty;
using Bytes = std::vector<std::uint8_t>;

// Every byte the port hands out, and whether a batch came while a test handler was still running.
struct Received {
    explicit Received(SerialPort& port) {
        QObject::connect(&port, &SerialPort::bytesReceived, &port, [this](const QByteArray& batch) {
            if (inHandler) deliveredInsideHandler = true;
            if (batch.isEmpty()) emptyBatches = true;
            for (const char byte : batch) values.push_back(std::uint8_t(byte));
            if (onBatch) onBatch(batch);
        });
        QObject::connect(&port, &SerialPort::lost, &port,
                         [this](io::PortFailure reason) { losses.push_back(reason); });
    }
    bool waitFor(std::size_t count) {
        return QTest::qWaitFor([&] { return values.size() >= count; }, 5000);
    }
    std::vector<int> values;
    std::vector<io::PortFailure> losses;
    std::function<void(const QByteArray&)> onBatch;
    bool inHandler = false;
    bool deliveredInsideHandler = false;
    bool emptyBatches = false;
};

std::vector<int> ints(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Sends so much that the write blocks on the full pty, and answers while it blocks: the reply is put
// on the line after the send has purged the queues and before the far end starts reading, so it
// comes in while waitForBytesWritten runs. Gives back what the far end read.
Bytes sendWhileTheDeviceAnswers(SerialPort& port, const Pty& pty, const Bytes& reply, bool* sent) {
    const Bytes big(256 * 1024, 0x5A);
    Bytes seen;
    std::thread farEnd([&] {
        if (!pty.waitOutputWaiting()) return;
        pty.write(reply);
        // Either the reply lands on the slave side now, or the port has already read it; the long
        // transfer that follows leaves it time enough in any case.
        pty.waitInputWaiting(200ms);
        seen = pty.read(big.size(), 20s);
    });
    *sent = port.send(big);
    farEnd.join();
    return seen;
}

class QtSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "no pseudo-terminal"; }

    Pty pty;
    std::string device = pty.path();
    QtSerialPort port{[this](int) { return device; }};
};

TEST_F(QtSerialPortTest, OpenSetsTheLineAsTheDeviceSeesIt) {
    // Start from settings that are wrong in every respect, so the open has to change each one.
    termios before = *pty.slaveSettings();
    cfsetispeed(&before, B19200);
    cfsetospeed(&before, B19200);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF | INPCK;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);

    ASSERT_TRUE(port.open()) << "a pty has no RTS line, which alone must not fail the open";
    EXPECT_TRUE(port.isOpen());
    const termios tio = *pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB) << "parity";
    EXPECT_FALSE(tio.c_cflag & CSTOPB) << "two stop bits";
    EXPECT_FALSE(tio.c_cflag & CRTSCTS) << "hardware flow control";
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | IXANY)) << "software flow control";
    EXPECT_FALSE(tio.c_iflag & INPCK) << "parity checking";
    EXPECT_TRUE(tio.c_cflag & CREAD) << "receiver off";
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO)) << "not a binary line";
    // A pty has no serial driver to grant low latency; the open is good without it.
    EXPECT_EQ(port.lowLatency(), LowLatency::Refused);
    port.close();
    EXPECT_EQ(port.lowLatency(), LowLatency::NotAsked);
}

TEST_F(QtSerialPortTest, MissingDeviceFailsAndLeavesThePortClosed) {
    ASSERT_TRUE(port.open());
    device = "/dev/kvnt-no-such-device";
    // Open closes the working port first, then fails on the missing one.
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastFailure(), PortFailure::NoSuchDevice);
    EXPECT_FALSE(port.lastFailureText().isEmpty()) << "the system's words are kept";
    EXPECT_FALSE(port.send(Bytes{1, 2}));
    port.close();

    device = pty.path();
    EXPECT_TRUE(port.open()) << "the port stays usable after a failed open";
    EXPECT_EQ(port.lastFailure(), PortFailure::None);
    EXPECT_TRUE(port.lastFailureText().isEmpty());
}

TEST_F(QtSerialPortTest, ADeviceTheUserMayNotOpenIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any device";
    QTemporaryDir dir;
    device = (dir.path() + "/ttyLocked").toStdString();
    QFile file(QString::fromStdString(device));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions({}));
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastFailure(), PortFailure::PermissionDenied);
}

TEST_F(QtSerialPortTest, ADeviceInUseCannotBeOpenedTwice) {
    ASSERT_TRUE(port.open());
    QtSerialPort other([this](int) { return device; });
    EXPECT_FALSE(other.open());
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(other.lastFailure(), PortFailure::Busy);
    EXPECT_TRUE(port.isOpen());
    port.close();
    EXPECT_TRUE(other.open()) << "closing gives the device free again";
}

// Root passes the exclusive open: only a lock on the device itself keeps out a second name for it.
TEST_F(QtSerialPortTest, TheSameDeviceUnderTwoNamesIsBusyForTheSecond) {
    QTemporaryDir dir;
    const std::string link = (dir.path() + "/meter").toStdString();
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    device = link;
    ASSERT_TRUE(port.open());
    QtSerialPort byTarget([this](int) { return pty.path(); });
    EXPECT_FALSE(byTarget.open());
    EXPECT_EQ(byTarget.lastFailure(), PortFailure::Busy);
    port.close();

    ASSERT_TRUE(byTarget.open());
    EXPECT_FALSE(port.open()) << "nor the other way round";
    EXPECT_EQ(port.lastFailure(), PortFailure::Busy);
}

TEST_F(QtSerialPortTest, ANameWithANulIsRefusedAndLeavesNoLock) {
    QTemporaryDir dir;
    // As QSettings reads COM1=<folder>/\0: the system sees the folder, which exists.
    device = dir.path().toStdString() + "/" + std::string(1, '\0');
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastFailure(), PortFailure::NoSuchDevice);
    EXPECT_EQ(lookAtDevice(QString::fromStdString(device)), PortFailure::NoSuchDevice)
        << "the port dialog's look";
    // The lock file the open would name after it, cut at the NUL.
    QString lock = dir.path() + "/";
    lock.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/run/lock/LCK..", "/var/lock/LCK.."}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(QFile::exists(QLatin1String(folder) + lock));
    }
}

TEST_F(QtSerialPortTest, SendWritesExactlyTheBytes) {
    QSignalSpy sent(&port, &SerialPort::bytesSent);
    EXPECT_FALSE(port.send(Bytes{1})) << "sent on a closed port";
    EXPECT_EQ(sent.count(), 0);
    ASSERT_TRUE(port.open());
    // Each frame is read before the next send: on a pty the next send's purge of the output queue
    // also drops what the far end has not read yet.
    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0xC5, 0xD3};
    EXPECT_TRUE(port.send(request));
    EXPECT_EQ(pty.read(request.size()), request);
    EXPECT_TRUE(port.send(std::string("QRMZ")));
    EXPECT_EQ(pty.read(4), (Bytes{'Q', 'R', 'M', 'Z'})) << "no terminating zero, nothing else";
    EXPECT_TRUE(port.send(Bytes{0x00, 0xFF}));
    // Anything extra after "QRMZ" would show here before the last expected byte.
    EXPECT_EQ(pty.read(2), (Bytes{0x00, 0xFF}));
    ASSERT_EQ(sent.count(), 3);
    EXPECT_EQ(sent[0][0].toByteArray(), QByteArray("\x01\x03\x00\x00\x00\x23\xC5\xD3", 8));
    EXPECT_EQ(sent[1][0].toByteArray(), QByteArray("QRMZ"));
    EXPECT_EQ(sent[2][0].toByteArray(), QByteArray("\x00\xFF", 2));
}

TEST_F(QtSerialPortTest, SendDiscardsInputWaitingInTheDriver) {
    Received got(port);
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(pty.write({9, 9, 9}));
    // Waiting in the driver, or read by the port and not delivered yet: the event loop does not run.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (port.pendingBytes() < 3 && !pty.waitInputWaiting(1ms) &&
           std::chrono::steady_clock::now() < until) {
    }
    EXPECT_TRUE(port.send(Bytes{0x01}));
    ASSERT_TRUE(pty.write({5}));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.values, (std::vector<int>{5}));
}

TEST_F(QtSerialPortTest, DeliversEveryByteInOrderInBatches) {
    Received got(port);
    ASSERT_TRUE(port.open());
    Bytes all(300);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i);
    ASSERT_TRUE(pty.write(Bytes(all.begin(), all.begin() + 100)));
    ASSERT_TRUE(pty.write(Bytes(all.begin() + 100, all.end())));
    ASSERT_TRUE(got.waitFor(all.size()));
    EXPECT_EQ(got.values, ints(all));
    EXPECT_FALSE(got.emptyBatches);
}

TEST_F(QtSerialPortTest, BytesArrivingDuringASendWaitUntilTheHandlerReturns) {
    Received got(port);
    ASSERT_TRUE(port.open());
    bool sent = false;
    Bytes seen;
    std::size_t pendingAfterSend = 0;
    std::size_t deliveredBeforeSend = 0;
    got.onBatch = [&](const QByteArray& batch) {
        if (batch.front() != 1) return;
        got.inHandler = true;
        deliveredBeforeSend = got.values.size();
        seen = sendWhileTheDeviceAnswers(port, pty, {4, 5}, &sent);
        pendingAfterSend = port.pendingBytes();
        got.inHandler = false;
    };
    ASSERT_TRUE(pty.write({1, 2, 3}));
    ASSERT_TRUE(got.waitFor(5));
    EXPECT_TRUE(sent);
    EXPECT_EQ(seen.size(), 256u * 1024);
    EXPECT_FALSE(got.deliveredInsideHandler);
    // What of 1, 2, 3 was not in the handler's batch waits behind it; 4 and 5 came in during the send.
    EXPECT_EQ(pendingAfterSend, 5u - deliveredBeforeSend)
        << "the reply was not read inside the send; the fixture missed";
    EXPECT_EQ(got.values, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(QtSerialPortTest, NothingIsDeliveredAfterClose) {
    Received got(port);
    ASSERT_TRUE(port.open());
    bool sent = false;
    sendWhileTheDeviceAnswers(port, pty, {4, 5}, &sent);
    ASSERT_EQ(port.pendingBytes(), 2u) << "the reply should be queued, its delivery posted";
    port.close();
    EXPECT_EQ(port.pendingBytes(), 0u);

    // A close inside a handler drops what came in behind its batch too.
    ASSERT_TRUE(port.open());
    std::size_t pendingBeforeClose = 0;
    got.onBatch = [&](const QByteArray& batch) {
        if (batch.front() != 6) return;
        sendWhileTheDeviceAnswers(port, pty, {7, 8}, &sent);
        pendingBeforeClose = port.pendingBytes();
        port.close();
    };
    ASSERT_TRUE(pty.write({6}));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(pendingBeforeClose, 2u) << "the reply was not read inside the send; the fixture missed";
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(pty.write({10}));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.values, (std::vector<int>{6, 10}));
}

double mainThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// While a reply of known length is on its way the port leaves its bytes in the driver until the rest is
// due: the reply comes in a few batches, not one a byte, whole and in order; one cut short still comes
// once its time is up; and a close while reads are held leaves nothing behind and nothing spinning.
TEST_F(QtSerialPortTest, AReplyOfKnownLengthComesInAFewBatchesWholeAndInOrder) {
    Received got(port);
    int batches = 0;
    got.onBatch = [&](const QByteArray&) { ++batches; };
    port.setBaudRate(9600);
    ASSERT_TRUE(port.open());
    // The read of registers 0 to 34 at address 1: 75 bytes expected back.
    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x23, 0x04, 0x13};
    // The meter's bytes one by one, at the pace of 9600 baud.
    const auto answer = [this](std::size_t count) {
        return std::thread([this, count] {
            auto at = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < count; ++i) {
                pty.write({std::uint8_t(i)});
                at += std::chrono::microseconds(1042);
                std::this_thread::sleep_until(at);
            }
        });
    };
    const struct {
        const char* name;
        std::size_t bytes;
    } cases[] = {{"whole", 75}, {"cut short", 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        got.values.clear();
        batches = 0;
        ASSERT_TRUE(port.send(request));
        ASSERT_EQ(pty.read(request.size()), request);
        std::thread meter = answer(c.bytes);
        EXPECT_TRUE(got.waitFor(c.bytes));
        meter.join();
        QTest::qWait(50);
        std::vector<int> expected(c.bytes);
        for (std::size_t i = 0; i < c.bytes; ++i) expected[i] = int(i);
        EXPECT_EQ(got.values, expected);
        EXPECT_LE(batches, 4);
    }

    got.values.clear();
    ASSERT_TRUE(port.send(request));
    ASSERT_EQ(pty.read(request.size()), request);
    ASSERT_TRUE(pty.write({7}));
    ASSERT_TRUE(got.waitFor(1));
    port.close();
    ASSERT_TRUE(pty.write({8, 9}));
    const double cpuBefore = mainThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QTest::qWait(300);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(mainThreadCpuSeconds() - cpuBefore, 0.2 * wall) << "the event loop spins after the hold";
    EXPECT_EQ(got.values, (std::vector<int>{7}));
}

TEST_F(QtSerialPortTest, VanishedDeviceStopsQuietlyAndOpensAgain) {
    Received got(port);
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(pty.write({1, 2}));
    ASSERT_TRUE(got.waitFor(2));
    pty.closeMaster();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !port.isOpen(); }, 5000)) << "still open on a dead line";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !got.losses.empty(); }, 5000)) << "the loss went unsaid";
    EXPECT_EQ(port.lastFailure(), PortFailure::NoSuchDevice);

    const double cpuBefore = mainThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QTest::qWait(1000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(mainThreadCpuSeconds() - cpuBefore, 0.2 * wall) << "the event loop spins on the dead line";

    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(got.losses, (std::vector<PortFailure>{PortFailure::NoSuchDevice})) << "said once";
    EXPECT_FALSE(port.send(Bytes{1, 3}));
    port.close();

    Pty fresh;
    ASSERT_TRUE(fresh.ok());
    device = fresh.path();
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(fresh.write({42}));
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.values, (std::vector<int>{1, 2, 42}));
    EXPECT_TRUE(port.send(Bytes{0x10}));
    EXPECT_EQ(fresh.read(1), Bytes{0x10});
}

TEST_F(QtSerialPortTest, DeviceVanishingDuringASendFailsIt) {
    ASSERT_TRUE(port.open());
    std::thread farEnd([&] {
        if (pty.waitOutputWaiting()) pty.closeMaster();
    });
    // More than the pty holds, so the send is still blocked when the far end goes.
    Received got(port);
    EXPECT_FALSE(port.send(Bytes(256 * 1024, 0x33)));
    farEnd.join();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.send(Bytes{1}));
    EXPECT_TRUE(got.losses.empty()) << "announced inside the sending handler";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !got.losses.empty(); }, 5000));
}

} // namespace
} // namespace kvnt::io
