/*
 * Drives real Qt timers on the test thread, where setPeriod both starts a count and stops it.
 * Ticks are delivered only while events are processed, inside qWaitFor or processEvents, so a
 * sleep lets periods fall due without any handler running. Signal spies or a captured counter then
 * show how many ticks got through.
 */
#include "control/io/qt_timer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace kvnt::io {
namespace {

using namespace std::chrono_literals;

// Only what holds whatever the machine's load: margins are wide, waits are for conditions.

TEST(QtTimer, EqualPeriodKeepsTheRunningCount) {
    QtTimer timer;
    timer.setPeriod(60000);
    ASSERT_TRUE(timer.isCounting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.remainingMs() <= 59800; }, 5000));
    // At least 200 ms are used up by now, so a restarted count would show as a jump back towards
    // 60000, well above this value.
    const int before = timer.remainingMs();
    timer.setPeriod(60000);
    EXPECT_LE(timer.remainingMs(), before) << "writing the same period restarted the count";

    timer.setPeriod(30000);
    EXPECT_GT(timer.remainingMs(), 29000) << "a new period counts afresh from the write";
    EXPECT_LE(timer.remainingMs(), 30000);
}

TEST(QtTimer, ZeroAndNegativeStop) {
    QtTimer timer;
    QSignalSpy ticks(&timer, &Timer::tick);
    timer.setPeriod(0);
    EXPECT_FALSE(timer.isCounting()) << "start(0) would fire without pause";
    timer.setPeriod(5000);
    // The running 5000 ms count is what this has to stop; the negative period is then read back as
    // 0.
    timer.setPeriod(-1);
    EXPECT_EQ(timer.period(), 0);
    EXPECT_FALSE(timer.isCounting());
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 0);
}

TEST(QtTimer, TicksEveryPeriod) {
    QtTimer timer;
    QSignalSpy ticks(&timer, &Timer::tick);
    timer.setPeriod(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 5000));
    timer.setPeriod(0);
    const int stoppedAt = int(ticks.count());
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), stoppedAt) << "ticked after it was stopped";
}

TEST(QtTimer, TicksMissedByABusyHandlerAreNotMadeUp) {
    QtTimer timer;
    QSignalSpy ticks(&timer, &Timer::tick);
    timer.setPeriod(20);
    // A handler that blocks the thread for many periods.
    std::this_thread::sleep_for(400ms);
    // About 20 periods of 20 ms have passed, yet one pass over the events yields a single tick.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 1);
}

TEST(QtTimer, StoppedByAnotherHandlerInTheSamePassDoesNotTick) {
    QtTimer first;
    QtTimer second;
    int ticks = 0;
    // Both fall due together; whichever runs first stops both, so the other must stay silent.
    const auto stopBoth = [&] {
        ++ticks;
        first.setPeriod(0);
        second.setPeriod(0);
    };
    QObject::connect(&first, &Timer::tick, &first, stopBoth);
    QObject::connect(&second, &Timer::tick, &second, stopBoth);
    first.setPeriod(10);
    second.setPeriod(10);
    std::this_thread::sleep_for(50ms);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    // A further pass gives the timer stopped by the other's handler its chance to tick wrongly.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

} // namespace
} // namespace kvnt::io
