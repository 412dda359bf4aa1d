/*
 * Checks the levelling of brightness from ping to ping. Each ping gets a level from the median of
 * a seabed window in its far part; its gain is the median level of the pings around it divided by
 * its own, limited to 0.8 to 1.25, and is applied to a copy of all its samples. A ping without a
 * level, or with fewer than five levels in reach, keeps gain 1. The remaining tests cover related
 * helpers: a background median that ignores zeros, a rolling median over positive values, and the
 * scaling of pings by given gains.
 */
#include "fixtures/ping_helpers.hpp"
#include "imaging/egn.hpp"
#include "model/invariant.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using Samples = std::vector<std::uint16_t>;

SonarPing levelling_ping(Samples samples) {
    SonarPing ping;
    ping.samples = std::move(samples);
    // The spacing turns metres into sample indices for the cases below: a depth of 1.5 m is sample
    // 30, a range of 2.7 m is 54 samples.
    ping.sample_spacing_m = 0.05F;
    return ping;
}

// 200 samples without depth: the seabed window is samples 87..199, filled with `level`; the
// samples before it hold 1000.
SonarPing seabed_ping(std::uint16_t level) {
    Samples samples(200, level);
    // These samples lie outside the window, so they do not set the level, yet they are scaled with
    // the rest: 1000 becomes 1250 at gain 1.25.
    std::fill(samples.begin(), samples.begin() + 87, 1000);
    return levelling_ping(std::move(samples));
}

using test::refs;

TEST(LevelPingsAlongTrack, ScalesEachPingTowardsItsNeighboursWithinLimits) {
    std::vector<SonarPing> pings(11, seabed_ping(100));
    pings[2] = seabed_ping(200); // 0.5, limited to 0.8
    pings[5] = seabed_ping(50);  // 2, limited to 1.25
    pings[7] = seabed_ping(90);  // 1.111
    // Values in fields other than the samples, so that the comparison further down would show if
    // the copy lost them.
    pings[5].latitude = 45.5;
    pings[5].time_ms = 1234;
    const std::vector<SonarPing> input = pings;
    const std::vector<SonarPing> out = level_pings_along_track(refs(pings));
    ASSERT_EQ(out.size(), 11U);
    const auto with = [](std::uint16_t before, std::uint16_t seabed) {
        Samples s(200, seabed);
        std::fill(s.begin(), s.begin() + 87, before);
        return s;
    };
    EXPECT_EQ(out[2].samples, with(800, 160));
    EXPECT_EQ(out[5].samples, with(1250, 63)) << "62.5 rounds away from zero";
    EXPECT_EQ(out[7].samples, with(1111, 100));
    for (const std::size_t i : {0U, 1U, 3U, 4U, 6U, 8U, 9U, 10U}) {
        EXPECT_EQ(out[i], input[i]) << "ping " << i << " sits at the median";
    }
    SonarPing expected = input[5];
    expected.samples = out[5].samples;
    EXPECT_EQ(out[5], expected) << "only the samples change";
    EXPECT_EQ(pings, input) << "the input pings stay as they were";
}

TEST(LevelPingsAlongTrack, SeabedWindowDecidesWhetherAPingHasALevel) {
    struct Case {
        const char* what;
        std::size_t length;
        float depth_m;
        std::optional<float> range_m;
        bool levelled;
    };
    const Case cases[] = {
        {"no depth: window 26..59 holds 34 samples", 60, 0.0F, std::nullopt, true},
        {"depth 1.5 m: window from the bottom holds fewer than 32", 60, 1.5F, std::nullopt, false},
        {"depth of 0.3 m counts as none", 60, 0.3F, std::nullopt, true},
        {"window of 32 samples", 55, 0.0F, std::nullopt, true},
        {"window of 31 samples", 54, 0.0F, std::nullopt, false},
        {"the recorded range cuts the ping to 54 usable samples", 200, 0.0F, 2.7F, false},
    };
    for (const Case& c : cases) {
        // Six neighbours at level 100 are enough for a median even if the probe has no level. With
        // one, its gain of 2 is limited to 1.25 and 50 becomes 62.5, rounded to 63; otherwise it
        // stays at 50.
        std::vector<SonarPing> pings(7, seabed_ping(100));
        SonarPing& probe = pings[3];
        probe = levelling_ping(Samples(c.length, 50)); // half its neighbours' level
        probe.depth_m = c.depth_m;
        probe.range_m = c.range_m;
        const std::vector<SonarPing> out = level_pings_along_track(refs(pings));
        EXPECT_EQ(out[3].samples, Samples(c.length, c.levelled ? 63 : 50)) << c.what;
    }
}

