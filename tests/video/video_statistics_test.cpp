/*
 * Checks the numeric steps between raw pings and a filtered image, on inputs small enough to work
 * out by hand. Statistics come first: gaps, extremes, percentiles and a histogram of one primary
 * channel. Then come the steps for a single row, which are the range gain, the bridging of weak
 * runs, and the repair, skip and gain of one ping among its neighbours. The last tests run the
 * median and the bilateral filter over whole images, with the other filter switched off so that a
 * result belongs to one of them.
 */
#include "ping_fixture.hpp"
#include "video/video_enhanced/filters.hpp"
#include "video/video_enhanced/statistics.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::ping_of;

// With min equal to max the histogram has no value range to divide, and the ten samples must still
// land in bin 0. The gap holds the ping index, then the first and last sample, both inclusive.
TEST(VideoStatistics, AllZeroPingIsOneGapInBinZero) {
    const std::vector<SonarPing> pings = {ping_of(1, std::vector<std::uint16_t>(10, 0))};
    const auto stats = compute_video_statistics(pings, VideoConfig{});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->gaps, (std::vector<SampleGap>{{0, 0, 9}}));
    EXPECT_EQ(stats->min, 0.0F);
    EXPECT_EQ(stats->max, 0.0F);
    EXPECT_EQ(stats->stdev, 0.0F);
    EXPECT_EQ(stats->histogram[0], 10U);
}

TEST(VideoStatistics, GapsNeedTenWeakSamplesAndCloseAtThePingEnd) {
    std::vector<std::uint16_t> samples(9, 4); // nine weak: no gap
    samples.push_back(100);
    samples.insert(samples.end(), 10, 0); // ten weak: a gap at 10..19
    samples.push_back(7);
    samples.insert(samples.end(), 12, 3); // a run closed by the end: 21..32
    // Channel 1 comes out as the primary one although a ping of channel 2 stands first. Gaps
    // number the pings within that channel, so its two pings are 0 and 1 here, not 1 and 2.
    const std::vector<SonarPing> pings = {ping_of(2, {50, 60}), ping_of(1, samples),
                                          ping_of(1, samples), ping_of(3, {1, 2, 3})};
    const auto stats = compute_video_statistics(pings, VideoConfig{});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->primary_channel, 1U);
    EXPECT_EQ(stats->ping_count, 2U);
    EXPECT_EQ(stats->max_samples, samples.size());
    EXPECT_EQ(stats->gaps,
              (std::vector<SampleGap>{{0, 10, 19}, {0, 21, 32}, {1, 10, 19}, {1, 21, 32}}));
    // other channels take no part: the 50 and 60 of channel 2 are not the maximum
    EXPECT_EQ(stats->max, 100.0F);
    std::uint64_t total = 0;
    for (std::uint32_t count : stats->histogram) {
        total += count;
    }
    // Both pings hold 33 samples, so 66 must be counted. The maximum 100 occurs once in each and
    // belongs in bin 255, not one past the end.
    EXPECT_EQ(total, 2 * samples.size());
    EXPECT_EQ(stats->histogram[255], 2U);
}

TEST(VideoStatistics, PercentilesOfAThousandSamples) {
    std::vector<std::uint16_t> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Values fall from 1000 to 1, so percentiles picked without ordering the samples first
        // would come out swapped: 999 and 1.
        samples[i] = static_cast<std::uint16_t>(1000 - i); // stored unsorted
    }
    const auto stats =
        compute_video_statistics(std::vector<SonarPing>{ping_of(1, samples)}, VideoConfig{});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->p_low, 2.0F);     // index 1 of 1..1000
    EXPECT_EQ(stats->p_high, 1000.0F); // index 999
    EXPECT_FLOAT_EQ(stats->mean, 500.5F);
}

TEST(VideoStatistics, Failures) {
    EXPECT_EQ(compute_video_statistics({}, VideoConfig{}).error().message(),
              "Cannot compute statistics on empty ping dataset");
    // Channel 1 is primary but its pings are empty. The sample in channel 2 is not used as a
    // substitute; the call fails instead.
    const std::vector<SonarPing> empty = {ping_of(1, {}), ping_of(1, {}), ping_of(2, {9})};
    EXPECT_EQ(compute_video_statistics(empty, VideoConfig{}).error().message(),
              "No samples found in primary channel");
}

