/*
 * Exercises an optional number for which NaN means absent, so NaN can never be a present value.
 * Values go in from plain numbers, nullopt or std::optional, and come back out through the same
 * kinds of access std::optional offers. The tests cover round trips, the ways to be empty, and
 * changes between the two states.
 */
#include "model/nan_optional.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace kestrune {
namespace {

TEST(NanOptional, KeepsEveryFiniteValueAndTheEdgesOfTheRange) {
    const double values[] = {0.0,
                             -0.0,
                             1.5,
                             -90.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::infinity()};
    for (const double v : values) {
        const NanOptional<double> kept(v);
        ASSERT_TRUE(kept.has_value()) << v;
        EXPECT_EQ(*kept, v);
        // The equality above cannot tell -0.0 from 0.0, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(*kept), std::signbit(v)) << v;
        const std::optional<double> out = kept;
        EXPECT_EQ(out, v);
        // Converting out to std::optional and back must give an equal value, infinity included.
        EXPECT_EQ(NanOptional<double>(out), kept);
    }
}

TEST(NanOptional, AbsentFromNothingFromNanAndFromAnEmptyOptional) {
    const NanOptional<float> cases[] = {NanOptional<float>(), NanOptional<float>(std::nullopt),
                                        NanOptional<float>(std::nanf("")),
                                        NanOptional<float>(std::optional<float>())};
    for (const NanOptional<float>& c : cases) {
        EXPECT_FALSE(c.has_value());
        EXPECT_EQ(c, std::nullopt);
        EXPECT_EQ(std::optional<float>(c), std::nullopt);
        EXPECT_EQ(c.value_or(2.5F), 2.5F);
        EXPECT_THROW((void)c.value(), std::bad_optional_access);
    }
    // Two empty values are equal, an empty and a present one are not.
    EXPECT_EQ(NanOptional<double>(), NanOptional<double>(std::nan("")));
    // Zero is a present value: an empty optional must not equal it, whether it is wrapped or a
    // plain number.
    EXPECT_FALSE(NanOptional<double>() == NanOptional<double>(0.0));
    EXPECT_FALSE(NanOptional<double>() == 0.0);
}

TEST(NanOptional, ResetAndAssignment) {
    NanOptional<double> v = 3.0;
    v.reset();
    EXPECT_FALSE(v);
    v = 4.0;
    EXPECT_EQ(v.value(), 4.0);
    v = std::nullopt;
    EXPECT_FALSE(v);
}

} // namespace
} // namespace kestrune