TEST(LevelPingsAlongTrack, ZerosInTheSeabedWindowCount) {
    // Window 26..59: 18 zeros and 16 samples of 500 give a level of 0, so the ping is
    // lifted as far as the limit allows.
    std::vector<SonarPing> pings(7, seabed_ping(100));
    Samples samples(60, 500);
    // Sorted, the 34 samples have zeros at indices 0 to 17, and the upper median is index 17. If
    // zeros were skipped, the level would be 500 and the gain 0.8, making sample 0 400 instead of
    // 625.
    std::fill(samples.begin() + 26, samples.begin() + 44, 0);
    pings[3] = levelling_ping(samples);
    const std::vector<SonarPing> out = level_pings_along_track(refs(pings));
    EXPECT_EQ(out[3].samples[0], 625);
    EXPECT_EQ(out[3].samples[30], 0);
}

TEST(LevelPingsAlongTrack, NeedsFiveLevelsWithinTwentyFourPings) {
    // Ping 4 is dark; four bright pings start at `first_bright`; all others are too short to
    // have a level. Ping 4 sees pings up to index 28.
    struct Case {
        std::size_t first_bright;
        bool levelled;
    };
    // The ping's own level counts as one of the five. Bright pings 25 to 28 are all in reach and
    // make five; with 26 to 29 the last is out of reach, four levels remain and the gain stays 1.
    for (const Case c : {Case{25, true}, Case{26, false}}) {
        std::vector<SonarPing> pings(30, levelling_ping(Samples(10, 70)));
        pings[4] = seabed_ping(50);
        for (std::size_t i = c.first_bright; i < c.first_bright + 4; ++i) {
            pings[i] = seabed_ping(100);
        }
        const std::vector<SonarPing> out = level_pings_along_track(refs(pings));
        EXPECT_EQ(out[4].samples[100], c.levelled ? 63 : 50) << "first bright " << c.first_bright;
        EXPECT_EQ(out[0].samples, Samples(10, 70)) << "no level: gain 1";
    }
    EXPECT_TRUE(level_pings_along_track({}).empty());
}

TEST(BackgroundSampleMedians, MedianOfTheNonZeroSeabedSamples) {
    // In the calls below, zeros and values add up to 113 and fill the window exactly. The 9000
    // just before it guards the start: for 82 zeros and 31 values, a window one sample longer at
    // the front would find 32 non-zero samples and return a median.
    const auto window_ping = [](std::size_t zeros, std::size_t values) {
        // 200 samples, window 87..199: `zeros` zeros, then 1, 2, 3, ... then 9000.
        Samples s(200, 9000);
        for (std::size_t i = 0; i < zeros; ++i) {
            s[87 + i] = 0;
        }
        for (std::size_t i = 0; i < values; ++i) {
            s[87 + zeros + i] = static_cast<std::uint16_t>(i + 1);
        }
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(87 + zeros + values), s.end(), 0);
        return levelling_ping(s);
    };
    SonarPing deep = levelling_ping(Samples(200, 0));
    deep.sample_spacing_m = 0.25F;
    deep.depth_m = 2.5F; // bottom at 10, window 57..199
    for (std::size_t i = 57; i < 200; ++i) {
        // Each sample holds its own index, so the median of 57 to 199 can be read as a position:
        // 128 is the middle one.
        deep.samples[i] = static_cast<std::uint16_t>(i);
    }
    const std::vector<SonarPing> pings{window_ping(60, 53), window_ping(81, 32),
                                       window_ping(82, 31), deep, levelling_ping({})};
    // The result keeps one entry per ping, so a ping without a median still holds its place as
    // nullopt.
    const auto medians = background_sample_medians(refs(pings));
    ASSERT_EQ(medians.size(), 5U);
    EXPECT_EQ(medians[0], 27.0F);
    EXPECT_EQ(medians[1], 17.0F) << "32 non-zero samples";
    EXPECT_EQ(medians[2], std::nullopt) << "31 non-zero samples";
    EXPECT_EQ(medians[3], 128.0F);
    EXPECT_EQ(medians[4], std::nullopt);
}

