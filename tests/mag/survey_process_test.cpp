/*
 * Follows a survey from raw readings to a ranked list of anomalies, then takes the picking and
 * line tie stages apart. The end-to-end tests run process_mag_survey on generated readings with a
 * known target, so they can compare the result with the place it was put. The later tests build a
 * MagSurvey by hand with residuals, distances and line numbers already set, and call one stage on
 * it. The settings come from MagOptions, and the tests probe the exact values at which a peak,
 * shape or tie changes class.
 */
#include "fixtures/mag_builder.hpp"
#include "fixtures/numbers.hpp"
#include "mag/mag_survey/anomaly_picking.hpp"
#include "mag/mag_survey/line_ties.hpp"
#include "mag/mag_survey/process.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;

TEST(PickSettings, ThresholdAndMatchDistance) {
    MagOptions options; // min 3 nT, k 8
    struct ThresholdCase {
        nlohmann::json noise;
        double expected;
    };
    // The threshold is the larger of the minimum and k times sigma: a sigma of 0.5 gives 8 * 0.5 =
    // 4, while 0.05 gives 0.4 and the 3 nT minimum wins. A string is not converted, even if it
    // reads as a number, so the last row falls back to 0.5.
    const std::vector<ThresholdCase> thresholds = {
        {nullptr, 4.0},                             // no noise object: sigma 0.5
        {{{"typicalWindowSigmaNt", nullptr}}, 4.0}, // null: sigma 0.5
        {{{"typicalWindowSigmaNt", 0.01}}, 3.0},    // raised to 0.05, below the minimum
        {{{"typicalWindowSigmaNt", 1}}, 8.0},       // an integer counts as a number
        {{{"typicalWindowSigmaNt", "1.0"}}, 4.0},
    };
    for (const ThresholdCase& c : thresholds) {
        EXPECT_DOUBLE_EQ(pick_threshold_nt(c.noise, options), c.expected) << c.noise.dump();
    }
    // A NaN factor must not reach the result, since no peak compares greater than NaN; the minimum
    // stands instead.
    options.pick_k_noise = kNaN;
    EXPECT_DOUBLE_EQ(pick_threshold_nt(nullptr, options), 3.0);

    MagOptions match;
    // Left to itself, the distance is the line spacing but at least 25 m, and an unknown spacing
    // also gives 25. A value set in the options replaces both, even when it is smaller.
    EXPECT_DOUBLE_EQ(pick_match_distance_m(12.0, match), 25.0);
    EXPECT_DOUBLE_EQ(pick_match_distance_m(60.0, match), 60.0);
    EXPECT_DOUBLE_EQ(pick_match_distance_m(kNaN, match), 25.0);
    match.pick_match_m = 7.0;
    EXPECT_DOUBLE_EQ(pick_match_distance_m(60.0, match), 7.0);
}

fixtures::MagSurveySpec target_survey() {
    fixtures::MagSurveySpec spec;
    spec.noise_nt = 0.3;
    // The first two figures are the target's x and y, which the end-to-end test looks for again in
    // the top anomaly.
    spec.targets = {{50.0, 200.0, 30.0, 40.0}};
    return spec;
}

MagOptions target_options() {
    MagOptions options;
    options.slow_window_s = 400.0;
    // Larger than the 50 m between lines, so that picks of one target on neighbouring lines can
    // join into a single anomaly.
    options.pick_match_m = 60.0;
    options.pick_window_m = 60.0; // wider than the target, so its flanks make no extra picks
    return options;
}

