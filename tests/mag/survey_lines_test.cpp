/*
 * Exercises the steps that turn positioned samples into named lines and then into residuals, noise
 * and spacing figures. Samples, lines and stretches all live in one MagSurvey and refer to each
 * other by index or number, so a hand-built survey has to keep these in agreement. Where lines are
 * cut from motion, compute_track_motion must run first because the cutter reads the headings it
 * stores. The other tests skip that step and write the lines directly, which lets each stage be
 * checked alone. Figures that cannot be computed come out as NaN in the structs and as null in the
 * JSON.
 */
#include "fixtures/numbers.hpp"
#include "mag/mag_survey/levelling.hpp"
#include "mag/mag_survey/statistics.hpp"
#include "mag/mag_survey/track_lines.hpp"
#include "model/geodesy.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;

// Sets just the time, place and field. Heading, speed, line and residual stay at their defaults
// until the tested function or the test itself writes them.
MagSample sample_at(double t, double x, double y, double field = 48000.0) {
    MagSample s;
    s.unix_s = t;
    s.x_m = x;
    s.y_m = y;
    s.field_nt = field;
    return s;
}

TEST(SurveyAngles, OctantsDifferencesAndMeans) {
    struct Case {
        double heading;
        std::uint32_t octant;
    };
    // Octants are 45 degrees wide and centred on their direction, so north runs from 337.5 up to
    // but not including 22.5. -45 is first wrapped to 315, and NaN falls into octant 0, so an
    // octant alone does not prove a heading was known.
    for (const Case& c : {Case{0, 0}, Case{22.4, 0}, Case{22.5, 1}, Case{90, 2}, Case{337.4, 7},
                          Case{337.5, 0}, Case{359.9, 0}, Case{-45, 7}, Case{kNaN, 0}}) {
        EXPECT_EQ(direction_octant(c.heading), c.octant) << c.heading;
    }
    // A plain average of 350 and 10 would be 180, the opposite direction. The NaN is left out of
    // the mean.
    EXPECT_NEAR(circular_mean_deg({350, 10, kNaN}), 0.0, 1e-9);
    EXPECT_TRUE(std::isnan(circular_mean_deg({kNaN})));
    // Adding 360 to so small a negative number rounds to exactly 360 in a double, which would
    // break the half-open range from 0 to 360.
    EXPECT_GE(normalise_degrees(-1e-15), 0.0);
    EXPECT_LT(normalise_degrees(-1e-15), 360.0);
}

TEST(TrackMotion, SampleRateGapsHeadingAndSpeed) {
    std::vector<MagSample> samples;
    for (int i = 0; i < 40; ++i) {
        samples.push_back(sample_at(i, 0, 2.0 * i)); // north at 2 m/s
    }
    samples.push_back(sample_at(100, 0, 500)); // alone after a gap
    samples.push_back(sample_at(100, 0, 500)); // a repeated time
    // The steps are 39 of one second, one of 61 and one of zero. The median ignores the long one,
    // giving 1 Hz.
    EXPECT_DOUBLE_EQ(survey_sample_rate_hz(samples), 1.0);
    const std::vector<SampleRange> ranges = split_at_time_gaps(samples, 15.0);
    // Ranges are half open, so the second one starts at the index where the first ends.
    EXPECT_EQ(ranges, (std::vector<SampleRange>{{0, 40}, {40, 42}}));

    MagOptions options;
    compute_track_motion(samples, options);
    EXPECT_NEAR(samples[20].speed_mps, 2.0, 1e-9);
    EXPECT_NEAR(samples[20].heading_deg, 0.0, 1e-9);
    EXPECT_TRUE(std::isnan(samples[40].speed_mps)); // its window spans no time
    EXPECT_TRUE(std::isnan(samples[40].heading_deg));

    // Only slow steps: the median of all positive steps decides; no step at all: NaN.
    const std::vector<MagSample> slow = {sample_at(0, 0, 0), sample_at(10, 0, 0),
                                         sample_at(30, 0, 0)};
    // The steps are 10 s and 20 s, their median is 15 s, and the rate is its inverse.
    EXPECT_DOUBLE_EQ(survey_sample_rate_hz(slow), 1.0 / 15.0);
    EXPECT_TRUE(std::isnan(survey_sample_rate_hz(std::vector<MagSample>{sample_at(0, 0, 0)})));
}

