#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace kvnt::record {

// A moment in local time: its calendar fields, the milliseconds past the second and how far local time
// is ahead of UTC then (negative west of Greenwich).
struct LocalTime {
    std::tm fields{};
    int milliseconds = 0;
    int utcOffsetMinutes = 0;
};

// The zone is the process's own (TZ, or the system's setting). A moment the system cannot convert is
// given in UTC, with offset 0.
LocalTime localTime(std::chrono::system_clock::time_point when);
LocalTime localTimeNow();

// ISO 8601 with milliseconds and the UTC offset: 2026-12-30T05:14:54.123+01:00.
std::string isoTime(const LocalTime& time);
std::string isoTimeNow();

// The time of day with milliseconds: 05:14:54.123.
std::string clockText(const LocalTime& time);
std::string clockText();

} // namespace kvnt::record