TEST(ProcessMagSurvey, TargetSurveyEndToEnd) {
    const fixtures::MagSurveySpec spec = target_survey();
    const std::vector<MagReading> readings = fixtures::mag_survey_readings(spec);
    const MagSurvey survey = process_mag_survey(readings, target_options());

    const MagQuality& q = survey.quality;
    EXPECT_EQ(q.rows_read, readings.size());
    // Each row read is either kept or counted under exactly one reason. A new reason for dropping
    // rows needs its own term here, or the sum no longer closes.
    EXPECT_EQ(q.rows_read, q.rows_without_field + q.dropped_flagged + q.dropped_out_of_range +
                               q.dropped_level_outlier + q.dropped_spike + q.dropped_no_position +
                               q.kept);
    EXPECT_EQ(survey.position_source_used,
              "the file's layback-corrected position (Layback_Latitude/Layback_Longitude)");
    EXPECT_DOUBLE_EQ(survey.sample_rate_hz, 1.0);
    ASSERT_EQ(survey.lines.size(), 4U);
    // Neighbouring lines run in opposite directions, north and south, which the reciprocal figures
    // below rely on.
    EXPECT_EQ(survey.lines[0].direction_octant, 0U);
    EXPECT_EQ(survey.lines[1].direction_octant, 4U);
    EXPECT_EQ(survey.stretches.size(), 3U); // the turns
    EXPECT_EQ(survey.stretches[0].name, "T1");
    // The four lines take numbers 1 to 4, so the first turn becomes number 5.
    EXPECT_EQ(survey.stretches[0].number, 5U);
    EXPECT_NEAR(survey.median_spacing_m, 50.0, 1.0);
    EXPECT_TRUE(survey.noise.is_object());
    EXPECT_TRUE(survey.depth_statistics.is_object());
    EXPECT_TRUE(survey.ties_summary.is_object());
    // The check is worked out and reported even though these options do not ask for the
    // correction.
    EXPECT_FALSE(survey.heading_check["applied"].get<bool>());

    // The target is one anomaly seen by the three lines passing within reach.
    ASSERT_FALSE(survey.anomalies.empty());
    const MagAnomaly& top = survey.anomalies.front();
    EXPECT_EQ(top.pick, 1U);
    // Anomalies hold latitude and longitude, so they are converted back to the survey's own metres
    // before comparing.
    EXPECT_NEAR(fixtures::mag_survey_x(spec, top.lon), 50.0, 1.0);
    EXPECT_NEAR(fixtures::mag_survey_y(spec, top.lat), 200.0, 6.0);
    EXPECT_GT(top.peak_to_peak_nt, 20.0);
    // Three lines see the target but the counts below are 2, because the anomaly's own line is
    // left out. Both of its neighbours run the opposite way, so they are the two reciprocal lines
    // as well.
    EXPECT_EQ(top.lines, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(top.lines_covering, 2U);
    EXPECT_EQ(top.lines_seeing, 2U);
    EXPECT_EQ(top.reciprocal_seen_of, (SeenOf{.of = 2, .seen = 2}));
    EXPECT_FALSE(top.off_line);
    ASSERT_TRUE(top.sensor_depth_or_altitude.has_value());
    EXPECT_DOUBLE_EQ(*top.sensor_depth_or_altitude, 10.0);
    EXPECT_EQ(top.half_width_m.has_value(), top.width_m.has_value());
    // The turns are searched under numbers 5 and up; their picks must not appear in this list,
    // which is for survey lines.
    for (const MagPick& pick : survey.line_picks) {
        EXPECT_LE(pick.line, 4U);
        EXPECT_FALSE(pick.off_line);
    }
    EXPECT_GE(survey.anomalies_all.size(), survey.anomalies.size());
    EXPECT_TRUE(std::isfinite(survey.pick_threshold_nt));
    EXPECT_TRUE(std::isfinite(survey.chance_rate));

    // Equal input gives an equal survey.
    const MagSurvey again = process_mag_survey(readings, target_options());
    EXPECT_EQ(again.anomalies.size(), survey.anomalies.size());
    EXPECT_EQ(again.noise, survey.noise);
}

TEST(ProcessMagSurvey, FewSamplesAndNoFields) {
    fixtures::MagSurveySpec spec;
    std::vector<MagReading> readings = fixtures::mag_survey_readings(spec);
    // Nine readings are too few to analyse. The samples and options are still returned, but the
    // later stages are skipped, so their objects stay null rather than being filled with zeros,
    // even with the heading correction asked for.
    readings.resize(9);
    MagOptions options;
    options.heading_correction = true;
    const MagSurvey small = process_mag_survey(readings, options);
    EXPECT_EQ(small.samples.size(), 9U);
    EXPECT_TRUE(std::isnan(small.sample_rate_hz));
    EXPECT_TRUE(small.lines.empty());
    EXPECT_TRUE(small.noise.is_null());
    EXPECT_TRUE(small.spacing.is_null());
    EXPECT_TRUE(small.depth_statistics.is_null());
    EXPECT_TRUE(small.ties_summary.is_null());
    EXPECT_TRUE(small.heading_check.is_null());
    EXPECT_TRUE(small.anomalies.empty());
    EXPECT_EQ(small.options, options);

    // Clearing every field leaves rows that are read and counted but not kept, and the run must
    // still end normally.
    for (MagReading& r : readings) {
        r.field.reset();
    }
    const MagSurvey empty = process_mag_survey(readings, options);
    EXPECT_EQ(empty.quality.rows_without_field, empty.quality.rows_read);
    EXPECT_EQ(empty.quality.kept, 0U);
    EXPECT_EQ(empty.quality.spike_rule, "");

    const MagSurvey nothing = process_mag_survey({}, options);
    EXPECT_EQ(nothing.position_source_used, "none");
    EXPECT_EQ(nothing.quality.rows_read, 0U);
}

TEST(PickAnomalies, NoLinesGivesNoPicks) {
    MagSurvey survey;
    for (int i = 0; i < 30; ++i) {
        MagSample s;
        s.unix_s = i;
        // The peak is far above the threshold, but no sample belongs to a line or stretch. Picking
        // goes through those, so it finds nothing, while the threshold is still reported from the
        // fallback sigma.
        s.residual_nt = i == 15 ? 50.0 : 0.0;
        survey.samples.push_back(s);
    }
    const MagPickResult result = pick_anomalies(survey, MagOptions{}, true);
    EXPECT_TRUE(result.anomalies.empty());
    EXPECT_TRUE(std::isnan(result.chance_rate));
    EXPECT_DOUBLE_EQ(result.threshold_nt, 4.0);
}

// One line along a residual profile, samples 1 m apart and 1 s apart.
MagSurvey profile_survey(const std::vector<double>& residuals) {
    MagSurvey survey;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        MagSample s;
        // A one-second window reaches half a second each way and so holds a single reading, which
        // leaves the sharp test peaks unsmoothed.
        s.unix_s = 1000.0 + 2.0 * static_cast<double>(i); // 2 s: the 1 s mean is the value
        s.y_m = static_cast<double>(i);
        s.along_m = static_cast<double>(i);
        s.residual_nt = residuals[i];
        // Using the absolute residual puts the signal's peaks exactly on the residual's lobes, so
        // a test knows where the picks must fall.
        s.analytic_signal_nt = std::abs(residuals[i]);
        s.line = 1;
        s.stretch = 1;
        survey.samples.push_back(s);
    }
    MagLine line;
    line.number = 1;
    line.last_sample = residuals.size() - 1;
    line.sample_count = residuals.size();
    line.end_time = survey.samples.back().unix_s;
    line.length_m = static_cast<double>(residuals.size() - 1);
    survey.lines.push_back(line);
    return survey;
}

