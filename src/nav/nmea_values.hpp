#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading numbers and times of day from the text fields of navigation and magnetometer lines,
// calendar day numbers and the UTC text of a Unix time.
namespace kestrune {

// Unicode White_Space (the ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// The text without white space at either end; ill-formed UTF-8 is never white space.
std::string_view trim_white_space(std::string_view text);
bool is_blank_text(std::string_view text);
// Length in bytes of the white-space character that begins `text`, or 0.
std::size_t leading_white_space_length(std::string_view text);

// A finite decimal number ([+-]digits[.digits][e[+-]digits]) after trimming; no words such
// as "inf" or "nan", no value too large for a double. Values that underflow read as zero.
std::optional<double> parse_finite(std::string_view text);

// Seconds since midnight from hhmmss or hhmmss.fraction (a leap second 60 is accepted).
std::optional<double> parse_nmea_time(std::string_view text);

// Seconds since midnight from h:m:s[.fraction] (parts of at most two digits), or from the
// forms of parse_nmea_time when the text holds no ':'.
std::optional<double> parse_clock_time(std::string_view text);

// Days since 1970-01-01 in the proleptic Gregorian calendar; the day is not compared with the
// month's length (31 February counts on into March).
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day);
// The same, or nothing unless the year is 1970..2200, the month 1..12 and the day 1..31.
std::optional<std::int64_t> days_from_date(std::int32_t year, std::uint32_t month,
                                           std::uint32_t day);

// UTC text of a Unix time to the millisecond, 2024-03-01T12:00:00.000Z (halves away from
// zero; NaN counts as 0; times before 1970 count back).
std::string format_utc_millis(double unix_seconds);

// Quality-control examples: (kind, line number) in insertion order.
using QcExamples = std::vector<std::pair<std::string, std::uint32_t>>;
// Appends the example unless five of the same kind are already listed.
void push_qc_example(QcExamples& examples, std::string_view kind, std::uint32_t line_number);

} // namespace kestrune