// A survey with readings in step with its samples (one each).
struct SmallSurvey {
    std::vector<MagReading> readings;
    MagSurvey survey;

    void add(double t, double x, double y, std::optional<std::string> name = std::nullopt) {
        MagReading r;
        r.time = t;
        r.line_name = std::move(name);
        MagSample s = sample_at(t, x, y);
        // The index must be taken before the reading is pushed, when the size still equals the
        // position the reading will get.
        s.reading_index = readings.size();
        readings.push_back(std::move(r));
        survey.samples.push_back(s);
    }
};

TEST(SurveyLines, FileNamesDecideAndGapsSplit) {
    SmallSurvey s;
    for (int i = 0; i < 100; ++i) {
        // Ten unnamed readings sit between two runs named A. Wrapping the last "A" in
        // std::optional gives the inner conditional a common type with nullopt.
        s.add(i, 0, 2.0 * i, i < 40 ? "A" : (i < 50 ? std::nullopt : std::optional("A")));
    }
    for (int i = 0; i < 100; ++i) {
        s.add(200 + i, 0, 2.0 * i, "B"); // after a 101 s gap: a new line
    }
    MagOptions options;
    // With the default options the next test drops an 80 m leg, so the limit is lowered here to
    // keep the first run of A, which is 78 m long.
    options.min_line_m = 50.0;
    compute_track_motion(s.survey.samples, options);
    cut_survey_lines(s.readings, options, s.survey);
    EXPECT_TRUE(s.survey.names_from_file);
    ASSERT_EQ(s.survey.lines.size(), 3U);
    EXPECT_EQ(s.survey.lines[0].name, "A");
    EXPECT_EQ(s.survey.lines[1].name, "A");
    // Two lines may share a name, so the number, counted from 1, is what identifies a line.
    EXPECT_EQ(s.survey.lines[1].number, 2U);
    EXPECT_EQ(s.survey.lines[1].first_sample, 50U);
    EXPECT_EQ(s.survey.lines[2].name, "B");
    EXPECT_FALSE(s.survey.samples[45].line.has_value());
    // Distance restarts at zero on each line: sample 52 is two steps of 2 m after the line's first
    // sample, 50.
    EXPECT_DOUBLE_EQ(s.survey.samples[52].along_m, 4.0);
    EXPECT_DOUBLE_EQ(s.survey.lines[0].length_m, 78.0);
    EXPECT_EQ(s.survey.lines[0].direction_octant, 0U);
}

TEST(SurveyLines, MotionCutsTurnsBendsAndShortPieces) {
    SmallSurvey s;
    // One clock runs through all three legs, so there is no time gap and no file name to cut at;
    // the heading alone has to separate them.
    double t = 0;
    for (int i = 0; i < 150; ++i) { // 300 m north
        s.add(t++, 0, 2.0 * i);
    }
    for (int i = 0; i < 40; ++i) { // 80 m east: too short for a line
        s.add(t++, 2.0 * i, 300);
    }
    for (int i = 0; i < 150; ++i) { // 300 m south
        s.add(t++, 80, 300 - 2.0 * i);
    }
    MagOptions options;
    compute_track_motion(s.survey.samples, options);
    cut_survey_lines(s.readings, options, s.survey);
    EXPECT_FALSE(s.survey.names_from_file);
    ASSERT_EQ(s.survey.lines.size(), 2U);
    EXPECT_EQ(s.survey.lines[0].name, "L1");
    EXPECT_EQ(s.survey.lines[1].name, "L2"); // the dropped piece used up no number
    EXPECT_EQ(s.survey.lines[1].direction_octant, 4U);
    EXPECT_NEAR(s.survey.lines[1].mean_speed_mps, 2.0, 0.05);
    // Sample 170 lies in the middle of the eastward leg, samples 150 to 189. Dropping a short
    // piece leaves its samples without a line.
    EXPECT_FALSE(s.survey.samples[170].line.has_value());
}

