/*
 * Checks how a gain curve over range bins is built from a group of pings. Samples are gathered by
 * bin, each bin is reduced to a low percentile level, the levels are smoothed, and the gain is the
 * median level divided by the bin's own, kept between 0.1 and 20. The first tests cover the helper
 * steps alone; the later ones run the whole build on pings that are identical or nearly so, which
 * makes the levels known in advance. The channel role matters only for a cap on part of the curve.
 */
#include "channels/channel_discovery.hpp"
#include "fixtures/ping_helpers.hpp"
#include "imaging/egn.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

SonarPing ping_of(std::vector<std::uint16_t> samples) {
    SonarPing ping;
    ping.samples = std::move(samples);
    return ping;
}

using test::refs;

std::vector<float> gains_of(const std::vector<SonarPing>& pings, ChannelRole role) {
    return build_egn_gains(refs(pings), role);
}

// `count` pings whose bin k holds `levels[k]` in every ping, so that bin's level is levels[k].
std::vector<SonarPing> uniform_pings(const std::vector<std::uint16_t>& levels, std::size_t count) {
    return std::vector<SonarPing>(count, ping_of(levels));
}

TEST(EgnBinLevels, TenthPercentileOfEachBin) {
    const auto ascending = [](std::size_t n) {
        std::vector<std::uint16_t> bin(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The values run down from 100 + 10n to 110, so sorted index i holds 110 + 10i. For n
            // = 20 the expected 130 is index 20 / 10 = 2.
            bin[i] = static_cast<std::uint16_t>(100 + 10 * (n - i)); // stored descending
        }
        return bin;
    };
    const std::vector<std::vector<std::uint16_t>> bins{
        {},
        {7},
        ascending(9),
        ascending(10),
        ascending(19),
        ascending(20),
        {3, 1, 2},
        {65535, 40000},
    };
    // Smallest of 1 to 9 samples, second smallest of 10 to 19, third smallest of 20.
    EXPECT_EQ(egn_bin_levels(bins),
              (std::vector<float>{0.0F, 7.0F, 110.0F, 120.0F, 120.0F, 130.0F, 1.0F, 40000.0F}));
    EXPECT_EQ(bins[6], (std::vector<std::uint16_t>{3, 1, 2})) << "bins are left as they are";
}

TEST(EgnLevelsAboveOne, KeepsOnlyLevelsStrictlyAboveOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN fails the comparison with 1, so it drops out together with the low levels.
    EXPECT_EQ(egn_levels_above_one(std::vector<float>{0.5F, 1.0F, 1.5F, nan, 3.0F}),
              (std::vector<float>{1.5F, 3.0F}));
    EXPECT_TRUE(egn_levels_above_one(std::vector<float>{1.0F, 0.0F, -4.0F}).empty());
}

// Ten bins, unsmoothed (fewer than 15): bin 0 empty, bin 1 at level 1, bin 2 dark, bin 6
// bright, bin 9 reached only by four long pings of which two hold 0 there.
std::vector<SonarPing> ten_bin_channel(std::size_t pings) {
    std::vector<SonarPing> out;
    for (std::size_t i = 0; i < pings; ++i) {
        std::vector<std::uint16_t> s{0, 1, 2, 100, 100, 100, 2000, 100, 100};
        // Among 20 pings, four end in 0 and four in 50. The gain of 100 / 50 = 2 expected for bin
        // 9 holds only if zeros are left out of the bin, as the smallest of all eight samples
        // would be 0.
        if (i % 5 == 1) {
            s.push_back(0);
        } else if (i % 5 == 3) {
            s.push_back(50);
        }
        out.push_back(ping_of(s));
    }
    return out;
}

TEST(BuildEgnGains, GainsBringEveryBinTowardsTheMedianLevel) {
    // Reference: upper median of {2, 100, 100, 100, 2000, 100, 100, 50} = 100. Bin 2 would get
    // 50 (clamped to 20), bin 6 0.05 (clamped to 0.1), bin 9 two; empty bins and bins at
    // level 1 stay at 1.
    const std::vector<float> gains = gains_of(ten_bin_channel(20), ChannelRole::Center);
    EXPECT_EQ(gains,
              (std::vector<float>{1.0F, 1.0F, 20.0F, 1.0F, 1.0F, 1.0F, 0.1F, 1.0F, 1.0F, 2.0F}));
}

