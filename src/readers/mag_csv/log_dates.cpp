/*
 * Turns the date and time cells of a log into day numbers and seconds, with an empty optional for
 * a cell it can't read. Both public date functions go through read_log_date, so the day and the
 * form reported for a cell come from the same reading of it. Clock times and hourless
 * minutes:seconds cells have a parser each. parse_log_date_time picks one of the two and adds the
 * day to its result. No state is kept between calls; the caller supplies the day-first and
 * hourless switches.
 */
#include "readers/mag_csv/log_dates.hpp"

#include "model/text.hpp"
#include "nav/nmea_values.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr std::array<std::string_view, 12> kMonthKeys = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::uint64_t kTwoDigitYearMax = 99;
constexpr std::uint64_t kCentury = 2000;
constexpr std::uint64_t kFirstYear = 1900;
constexpr std::uint64_t kLastYear = 2200;

// The month of a month name or abbreviation: its first three letters, ASCII case ignored.
std::optional<std::uint64_t> month_of_name(std::string_view piece) {
    // The three letters are indexed directly below, so a shorter piece has to leave here.
    if (piece.size() < 3) {
        return std::nullopt;
    }
    for (std::size_t m = 0; m < kMonthKeys.size(); ++m) {
        const std::string_view key = kMonthKeys[m];
        if (ascii_lower(piece[0]) == key[0] && ascii_lower(piece[1]) == key[1] &&
            ascii_lower(piece[2]) == key[2]) {
            // The table counts from 0 and months from 1: "September" and "Sept" both match "sep"
            // at index 8 and give 9.
            return m + 1;
        }
    }
    return std::nullopt;
}

// A decimal number with no white space around it.
std::optional<double> parse_exact_decimal(std::string_view text) {
    // A trimmed text of another length had white space at an end, so the minutes of "10: 30" are
    // refused.
    if (text.empty() || trim_white_space(text).size() != text.size()) {
        return std::nullopt;
    }
    return parse_finite(text);
}

// 24 becomes 2024 and 99 becomes 2099, while 100 stays as it is and is then refused by civil_day
// as too early.
std::uint64_t with_century(std::uint64_t year) {
    return year <= kTwoDigitYearMax ? year + kCentury : year;
}

// The range test comes before the narrowing casts, so a huge number, including one that
// parse_log_whole_number has clamped, is refused instead of wrapping into a plausible date.
std::optional<std::int64_t> civil_day(std::uint64_t year, std::uint64_t month, std::uint64_t day) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < kFirstYear || year > kLastYear) {
        return std::nullopt;
    }
    return days_from_civil(static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                           static_cast<std::uint32_t>(day));
}

// minutes:seconds of a time column without hours.
std::optional<double> parse_minutes_seconds(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> minutes = parse_exact_decimal(t.substr(0, colon));
    const std::optional<double> seconds = parse_exact_decimal(t.substr(colon + 1));
    if (!minutes || !seconds || *minutes < 0.0 || *minutes >= 60.0 || *seconds < 0.0 ||
        *seconds >= 61.0) {
        return std::nullopt;
    }
    // "05:30.5" gives 5 * 60 + 30.5 = 330.5.
    return *minutes * 60.0 + *seconds;
}

} // namespace

// One leading "+" is dropped and a lone "+" gives nothing. A "-" fails the digit test, so negative
// numbers are refused.
std::optional<std::uint64_t> parse_log_whole_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Testing against (kMax - digit) / 10 before multiplying avoids wrap-around. Once the
        // value is clamped to kMax it stays there, but the loop goes on, so a later character that
        // is no digit still refuses the text.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

namespace {

struct LogDate {
    std::int64_t day = 0;
    LogDateForm form = LogDateForm::numeric;
};

std::optional<LogDate> read_log_date(std::string_view text, bool day_first) {
    const std::string_view t = trim_white_space(text);
    std::array<std::string_view, 3> pieces;
    std::size_t count = 0;
    std::size_t start = 0;
    // The loop runs one step past the last character, so that the end of the text closes the last
    // piece like a separator does. The size test stands first to keep t[i] in range.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        const bool separator =
            i == t.size() || t[i] == '-' || t[i] == '/' || t[i] == '.' || t[i] == ' ';
        if (!separator) {
            continue;
        }
        // Empty pieces are skipped, so "5 - Jan - 2024" still gives three. A fourth piece refuses
        // the cell, as with "2024-01-05 10:00".
        if (i > start) {
            if (count == pieces.size()) {
                return std::nullopt;
            }
            pieces[count++] = t.substr(start, i - start);
        }
        start = i + 1;
    }
    if (count != pieces.size()) {
        return std::nullopt;
    }
    // Passes an empty day through, so a form is reported only together with a date that civil_day
    // accepted.
    const auto dated = [](std::optional<std::int64_t> day,
                          LogDateForm form) -> std::optional<LogDate> {
        if (!day) {
            return std::nullopt;
        }
        return LogDate{*day, form};
    };

