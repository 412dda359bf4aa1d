#include "model/length_unit.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(LengthUnit, OnlyMetricReadsMetres) {
    EXPECT_EQ(length_unit_of("metric"), LengthUnit::metre);
    for (const char* other : {"imperial", "", "Metric", "metres"}) {
        EXPECT_EQ(length_unit_of(other), LengthUnit::foot) << other;
    }
}

// The window's own figures: feet at 3.28084 a metre, nautical miles of 1852 m from one on for
// a distance, metres as they are.
TEST(LengthUnit, TextsInEachUnit) {
    struct Case {
        double metres;
        LengthUnit unit;
        int decimals;
        LengthKind kind;
        const char* text;
    };
    const Case cases[] = {
        {5.0, LengthUnit::metre, 1, LengthKind::size, "5.0 m"},
        {5.0, LengthUnit::foot, 1, LengthKind::size, "16.4 ft"},
        {0.0, LengthUnit::foot, 1, LengthKind::size, "0.0 ft"},
        {128.0, LengthUnit::metre, 0, LengthKind::distance, "128 m"},
        {128.0, LengthUnit::foot, 0, LengthKind::distance, "420 ft"},
        // the page's own edge: 1851 m is 6073 ft, 1852 m one nautical mile
        {1851.0, LengthUnit::foot, 0, LengthKind::distance, "6073 ft"},
        {1852.0, LengthUnit::foot, 0, LengthKind::distance, "1.00 nm"},
        {2500.0, LengthUnit::foot, 0, LengthKind::distance, "1.35 nm"},
        {2500.0, LengthUnit::metre, 0, LengthKind::distance, "2500 m"},
        // a depth or a size stays in feet however large
        {2500.0, LengthUnit::foot, 1, LengthKind::size, "8202.1 ft"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(length_text(c.metres, c.unit, c.decimals, c.kind), c.text)
            << c.metres << " m at " << c.decimals;
    }
    EXPECT_EQ(length_figure(0.15, LengthUnit::foot, 2), "0.49");
    EXPECT_EQ(length_figure(0.146, LengthUnit::foot, 2), "0.48");
    EXPECT_EQ(length_figure(0.146, LengthUnit::metre, 2), "0.15");
    EXPECT_EQ(length_symbol(LengthUnit::foot), "ft");
    EXPECT_EQ(length_symbol(LengthUnit::metre), "m");
    EXPECT_DOUBLE_EQ(in_length_unit(10.0, LengthUnit::foot), 32.8084);
    EXPECT_DOUBLE_EQ(in_length_unit(10.0, LengthUnit::metre), 10.0);
}

} // namespace
} // namespace kestrune
