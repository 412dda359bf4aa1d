#include "readers/local_time.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const TimeZone& zone(std::string_view name) {
    const TimeZone* z = find_time_zone(name);
    if (z == nullptr) {
        throw std::runtime_error("zone missing from the system tzdata: " + std::string(name));
    }
    return *z;
}

// Unix milliseconds of a UTC date and time.
std::int64_t utc_ms(int year, int month, int day, int hour, int minute, int second = 0) {
    // Days from 1970-01-01 by the civil calendar.
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000;
}

TEST(LocalTime, FindsZonesOfTheSystemDatabaseOnly) {
    EXPECT_NE(find_time_zone("Europe/Berlin"), nullptr);
    EXPECT_NE(find_time_zone("Etc/GMT+5"), nullptr);
    EXPECT_EQ(find_time_zone("Mars/Olympus_Mons"), nullptr);
    EXPECT_EQ(find_time_zone(""), nullptr);
}

TEST(LocalTime, LocalToUtcResolvesFoldsAndGaps) {
    struct Case {
        const char* zone;
        int year, month, day;
        std::uint32_t seconds;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        // Plain summer and winter times.
        {"Europe/Berlin", 2021, 6, 7, 14 * 3600, utc_ms(2021, 6, 7, 12, 0)},
        {"Europe/Berlin", 2021, 1, 7, 14 * 3600, utc_ms(2021, 1, 7, 13, 0)},
        {"Asia/Kolkata", 2021, 6, 7, 0, utc_ms(2021, 6, 6, 18, 30)},
        {"America/St_Johns", 2021, 1, 7, 86399, utc_ms(2021, 1, 8, 3, 29, 59)},
        // Skipped 02:30 (last Sunday of March): read with the winter offset.
        {"Europe/Berlin", 2021, 3, 28, 2 * 3600 + 1800, utc_ms(2021, 3, 28, 1, 30)},
        // Repeated 02:30 (last Sunday of October): the earlier instant.
        {"Europe/Berlin", 2021, 10, 31, 2 * 3600 + 1800, utc_ms(2021, 10, 31, 0, 30)},
        // Dates that do not exist, seconds past the day.
        {"Europe/Berlin", 2021, 4, 31, 0, std::nullopt},
        {"Europe/Berlin", 2021, 2, 29, 0, std::nullopt},
        {"Europe/Berlin", 2021, 13, 1, 0, std::nullopt},
        {"Europe/Berlin", 2021, 0, 1, 0, std::nullopt},
        {"Europe/Berlin", 2021, 6, 0, 0, std::nullopt},
        {"Europe/Berlin", 2021, 6, 7, 86400, std::nullopt},
        {"Europe/Berlin", 40000, 6, 7, 0, std::nullopt},
        {"Europe/Berlin", 2020, 2, 29, 0, utc_ms(2020, 2, 28, 23, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_to_utc_ms(zone(c.zone), c.year, c.month, c.day, c.seconds), c.expected)
            << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.seconds;
    }
}

TEST(LocalTime, SkippedHourAfterAnotherChangeUsesTheOffsetAnHourBefore) {
    // Samoa skipped 2011-12-30 entirely (UTC-10 to UTC+14): a time of that day has no
    // meaning and neither has the same time an hour earlier, except right after midnight.
    const TimeZone& apia = zone("Pacific/Apia");
    EXPECT_EQ(local_to_utc_ms(apia, 2011, 12, 30, 12 * 3600), std::nullopt);
    EXPECT_EQ(local_to_utc_ms(apia, 2011, 12, 30, 1800), utc_ms(2011, 12, 30, 10, 30));
}

TEST(LocalTime, OffsetLabels) {
    struct Case {
        const char* zone;
        std::int64_t utc_ms;
        const char* expected;
    };
    const Case cases[] = {
        {"Etc/UTC", utc_ms(2021, 6, 7, 12, 0), "UTC"},
        {"Europe/London", utc_ms(2021, 1, 7, 12, 0), "UTC"},
        {"Europe/London", utc_ms(2021, 6, 7, 12, 0), "UTC+1"},
        {"Europe/Berlin", utc_ms(2021, 6, 7, 12, 0), "UTC+2"},
        {"Asia/Kolkata", utc_ms(2021, 6, 7, 12, 0), "UTC+5:30"},
        {"Asia/Kathmandu", utc_ms(2021, 6, 7, 12, 0), "UTC+5:45"},
        {"America/St_Johns", utc_ms(2021, 1, 7, 12, 0), "UTC-3:30"},
        {"America/New_York", utc_ms(2021, 1, 7, 12, 0), "UTC-5"},
        {"Etc/GMT+5", utc_ms(2021, 1, 7, 12, 0), "UTC-5"},
        // Before 1970: whole seconds by floor division (1969-12-31 23:59:59.999 UTC).
        {"Asia/Kolkata", -1, "UTC+5:30"},
        // Outside the calendar the date library can hold.
        {"Europe/Berlin", std::numeric_limits<std::int64_t>::max(), "UTC"},
        {"Europe/Berlin", std::numeric_limits<std::int64_t>::min(), "UTC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utc_offset_label(zone(c.zone), c.utc_ms), c.expected) << c.zone;
    }
}

TEST(LocalTime, LabelDropsLeftoverSecondsOfLocalMeanTime) {
    // Liberia kept -0:44:30 until 1972: whole minutes only, the seconds are dropped.
    EXPECT_EQ(utc_offset_label(zone("Africa/Monrovia"), utc_ms(1970, 1, 1, 12, 0)), "UTC-0:44");
}

} // namespace
} // namespace kestrune
