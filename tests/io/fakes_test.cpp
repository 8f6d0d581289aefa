// The fakes stand in for the real port and timer in the control tests, so they must keep the same
// promises: bytes are delivered after the running handler returns, in order, and never after close.
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kvnt::testing {
namespace {

struct Recorder {
    explicit Recorder(FakeSerialPort& port) {
        QObject::connect(&port, &io::SerialPort::byteReceived, &port, [this](int value) {
            values.push_back(value);
            if (onByte) onByte(value);
        });
    }
    std::vector<int> values;
    std::function<void(int)> onByte;
};

TEST(FakeSerialPort, DeliversOnePerByteFromThePostedEvent) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    port.deliver({0x01, 0x03, 0xFF});
    EXPECT_TRUE(got.values.empty()) << "delivered inside the caller";
    QCoreApplication::processEvents();
    EXPECT_EQ(got.values, (std::vector<int>{1, 3, 255}));
}

TEST(FakeSerialPort, BytesArrivingDuringASendWaitForTheHandler) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    port.arriveDuringNextSend({7, 8});
    bool inHandler = false;
    std::vector<int> seenInHandler;
    got.onByte = [&](int value) {
        if (value != 1) return;
        inHandler = true;
        port.send(std::string("QRMZ"));
        seenInHandler = got.values;
        inHandler = false;
    };
    port.deliver({1, 2});
    QCoreApplication::processEvents();
    EXPECT_EQ(seenInHandler, (std::vector<int>{1}));
    EXPECT_EQ(got.values, (std::vector<int>{1, 2, 7, 8}));
    ASSERT_EQ(port.sent().size(), 1u);
    EXPECT_EQ(port.sent()[0], (Bytes{'Q', 'R', 'M', 'Z'}));
}

TEST(FakeSerialPort, NothingAfterCloseAndNothingSentWhileClosed) {
    FakeSerialPort port;
    Recorder got(port);
    EXPECT_FALSE(port.send(Bytes{1}));
    ASSERT_TRUE(port.open());
    port.deliver({1, 2, 3});
    port.close();
    ASSERT_TRUE(port.open());
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.values.empty());
    EXPECT_TRUE(port.sent().empty());
    EXPECT_EQ(port.sendCalls(), 1);

    port.setOpenResult(false);
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
}

TEST(FakeSerialPort, CloseInsideAHandlerStopsTheRest) {
    FakeSerialPort port;
    Recorder got(port);
    ASSERT_TRUE(port.open());
    got.onByte = [&](int value) {
        if (value == 2) port.close();
    };
    port.deliver({1, 2, 3, 4});
    port.processDeliveries();
    EXPECT_EQ(got.values, (std::vector<int>{1, 2}));
}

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
    timer.setPeriod(-5);
    EXPECT_EQ(timer.period(), 0);
    EXPECT_FALSE(timer.isCounting());
    EXPECT_FALSE(timer.fire());
    EXPECT_EQ(ticks, 1);
}

TEST(MemoryStore, NonTextAndFailingWrites) {
    MemoryStore store;
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    EXPECT_TRUE(store.setText("Modbus_id", "7"));
    EXPECT_EQ(store.text("Modbus_id"), "7");
    store.setNonText("Modbus_id");
    EXPECT_TRUE(store.contains("Modbus_id"));
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    store.setFailing(true);
    EXPECT_FALSE(store.setText("Modbus_com", "2"));
    EXPECT_FALSE(store.contains("Modbus_com"));
}

} // namespace
} // namespace kvnt::testing
