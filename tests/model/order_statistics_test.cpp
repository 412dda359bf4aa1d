/*
 * Checks selection of the value at a given rank in an unsorted list of 16-bit numbers, for one
 * rank or several at once. A reference built on std::nth_element supplies the expected answers for
 * generated lists. The lists are shaped to stress how values spread over their high and low bytes.
 * Ranks count from zero, and the input must come back unchanged.
 */
#include "model/invariant.hpp"
#include "model/order_statistics.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Takes the list by value because nth_element reorders it, leaving the caller's list intact. The
// rank must be below the list's size, as it is used as an index without a check.
std::uint16_t sorted_at(std::vector<std::uint16_t> values, std::size_t rank) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
}

struct Shape {
    std::string name;
    std::size_t length;
    std::uint32_t low; // values drawn from [low, high]
    std::uint32_t high;
};

// Every rank of lists whose values share one high byte, straddle byte edges, fill the whole
// range, or repeat one value, against the element nth_element places there.
TEST(U16ValuesAtRanks, EveryRankAsPartialSortingPlacesIt) {
    const Shape shapes[] = {
        {"one value", 1, 7, 7},
        {"two values", 2, 0, 65535},
        {"all equal", 300, 1234, 1234},
        {"one high byte", 517, 0x4100, 0x41FF},
        {"across a byte edge", 999, 0x40F0, 0x4110},
        {"whole range", 2048, 0, 65535},
        {"zeros and maxima", 64, 0, 1},
        {"small sonar levels", 3001, 0, 900},
    };
    // The fixed seed makes the engine repeat its sequence on each run, so a failing rank can be
    // reproduced with the same standard library.
    std::mt19937 random(12345);
    for (const Shape& shape : shapes) {
        std::uniform_int_distribution<std::uint32_t> draw(shape.low, shape.high);
        std::vector<std::uint16_t> values(shape.length);
        for (auto& v : values) {
            v = static_cast<std::uint16_t>(draw(random));
            // The draw gives 0 or 1; turning 1 into 65535 leaves a list holding nothing but the
            // two extremes of the type.
            if (shape.name == "zeros and maxima" && v == 1) {
                v = 65535;
            }
        }
        const std::vector<std::uint16_t> before = values;
        for (std::size_t rank = 0; rank < values.size(); ++rank) {
            ASSERT_EQ(u16_value_at_rank(values, rank), sorted_at(values, rank))
                << shape.name << ", rank " << rank;
        }
        EXPECT_EQ(values, before) << shape.name << ": the list is read, not reordered";
    }
}

TEST(U16ValuesAtRanks, SeveralRanksAtOnceInAnyOrderAndRepeated) {
    std::mt19937 random(99);
    std::uniform_int_distribution<std::uint32_t> draw(0, 65535);
    std::vector<std::uint16_t> values(4000);
    for (auto& v : values) {
        v = static_cast<std::uint16_t>(draw(random));
    }
    // The ranks are unsorted, include both ends (0 and 3999 of 4000 values) and repeat 600; out[i]
    // must still answer ranks[i].
    const std::vector<std::size_t> ranks = {3999, 0, 600, 3600, 600, 2000, 1, 3998};
    std::vector<std::uint16_t> out(ranks.size());
    u16_values_at_ranks(values, ranks, out);
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        EXPECT_EQ(out[i], sorted_at(values, ranks[i])) << "rank " << ranks[i];
    }
}

TEST(U16ValuesAtRanks, ARankPastTheEndIsRefused) {
    const std::vector<std::uint16_t> values = {5, 6, 7};
    EXPECT_THROW((void)u16_value_at_rank(values, 3), InvariantViolation);
    // An empty list has no valid rank, so even 0 throws.
    EXPECT_THROW((void)u16_value_at_rank({}, 0), InvariantViolation);
}

} // namespace
} // namespace kestrune