TEST(PickAnomalies, ShapeAndWidthOnOneLine) {
    struct Case {
        double negative_lobe;
        std::string_view shape;
    };
    // Two lobes make a pair once the weaker reaches a quarter of the stronger. Against a peak of
    // 10, -2.4 falls short and -2.5 is just enough. At -50 the roles swap: 10 is a fifth of 50, so
    // the shape is negative.
    for (const Case& c : {Case{-2.4, kShapePositive}, Case{-2.5, kShapePair},
                          Case{-10.0, kShapePair}, Case{-50.0, kShapeNegative}}) {
        std::vector<double> r(200, 0.0);
        r[100] = 10.0;
        r[99] = 6.0;
        r[101] = 6.0;
        r[104] = c.negative_lobe;
        MagSurvey survey = profile_survey(r);
        MagOptions options;
        const MagPickResult result = pick_anomalies(survey, options, false);
        // The lobes are 4 m apart, so they must be reported as one anomaly and not as two.
        ASSERT_EQ(result.anomalies.size(), 1U) << c.negative_lobe;
        EXPECT_EQ(result.anomalies[0].shape, c.shape) << c.negative_lobe;
    }

    std::vector<double> r(200, 0.0);
    r[99] = 6.0;
    r[100] = 10.0;
    r[101] = 6.0;
    MagSurvey survey = profile_survey(r);
    const MagPickResult result = pick_anomalies(survey, MagOptions{}, false);
    ASSERT_EQ(result.anomalies.size(), 1U);
    const MagAnomaly& a = result.anomalies[0];
    ASSERT_TRUE(a.width_m.has_value());
    // Half the peak is 5. Samples 99 and 101 hold 6 and are still inside; the first samples below
    // it, 98 and 102, mark the edges without interpolation.
    EXPECT_DOUBLE_EQ(*a.width_m, 4.0); // from sample 98 to 102, where the lobe is gone
    EXPECT_DOUBLE_EQ(*a.half_width_m, 2.0);
    // The range is 0.8 to 1.3 times the 2 m half width.
    EXPECT_DOUBLE_EQ(*a.source_distance_est_lo_m, 1.6);
    EXPECT_DOUBLE_EQ(*a.source_distance_est_hi_m, 2.6);
    EXPECT_DOUBLE_EQ(a.analytic_peak_nt, 10.0);
    ASSERT_EQ(result.picks.size(), 1U);
    EXPECT_EQ(result.picks[0].line, 1U);

    // A lobe that stays above half its value to the window edge has no width.
    std::vector<double> plateau(200, 0.0);
    // The raised part spans 79 m, so the signal does not fall to half on both sides within the
    // window. The width stays unset, and the distance estimate that depends on it does too.
    for (std::size_t i = 60; i < 140; ++i) {
        plateau[i] = 10.0;
    }
    MagSurvey wide = profile_survey(plateau);
    const MagPickResult wide_result = pick_anomalies(wide, MagOptions{}, false);
    ASSERT_FALSE(wide_result.anomalies.empty());
    EXPECT_FALSE(wide_result.anomalies[0].width_m.has_value());
    EXPECT_FALSE(wide_result.anomalies[0].source_distance_est_lo_m.has_value());
}

