#pragma once

#include "model/civil_date.hpp"
#include "model/text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading numbers and times of day from the text fields of navigation and magnetometer lines,
// calendar day numbers and the UTC text of a Unix time.
namespace kestrune {

// trim_white_space, with the common case of a field that needs no trimming settled inline.
inline std::string_view trim_white_space_quick(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    const auto is_plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && byte != ' ' && (byte < 9 || byte > 13);
    };
    return is_plain(text.front()) && is_plain(text.back()) ? text : trim_white_space(text);
}

// The high bit of every zero byte of a word, and no other bit: a search for a byte value eight
// bytes at a time (XOR the word with that byte repeated first).
inline std::uint64_t zero_byte_marks(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Only Unicode white space, or nothing.
bool is_blank_text(std::string_view text);

// A finite decimal number ([+-]digits[.digits][e[+-]digits]) after trimming; no words such
// as "inf" or "nan", no value too large for a double. Values that underflow read as zero.
std::optional<double> parse_finite(std::string_view text);

// Seconds since midnight from hhmmss or hhmmss.fraction (a leap second 60 is accepted).
std::optional<double> parse_nmea_time(std::string_view text);

// Seconds since midnight from h:m:s[.fraction] (parts of at most two digits), or from the
// forms of parse_nmea_time when the text holds no ':'.
std::optional<double> parse_clock_time(std::string_view text);

// Days since 1970-01-01 (days_from_civil), or nothing unless the year is 1970..2200, the month
// 1..12 and the day 1..31; the day is not compared with the month's length (31 February counts
// on into March).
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
