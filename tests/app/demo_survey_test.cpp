/*
 * Checks the synthetic survey from its random draws up to whole recordings. The lower functions
 * are held to reference values and ranges, the three-leg logs to their counts, times and first
 * fix, and the echoes to what the scene should show: weak water, a strong bed and a wreck with a
 * shadow behind it. demo() shares the generated logs between checks, while the last test generates
 * its own to compare two calls.
 */
#include "app/app_api/demo_survey.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Both logs are built on the first call, whichever is asked for, and live until the process ends,
// so the references stay valid.
const SonarLog& demo(bool downscan) {
    static const SonarLog plain = synthesize_demo_survey(3, false);
    static const SonarLog with = synthesize_demo_survey(3, true);
    return downscan ? with : plain;
}

TEST(DemoSurvey, ReferenceDrawsAndNoise) {
    EXPECT_DOUBLE_EQ(demo_draw(7, 0, 1), 0.54701308671855964);
    EXPECT_DOUBLE_EQ(demo_value_noise(0, 0, 3), 0.7348940985199088);
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const double d = demo_draw(i % 5, i, i * 7);
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
        // The second coordinate runs negative, so the range is tested on both sides of zero.
        const double n =
            demo_value_noise(0.37 * static_cast<double>(i), -1.3 * static_cast<double>(i), i);
        ASSERT_GE(n, 0.0);
        ASSERT_LT(n, 0.96875);
    }
}

TEST(DemoSurvey, Boulders) {
    const auto& targets = demo_targets();
    ASSERT_EQ(targets.size(), 41U);
    const double expected[3][6] = {
        {160.342879, 100.032944, 1.136187, 0.908949, 0.315459, 1.022568},
        {46.630880, 129.730085, 0.851773, 0.681419, 2.630144, 0.766596},
        {254.252002, 98.775955, 1.014245, 0.811396, 0.765005, 0.912821},
    };
    // Compares entries 1 to 3, as k + 1 skips the first. The tolerance is half a unit in the sixth
    // decimal, the precision of the expected values.
    for (int k = 0; k < 3; ++k) {
        const DemoTarget& t = targets[static_cast<std::size_t>(k) + 1];
        const double got[6] = {t.east_m,       t.north_m,   t.half_length_m,
                               t.half_width_m, t.angle_rad, t.height_m};
        for (int f = 0; f < 6; ++f) {
            EXPECT_NEAR(got[f], expected[k][f], 5e-7) << k << " " << f;
        }
    }
}

// The 3-leg surveys are generated once: all their checks live in this one test.
TEST(DemoSurvey, ThreeLegSurveys) {
    // Each of 3959 ping times carries one ping a channel: 2 * 3959 = 7918, or 11877 with the
    // downscan. The 3958 steps between them average 125 ms, which makes the 494750 ms from first
    // to last.
    for (const bool downscan : {false, true}) {
        const SonarLog& log = demo(downscan);
        EXPECT_EQ(log.pings.size(), downscan ? 11877U : 7918U);
        EXPECT_EQ(log.records_parsed, log.pings.size());
        EXPECT_EQ(log.format, SonarFormat::GarminRsd);
        EXPECT_EQ(log.generation, 1);
        EXPECT_FALSE(log.error);
        ASSERT_EQ(log.channels.size(), downscan ? 3U : 2U);
        for (const auto& [id, count] : log.pings_per_channel) {
            EXPECT_EQ(count, 3959U) << id;
        }
        EXPECT_EQ(log.pings.front().time_ms, 1730000000000ULL);
        EXPECT_EQ(log.pings.back().time_ms, 1730000494750ULL);
    }
    const SonarPing& first = demo(false).pings.front();
    EXPECT_EQ(first.latitude, 42.913);
    EXPECT_EQ(first.longitude, -86.24);
    EXPECT_EQ(first.depth_m, 6.0F);
    EXPECT_EQ(*first.heading_deg, static_cast<float>(87.67846941016728));
    EXPECT_EQ(first.channel_id, 4U);
    EXPECT_EQ(first.beam_side, 2);
    EXPECT_EQ(demo(false).pings[1].channel_id, 5U);
    EXPECT_EQ(demo(true).pings[2].beam_side, 4);
    EXPECT_EQ(demo(true).channels[2].name, "UHD Downscan");

    EXPECT_EQ(synthesize_demo_survey(1, false).pings.size(), 2U * 1091U);
    // No legs means no pings and no counts, yet the channel list is still filled.
    const SonarLog none = synthesize_demo_survey(0, true);
    EXPECT_TRUE(none.pings.empty());
    EXPECT_TRUE(none.pings_per_channel.empty());
    EXPECT_EQ(none.channels.size(), 3U);

    // The water column, then the sea bed from sample 150.
    const SonarLog& log = demo(false);
    // Both windows are 50 samples wide over the same pings, so plain sums compare like means.
    std::uint64_t water_sum = 0;
    std::uint64_t bottom_sum = 0;
    for (std::size_t p = 0; p < 200; ++p) {
        const SonarPing& ping = log.pings[p];
        ASSERT_EQ(ping.samples.size(), 1000U);
        EXPECT_LE(*std::max_element(ping.samples.begin(), ping.samples.end()), 32000);
        for (std::size_t h = 100; h < 150; ++h) {
            water_sum += ping.samples[h];
        }
        for (std::size_t h = 150; h < 200; ++h) {
            bottom_sum += ping.samples[h];
        }
    }
    EXPECT_GT(bottom_sum, 5 * water_sum) << "the sea bed starts at sample 150";
    // Port and starboard share the particle pattern but not the speckle.
    EXPECT_NE(log.pings[0].samples, log.pings[1].samples);

    // On the first eastbound leg the wreck at (150, 32) lies 32 m to port.
    const auto mean_at = [&](std::size_t ping_index, std::size_t lo, std::size_t hi) {
        double sum = 0;
        for (std::size_t h = lo; h < hi; ++h) {
            sum += log.pings[ping_index].samples[h];
        }
        return sum / static_cast<double>(hi - lo);
    };
    // Position near E = 150: index 150 / 0.275 = 545; port ping 2 * 545.
    const std::size_t port = 2 * 545;
    // Ground range 32 m -> slant sqrt(32^2 + 36) ~ 32.56 m -> sample ~ 814; shadow beyond.
    const double wreck = mean_at(port, 780, 815);
    // Sample 814 for 32.56 m means 25 samples a metre, so this window covers slant ranges from
    // 34.8 to 39.6 m, past the wreck. The two windows differ in width, hence means and not sums.
    const double behind = mean_at(port, 870, 990);
    EXPECT_GT(wreck, 3.0 * behind);
}

// Uses fresh logs and not the shared ones from demo(): state carried over from one call to the
// next would show as a difference.
TEST(DemoSurvey, TwoCallsAreIdentical) {
    EXPECT_EQ(synthesize_demo_survey(1, true), synthesize_demo_survey(1, true));
}

} // namespace
} // namespace kestrune
