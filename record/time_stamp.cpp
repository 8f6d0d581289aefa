/*
 * Splits a clock moment into local calendar fields, milliseconds and UTC offset, and prints these
 * as a full stamp or a time of day. localTime does the conversion and the formatters only read its
 * result, so one LocalTime formatted both ways gives matching texts. The forms without an argument
 * read the clock anew on each call.
 */
#include "record/time_stamp.h"

#include <cstdio>

namespace kvnt::record {
namespace {

using std::chrono::system_clock;

// The calendar fields of a moment in UTC, from the civil calendar alone: no C library call that
// differs between platforms.
std::tm utcFields(std::chrono::sys_seconds when) {
    // Rounding down keeps the time of day from going negative before 1970: one second before the
    // epoch is day -1, 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<std::chrono::seconds> clock(when - day);
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0; tm_yday is left at 0.
    fields.tm_year = int(date.year()) - 1900;
    fields.tm_mon = int(unsigned(date.month())) - 1;
    fields.tm_mday = int(unsigned(date.day()));
    fields.tm_hour = int(clock.hours().count());
    fields.tm_min = int(clock.minutes().count());
    fields.tm_sec = int(clock.seconds().count());
    fields.tm_wday = int(std::chrono::weekday(day).c_encoding());
    return fields;
}

bool localFields(std::time_t seconds, std::tm& fields) {
#ifdef _WIN32
    // The two platforms differ in argument order and in how they report success. Both calls fill
    // the caller's struct, not a shared static one.
    return localtime_s(&fields, &seconds) == 0;
#else
    return localtime_r(&seconds, &fields) != nullptr;
#endif
}

} // namespace

LocalTime localTime(system_clock::time_point when) {
    // Rounded down so that the milliseconds stay in 0..999: -0.25 s becomes second -1 plus 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    LocalTime local;
    local.milliseconds = int(std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count());
    if (!localFields(system_clock::to_time_t(seconds), local.fields)) {
        local.fields = utcFields(seconds);
        return local;
    }
    // The offset is what the local fields read as UTC minus the moment itself: no tm_gmtoff (a glibc
    // extension) and no time zone variables, which Windows keeps differently.
    const std::tm& f = local.fields;
    const std::chrono::sys_days day = std::chrono::year(f.tm_year + 1900) /
                                      std::chrono::month(unsigned(f.tm_mon + 1)) /
                                      std::chrono::day(unsigned(f.tm_mday));
    // For example, local fields of 05:14:54 at 04:14:54 UTC differ by 3600 s, giving an offset of
    // 60.
    const auto asUtc =
        day + std::chrono::hours(f.tm_hour) + std::chrono::minutes(f.tm_min) + std::chrono::seconds(f.tm_sec);
    local.utcOffsetMinutes = int(std::chrono::round<std::chrono::minutes>(asUtc - seconds).count());
    return local;
}

LocalTime localTimeNow() {
    return localTime(system_clock::now());
}

std::string isoTime(const LocalTime& time) {
    const std::tm& f = time.fields;
    // The sign is printed apart, since dividing -210 directly would give -3 and -30; this way it
    // reads -03:30.
    const int magnitude = time.utcOffsetMinutes < 0 ? -time.utcOffsetMinutes : time.utcOffsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", f.tm_year + 1900,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, time.milliseconds,
                  time.utcOffsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string isoTimeNow() {
    return isoTime(localTimeNow());
}

std::string clockText(const LocalTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", time.fields.tm_hour, time.fields.tm_min,
                  time.fields.tm_sec, time.milliseconds);
    return text;
}

std::string clockText() {
    return clockText(localTimeNow());
}

} // namespace kvnt::record
