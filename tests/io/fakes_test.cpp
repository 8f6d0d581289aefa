// The fakes stand in for the real port and timer in the control tests, so they must keep the same
// promises: bytes are delivered after the running handler returns, in order, and never after close.
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kvnt::testing {
namespace {

// Keeps what a port emits, for the tests to compare afterwards. The lambdas hold this object's
// address but are tied to the port's lifetime, so a recorder must not be copied or moved, and the
// port must emit nothing once the recorder is gone.
struct Recorder {
    explicit Recorder(FakeSerialPort& port) {
        QObject::connect(&port, &io::SerialPort::bytesReceived, &port, [this](const QByteArray& batch) {
            batches.emplace_back(batch.begin(), batch.end());
            values.insert(values.end(), batch.begin(), batch.end());
            // Runs after the batch is stored, so a handler that reads values finds its own batch
            // already there.
            if (onBatch) onBatch(batch);
        });
        QObject::connect(&port, &io::SerialPort::lost, &port,
                         [this](io::PortFailure reason) { losses.push_back(reason); });
    }
    // Keeps the batch boundaries that values flattens: {1, 2} then {7, 8} here is 1, 2, 7, 8
    // there.
    std::vector<Bytes> batches;
    Bytes values;
    std::vector<io::PortFailure> losses;
    std::function<void(const QByteArray&)> onBatch;
};

// Two deliveries before the event loop runs must merge into one batch of three bytes; one made
// after it has run starts a new batch.
TEST(FakeSerialPort, DeliversWhatArrivedTogetherAsOneBatchFromThePostedEvent) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    port.deliver({0x01, 0x03});
    port.deliver({0xFF});
    EXPECT_TRUE(got.values.empty()) << "delivered inside the caller";
    QCoreApplication::processEvents();
    EXPECT_EQ(got.batches, (std::vector<Bytes>{{1, 3, 255}}));
    port.deliver({0x00});
    port.processDeliveries();
    EXPECT_EQ(got.batches, (std::vector<Bytes>{{1, 3, 255}, {0}}));
}

TEST(FakeSerialPort, BytesArrivingDuringASendWaitForTheHandler) {
    FakeSerialPort port;
    Recorder got(port);
    QSignalSpy sent(&port, &io::SerialPort::bytesSent);
    ASSERT_TRUE(port.open());
    port.arriveDuringNextSend({7, 8});
    Bytes seenInHandler;
    got.onBatch = [&](const QByteArray& batch) {
        // The handler runs again for {7, 8}; without this check it would send a second time and
        // the counts of one below would fail.
        if (batch.front() != 1) return;
        port.send(std::string("QRMZ"));
        // Copied after send returns: had the port delivered inside the send, this would hold 1, 2,
        // 7, 8.
        seenInHandler = got.values;
    };
    port.deliver({1, 2});
    QCoreApplication::processEvents();
    EXPECT_EQ(seenInHandler, (Bytes{1, 2}));
    EXPECT_EQ(got.batches, (std::vector<Bytes>{{1, 2}, {7, 8}}));
    ASSERT_EQ(port.sent().size(), 1u);
    EXPECT_EQ(port.sent()[0], (Bytes{'Q', 'R', 'M', 'Z'}));
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].toByteArray(), QByteArray("QRMZ"));
}

// A refused send still counts in sendCalls, but leaves sent() empty and emits no bytesSent.
TEST(FakeSerialPort, NothingAfterCloseAndNothingSentWhileClosed) {
    FakeSerialPort port;
    Recorder got(port);
    QSignalSpy sent(&port, &io::SerialPort::bytesSent);
    EXPECT_FALSE(port.send(Bytes{1}));
    ASSERT_TRUE(port.open());
    port.deliver({1, 2, 3});
    port.close();
    // Reopened before events run, so the empty result shows that close dropped the bytes, not
    // merely that a closed port held them back.
    ASSERT_TRUE(port.open());
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.values.empty());
    EXPECT_TRUE(port.sent().empty());
    EXPECT_EQ(port.sendCalls(), 1);
    EXPECT_EQ(sent.count(), 0);

    port.setOpenResult(false, io::PortFailure::Busy);
    // The port is still open from above, so this also checks that a failed open leaves it closed.
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastFailure(), io::PortFailure::Busy);
}

TEST(FakeSerialPort, CloseInsideAHandlerDropsWhatCameInMeanwhile) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    got.onBatch = [&](const QByteArray& batch) {
        if (batch.front() != 1) return;
        // Queued behind the running batch, then dropped by the close; if they survived, they would
        // turn up with the 5 after the reopen.
        port.deliver({3, 4});
        port.close();
    };
    port.deliver({1, 2});
    port.processDeliveries();
    ASSERT_TRUE(port.open());
    port.deliver({5});
    port.processDeliveries();
    EXPECT_EQ(got.batches, (std::vector<Bytes>{{1, 2}, {5}}));
}

// The port closes at once, but the loss is announced only when deliveries are processed, as with
// bytes.
TEST(FakeSerialPort, AVanishedDeviceDropsItsBytesAndSaysSoOnce) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    port.deliver({1, 2});
    port.vanish();
    EXPECT_TRUE(got.losses.empty()) << "lost inside the caller";
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.send(Bytes{1}));
    port.processDeliveries();
    EXPECT_TRUE(got.values.empty());
    EXPECT_EQ(got.losses, (std::vector<io::PortFailure>{io::PortFailure::NoSuchDevice}));
    EXPECT_EQ(port.lastFailure(), io::PortFailure::NoSuchDevice);
    port.processDeliveries();
    EXPECT_EQ(got.losses.size(), 1u);

    // A close before the loss is delivered takes it back: the user disconnected first.
    ASSERT_TRUE(port.open());
    port.vanish();
    port.close();
    port.processDeliveries();
    // The one loss is from the first half; an announcement for the second vanish would make it 2.
    EXPECT_EQ(got.losses.size(), 1u);
}

// Of the three fire calls only the middle one finds a running count, hence one tick at the end.
TEST(ManualTimer, KeepsTheTimerContract) {
    ManualTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &io::Timer::tick, &timer, [&] { ++ticks; });
    EXPECT_FALSE(timer.fire());
    timer.setPeriod(3000);
    timer.setPeriod(3000);
    EXPECT_TRUE(timer.isCounting());
    EXPECT_EQ(timer.starts(), 1) << "an equal period restarted the count";
    EXPECT_TRUE(timer.fire());
    // A negative period is stored as 0, which stops the count.
    timer.setPeriod(-5);
    EXPECT_EQ(timer.period(), 0);
    EXPECT_FALSE(timer.isCounting());
    EXPECT_FALSE(timer.fire());
    EXPECT_EQ(ticks, 1);
}

// A nullopt from text can mean a missing key or a value that is not text; contains tells the two
// apart.
TEST(MemoryStore, NonTextAndFailingWrites) {
    MemoryStore store;
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    EXPECT_TRUE(store.setText("Modbus_id", "7"));
    EXPECT_EQ(store.text("Modbus_id"), "7");
    store.setNonText("Modbus_id");
    EXPECT_TRUE(store.contains("Modbus_id"));
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    store.setFailing(true);
    // Uses a key not set before, so contains shows whether the failed write left anything behind.
    EXPECT_FALSE(store.setText("Modbus_com", "2"));
    EXPECT_FALSE(store.contains("Modbus_com"));
}

} // namespace
} // namespace kvnt::testing
