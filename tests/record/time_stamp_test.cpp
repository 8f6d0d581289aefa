// Local time stamps: fields, milliseconds and the UTC offset, under time zones set for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "record/time_stamp.h"

namespace kvnt::record {
namespace {

using namespace std::chrono;

// Sets TZ for one test and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        set(zone);
    }
    ~ZoneScope() { set(m_old ? m_old->c_str() : nullptr); }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    static void set(const char* zone) {
#ifdef _WIN32
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    std::optional<std::string> m_old;
};

// The moment from its UTC calendar fields, worked out by hand from the civil calendar.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// Fixed offsets, written the way both the C library of glibc and that of Windows read TZ: the sign is
// the one to add to local time to get UTC.
TEST(IsoTime, GivesLocalFieldsMillisecondsAndTheOffset) {
    struct Case {
        const char* zone;
        system_clock::time_point when;
        const char* iso;
        const char* clock;
    };
    const Case cases[] = {
        {"CET-1", utc(2026, 12, 30, 4, 14, 54, 123), "2026-12-30T05:14:54.123+01:00", "05:14:54.123"},
        {"UTC0", utc(2026, 12, 30, 4, 14, 54, 5), "2026-12-30T04:14:54.005+00:00", "04:14:54.005"},
        // Half-hour zones: the minutes of the offset count too, on either side of UTC.
        {"IST-5:30", utc(2026, 12, 31, 20, 0, 0, 999), "2027-01-01T01:30:00.999+05:30", "01:30:00.999"},
        {"NST3:30", utc(2027, 1, 1, 2, 0, 0, 0), "2026-12-31T22:30:00.000-03:30", "22:30:00.000"},
        // A leap day crossed backwards.
        {"EST5", utc(2028, 3, 1, 3, 0, 0, 1), "2028-02-29T22:00:00.001-05:00", "22:00:00.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso);
        const ZoneScope zone(c.zone);
        const LocalTime local = localTime(c.when);
        EXPECT_EQ(isoTime(local), c.iso);
        EXPECT_EQ(clockText(local), c.clock);
    }
}

#ifndef _WIN32
// Summer time: the offset is the one in force at that moment, not the zone's standard one. (The C
// library of Windows knows only the US rules for TZ, so the rule text below is glibc's alone.)
TEST(IsoTime, TakesTheOffsetInForceThen) {
    const ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(isoTime(localTime(utc(2026, 7, 1, 10, 0, 0, 250))), "2026-07-01T12:00:00.250+02:00");
    EXPECT_EQ(isoTime(localTime(utc(2026, 1, 1, 10, 0, 0, 250))), "2026-01-01T11:00:00.250+01:00");
}
#endif

// Whatever the machine's zone: the fields minus the offset are the moment itself, to the millisecond.
TEST(IsoTime, FieldsAndOffsetAgreeWithTheMoment) {
    for (const auto when : {utc(2026, 12, 30, 4, 14, 54, 123), utc(2026, 6, 15, 23, 59, 59, 999),
                            time_point_cast<system_clock::duration>(system_clock::now())}) {
        const LocalTime local = localTime(when);
        const std::tm& f = local.fields;
        const auto asUtc =
            sys_days(year(f.tm_year + 1900) / month(unsigned(f.tm_mon + 1)) / day(unsigned(f.tm_mday))) +
            hours(f.tm_hour) + minutes(f.tm_min) + seconds(f.tm_sec) + milliseconds(local.milliseconds) -
            minutes(local.utcOffsetMinutes);
        EXPECT_EQ(asUtc, floor<milliseconds>(when));
        EXPECT_GE(local.milliseconds, 0);
        EXPECT_LT(local.milliseconds, 1000);
    }
}

// Before 1970 the milliseconds still count forward from the second.
TEST(IsoTime, MillisecondsBeforeTheEpochCountForward) {
    const ZoneScope zone("UTC0");
    EXPECT_EQ(isoTime(localTime(utc(1969, 12, 31, 23, 59, 59, 750))), "1969-12-31T23:59:59.750+00:00");
}

} // namespace
} // namespace kvnt::record
