#include "model/sample_list.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace kestrune {
namespace {

// A block of `count` samples numbered 0, 1, 2, ... and two neighbouring slices of it.
struct TwoSlices {
    std::shared_ptr<SampleBlock> block;
    SampleList first;
    SampleList second;
};

TwoSlices two_slices(std::size_t count) {
    auto block = std::make_shared<SampleBlock>(count);
    std::iota(block->data(), block->data() + count, std::uint16_t{0});
    TwoSlices s{block, SampleList::slice(block, 0, count / 2),
                SampleList::slice(block, count / 2, count - count / 2)};
    return s;
}

// A slice is the ping's own: writes, copies, growth and moves never show in its neighbour,
// and the block lives as long as any slice of it.
TEST(SampleList, SlicesBehaveAsListsOfTheirOwn) {
    // Small blocks are plain allocations, large ones are mapped: both must hold.
    for (const std::size_t count : {std::size_t{10}, std::size_t{3} << 20}) {
        TwoSlices s = two_slices(count);
        const std::size_t half = count / 2;
        ASSERT_TRUE(s.first.in_block());
        EXPECT_EQ(s.first.size(), half);
        EXPECT_EQ(s.second.front(), static_cast<std::uint16_t>(half));
        EXPECT_EQ(s.second.back(), static_cast<std::uint16_t>(count - 1));

        SampleList copy = s.first;
        EXPECT_FALSE(copy.in_block());
        EXPECT_EQ(copy, s.first);
        copy[0] = 999;
        EXPECT_EQ(s.first[0], 0);

        // Growing past the slice carries the values out of the block.
        s.first.push_back(7);
        EXPECT_FALSE(s.first.in_block());
        ASSERT_EQ(s.first.size(), half + 1);
        EXPECT_EQ(s.first[half - 1], static_cast<std::uint16_t>(half - 1));
        EXPECT_EQ(s.first[half], 7);
        EXPECT_EQ(s.second.front(), static_cast<std::uint16_t>(half)) << count;
        s.first.resize(half + 3, 5);
        EXPECT_EQ(s.first.back(), 5);
        EXPECT_EQ(s.second.front(), static_cast<std::uint16_t>(half));

        // Shrinking stays in place; the block outlives its last owner's handle.
        SampleList moved = std::move(s.second);
        EXPECT_TRUE(s.second.empty());
        s.block.reset();
        moved.resize(2);
        EXPECT_TRUE(moved.in_block());
        EXPECT_EQ(moved, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(half),
                                                     static_cast<std::uint16_t>(half + 1)}));
        moved.resize(4);
        EXPECT_EQ(moved, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(half),
                                                     static_cast<std::uint16_t>(half + 1), 0, 0}));
    }
}

TEST(SampleList, SlicesOutsideTheirBlockAreRefused) {
    auto block = std::make_shared<SampleBlock>(8);
    EXPECT_THROW((void)SampleList::slice(block, 9, 0), std::out_of_range);
    EXPECT_THROW((void)SampleList::slice(block, 4, 5), std::out_of_range);
    EXPECT_THROW((void)SampleList::slice(block, 1, static_cast<std::size_t>(-1)),
                 std::out_of_range);
    EXPECT_THROW((void)SampleList::slice(nullptr, 0, 0), std::out_of_range);
    EXPECT_EQ(SampleList::slice(block, 8, 0).size(), 0U);
}

// An arena fills its block in order, then gives lists of their own: a read that finds more
// samples than it sized its block for loses none.
TEST(SampleArena, SlicesInOrderThenListsOfTheirOwn) {
    auto block = std::make_shared<SampleBlock>(10);
    SampleArena arena(block, 2);
    SampleList a = arena.take(5);
    SampleList b = arena.take(3);
    SampleList c = arena.take(1); // one more than the block holds
    EXPECT_EQ(a.data(), block->data() + 2);
    EXPECT_EQ(b.data(), block->data() + 7);
    EXPECT_TRUE(b.in_block());
    EXPECT_FALSE(c.in_block());
    EXPECT_EQ(c.size(), 1U);
    EXPECT_FALSE(SampleArena(block, 11).take(0).in_block());
    EXPECT_FALSE(SampleArena().take(4).in_block());
}

// The vector operations the readers and the image steps use, on lists of their own.
TEST(SampleList, OwnListsGrowAssignAndCompareAsVectors) {
    SampleList list;
    std::vector<std::uint16_t> expected;
    for (std::uint16_t v = 0; v < 1000; ++v) {
        list.push_back(v);
        expected.push_back(v);
    }
    EXPECT_EQ(list, expected);
    EXPECT_EQ(expected, list);

    list.assign(3, 9);
    EXPECT_EQ(list, (std::vector<std::uint16_t>{9, 9, 9}));
    list = expected; // from a vector
    EXPECT_EQ(list.size(), 1000U);
    list = {1, 2};
    EXPECT_EQ(SampleList(list.rbegin(), list.rend()), (SampleList{2, 1}));
    EXPECT_NE(list, (SampleList{1, 2, 3}));

    SampleList other(4, 6);
    swap(list, other);
    EXPECT_EQ(list, (SampleList{6, 6, 6, 6}));
    EXPECT_EQ(other, (SampleList{1, 2}));
    list.clear();
    EXPECT_TRUE(list.empty());
    list = std::move(other);
    EXPECT_EQ(list, (SampleList{1, 2}));
}

} // namespace
} // namespace kestrune
