#include "imaging/range_norm.hpp"
#include "model/diagnostics.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

namespace kestrune {
namespace {

SonarPing ramp_ping(std::uint32_t channel, std::size_t count, std::optional<float> range) {
    SonarPing ping;
    ping.channel_id = channel;
    ping.range_m = range;
    ping.sample_count = count;
    ping.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        ping.samples[i] = static_cast<std::uint16_t>(10 * i + 1);
    }
    return ping;
}

TEST(NormaliseRanges, NothingToNormaliseGivesNoneAndNoLine) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    SonarLog log;
    log.pings = {ramp_ping(0, 100, std::nullopt), ramp_ping(0, 100, 0.0F), ramp_ping(0, 1, 30.0F),
                 ramp_ping(0, 100, -5.0F), ramp_ping(0, 100, kNaN)};
    const DiagnosticCapture notes;
    EXPECT_FALSE(normalise_ranges(log).has_value());
    EXPECT_EQ(notes.text(), "");
}

TEST(NormaliseRanges, OneRangeKeepsEveryRowAndSetsTheSpacing) {
    SonarLog log;
    log.format = SonarFormat::StarFish;
    log.notes = {"a note"};
    for (int i = 0; i < 3; ++i) {
        log.pings.push_back(ramp_ping(i % 2, 1000, 20.0F));
    }
    const DiagnosticCapture notes;
    const auto out = normalise_ranges(log);
    EXPECT_EQ(notes.text(),
              "[mosaic] range-normalised ch0: 1 distinct ranges (20.00..20.00 m), 0.0200 m/px\n"
              "[mosaic] range-normalised ch1: 1 distinct ranges (20.00..20.00 m), 0.0200 m/px\n");
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->scales.size(), 2U);
    EXPECT_DOUBLE_EQ(out->scales.at(0).spacing_m, 0.02);
    EXPECT_EQ(out->scales.at(1).sample_count, 1000U);
    SonarLog expected = log;
    for (SonarPing& ping : expected.pings) {
        ping.sample_spacing_m = 0.02F;
        ping.sample_count = 1000;
    }
    EXPECT_EQ(out->log, expected);
}

// Within a channel one scale spans its range changes; each channel has its own, so a side scan
// of 1.5 m beside a sounder of 40 m keeps its 500 samples instead of becoming 2.5 % of a row.
TEST(NormaliseRanges, EachChannelSharesOneSpacingAndNearRangeIndexOfItsOwn) {
    SonarLog log;
    log.pings = {ramp_ping(0, 1000, 20.0F),      ramp_ping(0, 1000, 40.0F),
                 ramp_ping(1, 1000, 20.0F),      ramp_ping(1, 1000, 40.0F),
                 ramp_ping(0, 50, std::nullopt), ramp_ping(5, 500, 1.5F),
                 ramp_ping(5, 500, 1.5F)};
    log.pings[4].sample_spacing_m = 0.5F;
    const SonarLog before = log;
    const DiagnosticCapture notes;
    const auto out = normalise_ranges(log);
    EXPECT_EQ(notes.text(),
              "[mosaic] range-normalised ch0: 2 distinct ranges (20.00..40.00 m), 0.0200 m/px\n"
              "[mosaic] range-normalised ch1: 2 distinct ranges (20.00..40.00 m), 0.0200 m/px\n"
              "[mosaic] range-normalised ch5: 1 distinct ranges (1.50..1.50 m), 0.0030 m/px\n");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(log, before);
    const auto& pings = out->log.pings;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pings[i].samples.size(), 2000U);
        EXPECT_EQ(pings[i].sample_count, 2000U);
        EXPECT_EQ(pings[i].sample_spacing_m, 0.02F);
        EXPECT_EQ(pings[i].range_m, before.pings[i].range_m);
    }
    // 20 m: the row as recorded, then zeros at the far end.
    EXPECT_TRUE(std::equal(before.pings[0].samples.begin(), before.pings[0].samples.end(),
                           pings[0].samples.begin()));
    EXPECT_EQ(std::accumulate(pings[0].samples.begin() + 1000, pings[0].samples.end(), 0), 0);
    // 40 m: stretched by interpolation from the first to the last sample, no padding.
    EXPECT_EQ(pings[1].samples.front(), 1);
    EXPECT_EQ(pings[1].samples.back(), 9991);
    // Output 1 lies at source 999/1999 = 0.49975: 1 + 10 * 0.49975 = 5.9975 -> 6.
    EXPECT_EQ(pings[1].samples[1], 6);
    // Channel 1 at 20 m as channel 0: zeros at the far end.
    EXPECT_TRUE(std::equal(before.pings[2].samples.begin(), before.pings[2].samples.end(),
                           pings[2].samples.begin()));
    EXPECT_EQ(std::accumulate(pings[2].samples.begin() + 1000, pings[2].samples.end(), 0), 0);
    // A ping without a range keeps its own row, count and spacing.
    EXPECT_EQ(pings[4], before.pings[4]);
    // The short channel: every sample where it was, at its own spacing.
    for (std::size_t i = 5; i < 7; ++i) {
        EXPECT_EQ(pings[i].sample_count, 500U);
        EXPECT_EQ(pings[i].sample_spacing_m, 0.003F);
        EXPECT_TRUE(std::equal(before.pings[i].samples.begin(), before.pings[i].samples.end(),
                               pings[i].samples.begin(), pings[i].samples.end()));
    }
}