TEST(PickAnomalies, SuppressionWithinOneAndAHalfWindows) {
    // Window 10 m: a weaker peak 14 m away is skipped, one 15 m away is examined.
    for (const auto& [gap, expected] : {std::pair{14, 1U}, std::pair{15, 2U}}) {
        std::vector<double> r(200, 0.0);
        r[100] = 10.0;
        r[100 + gap] = 8.0;
        MagSurvey survey = profile_survey(r);
        MagOptions options;
        options.pick_window_m = 10.0;
        EXPECT_EQ(pick_anomalies(survey, options, false).anomalies.size(), expected) << gap;
    }
}

// Line 1 north along x = 0; lines 2 to 4 south along x = 5 over thirds of its length.
MagSurvey reciprocal_tie_survey() {
    MagSurvey survey;
    const auto add_line = [&](std::uint64_t number, double x, double y0, double y1, double t0,
                              double field) {
        MagLine line;
        line.number = number;
        line.first_sample = survey.samples.size();
        const double step = y1 > y0 ? 2.0 : -2.0;
        double t = t0;
        // The comparison turns with the direction of travel. The steps are whole numbers, so y
        // meets y1 exactly and the end point is included.
        for (double y = y0; step > 0 ? y <= y1 : y >= y1; y += step) {
            MagSample s;
            s.unix_s = t++;
            s.x_m = x;
            s.y_m = y;
            s.field_nt = field;
            s.residual_nt = 0.0;
            s.line = number;
            survey.samples.push_back(s);
        }
        line.last_sample = survey.samples.size() - 1;
        line.sample_count = line.last_sample - line.first_sample + 1;
        line.start_time = t0;
        // The clock has already moved on after the last sample, so one second is taken off.
        line.end_time = t - 1;
        line.length_m = std::abs(y1 - y0);
        line.mean_heading_deg = y1 > y0 ? 0.0 : 180.0;
        line.direction_octant = y1 > y0 ? 0 : 4;
        survey.lines.push_back(line);
    };
    add_line(1, 0, 0, 600, 0, 48002);
    add_line(2, 5, 190, 0, 1000, 48000);
    add_line(3, 5, 390, 210, 2000, 48000);
    add_line(4, 5, 590, 410, 3000, 48000);
    return survey;
}