TEST(SurveyLines, SlowBendIsCutPastTwiceTheTurnLimit) {
    SmallSurvey s;
    double x = 0;
    double y = 0;
    double heading = 0;
    for (int i = 0; i < 400; ++i) {
        s.add(i, x, y);
        heading += 0.2; // 80 degrees in all, never 15 within a window
        // Heading is measured clockwise from north, hence sine for the eastward x and cosine for
        // the northward y.
        x += 2.0 * std::sin(heading * std::numbers::pi / 180);
        y += 2.0 * std::cos(heading * std::numbers::pi / 180);
    }
    MagOptions options;
    compute_track_motion(s.survey.samples, options);
    cut_survey_lines(s.readings, options, s.survey);
    ASSERT_GE(s.survey.lines.size(), 2U);
    const MagLine& first = s.survey.lines[0];
    // The bend is judged against the heading at the line's first sample, since comparing
    // neighbours would never notice a turn this slow.
    const double h0 = s.survey.samples[first.first_sample].heading_deg;
    const double h_next = s.survey.samples[s.survey.lines[1].first_sample].heading_deg;
    EXPECT_GT(heading_difference_deg(h_next, h0), 30.0);
    // The heading grows by 0.2 degrees a sample, so 30.1 leaves room for rounding but not for one
    // sample too many.
    EXPECT_LT(heading_difference_deg(s.survey.samples[first.last_sample].heading_deg, h0), 30.1);
}

TEST(LineResiduals, NearEndsOffsetsAndSurfaceMode) {
    MagSurvey survey;
    for (int i = 0; i < 600; ++i) { // a 10-minute line
        MagSample s = sample_at(i, 0, 2.0 * i, 48000.0 + 0.01 * i);
        s.surface_nt = 47990.0;
        survey.samples.push_back(s);
    }
    MagLine line;
    line.number = 1;
    line.first_sample = 0;
    line.last_sample = 599;
    line.sample_count = 600;
    // The track runs north, yet octant 4 is stored: the offset is looked up by the line's stored
    // octant, not by the positions.
    line.direction_octant = 4;
    survey.lines.push_back(line);

    compute_line_residuals(survey, 120.0, Background::running_median, std::nullopt);
    // A sample is near an end when less than half the slow window, 60 s, separates it from that
    // end. Sample 60 is exactly 60 s from the start and no longer counts.
    EXPECT_TRUE(survey.samples[59].near_line_end);
    EXPECT_FALSE(survey.samples[60].near_line_end);
    EXPECT_FALSE(survey.samples[539].near_line_end);
    EXPECT_TRUE(survey.samples[541].near_line_end);
    EXPECT_NEAR(survey.samples[300].residual_nt, 0.0, 1e-6); // a linear drift is all slow part
    const double residual = survey.samples[300].residual_nt;

    std::array<double, 8> offsets{};
    offsets[4] = 3.0;
    compute_line_residuals(survey, 120.0, Background::running_median, offsets);
    // A constant offset shifts the field and its running median alike, so the residual does not
    // move. The slow part takes the 3 nT back, which keeps slow part plus residual equal to the
    // measured field.
    EXPECT_NEAR(survey.samples[300].residual_nt, residual, 1e-9);
    EXPECT_DOUBLE_EQ(survey.samples[300].slow_part_nt + survey.samples[300].residual_nt,
                     survey.samples[300].field_nt);

    // Here the slow part is the surface value itself and the offset is not put back, so it does
    // show in the residual: 48003 - 3 - 47990 = 10. There is no time window either, so the end
    // flags from the earlier calls are cleared.
    compute_line_residuals(survey, 120.0, Background::surface, offsets);
    EXPECT_DOUBLE_EQ(survey.samples[300].slow_part_nt, 47990.0);
    EXPECT_DOUBLE_EQ(survey.samples[300].residual_nt, survey.samples[300].field_nt - 3.0 - 47990.0);
    EXPECT_FALSE(survey.samples[0].near_line_end);
}