// Damaged ranges do not set a channel's scale: a few bit-flipped ones (147 m among 300 pings of
// 36.7 m) nor one over ten times the median. A range the sonar was set to for a share of the
// pings does, however much longer.
TEST(NormaliseRanges, AnOutlierRangeDoesNotSetTheScale) {
    struct Case {
        std::vector<std::pair<float, std::size_t>> ranges; // range, pings
        float longest_m;
        std::uint64_t outliers;
        std::uint64_t sample_count;
    };
    const Case cases[] = {
        {{{36.7F, 300}, {147.0F, 2}}, 36.7F, 2, 512},
        {{{30.0F, 10}, {301.0F, 1}}, 30.0F, 1, 512},
        {{{30.0F, 12}, {240.0F, 8}}, 240.0F, 0, 4096}, // at the 30 m pings' spacing
        // A tiny range among two sets the finest spacing, as it should: no row grows past
        // 16384 samples.
        {{{100.0F, 1}, {0.002F, 1}}, 100.0F, 0, 16384},
    };
    for (const Case& c : cases) {
        SonarLog log;
        for (const auto& [range, count] : c.ranges) {
            for (std::size_t i = 0; i < count; ++i) {
                log.pings.push_back(ramp_ping(3, 512, range));
            }
        }
        const DiagnosticCapture notes;
        const auto out = normalise_ranges(log);
        ASSERT_TRUE(out.has_value());
        const ChannelRangeScale& scale = out->scales.at(3);
        EXPECT_FLOAT_EQ(scale.longest_m, c.longest_m) << c.ranges.back().first;
        EXPECT_EQ(scale.outliers, c.outliers) << c.ranges.back().first;
        EXPECT_EQ(scale.sample_count, c.sample_count);
        // Every row is as wide as the channel's own longest range needs, the damaged ones
        // stretched across it.
        for (const SonarPing& ping : out->log.pings) {
            EXPECT_EQ(ping.samples.size(), scale.sample_count);
            if (*ping.range_m > c.longest_m) {
                EXPECT_EQ(ping.samples.back(), 10 * 511 + 1);
            }
        }
    }
    SonarLog damaged;
    for (int i = 0; i < 300; ++i) {
        damaged.pings.push_back(ramp_ping(0, 512, i % 150 == 7 ? 147.0F : 36.7F));
    }
    const DiagnosticCapture notes;
    ASSERT_TRUE(normalise_ranges(damaged).has_value());
    EXPECT_EQ(notes.text(), "[mosaic] range-normalised ch0: 1 distinct ranges (36.70..36.70 m), "
                            "0.0717 m/px, 2 outlier ranges up to 147.00 m drawn at 36.70 m\n");
}

TEST(NormaliseRanges, FineRowsAreCappedAt16384Samples) {
    SonarLog log;
    log.pings = {ramp_ping(0, 100000, 100.0F), ramp_ping(0, 2, 0.002F)};
    const DiagnosticCapture notes; // keeps the run's line out of the test output
    const auto out = normalise_ranges(log);
    ASSERT_TRUE(out.has_value());
    EXPECT_DOUBLE_EQ(out->scales.at(0).spacing_m, 100.0 / 16384.0);
    const auto& thinned = out->log.pings[0].samples;
    ASSERT_EQ(thinned.size(), 16384U);
    EXPECT_EQ(thinned.front(), 1);
    EXPECT_EQ(thinned.back(), static_cast<std::uint16_t>(10 * 99999 + 1)); // wraps, as stored
    // 0.002 m rounds to no common sample: the first sample alone, then 16383 zeros.
    const auto& tiny = out->log.pings[1].samples;
    ASSERT_EQ(tiny.size(), 16384U);
    EXPECT_EQ(tiny[0], 1);
    EXPECT_EQ(std::accumulate(tiny.begin() + 1, tiny.end(), 0), 0);
}

TEST(NormaliseRanges, InfiniteRangeKeepsItsRow) {
    SonarLog log;
    log.pings = {ramp_ping(0, 500, 10.0F),
                 ramp_ping(0, 500, std::numeric_limits<float>::infinity())};
    const DiagnosticCapture notes; // keeps the run's line out of the test output
    const auto out = normalise_ranges(log);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->log.pings[0].samples.size(), 500U);
    EXPECT_EQ(out->log.pings[1], log.pings[1]);
}

TEST(ResampleRowLinear, InterpolatesRoundsAndStaysInsideTheRow) {
    struct Case {
        std::vector<std::uint16_t> row;
        std::size_t n_out;
        double step;
        std::vector<std::uint16_t> expected;
    };
    const Case cases[] = {
        {{0, 100, 200}, 5, 0.5, {0, 50, 100, 150, 200}},
        {{0, 1}, 3, 0.5, {0, 1, 1}}, // 0.5 rounds away from zero
        {{65535, 65535}, 3, 0.5, {65535, 65535, 65535}},
        {{7, 8, 9}, 4, 5.0, {7, 9, 9, 9}}, // positions past the end read the last
        {{}, 2, 1.0, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resample_row_linear(c.row, c.n_out, c.step), c.expected);
    }
}

TEST(CollectPingRangesCm, RoundsHalfAwayAndSaturates) {
    SonarLog log;
    log.pings = {ramp_ping(0, 10, 0.125F), ramp_ping(0, 10, 1e30F), ramp_ping(0, 10, 20.0F),
                 ramp_ping(0, 10, std::nullopt), ramp_ping(0, 10, 0.125F)};
    EXPECT_EQ(collect_ping_ranges_cm(log.pings),
              (std::vector<std::int64_t>{13, std::numeric_limits<std::int64_t>::max(), 2000, 13}));
    EXPECT_EQ(distinct_ping_ranges(log.pings).ranges_cm,
              (std::vector<std::int64_t>{13, 2000, std::numeric_limits<std::int64_t>::max()}));
}

} // namespace
} // namespace kestrune