TEST(TvgGainCurve, StartsAtTheStartSampleAndStaysFinite) {
    VideoConfig config;
    config.tvg_start_sample = 5;
    config.tvg_spreading = 15.0F;
    config.tvg_absorption = 0.1F;
    const std::vector<double> gains = tvg_gain_curve(20000, config);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(gains[i], 1.0);
    }
    // The exponent is (15 * log10(100) + 0.1 * 100) / 10 = (30 + 10) / 10 = 4. Distance is the
    // sample index itself, not the count from the start sample. Widening 0.1F shifts the gain by
    // about 3e-4, hence the tolerance.
    EXPECT_NEAR(gains[100], 10000.0, 1e-2); // absorption 0.1f widened
    // far out the single-precision product overflows: a zero stays 0, others saturate
    EXPECT_EQ(gained_sample(0, gains[19999]), 0.0F);
    // The gain here is near 1e206, which fits a double but not a float. A zero sample needs care
    // because zero times infinity would give NaN.
    EXPECT_TRUE(std::isinf(gained_sample(1, gains[19999])));
    config.tvg = false;
    EXPECT_EQ(tvg_gain_curve(3, config), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(InterpolateRowGaps, BridgesLongRunsOnly) {
    std::vector<std::uint16_t> nine = {100};
    nine.insert(nine.end(), 9, 0);
    nine.push_back(200);
    EXPECT_EQ(interpolate_row_gaps(nine, 10), nine);

    std::vector<std::uint16_t> ten = {100};
    ten.insert(ten.end(), 10, 0);
    ten.push_back(200);
    std::vector<std::uint16_t> bridged = {100};
    for (int k = 0; k < 10; ++k) {
        bridged.push_back(static_cast<std::uint16_t>(std::lround(100 + (k + 1) * 100.0 / 11)));
    }
    // Ten missing samples make eleven steps from 100 to 200, so the first becomes 109.09, rounded
    // to 109, and the last 190.9, rounded to 191.
    bridged.push_back(200);
    EXPECT_EQ(interpolate_row_gaps(ten, 10), bridged);
    EXPECT_EQ(bridged[1], 109);
    EXPECT_EQ(bridged[10], 191);

    // Runs at the row's ends have a neighbour on one side only and take its value, 50. The ones
    // and twos show that small non-zero samples count as weak too.
    std::vector<std::uint16_t> edges(10, 1);
    edges.push_back(50);
    edges.insert(edges.end(), 10, 2);
    std::vector<std::uint16_t> flat(21, 50);
    EXPECT_EQ(interpolate_row_gaps(edges, 10), flat);
}

TEST(ProcessVideoRow, RepairsSkipsAndGains) {
    VideoConfig config;
    config.tvg = false;
    const SonarPing a = ping_of(1, {10, 10, 10, 10});
    const SonarPing b = ping_of(1, {0, 10, 20, 30});
    const SonarPing* pings[] = {&a, &b, &a};
    const std::vector<double> gains = {2.0, 2.0, 2.0, 2.0};
    // no zone: copied, one sample skipped, gained
    EXPECT_EQ(process_video_row(pings, 1, BlankingZone{}, 1, config, gains),
              (std::vector<float>{20.0F, 40.0F, 60.0F}));
    // a zone to sample 2: the dropout at 0 is filled from its neighbours
    const std::vector<float> repaired =
        process_video_row(pings, 1, BlankingZone{2, 0.9F, 4}, 0, config, gains);
    // Both neighbours hold 10 at sample 0, so the dropout becomes 10 and the gain of 2 makes it
    // 20. A ping index past the list, or a skip longer than the ping, gives an empty row.
    EXPECT_EQ(repaired.front(), 20.0F);
    EXPECT_TRUE(process_video_row(pings, 3, BlankingZone{}, 0, config, gains).empty());
    EXPECT_TRUE(process_video_row(pings, 0, BlankingZone{}, 9, config, gains).empty());
}

TEST(FilterVideoImage, MedianWindowsAndEdges) {
    VideoConfig config;
    config.bilateral = false;
    // a lone bright pixel in a corner is removed by the 3 x 3 median (edges repeat)
    std::vector<float> image(16, 0.1F);
    image[0] = 1.0F;
    config.median_window = 3;
    std::vector<float> filtered = filter_video_image(image, 4, 4, config);
    // Repeating the edges puts the corner pixel into its own window four times out of nine, so the
    // five 0.1 values still decide the median.
    EXPECT_EQ(filtered[0], 0.1F);
    // A window of 1 has nothing to compare and an even one has no centre pixel; both return the
    // image unchanged.
    for (std::uint64_t window : {1U, 4U}) {
        config.median_window = window;
        EXPECT_EQ(filter_video_image(image, 4, 4, config), image) << window;
    }
    // NaN is left out of the median
    config.median_window = 3;
    image.assign(9, 0.5F);
    image[4] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(filter_video_image(image, 3, 3, config)[4], 0.5F);
}

TEST(FilterVideoImage, BilateralKeepsAFlatImageAndPullsTowardsTheCentre) {
    VideoConfig config;
    config.median = false;
    const std::vector<float> flat(25, 0.4F);
    for (float v : filter_video_image(flat, 5, 5, config)) {
        EXPECT_NEAR(v, 0.4F, 1e-6F);
    }
    std::vector<float> spot(25, 0.0F);
    spot[12] = 1.0F;
    const std::vector<float> out = filter_video_image(spot, 5, 5, config);
    // The dark neighbours pull the centre down without wiping it out, and the far corner stays
    // darker than the centre.
    EXPECT_GT(out[12], 0.0F);
    EXPECT_LT(out[12], 1.0F);
    EXPECT_LT(out[0], out[12]);
}

} // namespace
} // namespace kestrune
