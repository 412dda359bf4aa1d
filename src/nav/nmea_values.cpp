/*
 * Turns text fields into numbers, seconds since midnight and day numbers, and writes Unix times as
 * UTC text. The number and time readers trim first, hold the whole text to a strict digit grammar
 * and return nothing if it does not fit. parse_finite tries short_plain_decimal before its general
 * scan and from_chars. parse_clock_time rewrites colon forms as hhmmss text for parse_nmea_time,
 * which therefore does the range checks for both.
 */
#include "nav/nmea_values.hpp"

#include "model/civil_date.hpp"
#include "model/saturating_cast.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// True for empty text, which lets parse_nmea_time accept a bare trailing point, as in "123519.".
bool all_ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// The caller must already have checked that s holds at least two ASCII digits.
int two_digits(std::string_view s) {
    return (s[0] - '0') * 10 + (s[1] - '0');
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 1000 gives 0 with
// remainder -1, the signs differ, so the quotient drops to -1. format_utc_millis needs this for
// times before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The remainder of floor_div, 0..b-1; no product that could overflow at the range's ends.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    // The remainder takes the sign of a, so for a positive b one addition is enough: -1 % 1000 is
    // -1 and becomes 999.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Exact powers of ten: a double holds 10^k exactly up to k = 22.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits / 10^fraction_digits when both are exact doubles: one division, rounded correctly, so
// the same value from_chars reads, without its general path. Nothing for longer numbers.
std::optional<double> exact_decimal(std::string_view int_digits, std::string_view frac_digits) {
    if (int_digits.size() + frac_digits.size() > 15) {
        return std::nullopt; // below 10^15, far below 2^53: every such integer is exact
    }
    std::uint64_t digits = 0;
    for (const char c : int_digits) {
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    for (const char c : frac_digits) {
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return static_cast<double>(digits) / kExactPowersOfTen[frac_digits.size()];
}

// [-]digits[.digits] with at most 15 digits, the form of nearly every field, read in one pass
// as exact_decimal reads it; nothing for any other text, which the general path then reads.
std::optional<double> short_plain_decimal(std::string_view t) {
    const bool negative = !t.empty() && t[0] == '-';
    std::uint64_t digits = 0;
    std::size_t count = 0;
    std::size_t fraction = 0;
    bool point = false;
    for (std::size_t i = negative ? 1 : 0; i < t.size(); ++i) {
        const char c = t[i];
        if (is_ascii_digit(c)) {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            ++count;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // A long run of digits may have wrapped around, which is defined for unsigned arithmetic; the
    // count, leading zeros included, discards such a result here. Empty text, "-" and "." hold no
    // digit and are refused too.
    if (count == 0 || count > 15) {
        return std::nullopt;
    }
    // "12.50" arrives as digits 1250 and fraction 2, giving 1250 / 100 = 12.5.
    const double value = static_cast<double>(digits) / kExactPowersOfTen[fraction];
    return negative ? -value : value;
}

} // namespace

bool is_blank_text(std::string_view text) {
    return trim_white_space_quick(text).empty();
}

std::optional<double> parse_finite(std::string_view text) {
    const std::string_view t = trim_white_space_quick(text);
    if (const auto value = short_plain_decimal(t)) {
        return value;
    }
    const std::size_t n = t.size();
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // The grammar is settled by hand because from_chars would accept "inf" and stop before
    // trailing text. The digit runs are kept for the out-of-range case below.
    const std::size_t int_start = i;
    while (i < n && is_ascii_digit(t[i])) {
        ++i;
    }
    const std::string_view int_digits = t.substr(int_start, i - int_start);
    std::string_view frac_digits;
    if (i < n && t[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < n && is_ascii_digit(t[i])) {
            ++i;
        }
        frac_digits = t.substr(frac_start, i - frac_start);
    }
    if (int_digits.empty() && frac_digits.empty()) {
        return std::nullopt;
    }
    std::int64_t exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) {
            exp_negative = t[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < n && is_ascii_digit(t[i])) {
            // The cap keeps a long exponent from overflowing. This copy feeds only the magnitude
            // estimate; from_chars reads the exponent from the text again.
            exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
            ++i;
        }
        if (i == exp_start) {
            return std::nullopt;
        }
        if (exp_negative) {
            exponent = -exponent;
        }
    }
    if (i != n) {
        return std::nullopt;
    }
    // from_chars takes a leading '-' but not '+'.
    const char* first = t.data() + ((!t.empty() && t[0] == '+') ? 1 : 0);
    const char* last = t.data() + n;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: too large is refused, too small rounds to zero.
        const std::size_t int_first_nonzero = int_digits.find_first_not_of('0');
        // Place of the first nonzero digit relative to the decimal point, exponent applied:
        // "1e400" gives 1 + 400 = 401 and is refused, "0.001e-400" gives -400 - 2 = -402 and
        // becomes zero. The text has to decide, since from_chars reports both cases with the same
        // code.
        std::int64_t magnitude = 0;
        if (int_first_nonzero != std::string_view::npos) {
            magnitude = static_cast<std::int64_t>(int_digits.size() - int_first_nonzero) + exponent;
        } else {
            const std::size_t frac_first_nonzero = frac_digits.find_first_not_of('0');
            magnitude = exponent - static_cast<std::int64_t>(frac_first_nonzero);
        }
        if (magnitude > 0) {
            return std::nullopt;
        }
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_nmea_time(std::string_view text) {
    const std::string_view t = trim_white_space_quick(text);
    const std::size_t dot = t.find('.');
    const std::string_view whole = t.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
    if (whole.size() != 6 || !all_ascii_digits(whole) || !all_ascii_digits(fraction)) {
        return std::nullopt;
    }
    const int hh = two_digits(whole.substr(0, 2));
    const int mm = two_digits(whole.substr(2, 2));
    const int ss = two_digits(whole.substr(4, 2));
    if (hh > 23 || mm > 59 || ss > 60) {
        return std::nullopt;
    }
    // "123519" gives 43200 + 2100 + 19 = 45319. The leap second "235960" gives 86400, so a result
    // can reach past the last ordinary second of the day.
    double seconds = static_cast<double>(hh * 3600 + mm * 60 + ss);
    if (!fraction.empty()) {
        if (const auto part = exact_decimal({}, fraction)) {
            seconds += *part;
        } else {
            // More than 15 digits need from_chars. Its status is not checked: the text is digits
            // only, and a fraction too small for a double leaves part_read at 0.
            std::string decimal = "0.";
            decimal.append(fraction);
            double part_read = 0.0;
            std::from_chars(decimal.data(), decimal.data() + decimal.size(), part_read);
            seconds += part_read;
        }
    }
    return seconds;
}

std::optional<double> parse_clock_time(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        return parse_nmea_time(text);
    }
    const std::string_view t = trim_white_space(text);
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = t.find(':', start);
        // Tested before storing, so the fourth part of "1:2:3:4" is never written past the array.
        if (count == 3) {
            return std::nullopt;
        }
        parts[count++] = t.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count != 3) {
        return std::nullopt;
    }
    const std::size_t dot = parts[2].find('.');
    const std::string_view seconds = parts[2].substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : parts[2].substr(dot + 1);
    std::string joined;
    for (const std::string_view part : {parts[0], parts[1], seconds}) {
        // Pads each part to two characters: "9:5:7.25" becomes "090507.25" and reads as 32707.25.
        // A longer part makes the whole more than six characters, which parse_nmea_time refuses.
        joined.append(part.size() < 2 ? 2 - part.size() : 0, '0');
        joined.append(part);
    }
    if (!fraction.empty()) {
        joined.push_back('.');
        joined.append(fraction);
    }
    return parse_nmea_time(joined);
}

std::optional<std::int64_t> days_from_date(std::int32_t year, std::uint32_t month,
                                           std::uint32_t day) {
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    return days_from_civil(year, month, day);
}

std::string format_utc_millis(double unix_seconds) {
    // Rounding to whole milliseconds comes first so that a carry reaches every field: 59.9996
    // becomes 60000 ms and prints as 00:01:00.000.
    const auto millis = saturating_cast<std::int64_t>(std::round(unix_seconds * 1000.0));
    const std::int64_t seconds = floor_div(millis, 1000);
    const std::int64_t ms = floor_mod(millis, 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t second_of_day = floor_mod(seconds, 86400);
    const CivilDate date = civil_from_days(days);
    // The sign is written apart because the width of 4 would count it: -5 would print as "-005",
    // not "-0005".
    const std::string year =
        date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, date.month, date.day,
                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, ms);
}

void push_qc_example(QcExamples& examples, std::string_view kind, std::uint32_t line_number) {
    // Counted by a scan of the list: the first five of a kind stay and later ones are dropped,
    // whatever other kinds it holds.
    const auto same_kind =
        std::count_if(examples.begin(), examples.end(),
                      [&](const auto& example) { return example.first == kind; });
    if (same_kind >= 5) {
        return;
    }
    examples.emplace_back(std::string(kind), line_number);
}

} // namespace kestrune
