#include "tools/pacer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kvnt::tools {
namespace {

using namespace std::chrono_literals;

// Changes are taken up on the event that brings them once the period is over; what comes within it is
// run once, by itself, a little later; and nothing runs once nobody owes it.
TEST(Pacer, RunsOnTheChangeOnceAPeriodAndLateWhenNothingMoreComes) {
    constexpr auto kPeriod = 200ms;
    int runs = 0;
    Pacer pacer(kPeriod, [&runs] { ++runs; });

    pacer.poke();
    EXPECT_EQ(runs, 1) << "the first change runs at once";
    pacer.poke();
    pacer.poke();
    EXPECT_EQ(runs, 1) << "changes within the period wait";
    EXPECT_TRUE(pacer.owed());
    ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs == 2; }, 2000)) << "and are run by themselves";
    EXPECT_FALSE(pacer.owed());
    QTest::qWait(int(kPeriod.count()) * 2);
    EXPECT_EQ(runs, 2) << "once";

    QTest::qWait(int(kPeriod.count()) + 20);
    pacer.poke();
    EXPECT_EQ(runs, 3) << "a change after a quiet period runs at once";

    pacer.ran();
    pacer.poke();
    EXPECT_EQ(runs, 3) << "a run by other means starts the period again";
    pacer.cancel();
    QTest::qWait(int(kPeriod.count()) * 2);
    EXPECT_EQ(runs, 3) << "nothing is owed after a cancel";
}

} // namespace
} // namespace kvnt::tools
