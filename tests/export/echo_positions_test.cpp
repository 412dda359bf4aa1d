/*
 * Checks three helpers: one turns the sounder depth into a position in samples, one reads values
 * at given fractions of a sorted list, and one gives the heading from each ping to its neighbour.
 * The tests fix the fallbacks for missing, zero or NaN input, and the index ranges that must throw
 * InvariantViolation.
 */
#include "export/echo_measures.hpp"
#include "fixtures/ping_helpers.hpp"
#include "model/invariant.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

SonarPing sounded(float depth_m, std::optional<float> spacing_m) {
    SonarPing ping;
    ping.depth_m = depth_m;
    ping.sample_spacing_m = spacing_m;
    return ping;
}

TEST(BottomSamplePositions, SounderDepthInSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<SonarPing> pings{
        sounded(10.0F, 0.05F),        // about 200
        sounded(0.3F, 0.05F),         // not above 0.3 m: 0
        sounded(0.31F, std::nullopt), // 0.01 m a sample
        sounded(nan, 0.05F),          // 0
        sounded(4.0F, 0.0F),          // a zero spacing counts as none
        sounded(-5.0F, 0.05F),        // 0
    };
    const std::vector<const SonarPing*> refs = test::refs(pings);
    const std::vector<double> all = bottom_sample_positions(refs, 0, refs.size());
    ASSERT_EQ(all.size(), pings.size());
    // In double the result is about 199.999997, because 0.05F lies slightly above 0.05. A division
    // in float would round to 200 and fail this exact comparison.
    EXPECT_EQ(all[0], 10.0 / static_cast<double>(0.05F)); // the float spacing, widened
    EXPECT_EQ(all[1], 0.0);
    EXPECT_DOUBLE_EQ(all[2], static_cast<double>(0.31F) / 0.01);
    EXPECT_EQ(all[3], 0.0);
    EXPECT_DOUBLE_EQ(all[4], 400.0);
    EXPECT_EQ(all[5], 0.0);

    // The two numbers are begin and end, with the end left out, so 4 and 5 select one ping.
    EXPECT_EQ(bottom_sample_positions(refs, 4, 5), (std::vector<double>{all[4]}));
    EXPECT_TRUE(bottom_sample_positions(refs, 3, 3).empty());
    // An end past the six pings is refused, and so is a begin after the end.
    EXPECT_THROW((void)bottom_sample_positions(refs, 4, 7), InvariantViolation);
    EXPECT_THROW((void)bottom_sample_positions(refs, 5, 4), InvariantViolation);
}

TEST(ValuesAtFractions, IndexTruncatedAndClampedToTheCount) {
    const std::vector<float> sorted{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> fractions{0.0, 0.5, 0.99, 1.0, 7.5, -0.2, nan};
    // The index is the fraction times the count, cut to a whole number and held between 0 and
    // count - 1. So 0.5 gives index 5 with the value 6, 0.99 gives 9.9 and then 9, and 7.5 is held
    // at 9. A negative fraction and NaN give index 0.
    EXPECT_EQ(values_at_fractions(fractions, sorted, 10),
              (std::vector<float>{1, 6, 10, 10, 10, 1, 1}));
    // The count may be smaller than the list: the index stays below it.
    EXPECT_EQ(values_at_fractions(std::vector<double>{1.0, 0.5}, sorted, 4),
              (std::vector<float>{4, 3}));
    // A count of 0 still reads the first value, as long as the list has one.
    EXPECT_EQ(values_at_fractions(std::vector<double>{0.9}, sorted, 0), (std::vector<float>{1}));
    EXPECT_THROW((void)values_at_fractions(std::vector<double>{0.5}, {}, 0), InvariantViolation);
    // A fraction of 1.0 with a count of 20 leads to index 19, past the ten values.
    EXPECT_THROW((void)values_at_fractions(std::vector<double>{1.0}, sorted, 20),
                 InvariantViolation);
}

SonarPing fix(double latitude, double longitude) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

TEST(TrackHeadingsRad, TowardsTheNextPingOnDegreeDifferences) {
    const auto headings = [](const std::vector<SonarPing>& pings) {
        return track_headings_rad(test::refs(pings));
    };
    const double pi = std::numbers::pi;
    // Headings are measured from north towards east, so a step in longitude alone gives pi / 2.
    const auto east = headings({fix(60.0, 5.0), fix(60.0, 5.001)});
    ASSERT_EQ(east.size(), 2U);
    EXPECT_DOUBLE_EQ(east[0], pi / 2);
    EXPECT_DOUBLE_EQ(east[1], pi / 2) << "the last ping looks back";

    // North, then south-west (no cosine of the latitude: 45 degrees on the chart).
    const auto turn = headings({fix(10.0, 0.0), fix(10.5, 0.0), fix(10.0, -0.5)});
    EXPECT_DOUBLE_EQ(turn[0], 0.0);
    // Both differences are -0.5, and atan2(-0.5, -0.5) is -3 * pi / 4. The last ping has no next
    // one and repeats this heading.
    EXPECT_DOUBLE_EQ(turn[1], -3 * pi / 4);
    EXPECT_DOUBLE_EQ(turn[2], -3 * pi / 4);

    // A single ping has no neighbour on either side, so its heading is 0.
    EXPECT_EQ(headings({fix(10.0, 1.0)}), (std::vector<double>{0.0}));
    EXPECT_TRUE(headings({}).empty());
}

} // namespace
} // namespace kestrune
