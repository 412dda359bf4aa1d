#include "model/civil_date.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(DaysFromCivil, DatesAndRollOver) {
    struct Case {
        std::int64_t year, month, day;
        std::int64_t days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},       {1969, 12, 31, -1},        {2000, 3, 1, 11017},
        {2024, 2, 29, 19782},  {2100, 2, 28, 47540},      {1600, 3, 1, -135080},
        {1, 1, 1, -719162},    {9999, 12, 31, 2932896},   {2200, 12, 31, 84370},
        {1600, 1, 1, -135140}, {-4713, 11, 24, -2440588}, // day 0 of the Julian day numbers
        {2024, 2, 31, 19784},                             // the same day as 2 March
        {2023, 2, 29, 19417},                             // the day past February's end is 1 March
        {2023, 13, 1, 19723},                             // month 13 is January of the next year
        {2024, 0, 1, 19692},                              // month 0 is December of the year before
        {2023, 27, 1, 20148},                             // two years on: 2025-03-01
        {2024, 3, 0, 19782},                              // day 0 is the last of the month before
        {2024, 1, 367, 20089},                            // days run on across the year's end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(CivilFromDays, InvertsDaysFromCivilFarFromTheLibrarysYears) {
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(19782), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    // Years beyond what the date library's own year type holds still count.
    EXPECT_EQ(civil_from_days(days_from_civil(-50000, 2, 29)), (CivilDate{-50000, 2, 29}));
    EXPECT_EQ(civil_from_days(days_from_civil(123456, 12, 31)), (CivilDate{123456, 12, 31}));
    for (std::int64_t days = -800'000; days <= 800'000; days += 997) {
        const CivilDate date = civil_from_days(days);
        ASSERT_GE(date.month, 1U);
        ASSERT_LE(date.month, 12U);
        ASSERT_GE(date.day, 1U);
        ASSERT_LE(date.day, 31U);
        ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
    }
}

} // namespace
} // namespace kestrune
