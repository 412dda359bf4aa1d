#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The date and time cells of magnetometer logs: day-month-name-year, year-month-day and
// numeric dates in either order, 24-hour and 12-hour clock times, and the minutes:seconds
// cells of a time column that lost its hours. A log time is seconds since 1970-01-01
// 00:00:00 of the written date and time, with no time-zone conversion.
namespace kestrune {

// Decimal digits with an optional leading "+"; values beyond 64 bits read as the largest one.
std::optional<std::uint64_t> parse_log_whole_number(std::string_view text);

// Days since 1970-01-01 of a date of 1900..2200; two-digit years are 20xx, except in the
// year-first form. The day is not compared with the month's length.
std::optional<std::int64_t> parse_log_date(std::string_view text, bool day_first);

// How a date cell writes its parts: "05-Jan-2024" (day, month name, year), "2024/01/05" (year
// first) or "01/05/2024" (numbers, in the order the day-first switch says).
enum class LogDateForm : std::uint8_t { month_name, year_first, numeric };

// The form of a date that `parse_log_date` accepts with the same switch; nothing otherwise.
std::optional<LogDateForm> log_date_form(std::string_view text, bool day_first);

// Seconds since midnight of h:m[:s] (24-hour) or "h:m[:s] am|pm"; a leap second is accepted.
// Not the NMEA clock-time grammar: these parts may be any decimal numbers.
std::optional<double> parse_log_clock_time(std::string_view text);

// The log time of a date cell and a time cell. With `hourless` the time cell is read as
// minutes:seconds.
std::optional<double> parse_log_date_time(std::string_view date, std::string_view time,
                                          bool day_first, bool hourless);

} // namespace kestrune
