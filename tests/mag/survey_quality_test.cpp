#include "fixtures/numbers.hpp"
#include "mag/mag_survey/positions.hpp"
#include "mag/mag_survey/quality.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;

MagReading reading_at(double time, std::optional<double> field) {
    MagReading r;
    r.time = time;
    r.field = field;
    return r;
}

TEST(RobustSpread, MedianAbsoluteDeviationScaled) {
    EXPECT_TRUE(std::isnan(robust_spread(std::vector<double>{1, 2})));
    EXPECT_DOUBLE_EQ(robust_spread(std::vector<double>{1, 2, 3}), 1.4826);
    EXPECT_EQ(robust_spread(std::vector<double>{5, 5, 5, 9}), 0.0);
}

TEST(QualityStep, FirstPassRulesAndFlagCounts) {
    MagOptions options;
    options.spike_removal = false;
    options.max_dev_from_median_nt = 0.0;
    std::vector<MagReading> readings;
    readings.push_back(reading_at(0, std::nullopt)); // no field, flagged: counts as no field
    readings.back().weak_signal = true;
    readings.push_back(reading_at(1, 48000));
    readings.back().poor_reading = true; // dropped as flagged
    readings.push_back(reading_at(2, 48000));
    readings.back().gradient_condition = true;                   // kept: only dropGradient drops it
    readings.push_back(reading_at(3, options.plausible_min_nt)); // limits are inclusive
    readings.push_back(reading_at(4, options.plausible_max_nt));
    readings.push_back(reading_at(5, options.plausible_max_nt + 0.001));
    readings.push_back(reading_at(6, kNaN)); // in no range
    readings.push_back(reading_at(7, 48000));
    readings.back().error = "E1";
    readings.back().weak_signal = true;

    const Counts counts = count_reading_flags(readings);
    EXPECT_EQ(counts,
              (Counts{.weak = 2, .poor = 1, .mistuned = 0, .gradient = 1, .leak = 0, .error = 1}));

    MagQuality quality;
    EXPECT_EQ(select_quality_readings(readings, options, quality),
              (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(quality.rows_without_field, 1U);
    EXPECT_EQ(quality.dropped_flagged, 2U);
    EXPECT_EQ(quality.dropped_out_of_range, 2U);
    EXPECT_EQ(quality.spike_rule, "");

    options.drop_flagged = false;
    options.drop_gradient = true;
    MagQuality gradient_only;
    EXPECT_EQ(select_quality_readings(readings, options, gradient_only),
              (std::vector<std::size_t>{1, 3, 4, 7}));
    EXPECT_EQ(gradient_only.dropped_flagged, 1U);
}

TEST(QualityStep, LevelOutliersAndSpikes) {
    MagOptions options;
    options.max_dev_from_median_nt = 100.0;
    options.spike_window_s = 10.0;
    std::vector<MagReading> readings;
    for (int i = 0; i < 20; ++i) {
        readings.push_back(reading_at(i, 48000.0 + (i % 2) * 0.2));
    }
    readings[3].field = 48100.0;  // exactly at the level limit: stays, then a spike
    readings[4].field = 48090.0;  // a neighbouring spike inside the same windows
    readings[10].field = 48100.5; // beyond the level limit
    MagQuality quality;
    const std::vector<std::size_t> kept = select_quality_readings(readings, options, quality);
    EXPECT_EQ(quality.dropped_level_outlier, 1U);
    EXPECT_EQ(quality.dropped_spike, 2U);
    EXPECT_EQ(kept.size(), 17U);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 3U), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 4U), 0);
    EXPECT_EQ(quality.spike_rule, "drop a reading when it differs from the median of the "
                                  "readings within 10.0 s by more than 7 x max(robust spread, "
                                  "0.50 nT)");

    // Four readings never fill a spike window, but the rule is still stated.
    std::vector<MagReading> four(readings.begin(), readings.begin() + 4);
    four[1].field = 49000.0;
    options.max_dev_from_median_nt = 0.0;
    MagQuality small;
    EXPECT_EQ(select_quality_readings(four, options, small).size(), 4U);
    EXPECT_EQ(small.dropped_spike, 0U);
    EXPECT_FALSE(small.spike_rule.empty());
}

