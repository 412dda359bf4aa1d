/*
 * Checks the arithmetic that turns raw pings into waterfall rows: the row width, resampling to
 * columns, smoothing, and the sample levels used for contrast. Most tests are tables of small
 * inputs whose results can be worked out by hand, including empty, zero and out-of-range ones. The
 * selection of gain-corrected samples is instead compared with a plain sort on pseudo-random data.
 * That comparison is exact and is run again on a single thread, so results may not depend on how
 * the work is split.
 */
#include "fixtures/ping_helpers.hpp"
#include "imaging/waterfall_rows.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

// Default settings, with which the resampling cases expect levels to pass through unchanged.
const ImageTuning kNeutral{};

TEST(WaterfallRowWidth, UpperMedianOfTheSampleCountsWithinTheLimit) {
    struct Case {
        std::vector<std::size_t> counts;
        std::uint32_t limit;
        std::uint32_t expected;
    };
    // For an even number of counts the upper of the middle two is taken, so 100 and 200 give 200.
    // Without a positive count the width falls back to 512, which the limit still caps, as in 300.
    // A limit of 0 gives a width of 1, so a row is never empty.
    const Case cases[] = {
        {{100, 200, 300}, 4096, 200},
        {{100, 200}, 4096, 200},
        {{300, 0, 100, 200}, 4096, 200},
        {{100, 200, 300}, 150, 150},
        {{100, 200, 300}, 0, 1},
        {{0, 0}, 4096, 512},
        {{}, 4096, 512},
        {{0}, 300, 300},
        {{}, 0, 1},
        {{}, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (const std::size_t n : c.counts) {
            pings.push_back(test::constant_ping(n, 1));
        }
        EXPECT_EQ(waterfall_row_width(test::refs(pings), c.limit), c.expected);
    }
}

TEST(ResamplePingRow, InterpolatesAndMapsThroughTheLevels) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        std::uint64_t start;
        std::uint32_t columns;
        float power;
        float low;
        float high;
        std::vector<float> gains;
        std::vector<float> expected;
    };
    // Columns spread evenly from the first kept sample to the last: 0 and 100 over three columns
    // read 0, 50 and 100. The levels then map low to 0 and high to 1. With low 10 and high 10.5
    // the span is raised to 1, so 11 gives 1. In the gain case 25 x 4 = 100 gives 1, while columns
    // past the end of the list use a factor of 1.
    const Case cases[] = {
        {"linear in between", {0, 100}, 0, 3, 1.0F, 0.0F, 100.0F, {}, {0.0F, 0.5F, 1.0F}},
        {"power curve", {0, 100}, 0, 3, 0.7F, 0.0F, 100.0F, {}, {0.0F, std::pow(0.5F, 0.7F), 1.0F}},
        {"gain per column, 1 beyond",
         {25, 50, 100},
         0,
         3,
         1.0F,
         0.0F,
         100.0F,
         {4.0F},
         {1.0F, 0.5F, 1.0F}},
        {"start offset", {900, 900, 0, 100}, 2, 2, 1.0F, 0.0F, 100.0F, {}, {0.0F, 1.0F}},
        {"at low is 0, at low + span is 1",
         {10, 110, 500},
         0,
         3,
         1.0F,
         10.0F,
         110.0F,
         {},
         {0.0F, 1.0F, 1.0F}},
        {"span at least 1", {10, 11, 10}, 0, 3, 1.0F, 10.0F, 10.5F, {}, {0.0F, 1.0F, 0.0F}},
        {"start past the end", {5, 6}, 2, 3, 1.0F, 0.0F, 1.0F, {}, {0.0F, 0.0F, 0.0F}},
        {"one sample left: column 0 only",
         {0, 0, 50},
         2,
         4,
         1.0F,
         0.0F,
         100.0F,
         {},
         {0.5F, 0.0F, 0.0F, 0.0F}},
        {"one column stays dark", {50, 50}, 0, 1, 1.0F, 0.0F, 100.0F, {}, {0.0F}},
        {"no columns", {50, 50}, 0, 0, 1.0F, 0.0F, 100.0F, {}, {}},
    };
    for (const Case& c : cases) {
        const SonarPing ping = test::ping_with(c.samples);
        const auto row =
            resample_ping_row(ping, c.start, c.columns, c.power, c.low, c.high, c.gains, kNeutral);
        // Stops the test on a wrong size, since the loop below uses the row's index to read the
        // expected values.
        ASSERT_EQ(row.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_FLOAT_EQ(row[i], c.expected[i]) << c.what << " column " << i;
        }
    }
}

