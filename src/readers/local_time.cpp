/*
 * Converts between local clock times and UTC through the date library's time-zone database. A
 * caller gets a zone from find_time_zone and passes it to the other two functions, which turn away
 * values outside the library's calendar before they ask for an offset. Exceptions from the zone
 * lookups stop here: they come back as null, no value or the label UTC.
 */
#include "readers/local_time.hpp"

#include <chrono>
#include <date/date.h>
#include <date/tz.h>
#include <exception>
#include <fmt/format.h>

namespace kestrune {
namespace {

using std::chrono::seconds;

seconds calendar_limit(date::year_month_day ymd, seconds time_of_day) {
    return date::sys_days(ymd).time_since_epoch() + time_of_day;
}

// True when the instant's calendar date is one the date library can represent.
bool inside_calendar(std::int64_t unix_seconds) {
    static const seconds first = calendar_limit(date::year::min() / date::January / 1, seconds(0));
    static const seconds last =
        calendar_limit(date::year::max() / date::December / 31, seconds(86399));
    return unix_seconds >= first.count() && unix_seconds <= last.count();
}

// The offset the zone gives a local time: the first meaning when there are two.
std::optional<seconds> offset_at_local(const TimeZone& zone, date::local_seconds local) {
    const date::local_info info = zone.get_info(local);
    if (info.result == date::local_info::nonexistent) {
        return std::nullopt;
    }
    return info.first.offset;
}

} // namespace

const TimeZone* find_time_zone(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::int64_t> local_to_utc_ms(const TimeZone& zone, std::int32_t year,
                                            std::int32_t month, std::int32_t day,
                                            std::uint32_t seconds_of_day) {
    // Checked before the date types are built, because they store month and day in one byte: day
    // 257 would become 1.
    if (seconds_of_day > 86399 || year < static_cast<int>(date::year::min()) ||
        year > static_cast<int>(date::year::max()) || month < 1 || month > 12 || day < 1 ||
        day > 31) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                   date::day(static_cast<unsigned>(day))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const date::local_seconds local = date::local_days(ymd) + seconds(seconds_of_day);
    try {
        std::optional<seconds> offset = offset_at_local(zone, local);
        if (!offset) {
            // A skipped local time: the clock had not been set forward yet.
            offset = offset_at_local(zone, local - std::chrono::hours(1));
            // Only a gap longer than an hour can still hold the earlier time, such as a zone
            // skipping a whole day.
            if (!offset) {
                return std::nullopt;
            }
        }
        // With clocks going from UTC+1 to UTC+2 at 02:00, a skipped 02:30 less one hour is 01:30
        // UTC, which local clocks show as 03:30.
        const std::int64_t utc = local.time_since_epoch().count() - offset->count();
        return utc * 1000;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string utc_offset_label(const TimeZone& zone, std::int64_t utc_ms) {
    std::int64_t whole = utc_ms / 1000;
    // Division truncates towards zero, so negative times need a step down to the whole second
    // before: -1500 gives -1, then -2.
    if (utc_ms % 1000 < 0) {
        --whole;
    }
    if (!inside_calendar(whole)) {
        return "UTC";
    }
    std::int64_t offset = 0;
    try {
        offset = zone.get_info(date::sys_seconds(seconds(whole))).offset.count();
    } catch (const std::exception&) {
        return "UTC";
    }
    const char sign = offset < 0 ? '-' : '+';
    const std::int64_t a = offset < 0 ? -offset : offset;
    if (a < 60) {
        return "UTC";
    }
    // Leftover seconds are dropped: an offset of 3630 still reads UTC+1, and 1172 reads UTC+0:19
    // below.
    if (a >= 3600 && a % 3600 < 60) {
        return fmt::format("UTC{}{}", sign, a / 3600);
    }
    return fmt::format("UTC{}{}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

} // namespace kestrune