// Readings heading east at 2 m/s with the GPS position only and a layback of 10 m.
std::vector<MagReading> towed_readings(std::size_t count, std::optional<double> layback,
                                       std::optional<double> offset) {
    std::vector<MagReading> readings;
    const double m_lon = 111194.93 * std::cos(50.0 * std::numbers::pi / 180.0);
    for (std::size_t i = 0; i < count; ++i) {
        MagReading r = reading_at(static_cast<double>(i), 48000);
        r.gps_position = MagPosition{50.0, -4.0 + 2.0 * static_cast<double>(i) / m_lon};
        r.layback_in_force = layback;
        r.offset_in_force = offset;
        readings.push_back(std::move(r));
    }
    return readings;
}

TEST(SamplePositions, ComputedLaybackMovesBackAndToStarboard) {
    MagOptions options;
    options.position = PositionSource::file; // no file position: falls back to computed
    const std::vector<MagReading> readings = towed_readings(40, 10.0, 3.0);
    MagSurvey survey;
    const auto positions = choose_sample_positions(readings, options, survey);
    EXPECT_EQ(survey.position_source_used, kPositionSourceComputed);
    EXPECT_FALSE(survey.position_difference.has_value());
    const LocalFrame frame = survey_local_frame(readings);
    ASSERT_TRUE(positions[20].has_value());
    const double gps_x = frame.x(readings[20].gps_position->longitude);
    // Heading east: 10 m back is west, a starboard offset is south.
    EXPECT_NEAR(frame.x(positions[20]->second), gps_x - 10.0, 1e-6);
    EXPECT_NEAR(frame.y(positions[20]->first), frame.y(50.0) - 3.0, 1e-6);

    // An offset without a layback gives nothing; "computed" never uses file positions.
    std::vector<MagReading> no_layback = towed_readings(40, std::nullopt, 3.0);
    for (MagReading& r : no_layback) {
        r.layback_position = r.gps_position;
    }
    options.position = PositionSource::computed;
    MagSurvey none;
    const auto nothing = choose_sample_positions(no_layback, options, none);
    EXPECT_EQ(none.position_source_used, kPositionSourceNone);
    EXPECT_TRUE(
        std::none_of(nothing.begin(), nothing.end(), [](auto& p) { return p.has_value(); }));
}

TEST(SamplePositions, StationaryTrackAndComparison) {
    MagOptions options;
    std::vector<MagReading> readings = towed_readings(40, 10.0, std::nullopt);
    for (std::size_t i = 0; i < 15; ++i) {
        readings[i].gps_position = readings[0].gps_position; // lying still at the start
    }
    // Own file positions on a few readings, one of them gap-filled only.
    readings[30].layback_position = readings[30].gps_position;
    readings[32].layback_position = readings[32].gps_position;
    MagSurvey survey;
    const auto positions = choose_sample_positions(readings, options, survey);
    EXPECT_EQ(survey.position_source_used, kPositionSourceFile);
    EXPECT_TRUE(positions[31].has_value()); // filled between 30 and 32
    EXPECT_FALSE(positions[0].has_value());
    ASSERT_TRUE(survey.position_difference.has_value());
    const nlohmann::json& diff = *survey.position_difference;
    EXPECT_EQ(diff["comparedRows"], 2); // the filled reading is not compared
    EXPECT_NEAR(diff["medianM"].get<double>(), 10.0, 1e-6);
    EXPECT_EQ(diff.begin().key(), "comparedRows");

    const auto computed =
        computed_layback_positions(readings, survey_local_frame(readings), options);
    EXPECT_FALSE(computed[0].has_value()); // the smoothed track did not move 0.5 m
    EXPECT_TRUE(computed[25].has_value());

    // Samples: only kept readings with a position; the counters add up.
    const std::vector<std::size_t> kept = {0, 30, 31, 32, 35};
    build_survey_samples(readings, kept, positions, survey);
    EXPECT_EQ(survey.quality.dropped_no_position, 2U);
    EXPECT_EQ(survey.quality.kept, 3U);
    EXPECT_EQ(survey.samples[1].reading_index, 31U);
    EXPECT_TRUE(std::isnan(survey.samples[1].residual_nt));
}

} // namespace
} // namespace kestrune
