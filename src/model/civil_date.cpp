#include "model/civil_date.hpp"

#include <date/date.h>

namespace kestrune {
namespace {

// 400 Gregorian years are always this many days; the library's year holds only a short, so
// whole cycles are counted here and the year inside the cycle by the library.
constexpr std::int64_t kDaysPerCycle = 146'097;

// The quotient rounded down; no sum that could overflow at the range's ends.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return a % b != 0 && (a < 0) != (b < 0) ? q - 1 : q;
}

} // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t carry = floor_div(month - 1, 12);
    const std::int64_t y = year + carry;
    const auto m = static_cast<unsigned>(month - 12 * carry);
    const std::int64_t cycle = floor_div(y, 400);
    const auto year_of_cycle = static_cast<int>(y - cycle * 400);
    const date::sys_days first{date::year{year_of_cycle} / date::month{m} / date::day{1}};
    return cycle * kDaysPerCycle + first.time_since_epoch().count() + (day - 1);
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t cycle = floor_div(days, kDaysPerCycle);
    const auto rest = static_cast<int>(days - cycle * kDaysPerCycle);
    const date::year_month_day date{date::sys_days{date::days{rest}}};
    return {static_cast<int>(date.year()) + cycle * 400, static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day())};
}

} // namespace kestrune