TEST(OffLineStretches, RunsOfTwelveBecomeStretches) {
    MagSurvey survey;
    for (int i = 0; i < 60; ++i) {
        MagSample s = sample_at(i, 0, 2.0 * i);
        if ((i >= 12 && i < 23) || i >= 40) { // an 11-sample run between two lines
            s.line = i < 30 ? 1U : 2U;
        }
        survey.samples.push_back(s);
    }
    survey.samples[23].line.reset(); // runs 0..11 (12) and 23..39 (17); 12..22 lined
    for (std::uint64_t n : {1U, 2U}) {
        MagLine line;
        line.number = n;
        line.first_sample = n == 1 ? 12 : 40;
        line.last_sample = n == 1 ? 22 : 59;
        survey.lines.push_back(line);
    }
    // Half of 600 s is longer than the whole 60 s survey, which puts sample 5 near an end.
    survey.options.slow_window_s = 600.0;
    build_offline_stretches(survey);
    ASSERT_EQ(survey.stretches.size(), 2U);
    EXPECT_EQ(survey.stretches[0].name, "T1");
    // Stretch numbers carry on after the last line number, so two lines make T1 number 3. Lines
    // and stretches can then share one numbering.
    EXPECT_EQ(survey.stretches[0].number, 3U);
    EXPECT_EQ(survey.stretches[1].first_sample, 23U);
    // Samples 23 to 39 are 17 points but 16 steps of 2 m.
    EXPECT_DOUBLE_EQ(survey.stretches[1].length_m, 32.0);
    EXPECT_TRUE(std::isnan(survey.stretches[1].mean_speed_mps));
    // A sample on a line carries the line's own number as its stretch, so one field leads to the
    // series it belongs to.
    EXPECT_EQ(survey.samples[45].stretch, 2U);
    EXPECT_TRUE(survey.samples[5].near_line_end);
    EXPECT_TRUE(std::isfinite(survey.samples[5].residual_nt));

    // Eleven samples make no stretch.
    MagSurvey short_run;
    for (int i = 0; i < 11; ++i) {
        short_run.samples.push_back(sample_at(i, 0, i));
    }
    build_offline_stretches(short_run);
    EXPECT_TRUE(short_run.stretches.empty());
    EXPECT_TRUE(std::isnan(short_run.samples[5].residual_nt));
}

TEST(NoiseStatistics, WindowsDifferencesAndPercentiles) {
    MagSurvey survey;
    // 65 s at 10 Hz: windows of 300, 300 and 50 samples.
    for (int i = 0; i < 650; ++i) {
        MagSample s = sample_at(i * 0.1, 0, i);
        // The sign flips at each sample, so a window's median is 0 and its median absolute
        // deviation is the amplitude, 1 or 2. Times 1.4826 this gives sigmas of 1.4826, 2.9652 and
        // 2.9652: the quiet figure picks the low one, the typical figure the median.
        s.residual_nt = (i % 2 == 0 ? 1.0 : -1.0) * (i < 300 ? 1.0 : 2.0);
        survey.samples.push_back(s);
    }
    MagLine line;
    line.first_sample = 0;
    line.last_sample = 649;
    survey.lines.push_back(line);
    const nlohmann::json noise = estimate_mag_noise(survey);
    // The last window is a mere 5 s long but holds 50 samples and counts, while the 15-sample
    // windows of the sparse survey below do not: the number of samples decides.
    EXPECT_EQ(noise["windows30s"], 3);
    EXPECT_NEAR(noise["quietWindowSigmaNt"].get<double>(), 1.4826, 1e-9);
    EXPECT_NEAR(noise["typicalWindowSigmaNt"].get<double>(), 2 * 1.4826, 1e-9);
    EXPECT_TRUE(noise["sampleToSampleSigmaNt"].is_number());

    // 0.5 Hz: no difference under 1 s, 15 samples a window.
    MagSurvey sparse;
    for (int i = 0; i < 40; ++i) {
        MagSample s = sample_at(i * 2.0, 0, i);
        s.residual_nt = i;
        sparse.samples.push_back(s);
    }
    // The first survey holds its own copy of the line, so it can be shortened and used again; the
    // index must stay inside the 40 samples of this survey.
    line.last_sample = 39;
    sparse.lines.push_back(line);
    const nlohmann::json quiet = estimate_mag_noise(sparse);
    EXPECT_EQ(quiet["windows30s"], 0);
    EXPECT_TRUE(quiet["quietWindowSigmaNt"].is_null());
    EXPECT_TRUE(quiet["typicalWindowSigmaNt"].is_null());
    EXPECT_TRUE(quiet["sampleToSampleSigmaNt"].is_null());
}

