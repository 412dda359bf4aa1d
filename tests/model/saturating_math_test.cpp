/*
 * Checks addition and subtraction that stop at the limits of the integer type instead of wrapping.
 * Unsigned types clamp at zero and the maximum, signed ones at either end. Cases that land exactly
 * on a limit sit beside cases that pass it.
 */
#include "model/saturating_math.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

template <class T> constexpr T kMax = std::numeric_limits<T>::max();
template <class T> constexpr T kMin = std::numeric_limits<T>::min();

TEST(SaturatingMath, HeldAtTheLimits) {
    EXPECT_EQ(saturating_add<std::uint64_t>(2, 3), 5U);
    EXPECT_EQ(saturating_add<std::uint64_t>(kMax<std::uint64_t> - 1, 1), kMax<std::uint64_t>);
    EXPECT_EQ(saturating_add<std::uint64_t>(kMax<std::uint64_t>, 5), kMax<std::uint64_t>);
    EXPECT_EQ(saturating_add<std::uint32_t>(kMax<std::uint32_t>, 1), kMax<std::uint32_t>);
    EXPECT_EQ(saturating_sub<std::uint32_t>(3, 5), 0U);
    EXPECT_EQ(saturating_sub<std::uint32_t>(5, 5), 0U);
    EXPECT_EQ(saturating_sub<std::uint32_t>(5, 3), 2U);

    EXPECT_EQ(saturating_add<std::int64_t>(-2, 3), 1);
    EXPECT_EQ(saturating_add<std::int64_t>(kMax<std::int64_t>, 1), kMax<std::int64_t>);
    EXPECT_EQ(saturating_add<std::int64_t>(kMin<std::int64_t>, -1), kMin<std::int64_t>);
    // Operands of opposite sign cannot overflow a sum, so this is the exact result, not a clamp.
    EXPECT_EQ(saturating_add<std::int64_t>(kMin<std::int64_t>, kMax<std::int64_t>), -1);
    EXPECT_EQ(saturating_sub<std::int64_t>(kMin<std::int64_t>, 1), kMin<std::int64_t>);
    EXPECT_EQ(saturating_sub<std::int64_t>(kMax<std::int64_t>, -1), kMax<std::int64_t>);
    // The true result is 2^63, one above the maximum, so it clamps. Starting from -1 on the next
    // line gives exactly 2^63 - 1, which fits.
    EXPECT_EQ(saturating_sub<std::int64_t>(0, kMin<std::int64_t>), kMax<std::int64_t>);
    EXPECT_EQ(saturating_sub<std::int64_t>(-1, kMin<std::int64_t>), kMax<std::int64_t>);
    // Also requires the function to work in constant expressions.
    static_assert(saturating_add<std::int64_t>(kMax<std::int64_t>, 1) == kMax<std::int64_t>);
}

} // namespace
} // namespace kestrune
