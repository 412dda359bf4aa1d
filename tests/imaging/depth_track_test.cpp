#include "fixtures/sidescan_builder.hpp"
#include "imaging/depth_track.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kestrune {
namespace {

// A ping of dark water and a bright bottom from `bottom_m` on, with a sounder depth of
// `depth_m`.
SonarPing bottom_ping(double bottom_m, float depth_m, std::size_t samples = 64,
                      float spacing_m = 0.1F) {
    fixtures::SidescanPingSpec spec;
    spec.sample_count = samples;
    spec.spacing_m = spacing_m;
    spec.bottom_m = bottom_m;
    spec.water_level = 10;
    spec.bottom_level = 200;
    spec.depth_m = depth_m;
    return fixtures::sidescan_ping(spec);
}

TEST(PingBottomRange, FindsTheRiseNearTheSounderDepth) {
    // Depth 2 m at 0.1 m: D = 20, lo = 10, hi = 32, so the search runs with w = 2.
    EXPECT_NEAR(*ping_bottom_range(bottom_ping(2.4, 2.0F), 0.1, false), 2.4, 1e-9);
    EXPECT_NEAR(*ping_bottom_range(bottom_ping(1.8, 2.0F), 0.1, false), 1.8, 1e-9);
    // A deeper ping with a wider smoothing window (D = 400, w = 5).
    EXPECT_NEAR(*ping_bottom_range(bottom_ping(41.0, 40.0F, 800), 0.1, false), 41.0, 0.6);
}

TEST(PingBottomRange, NoneWithoutAUsableSearch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        SonarPing ping;
        double spacing;
        bool reversed;
    } cases[] = {
        {"reversed channel", bottom_ping(2.4, 2.0F), 0.1, true},
        // At 1 cm samples the search would run (lo 15, hi 48); the depth alone rules it out.
        {"sounder depth 0.3 m", bottom_ping(0.35, 0.3F, 64, 0.01F), 0.01, false},
        {"no sounder depth", bottom_ping(2.4, 0.0F), 0.1, false},
        {"undefined sounder depth", bottom_ping(2.4, nan), 0.1, false},
        {"flat samples", bottom_ping(0.0, 2.0F), 0.1, false},
        // D = 10: lo = 5, hi = 16, a span of 16 samples or less.
        {"short span", bottom_ping(1.2, 1.0F), 0.1, false},
        // The ping's range caps its usable samples at 25: hi = 25 <= lo + 16 = 26.
        {"range shorter than the search", bottom_ping(2.4, 2.0F, 25), 0.1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ping_bottom_range(c.ping, c.spacing, c.reversed), std::nullopt) << c.name;
    }
    // Just above 0.3 m the same ping is searched.
    EXPECT_NEAR(*ping_bottom_range(bottom_ping(0.35, 0.31F, 64, 0.01F), 0.01, false), 0.35, 1e-9);
}

TEST(MedianDepthTrack, MedianNeedsMoreThanFourRanges) {
    // Pings with a sounder depth of 0.2 m yield no bottom range and keep their own depth.
    const struct {
        const char* name;
        std::vector<double> bottoms; // 0: no bottom range for that ping
        double expected;             // depth of every ping with a range
    } cases[] = {
        {"four ranges", {2.1, 2.2, 2.3, 2.4, 0.0, 0.0}, -1.0},
        {"five ranges: the third smallest", {2.5, 2.1, 2.4, 2.2, 2.3, 0.0}, 2.3},
        {"six ranges: index 3", {2.6, 2.1, 2.5, 2.2, 2.4, 2.3}, 2.4},
    };
    for (const auto& c : cases) {
        std::vector<SonarPing> pings;
        for (std::size_t i = 0; i < c.bottoms.size(); ++i) {
            const bool detectable = c.bottoms[i] > 0.0;
            pings.push_back(bottom_ping(detectable ? c.bottoms[i] : 2.0,
                                        detectable ? 2.0F : 0.2F + 0.01F * static_cast<float>(i)));
        }
        std::vector<const SonarPing*> refs;
        for (const SonarPing& p : pings) {
            refs.push_back(&p);
        }
        const std::vector<double> track = median_depth_track(refs, 0.1, false);
        ASSERT_EQ(track.size(), pings.size()) << c.name;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            const double expected = c.expected < 0.0 ? pings[i].depth_m : c.expected;
            EXPECT_NEAR(track[i], expected, 1e-9) << c.name << " ping " << i;
        }
        // A reversed channel yields no ranges: every ping keeps its sounder depth.
        const std::vector<double> reversed = median_depth_track(refs, 0.1, true);
        for (std::size_t i = 0; i < pings.size(); ++i) {
            EXPECT_EQ(reversed[i], static_cast<double>(pings[i].depth_m)) << c.name;
        }
    }
}

TEST(MedianDepthTrack, WindowReachesTwelvePingsEitherSide) {
    // Ranges only on pings 0..4; ping 12 still sees ping 0 (12 back) and takes the median,
    // ping 13 sees only four and keeps its own depth.
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < 20; ++i) {
        pings.push_back(i < 5 ? bottom_ping(2.0 + 0.1 * static_cast<double>(i), 2.0F)
                              : bottom_ping(2.0, 0.25F));
    }
    std::vector<const SonarPing*> refs;
    for (const SonarPing& p : pings) {
        refs.push_back(&p);
    }
    const std::vector<double> track = median_depth_track(refs, 0.1, false);
    EXPECT_NEAR(track[0], 2.2, 1e-9);
    EXPECT_NEAR(track[12], 2.2, 1e-9);
    EXPECT_EQ(track[13], 0.25F);
    EXPECT_TRUE(median_depth_track({}, 0.1, false).empty());
}

} // namespace
} // namespace kestrune