// Brightness is added after the levels and capped: 0.5 + 0.25 = 0.75, and 1 + 0.25 stays at 1.
// Contrast leaves the middle level 0.5 where it is, and a gamma of 2 then takes the square root,
// about 0.707.
TEST(ResamplePingRow, AppliesTheImageTuning) {
    const SonarPing ping = test::ping_with({0, 50, 100});
    ImageTuning bright;
    bright.brightness = 0.25F;
    ImageTuning contrast_gamma;
    contrast_gamma.contrast = 1.0F;
    contrast_gamma.gamma = 2.0F;
    const auto a = resample_ping_row(ping, 0, 3, 1.0F, 0.0F, 100.0F, {}, bright);
    EXPECT_FLOAT_EQ(a[0], 0.25F);
    EXPECT_FLOAT_EQ(a[1], 0.75F);
    EXPECT_FLOAT_EQ(a[2], 1.0F);
    const auto b = resample_ping_row(ping, 0, 3, 1.0F, 0.0F, 100.0F, {}, contrast_gamma);
    EXPECT_FLOAT_EQ(b[0], 0.0F);
    EXPECT_FLOAT_EQ(b[1], std::sqrt(0.5F));
    EXPECT_FLOAT_EQ(b[2], 1.0F);
}

TEST(SmoothRowAdaptive, KernelFollowsTheRoughness) {
    // Neighbouring bytes differ by the full height, so that value sets the roughness of the row.
    const auto alternating = [](std::size_t n, std::uint8_t high) {
        std::vector<std::uint8_t> row(n);
        for (std::size_t i = 0; i < n; ++i) {
            row[i] = i % 2 == 0 ? 0 : high;
        }
        return row;
    };
    const auto repeat = [](std::size_t n, std::uint8_t v) {
        return std::vector<std::uint8_t>(n, v);
    };
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> row;
        std::vector<std::uint8_t> expected;
    };
    // The kernels divide by 4 and 12 and round down, and end bytes they can't centre on are kept.
    // At height 255 the wide kernel gives 1530 / 12 = 127 inside. The narrow one then runs on that
    // result, so the second byte becomes (0 + 2 x 255 + 127) / 4 = 159. The step from 10 to 30 is
    // higher than 16, yet a single step does not make a row rough.
    const Case cases[] = {
        {"under 8 bytes unchanged", {0, 255, 0, 255, 0, 255, 0}, {0, 255, 0, 255, 0, 255, 0}},
        {"15 bytes always 1-2-1", alternating(15, 255), join({{0}, repeat(13, 127), {0}})},
        {"16 bytes, roughness 16: 1-3-4-3-1 only", alternating(16, 16),
         join({{0, 16}, repeat(12, 8), {0, 16}})},
        {"16 bytes, roughness 255: both kernels", alternating(16, 255),
         join({{0, 159, 159}, repeat(10, 127), {95, 95, 255}})},
        {"smooth row: 1-2-1", join({repeat(8, 10), repeat(8, 30)}),
         join({repeat(7, 10), {15, 25}, repeat(7, 30)})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smooth_row_adaptive(c.row), c.expected) << c.what;
    }
}

TEST(GainSampleQuantiles, ReadsTheSortedPositiveCorrectedSamples) {
    std::vector<SonarPing> pings{test::ping_with({0, 4, 2, 0}), test::ping_with({9, 9, 1, 3}),
                                 test::ping_with({7})};
    const std::vector<std::uint64_t> starts{0, 2, 5}; // third ping: start past its end
    // Gains count from each ping's start, not from its first sample.
    const std::vector<float> gains{0.5F, 10.0F};
    // Kept: ping 0 -> 0*0.5, 4*10, 2, 0 -> {40, 2}; ping 1 from 2 -> 1*0.5, 3*10 -> {0.5, 30}.
    const double levels[] = {0.0, 0.5, 0.99, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN()};
    // The sorted values are 0.5, 2, 30 and 40. Level 0.5 reads index 2, which is 30, and 0.99
    // reads index 3. Levels below 0 and not-a-number read the first value, and 1.0 reads the last.
    EXPECT_EQ(gain_sample_quantiles(test::refs(pings), starts, gains, levels),
              (std::vector<float>{0.5F, 30.0F, 40.0F, 40.0F, 0.5F, 0.5F}));

    const std::vector<SonarPing> zeros{test::constant_ping(10, 0)};
    // Zero samples are dropped, so nothing is left to rank and each level gives 0. The empty lists
    // mean a start of 0 and a gain of 1.
    EXPECT_EQ(gain_sample_quantiles(test::refs(zeros), {}, {}, levels),
              std::vector<float>(6, 0.0F));
}