TEST(RollingPositiveMedian, UpperMedianOfThePositiveValuesAround) {
    const std::vector<double> small{0, 0, 3, 1, 2, 5, 4};
    EXPECT_EQ(rolling_positive_median(small, 7, 0, 7), std::vector<double>(7, 3.0));
    // The last two arguments choose which indices are returned, not which values are seen: indices
    // 2 to 4 still draw on all five positives.
    EXPECT_EQ(rolling_positive_median(small, 7, 2, 5), std::vector<double>(3, 3.0));
    // Positives only at indices 0..4: the window of index 15 still holds all five, that of
    // index 16 four; a length of 4 hides the fifth.
    std::vector<double> far(40, 0.0);
    for (std::size_t i = 0; i < 5; ++i) {
        far[i] = 10.0 * static_cast<double>(i + 1);
    }
    // Fewer than five positives in the window give 0, not a median of what is there.
    const std::vector<double> out = rolling_positive_median(far, 40, 14, 18);
    EXPECT_EQ(out, (std::vector<double>{30.0, 30.0, 0.0, 0.0}));
    EXPECT_EQ(rolling_positive_median(far, 4, 0, 1), std::vector<double>{0.0});
    far[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(rolling_positive_median(far, 40, 0, 1), std::vector<double>{0.0})
        << "NaN is not positive";
}

TEST(RollingPositiveMedian, WindowOutsideTheValuesIsAnInternalError) {
    const std::vector<double> values(5, 1.0);
    // In turn: a length beyond the five values, a begin after the end, and an end beyond the
    // length.
    EXPECT_THROW((void)rolling_positive_median(values, 6, 0, 5), InvariantViolation);
    EXPECT_THROW((void)rolling_positive_median(values, 5, 3, 2), InvariantViolation);
    EXPECT_THROW((void)rolling_positive_median(values, 4, 0, 5), InvariantViolation);
}

TEST(ApplyPingGains, ScalesCopiesAndTheShorterListDecides) {
    const std::vector<SonarPing> pings(3, levelling_ping({40000, 3}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fourth gain has no ping and is not used. Gain 2 takes 40000 to 80000, which is limited
    // to 65535; gain 0.5 takes 3 to 1.5, which rounds to 2.
    const std::vector<float> gains{1.0F, 2.0F, 0.5F, nan};
    const std::vector<SonarPing> out = apply_ping_gains(gains, refs(pings));
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0], pings[0]);
    EXPECT_EQ(out[1].samples, (Samples{65535, 6}));
    EXPECT_EQ(out[2].samples, (Samples{20000, 2}));
    EXPECT_EQ(apply_ping_gains(std::vector<float>{nan}, refs(pings))[0].samples, (Samples{0, 0}))
        << "a NaN gain is not 1";
    EXPECT_EQ(pings[1].samples, (Samples{40000, 3}));
}

} // namespace
} // namespace kestrune
