/*
 * Checks the short text added after a run's status: empty for a default report, the full summary
 * when the removal was applied, and a brief fallback line when the applied mode stayed at keep.
 */
#include "imaging/water_column.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(WaterColumnNote, OnlyWhenTheRunAskedForMoreThanKeeping) {
    WaterColumnReport report;
    EXPECT_EQ(water_column_note(report), "");
    report.requested = WaterColumn::remove;
    report.applied = WaterColumn::remove;
    report.pings = 10;
    report.tracked = 8;
    report.carried = 2;
    EXPECT_EQ(water_column_note(report), " \xC2\xB7 " + water_column_summary(report));
    report.applied = WaterColumn::keep;
    EXPECT_EQ(water_column_note(report),
              " \xC2\xB7 water column: remove requested, kept as recorded");
}

} // namespace
} // namespace kestrune
