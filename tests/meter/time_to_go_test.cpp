#include <gtest/gtest.h>

#include <vector>

#include "meter/time_to_go.h"

namespace kvnt::meter {
namespace {

using namespace std::chrono_literals;
using Kind = TimeLeft::Kind;

struct Reading {
    std::chrono::seconds at;
    double currentA;
};

// A reading every `step` from `from` to `to` (both included) at one current.
std::vector<Reading> steady(std::chrono::seconds from, std::chrono::seconds to, double currentA,
                            std::chrono::seconds step = 3s) {
    std::vector<Reading> readings;
    for (auto t = from; t <= to; t += step) readings.push_back({t, currentA});
    return readings;
}

std::vector<Reading> joined(std::vector<Reading> a, const std::vector<Reading>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TimeLeft, FollowsTheCurrentOfTheLastMinute) {
    // Battery: 50.0 Ah of 100.0 Ah left. Expected minutes are worked by hand from Ah / A × 60.
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        std::chrono::seconds now;
        Kind kind;
        long minutes;
    };
    const Case cases[] = {
        {"steady 10 A discharge: 50 Ah / 10 A = 5 h", steady(0s, 120s, 10.0), 120s, Kind::ToEmpty, 300},
        {"steady 2.5 A charge: 50 Ah missing / 2.5 A = 20 h", steady(0s, 120s, -2.5), 120s, Kind::ToFull,
         1200},
        {"idle: no time to go", steady(0s, 120s, 0.01), 120s, Kind::Unknown, 0},
        {"idle exactly at zero", steady(0s, 120s, 0.0), 120s, Kind::Unknown, 0},
        // Half the minute at 10 A, half at 30 A: mean 20 A, 50 Ah / 20 A = 2.5 h.
        {"a step within the minute is averaged",
         joined(steady(0s, 89s, 10.0, 1s), steady(90s, 120s, 30.0, 1s)), 120s, Kind::ToEmpty, 150},
        {"a step a minute ago no longer counts", joined(steady(0s, 60s, 30.0), steady(61s, 180s, 10.0)), 180s,
         Kind::ToEmpty, 300},
        {"discharging now, charging before: the mean has the wrong sign",
         joined(steady(0s, 100s, -10.0, 1s), steady(101s, 120s, 2.0, 1s)), 120s, Kind::Unknown, 0},
        {"charging now after a minute of discharge: wrong sign",
         joined(steady(0s, 110s, 10.0, 1s), steady(111s, 120s, -5.0, 1s)), 120s, Kind::Unknown, 0},
        {"one reading is no history", {{0s, 10.0}}, 0s, Kind::Unknown, 0},
        {"twenty seconds of readings are not enough yet", steady(0s, 20s, 10.0), 20s, Kind::Unknown, 0},
        {"thirty seconds are", steady(0s, 30s, 10.0), 30s, Kind::ToEmpty, 300},
        {"the last reply is 20 s old: the link stopped answering", steady(0s, 100s, 10.0), 120s,
         Kind::Unknown, 0},
        // The reading at 18 s stands for 15 s at most, so of the minute 60..120 s only 96..120 s is covered.
        {"a gap leaves too little of the minute", joined(steady(0s, 20s, 10.0), steady(96s, 120s, 20.0)),
         120s, Kind::Unknown, 0},
        // 60..75 s at 10 A (the reading at 60 s held 15 s), then 80..120 s at 20 A: 15 s × 10 + 40 s × 20 =
        // 950 A·s over 55 s, 17.27 A; 50 Ah / 17.27 A = 173.7 min.
        {"a gap is left out, not filled with the reading before it",
         joined(steady(0s, 60s, 10.0, 1s), steady(80s, 120s, 20.0, 1s)), 120s, Kind::ToEmpty, 174},
        {"a clock that went back starts the history again",
         joined(steady(100s, 200s, 10.0), steady(0s, 10s, 10.0)), 10s, Kind::Unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentHistory history;
        const WallTime origin{};
        for (const Reading& r : c.readings) history.add(origin + r.at, r.currentA);
        const TimeLeft left = timeLeft(history, origin + c.now, 50.0, 100.0);
        EXPECT_EQ(left.kind, c.kind);
        if (c.kind != Kind::Unknown) {
            EXPECT_EQ(left.left, std::chrono::minutes(c.minutes));
        }
    }
}

TEST(TimeLeft, NeedsACapacityAndKnowsAFullBattery) {
    CurrentHistory charging;
    for (int s = 0; s <= 60; s += 3) charging.add(WallTime{} + std::chrono::seconds(s), -5.0);
    const WallTime now = WallTime{} + 60s;
    EXPECT_EQ(timeLeft(charging, now, 50.0, 0.0).kind, Kind::Unknown);
    const TimeLeft full = timeLeft(charging, now, 100.0, 100.0);
    EXPECT_EQ(full.kind, Kind::ToFull);
    EXPECT_EQ(full.left, 0min);
    EXPECT_EQ(timeLeft(charging, now, 120.0, 100.0).left, 0min); // more left than nominal: full
}

TEST(Direction, PositiveCurrentDischarges) {
    EXPECT_EQ(directionOf(1.0), Direction::Discharging);
    EXPECT_EQ(directionOf(-1.0), Direction::Charging);
    EXPECT_EQ(directionOf(kIdleCurrentA / 2), Direction::Idle);
    EXPECT_EQ(directionOf(-kIdleCurrentA / 2), Direction::Idle);
}

} // namespace
} // namespace kvnt::meter