TEST(BuildEgnGains, TooFewPingsOrTooShortPings) {
    struct Case {
        const char* what;
        std::vector<SonarPing> pings;
        std::vector<float> expected;
    };
    std::vector<SonarPing> nineteen = ten_bin_channel(19);
    nineteen.insert(nineteen.end(), 30, SonarPing{}); // pings without samples do not count
    // An empty result and a row of ones mean different things: 7 bins are too few for a curve,
    // while 8 bins without a level above 1 have no reference and keep gain 1.
    const Case cases[] = {
        {"19 pings with samples: ones over the longest ping", nineteen,
         std::vector<float>(10, 1.0F)},
        {"no pings", {}, {}},
        {"20 pings of 7 samples: no curve", uniform_pings({5, 9, 300, 2, 7, 8, 1}, 20), {}},
        {"no level above 1", uniform_pings({1, 1, 0, 1, 1, 1, 1, 1}, 25),
         std::vector<float>(8, 1.0F)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gains_of(c.pings, ChannelRole::Port), c.expected) << c.what;
    }
    // One more ping turns the same fixture from ones into a curve, so the first case above hangs
    // on the ping count alone.
    EXPECT_NE(gains_of(ten_bin_channel(20), ChannelRole::Port), std::vector<float>(10, 1.0F))
        << "20 pings get a fitted curve";
}

TEST(BuildEgnGains, SmoothsOverFifteenBinsClippedAtTheEnds) {
    // 40 bins at 100 except a bright bin 0: bin k <= 7 averages k + 8 bins.
    std::vector<std::uint16_t> levels(40, 100);
    levels[0] = 1600;
    const std::vector<float> gains = gains_of(uniform_pings(levels, 20), ChannelRole::Center);
    ASSERT_EQ(gains.size(), 40U);
    // Bin 0 averages 8 bins to 287.5 and gets 0.348; bin 7 averages 15 bins to 200 and gets 0.5.
    // Bin 8 covers bins 1 to 15 and no longer sees the bright one.
    for (std::size_t k = 0; k < 40; ++k) {
        const float expected =
            k <= 7 ? 100.0F / (100.0F + 1500.0F / static_cast<float>(k + 8)) : 1.0F;
        EXPECT_FLOAT_EQ(gains[k], expected) << "bin " << k;
    }
}

TEST(BuildEgnGains, NearRangeCapByRole) {
    struct Case {
        ChannelRole role;
        std::size_t bins;
        std::size_t first_capped;
        std::size_t end_capped;
        float cap;
    };
    // The Port ends match bins / 20 rounded down: 59 gives 2 and 200 gives 10. For
    // SingleSideStarboard the capped range sits at the end of the row instead of the start.
    const Case cases[] = {
        {ChannelRole::Port, 200, 0, 10, 2.0F},
        {ChannelRole::Port, 59, 0, 2, 2.0F},
        {ChannelRole::Starboard, 200, 0, 10, 2.0F},
        {ChannelRole::SingleSidePort, 100, 0, 12, 1.5F},
        {ChannelRole::SingleSidePort, 30, 0, 4, 1.5F},
        {ChannelRole::SingleSideStarboard, 100, 88, 100, 1.5F},
        {ChannelRole::SingleSideStarboard, 30, 26, 30, 1.5F},
        {ChannelRole::Unassigned, 100, 0, 0, 0.0F},
    };
    for (const Case& c : cases) {
        // A dark fifth at the capped end gets large gains there, so the cap shows.
        const bool far_end = c.role == ChannelRole::SingleSideStarboard;
        std::vector<std::uint16_t> levels(c.bins, 100);
        // Smoothing mixes the dark fifth with its surroundings. With 30 bins only 6 are dark, and
        // bin 4, the first past the cap, averages (6 * 10 + 6 * 100) / 12 = 55; its gain of 1.82
        // is still above 1.5.
        for (std::size_t k = 0; k < c.bins / 5; ++k) {
            levels[far_end ? c.bins - 1 - k : k] = 10;
        }
        const auto pings = uniform_pings(levels, 20);
        // Center yields the same curve without a cap and so serves as the baseline.
        const std::vector<float> free = gains_of(pings, ChannelRole::Center);
        const std::vector<float> capped = gains_of(pings, c.role);
        ASSERT_EQ(capped.size(), c.bins);
        for (std::size_t k = 0; k < c.bins; ++k) {
            const bool in_cap = k >= c.first_capped && k < c.end_capped;
            // The bins touching the range must exceed the cap as well, or a range one bin too wide
            // would go unnoticed.
            const bool next_to_cap = k + 1 == c.first_capped || k == c.end_capped;
            if (in_cap || next_to_cap) {
                ASSERT_GT(free[k], c.cap) << "fixture: bin " << k << " must exceed the cap";
            }
            EXPECT_EQ(capped[k], in_cap ? std::min(free[k], c.cap) : free[k])
                << channel_role_name(c.role) << " n=" << c.bins << " bin " << k;
        }
    }
}

} // namespace
} // namespace kestrune
