#include "model/parallel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <stdexcept>
#include <thread>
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

// Both parts always run to their end: a throw from either comes out only once the other is
// done, so neither can outlive what the caller gave it.
TEST(RunBeside, BothRunAndAThrowWaitsForTheOther) {
    std::atomic<int> here = 0;
    std::atomic<int> beside = 0;
    run_beside([&] { ++here; }, [&] { ++beside; });
    EXPECT_EQ(here, 1);
    EXPECT_EQ(beside, 1);

    std::atomic<bool> beside_done = false;
    EXPECT_THROW(run_beside([] { throw std::runtime_error("here"); },
                            [&] {
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                beside_done = true;
                            }),
                 std::runtime_error);
    EXPECT_TRUE(beside_done);

    std::atomic<bool> here_done = false;
    EXPECT_THROW(run_beside(
                     [&] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                         here_done = true;
                     },
                     [] { throw std::runtime_error("beside"); }),
                 std::runtime_error);
    EXPECT_TRUE(here_done);
}

} // namespace
} // namespace kestrune