// The radix selection must give exactly what sorting all values gives, on any data.
TEST(SelectGainSamples, MatchesAFullSort) {
    struct Case {
        const char* what;
        std::uint16_t max_sample;
        bool gains;
        // Needs gains to be true as well, because the odd values are written into entries 5 to 8
        // of the gain list.
        bool odd_gains; // infinite, not a number, negative, negative zero
    };
    const Case cases[] = {
        {"wide samples, gains", 65535, true, false},
        {"few distinct values", 3, false, false},
        {"one value everywhere", 1, false, false},
        {"infinite, NaN and negative gain columns", 2000, true, true},
    };
    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (int i = 0; i < 300; ++i) {
            std::vector<std::uint16_t> samples(random() % 400);
            for (auto& s : samples) {
                s = static_cast<std::uint16_t>(random() % (c.max_sample + 1U));
            }
            pings.push_back(test::ping_with(std::move(samples)));
        }
        std::vector<std::uint64_t> starts;
        // There are 250 starts for 300 pings, so the last 50 pings begin at sample 0. Starts run
        // up to 49 and some rows may be shorter, which covers a start past the end.
        for (int i = 0; i < 250; ++i) {
            starts.push_back(random() % 50);
        }
        std::vector<float> gains;
        if (c.gains) {
            // Rows can have up to 399 samples, so those that run past the 300 gains use a factor
            // of 1 for the rest.
            for (int k = 0; k < 300; ++k) {
                gains.push_back(std::uniform_real_distribution<float>(0.0F, 15.0F)(random));
            }
        }
        if (c.odd_gains) {
            gains[5] = std::numeric_limits<float>::infinity();
            gains[6] = std::numeric_limits<float>::quiet_NaN();
            gains[7] = -2.5F;
            gains[8] = -0.0F;
        }
        std::vector<float> all;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            const std::uint64_t start = i < starts.size() ? starts[i] : 0;
            for (std::size_t k = start; k < pings[i].samples.size(); ++k) {
                const float g = k - start < gains.size() ? gains[k - start] : 1.0F;
                const float v = static_cast<float>(pings[i].samples[k]) * g;
                // Not-a-number fails this comparison, so it is dropped along with zero and
                // negative products. That includes 0 times infinity, while a positive sample times
                // infinity is kept and sorts last.
                if (v > 0.0F) {
                    all.push_back(v);
                }
            }
        }
        ASSERT_FALSE(all.empty());
        std::sort(all.begin(), all.end());
        // Ranks are in ascending order and include both ends. The last one needs a non-empty list,
        // which the assertion above makes certain.
        const std::vector<std::uint64_t> ranks{0, all.size() / 50, all.size() / 2,
                                               all.size() * 49 / 50, all.size() - 1};
        // The selection calls this with the number of values it kept and gets back the ranks to
        // read. Checking the count here shows that both sides dropped the same samples.
        const auto pick = [&](std::uint64_t count) {
            EXPECT_EQ(count, all.size()) << c.what;
            return ranks;
        };
        const auto refs = test::refs(pings);
        const auto selected = select_gain_samples(refs, starts, gains, pick);
        ASSERT_TRUE(selected.has_value());
        for (std::size_t r = 0; r < ranks.size(); ++r) {
            // Compared without a tolerance, because the selected value must be the very float that
            // sorting puts at that rank.
            EXPECT_EQ((*selected)[r], all[ranks[r]]) << c.what << " rank " << ranks[r];
        }
        // One worker thread gives the same values as the whole pool.
        tbb::task_arena single(1);
        const auto serial =
            single.execute([&] { return select_gain_samples(refs, starts, gains, pick); });
        EXPECT_EQ(serial, selected) << c.what;
    }
}

TEST(MedianU64, UpperMedian) {
    // Sorted, the first list is 1, 2, 3, 5 and index 4 / 2 = 2 gives 3. An empty list gives 0.
    const std::pair<std::vector<std::uint64_t>, std::uint64_t> cases[] = {
        {{5, 1, 3, 2}, 3}, {{}, 0}, {{9}, 9}, {{4, 4, 1}, 4}};
    for (const auto& [values, expected] : cases) {
        EXPECT_EQ(median_u64(values), expected);
    }
}

} // namespace
} // namespace kestrune