TEST(LineTies, ReciprocalOffsetsFitAndApply) {
    MagSurvey survey = reciprocal_tie_survey();
    MagOptions options;
    options.heading_correction = true;
    options.background = Background::running_median;
    analyse_line_ties(survey, options);
    ASSERT_EQ(survey.ties.size(), 3U);
    for (const LineTie& tie : survey.ties) {
        EXPECT_EQ(tie.kind, "reciprocal");
        EXPECT_EQ(tie.line_a, 1U);
        // The difference is line A minus line B: 48002 - 48000 = 2.
        EXPECT_DOUBLE_EQ(tie.median_field_diff_nt, 2.0);
        // For a reciprocal pair the angle is the departure from exactly opposite headings, so 0
        // against 180 gives 0.
        EXPECT_DOUBLE_EQ(tie.angle_deg, 0.0);
    }
    EXPECT_EQ(survey.ties_summary["reciprocal"]["pairs"], 3);
    EXPECT_EQ(survey.ties_summary["crossings"]["pairs"], 0);
    EXPECT_TRUE(survey.ties_summary["crossings"]["medianTimeApartS"].is_null());
    const nlohmann::json& check = survey.heading_check;
    EXPECT_EQ(check["equations"], 3);
    // The ties fix only the difference, north minus south = 2. The offsets are centred on zero,
    // which splits it into +1 and -1.
    EXPECT_DOUBLE_EQ(check["offsetsNt"]["N"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(check["offsetsNt"]["S"].get<double>(), -1.0);
    EXPECT_NEAR(check["fitResidualRmsNt"].get<double>(), 0.0, 1e-6);
    EXPECT_TRUE(check["applied"].get<bool>());
    EXPECT_EQ(check["linesByDirection"]["S"]["lines"], 3);
    ASSERT_TRUE(survey.heading_offsets.has_value());
    // A direction without ties stays NaN, so it cannot be mistaken for a measured offset of zero.
    EXPECT_TRUE(std::isnan((*survey.heading_offsets)[2]));
    // Relevelled with the offsets: line 1's slow part holds its +1 nT back.
    EXPECT_NEAR(survey.samples[100].residual_nt, 0.0, 1e-6);
    // With the offset removed the field is 48001 throughout, and so is its running median; adding
    // the 1 nT back gives 48002.
    EXPECT_NEAR(survey.samples[100].slow_part_nt, 48002.0, 1e-6);

    // Two equations only: no fit.
    MagSurvey two = reciprocal_tie_survey();
    two.lines.pop_back();
    // Samples name their line by number, so those of the removed line have to be released too, or
    // they would point to a line that is gone.
    for (MagSample& s : two.samples) {
        if (s.line == 4U) {
            s.line.reset();
        }
    }
    analyse_line_ties(two, options);
    EXPECT_EQ(two.heading_check["equations"], 2);
    EXPECT_TRUE(two.heading_check["offsetsNt"].is_null());
    // The options still ask for the correction, but without a fit there is nothing to apply.
    EXPECT_FALSE(two.heading_check["applied"].get<bool>());
    EXPECT_FALSE(two.heading_offsets.has_value());
}

TEST(LineTies, KindsByAngleAndMatchDistance) {
    struct Case {
        double heading_b;
        std::string_view kind;
        double angle;
    };
    // Below 30 degrees apart is the same direction and from 150 up is reciprocal, with the angle
    // given as 180 minus the difference: 150 gives 30. Crossings are folded to 90 or less, so 135
    // is reported as 45 and still counts, while 135.1 does not. An oblique pair keeps its full
    // difference.
    const std::vector<Case> cases = {
        {350, "same direction", 10},    {150, "reciprocal", 30},   {149.9, "oblique", 149.9},
        {135, "crossing", 45},          {135.1, "oblique", 135.1}, {30, "oblique", 30},
        {29.9, "same direction", 29.9}, {90, "crossing", 90},
    };
    for (const Case& c : cases) {
        MagSurvey survey = reciprocal_tie_survey();
        // Only the stored heading changes while the samples stay put, so the same points match in
        // every case and the kind follows from the heading alone.
        survey.lines[1].mean_heading_deg = c.heading_b;
        MagOptions options;
        options.tie_distance_m = 0.5; // matched within 1 m: no pair at 5 m
        analyse_line_ties(survey, options);
        EXPECT_TRUE(survey.ties.empty());
        EXPECT_EQ(survey.ties_summary["tieDistanceM"], 0.5);
        options.tie_distance_m = 15.0;
        analyse_line_ties(survey, options);
        ASSERT_FALSE(survey.ties.empty());
        EXPECT_EQ(survey.ties[0].kind, c.kind) << c.heading_b;
        EXPECT_NEAR(survey.ties[0].angle_deg, c.angle, 1e-9) << c.heading_b;
    }
}

} // namespace
} // namespace kestrune
