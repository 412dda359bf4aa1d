/*
 * Checks the estimate of how far to the side a ping's samples reach over the ground, and the
 * median of that reach for segments of a track. From an offset m and the slant range R of the last
 * usable sample, the half-width is sqrt(R * R - m * m). The table works this out for pings without
 * depth, onset or spacing, and the medians are then held against the half-widths themselves.
 */
#include "export/echo_measures.hpp"
#include "model/invariant.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// The sample values play no part in the expected widths, only their number does.
SonarPing swath_ping(std::size_t samples, float depth_m, std::optional<float> spacing = 0.05F) {
    SonarPing ping;
    ping.samples.assign(samples, 100);
    ping.depth_m = depth_m;
    ping.sample_spacing_m = spacing;
    return ping;
}

TEST(SwathHalfWidths, GroundReachOfTheLastUsableSample) {
    struct Case {
        const char* what;
        SonarPing ping;
        std::uint64_t onset;
        double expected;
    };
    SonarPing cut = swath_ping(5000, 10.0F);
    // 50 m / 0.05 m = 1000, so the other 4000 samples are ignored and the width equals that of the
    // first case.
    cut.range_m = 50.0F; // 1000 usable samples
    const double nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // m = 0.3 * 5 + 0.7 * 10 = 8.5, R = 0.05 * 899 + 8.5 = 53.45.
        {"onset and depth", swath_ping(1000, 10.0F), 100, std::sqrt(53.45 * 53.45 - 8.5 * 8.5)},
        {"the recorded range limits the samples", cut, 100, std::sqrt(53.45 * 53.45 - 8.5 * 8.5)},
        // m = g = 5: R = 0.05 * 899 + 5.
        {"no depth: the onset distance", swath_ping(1000, 0.0F), 100,
         std::sqrt(49.95 * 49.95 - 25.0)},
        {"no onset: the depth", swath_ping(1000, 10.0F), 0, std::sqrt(59.95 * 59.95 - 100.0)},
        {"neither: one metre", swath_ping(1000, static_cast<float>(nan)), 0,
         std::sqrt(50.95 * 50.95 - 1.0)},
        {"no spacing: 0.01 m a sample", swath_ping(3001, 0.0F, std::nullopt), 0,
         std::sqrt(31.0 * 31.0 - 1.0)},
        {"3 usable samples past the onset", swath_ping(103, 10.0F), 100, 10.0},
        {"onset past the end", swath_ping(50, 10.0F), 100, 10.0},
        {"a long ping is limited to 300 m", swath_ping(100000, 10.0F), 100, 300.0},
    };
    for (const Case& c : cases) {
        const SonarPing* refs[] = {&c.ping};
        const std::uint64_t onsets[] = {c.onset};
        const std::vector<double> widths = swath_half_widths(refs, onsets);
        ASSERT_EQ(widths.size(), 1U);
        // The tolerance takes up the small difference between the float 0.05F and the decimal 0.05
        // in the expected values.
        EXPECT_NEAR(widths[0], c.expected, 1e-4) << c.what;
    }
    const SonarPing ping = swath_ping(1000, 0.0F);
    const SonarPing* refs[] = {&ping, &ping};
    const std::uint64_t one_onset[] = {100};
    const auto widths = swath_half_widths(refs, one_onset);
    EXPECT_NEAR(widths[1], std::sqrt(50.95 * 50.95 - 1.0), 1e-4) << "missing onset counts as 0";
}

TEST(SegmentValueMedians, UpperMedianPerSegmentAndThirtyWhenEmpty) {
    // Half-widths 10 (too short), about 49.7 and about 59.7.
    const std::vector<SonarPing> pings{swath_ping(50, 0.0F), swath_ping(1000, 0.0F),
                                       swath_ping(1200, 0.0F)};
    const std::vector<const SonarPing*> refs{&pings[0], &pings[1], &pings[2]};
    const std::vector<std::uint64_t> onsets{0, 100, 100};
    // The pairs are begin and end, with the end left out: {1, 1} is empty and gives 30, where a
    // begin and a count of 1 would give widths[1].
    const std::vector<std::pair<std::size_t, std::size_t>> segments{{0, 3}, {0, 2}, {1, 1}};
    const std::vector<double> medians = segment_value_medians(segments, refs, onsets);
    const std::vector<double> widths = swath_half_widths(refs, onsets);
    ASSERT_EQ(medians.size(), 3U);
    // Exact equality works because the median is one of the widths and not a mean of two.
    EXPECT_EQ(medians[0], widths[1]);
    EXPECT_EQ(medians[1], widths[1]) << "upper of the two middle values";
    EXPECT_EQ(medians[2], 30.0);

    const std::vector<std::pair<std::size_t, std::size_t>> outside{{2, 4}};
    EXPECT_THROW((void)segment_value_medians(outside, refs, onsets), InvariantViolation);
    // Two onsets for three pings are refused here, although swath_half_widths itself takes a
    // missing onset as 0.
    EXPECT_THROW((void)segment_value_medians(segments, refs, std::vector<std::uint64_t>{0, 1}),
                 InvariantViolation);
}

} // namespace
} // namespace kestrune
