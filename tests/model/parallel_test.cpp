#include "model/parallel.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace kestrune {
namespace {

// Faulting pages in ahead of writing keeps every byte, whatever part of the storage it is
// asked for (page-aligned or not, empty, or nothing at all).
TEST(PrefaultForWriting, LeavesTheContentsAsTheyAre) {
    std::vector<std::uint8_t> bytes(5'000'003);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    const std::vector<std::uint8_t> before = bytes;
    struct Range {
        std::size_t from;
        std::size_t count;
    };
    for (const Range range : {Range{0, bytes.size()}, Range{1, 4095}, Range{13, 3'000'000},
                              Range{bytes.size() - 10, 10}, Range{100, 0}}) {
        prefault_for_writing(bytes.data() + range.from, range.count);
        EXPECT_TRUE(bytes == before) << range.from << " + " << range.count;
    }
    prefault_for_writing(nullptr, 1 << 20);

    // Fresh storage, as a grid or a ping list gets it: reserved, faulted in, then filled.
    std::vector<std::uint64_t> fresh;
    fresh.reserve(3'000'000);
    prefault_for_writing(fresh.data(), fresh.capacity() * sizeof(std::uint64_t));
    fresh.assign(3'000'000, 42);
    EXPECT_EQ(std::accumulate(fresh.begin(), fresh.end(), std::uint64_t{0}), 126'000'000U);
}

} // namespace
} // namespace kestrune
