/*
 * Checks how the text of dates and clock times becomes numbers: parse_log_date gives a day count,
 * parse_log_clock_time seconds after midnight, and parse_log_date_time joins them as days times
 * 86400 plus seconds. Text that does not fit gives nullopt. One switch puts the day first in
 * numeric dates, another reads the time as minutes and seconds.
 */
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/log_dates.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

std::int64_t day(int y, unsigned m, unsigned d) {
    return days_from_civil(y, m, d);
}

TEST(ParseLogDate, Forms) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> month_first;
        std::optional<std::int64_t> day_first;
    };
    const std::int64_t jan5 = day(2024, 1, 5);
    // A day is held to 1 to 31, not to the length of its month, so 30 February 2024 runs on to 1
    // March while day 32 is refused. "24-01-05" does not count as year first: read month first it
    // has month 24 and fails, read day first it is 24 January 2005.
    const Case cases[] = {
        // Month names in the middle: day first whatever the switch.
        {"05-Jan-2024", jan5, jan5},
        {"5 january 24", jan5, jan5},
        {"5.JAN.2024", jan5, jan5},
        {"05/Janv/2024", jan5, jan5},
        {" 16-Apr-2016\t", day(2016, 4, 16), day(2016, 4, 16)},
        {"Jan 5 2024", std::nullopt, std::nullopt},
        {"2024-Jan-05", std::nullopt, std::nullopt},
        {"05-Ja-2024", std::nullopt, std::nullopt},
        {"05-J\xC3\xA4n-2024", std::nullopt, std::nullopt},
        // Year first: never affected by the switch; a four-byte year gets no century.
        {"2024-01-05", jan5, jan5},
        {"2024/1/5", jan5, jan5},
        {"2024.01.05", jan5, jan5},
        {"0099-01-05", std::nullopt, std::nullopt},
        {"24-01-05", std::nullopt, day(2005, 1, 24)},
        // Numeric dates in either order; two-digit years are 20xx.
        {"01/05/2024", jan5, day(2024, 5, 1)},
        {"13/01/2024", std::nullopt, day(2024, 1, 13)},
        {"1/5/99", day(2099, 1, 5), day(2099, 5, 1)},
        {"01//05//2024", jan5, day(2024, 5, 1)},
        {"+1/5/2024", jan5, day(2024, 5, 1)},
        // Calendar limits and lenient month ends.
        {"1899-12-31", std::nullopt, std::nullopt},
        {"1900-01-01", day(1900, 1, 1), day(1900, 1, 1)},
        {"2200-12-31", day(2200, 12, 31), day(2200, 12, 31)},
        {"2201-01-01", std::nullopt, std::nullopt},
        {"2024-02-30", day(2024, 3, 1), day(2024, 3, 1)},
        {"2024-13-01", std::nullopt, std::nullopt},
        {"2024-01-32", std::nullopt, std::nullopt},
        {"2024-01-00", std::nullopt, std::nullopt},
        // Piece counts and numbers.
        {"2024-01-05 12:00", std::nullopt, std::nullopt},
        {"2024-01", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // "-" is a separator too, and empty pieces are dropped.
        {"1/-5/2024", jan5, day(2024, 5, 1)},
        {"1/x/2024", std::nullopt, std::nullopt},
        {"99999999999999999999999/1/2024", std::nullopt, std::nullopt},
    };
    // Both settings are tried on each text, so a form that ought to ignore the switch is shown to
    // do so.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_log_date(c.text, false), c.month_first) << c.text;
        EXPECT_EQ(parse_log_date(c.text, true), c.day_first) << c.text << " (day first)";
    }
}

TEST(ParseLogClockTime, TwentyFourAndTwelveHourClocks) {
    // With am or pm, 12 means hour 0 or 12: "12:30 pm" is 12 * 3600 + 30 * 60 = 45000. An hour
    // already past 12 is kept, so "13:00 pm" is 46800. Second 60 is accepted as a leap second,
    // which lets 23:59:60.5 pass the end of the day at 86400.5. The am or pm needs a blank before
    // it.
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"12:00 AM", 0.0},       {"12:30 pm", 45000.0},      {"12:05 am", 300.0},
        {"1:02:03.5", 3723.5},   {"7:5", 25500.0},           {" 17:15:13.500 ", 62113.5},
        {"23:59:60.5", 86400.5}, {"24:00:00", std::nullopt}, {"11:59:59 PM", 86399.0},
        {"13:00 pm", 46800.0},   {"10:00PM", std::nullopt},  {"1:2:3:4", std::nullopt},
        {"1200", std::nullopt},  {"12:60", std::nullopt},    {"12:00:61", std::nullopt},
        {"-1:00", std::nullopt}, {"1: 02", std::nullopt},    {"1:02 xm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(parse_log_clock_time(text), seconds) << text;
    }
}

TEST(ParseLogDateTime, JoinsDateAndTimeAndReadsMinutesSecondsWhenHourless) {
    const double jan5 = static_cast<double>(day(2024, 1, 5)) * 86400.0;
    EXPECT_EQ(parse_log_date_time("05-Jan-2024", "12:00:00.5", false, false), jan5 + 43200.5);
    // The third argument puts the day first, making this 1 May; 1 pm adds 13 * 3600 = 46800.
    EXPECT_EQ(parse_log_date_time("01/05/2024", "1:00 pm", true, false),
              static_cast<double>(day(2024, 5, 1)) * 86400.0 + 46800.0);
    // Either part missing leaves no time at all, rather than midnight or a time without a day.
    EXPECT_EQ(parse_log_date_time("", "12:00:00", false, false), std::nullopt);
    EXPECT_EQ(parse_log_date_time("05-Jan-2024", "*", false, false), std::nullopt);

    // Minutes and seconds only: 12:34.5 is 12 * 60 + 34.5 = 754.5. A full time is refused here, as
    // are minute 60 and a cell without a colon.
    const std::pair<std::string_view, std::optional<double>> hourless[] = {
        {"12:34.5", 754.5},      {"59:59", 3599.0},         {" 00:00.0 ", 0.0},
        {"60:00", std::nullopt}, {"1:02:03", std::nullopt}, {"0759", std::nullopt},
        {"10:61", std::nullopt}, {"1 0:00", std::nullopt},
    };
    for (const auto& [text, seconds] : hourless) {
        // The day is added only where seconds are expected, so a refused time stays nullopt.
        const std::optional<double> expected =
            seconds ? std::optional<double>(jan5 + *seconds) : std::nullopt;
        EXPECT_EQ(parse_log_date_time("2024-01-05", text, false, true), expected) << text;
    }
}

} // namespace
} // namespace kestrune
