#pragma once

#include <cstdint>

// Day counts of the proleptic Gregorian calendar, for the readers' and writers' own clocks.
namespace kestrune {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days from 1970-01-01. Months outside 1..12 roll over into the neighbouring years and days
// outside the month run on into the next (or back into the previous) months, so a clock field
// one past its end still counts forward.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The date of a day count from 1970-01-01 (negative before it).
CivilDate civil_from_days(std::int64_t days);

} // namespace kestrune