// Appends the samples to the survey but only returns the line, which the caller still has to push.
// Times are the sample indices, so they keep rising from one line to the next.
MagLine straight_line(MagSurvey& survey, std::uint64_t number, double x, bool north,
                      std::size_t count) {
    MagLine line;
    line.number = number;
    line.first_sample = survey.samples.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A southward line counts down from the far end, so both directions cover the same y range
        // and lie side by side.
        const double y = 2.0 * static_cast<double>(north ? i : count - 1 - i);
        survey.samples.push_back(sample_at(static_cast<double>(survey.samples.size()), x, y));
    }
    line.last_sample = survey.samples.size() - 1;
    line.sample_count = count;
    line.length_m = 2.0 * static_cast<double>(count - 1);
    line.mean_heading_deg = north ? 0.0 : 180.0;
    return line;
}

TEST(LineSpacing, ParallelReciprocalLinesAndLimits) {
    MagSurvey survey;
    survey.lines.push_back(straight_line(survey, 1, 0, true, 201));
    survey.lines.push_back(straight_line(survey, 2, 50, false, 201));
    MagLine crossing = straight_line(survey, 3, 500, true, 101);
    crossing.mean_heading_deg = 90.0; // counts in the axis only
    survey.lines.push_back(crossing);
    measure_line_spacing(survey);
    // Headings 0 and 180 count as the same axis, and together they outweigh the single line at 90.
    EXPECT_NEAR(survey.dominant_axis_deg, 0.0, 1e-9);
    // Only lines along the axis are compared; the one at x = 500 would otherwise bring in
    // distances of 450 m and more.
    EXPECT_NEAR(survey.median_spacing_m, 50.0, 1e-9);
    EXPECT_GT(survey.spacing["comparisons"].get<int>(), 5);
    EXPECT_EQ(survey.spacing.begin().key(), "comparisons");

    MagSurvey repeat;
    // Tracks 2 m apart are taken as the same line flown twice, so they give no spacing, though
    // they still give an axis.
    repeat.lines.push_back(straight_line(repeat, 1, 0, true, 101));
    repeat.lines.push_back(straight_line(repeat, 2, 2, true, 101));
    measure_line_spacing(repeat);
    EXPECT_TRUE(std::isnan(repeat.median_spacing_m));
    EXPECT_EQ(repeat.spacing["comparisons"], 0);
    EXPECT_TRUE(repeat.spacing["medianSpacingM"].is_null());
    EXPECT_TRUE(repeat.spacing["dominantAxisDeg"].is_number());

    MagSurvey none;
    measure_line_spacing(none);
    // No lines at all leaves the spacing null, unlike the case above, where an object with a null
    // median is written.
    EXPECT_TRUE(none.spacing.is_null());
}

TEST(DepthStatistics, ColumnFigures) {
    MagSurvey survey;
    EXPECT_TRUE(depth_statistics_object(survey).is_null());
    for (const double d : {1.0, 2.0, 3.0, -1.0}) {
        MagSample s;
        s.sensor_depth_or_altitude = d;
        survey.samples.push_back(s);
    }
    survey.samples.emplace_back(); // no depth
    // Sorted, the four depths are -1, 1, 2, 3: the median is (1 + 2) / 2 and one in four is
    // negative. The sample without a depth does not enter the count.
    const nlohmann::json stats = depth_statistics_object(survey);
    EXPECT_EQ(stats["count"], 4);
    EXPECT_EQ(stats["min"], -1.0);
    EXPECT_EQ(stats["max"], 3.0);
    EXPECT_EQ(stats["median"], 1.5);
    EXPECT_EQ(stats["negativeShare"], 0.25);
}

} // namespace
} // namespace kestrune