    // A month name in the middle decides the form: day, month name, year.
    if (const std::optional<std::uint64_t> month = month_of_name(pieces[1])) {
        const std::optional<std::uint64_t> day = parse_log_whole_number(pieces[0]);
        const std::optional<std::uint64_t> year = parse_log_whole_number(pieces[2]);
        if (!day || !year) {
            return std::nullopt;
        }
        return dated(civil_day(with_century(*year), *month, *day), LogDateForm::month_name);
    }
    const std::optional<std::uint64_t> first = parse_log_whole_number(pieces[0]);
    const std::optional<std::uint64_t> second = parse_log_whole_number(pieces[1]);
    const std::optional<std::uint64_t> third = parse_log_whole_number(pieces[2]);
    if (!first || !second || !third) {
        return std::nullopt;
    }
    // Four characters in the first piece mean year first, whatever the day-first switch says. This
    // year skips with_century and must already lie within the accepted range.
    if (pieces[0].size() == 4) {
        return dated(civil_day(*first, *second, *third), LogDateForm::year_first);
    }
    const std::uint64_t year = with_century(*third);
    // "03/04/24" is 3 April 2024 with day_first and 4 March 2024 without. The order is not swapped
    // to rescue a date: "22/03/2016" without day_first has month 22 and gives nothing.
    return dated(day_first ? civil_day(year, *second, *first) : civil_day(year, *first, *second),
                 LogDateForm::numeric);
}

} // namespace

std::optional<std::int64_t> parse_log_date(std::string_view text, bool day_first) {
    const std::optional<LogDate> date = read_log_date(text, day_first);
    if (!date) {
        return std::nullopt;
    }
    return date->day;
}

std::optional<LogDateForm> log_date_form(std::string_view text, bool day_first) {
    const std::optional<LogDate> date = read_log_date(text, day_first);
    if (!date) {
        return std::nullopt;
    }
    return date->form;
}

std::optional<double> parse_log_clock_time(std::string_view text) {
    std::string_view clock = trim_white_space(text);
    bool twelve_hour = false;
    bool afternoon = false;
    // Only a last space with exactly two characters after it can start an am/pm mark. Other
    // endings stay in the clock text and are left to the number parsing.
    if (const std::size_t space = clock.rfind(' ');
        space != std::string_view::npos && clock.size() - space == 3) {
        const char a = ascii_lower(clock[space + 1]);
        const char m = ascii_lower(clock[space + 2]);
        if ((a == 'a' || a == 'p') && m == 'm') {
            twelve_hour = true;
            afternoon = a == 'p';
            clock = clock.substr(0, space);
        }
    }
    const std::size_t first_colon = clock.find(':');
    if (first_colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view after_hours = clock.substr(first_colon + 1);
    const std::size_t second_colon = after_hours.find(':');
    std::string_view minutes_text = after_hours;
    // Starts at zero rather than empty, so that h:m without seconds passes the check for
    // unreadable parts below.
    std::optional<double> seconds = 0.0;
    if (second_colon != std::string_view::npos) {
        minutes_text = after_hours.substr(0, second_colon);
        const std::string_view seconds_text = after_hours.substr(second_colon + 1);
        if (seconds_text.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
        seconds = parse_exact_decimal(seconds_text);
    }
    std::optional<double> hours = parse_exact_decimal(clock.substr(0, first_colon));
    const std::optional<double> minutes = parse_exact_decimal(minutes_text);
    if (!hours || !minutes || !seconds) {
        return std::nullopt;
    }
    if (!twelve_hour && (*hours < 0.0 || *hours >= 24.0)) {
        return std::nullopt;
    }
    if (*minutes < 0.0 || *minutes >= 60.0 || *seconds < 0.0 || *seconds >= 61.0) {
        return std::nullopt;
    }
    // The remainder by 12 turns hour 12 into 0 before the afternoon shift: 12:30 am gives 1800
    // seconds, 12:30 pm gives 45000.
    if (twelve_hour) {
        *hours = std::fmod(*hours, 12.0) + (afternoon ? 12.0 : 0.0);
    }
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::optional<double> parse_log_date_time(std::string_view date, std::string_view time,
                                          bool day_first, bool hourless) {
    const std::optional<double> time_of_day =
        hourless ? parse_minutes_seconds(time) : parse_log_clock_time(time);
    if (!time_of_day) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> day = parse_log_date(date, day_first);
    if (!day) {
        return std::nullopt;
    }
    // 1970-01-02 at 01:00 gives 3600 + 86400 = 90000. An hourless cell lands in hour 0 of its
    // date, so the caller still has to restore the hour.
    return *time_of_day + static_cast<double>(*day) * 86400.0;
}

} // namespace kestrune
