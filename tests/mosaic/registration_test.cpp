/*
 * Runs pass alignment end to end on synthetic sonar surveys whose navigation error is known, and
 * tests the parts around it. A survey's log and legs go through align into align_passes_with,
 * which returns a report, or nothing when the passes cannot be aligned. Further tests cover the
 * switches read from the trace settings, the conversion of a pass grid into a raster in a shared
 * reference frame, and the choice of one cell size that suits all pass grids. Results must not
 * depend on the number of threads.
 */
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/pass_survey_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "mosaic/registration/pass_solve.hpp"
#include "mosaic/registration/registration.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Radii = std::pair<std::int64_t, std::int64_t>;

// Runs the alignment with default tuning and a fresh level log, so calls share no state through
// them. An empty output folder stands for a run without products, which matters for the dump test.
std::optional<PassAlignmentReport> align(const SonarLog& log,
                                         std::span<const TrackSegment> segments,
                                         const AlignSwitches& switches = {},
                                         const fs::path& output_folder = {}) {
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    MosaicSettings settings;
    settings.cell_size_m = 0.2; // raised to 0.25 for the pass grids
    settings.output_folder = output_folder;
    const ImageTuning tuning;
    ChannelLevelLog levels;
    return align_passes_with(log, discovery, settings, segments, {tuning, levels}, switches);
}

// Shorthand that treats the survey's own legs as the segments.
std::optional<PassAlignmentReport> align(const fixtures::PassSurvey& survey,
                                         const AlignSwitches& switches = {},
                                         const fs::path& output_folder = {}) {
    return align(survey.log, survey.legs, switches, output_folder);
}

TEST(AlignPasses, MeasuresTheNavigationErrorOfOverlappingLegs) {
    struct Case {
        double nav_east, nav_north;
        double fit_east, fit_north; // within 0.3 m
    };
    // The legs run in opposite directions: offsets up to 1.5 m count as none.
    const Case cases[] = {{3.0, 0.0, 3.0, 0.0}, {0.0, -2.5, 0.0, -2.5}, {0.75, 0.0, 0.0, 0.0}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.nav_east << ", " << c.nav_north);
        const fixtures::PassSurvey survey =
            fixtures::pass_survey(fixtures::two_leg_survey(c.nav_east, c.nav_north));
        const std::optional<PassAlignmentReport> report = align(survey);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->pairs.size(), 1U);
        const PassPairFit& fit = report->pairs[0];
        EXPECT_EQ(fit.a, "Leg 1");
        EXPECT_EQ(fit.b, "Leg 2");
        // A pair within the tolerance is used as well, with an offset of zero.
        EXPECT_TRUE(fit.used);
        EXPECT_NEAR(fit.east_m, c.fit_east, 0.3);
        EXPECT_NEAR(fit.north_m, c.fit_north, 0.3);
        EXPECT_GT(fit.corr_after, 0.5);
        // This holds for the 0.75 m case too, so corr_after is the score at the measured shift,
        // not at the zero offset that is reported.
        EXPECT_GT(fit.corr_after, fit.corr_before);

        // Each leg takes half of the correction, in opposite directions.
        ASSERT_EQ(report->passes.size(), 2U);
        const PassShift& first = report->passes[0];
        const PassShift& second = report->passes[1];
        EXPECT_EQ(first.pairs, 1U);
        EXPECT_EQ(second.pairs, 1U);
        // The shifts undo the measured offset: a fit of 3 m east gives about +1.5 m for the first
        // leg and -1.5 m for the second.
        EXPECT_NEAR(second.east_m - first.east_m, -fit.east_m, 0.1);
        EXPECT_NEAR(second.north_m - first.north_m, -fit.north_m, 0.1);
        EXPECT_NEAR(first.east_m + second.east_m, 0.0, 0.1);

        // Two anchors a leg, at 15 % in from its ends.
        ASSERT_EQ(report->shift_table.size(), 4U);
        const auto [a, b] = pass_anchor_times(survey.legs[1].start_ms, survey.legs[1].end_ms);
        // Entries 0 and 1 belong to the first leg, 2 and 3 to the second, and both anchors of a
        // leg carry its shift.
        EXPECT_EQ(report->shift_table[2], (ShiftAnchor{a, second.east_m, second.north_m}));
        EXPECT_EQ(report->shift_table[3].time_ms, b);
    }
}

TEST(AlignPasses, NeedsTwoToSixtyPassesThatOverlap) {
    const fixtures::PassSurvey survey = fixtures::pass_survey(fixtures::two_leg_survey(0.0, 0.0));
    EXPECT_FALSE(align(survey.log, std::span(survey.legs).first(1)));

    // Turns do not count as passes.
    std::vector<TrackSegment> with_turn = survey.legs;
    // One of the two legs becomes a turn, which leaves a single pass.
    with_turn[1].kind = "turn";
    EXPECT_FALSE(align(survey.log, with_turn));

    std::vector<TrackSegment> many;
    for (int i = 0; i < 61; ++i) {
        // The two legs are repeated in turn and overlap well, so only the count of 61 can be the
        // reason for refusal.
        many.push_back(survey.legs[static_cast<std::size_t>(i % 2)]);
    }
    EXPECT_FALSE(align(survey.log, many));

    // Lines 100 m apart do not overlap.
    fixtures::PassSurveySpec apart = fixtures::two_leg_survey(0.0, 0.0);
    apart.legs[1].north_m = -100.0;
    EXPECT_FALSE(align(fixtures::pass_survey(apart)));
}

TEST(AlignPasses, SameResultOnAnyNumberOfThreads) {
    const fixtures::PassSurvey survey = fixtures::pass_survey(fixtures::two_leg_survey(2.0, 1.0));
    const std::optional<PassAlignmentReport> pooled = align(survey);
    std::optional<PassAlignmentReport> single;
    // An arena of one slot keeps the parallel work inside execute on the calling thread.
    tbb::task_arena one(1);
    one.execute([&] { single = align(survey); });
    // Without this check two empty results would compare equal and the test would prove nothing.
    ASSERT_TRUE(pooled);
    // The comparison is exact, so even the order in which floating-point sums are formed must not
    // depend on the threads.
    EXPECT_EQ(pooled, single);
}

TEST(AlignPasses, DumpsFilteredRastersOnlyBesideARunsProducts) {
    const fixtures::PassSurvey survey = fixtures::pass_survey(fixtures::two_leg_survey(0.0, 0.0));
    fixtures::TemporaryFolder dump("kestrune_align_dump");
    AlignSwitches switches;
    switches.dump_folder = dump.path();

    // The alignment itself succeeds, so the folder stays empty because the run has no output
    // folder and not because nothing was computed.
    ASSERT_TRUE(align(survey, switches));
    EXPECT_TRUE(fs::is_empty(dump.path()));

    fixtures::TemporaryFolder run("kestrune_align_run");
    ASSERT_TRUE(align(survey, switches, run.path()));
    // Files are numbered from 1 in pass order, one for each of the two legs.
    EXPECT_TRUE(fs::is_regular_file(dump / "pass1.png"));
    EXPECT_TRUE(fs::is_regular_file(dump / "pass2.png"));
    EXPECT_FALSE(fs::exists(dump / "pass3.png"));
}

TEST(AlignSwitches, ParsedFromTheTraceSwitches) {
    struct Case {
        const char* text;
        double value;
    };
    // The whole text must be a number. One leading plus is accepted, while spaces, trailing
    // characters and a second sign give the fallback of 0.5. Zero and negative numbers are valid
    // here.
    const Case cases[] = {{"abc", 0.5}, {"0", 0.0},  {"-3", -3.0},  {"+2.5", 2.5}, {"", 0.5},
                          {" 1", 0.5},  {"1 ", 0.5}, {"1e-1", 0.1}, {"++1", 0.5},  {"1.5.2", 0.5}};
    for (const Case c : cases) {
        EXPECT_EQ(parse_align_metres(c.text, 0.5), c.value) << '"' << c.text << '"';
    }
    // A null pointer stands for a switch that is not set.
    EXPECT_EQ(parse_align_metres(nullptr, 6.0), 6.0);

    {
        const AlignSwitches switches = align_switches(trace_switches_from({
            {"KESTRUNE_ALIGN_FINE", "0"},
            {"KESTRUNE_ALIGN_COARSE", "-3"},
            {"KESTRUNE_ALIGN_SIGNED", ""},
            {"KESTRUNE_ALIGN_DEBUG", nullptr},
            {"KESTRUNE_ALIGN_DUMP", "/tmp/x"},
        }));
        // Parsing keeps the values as written; the lower limits are applied later, in
        // band_pass_radii.
        EXPECT_EQ(switches.fine_m, 0.0);
        EXPECT_EQ(switches.coarse_m, -3.0);
        EXPECT_TRUE(switches.single_band_pass); // an empty value counts as set
        EXPECT_FALSE(switches.debug);
        EXPECT_EQ(switches.dump_folder, fs::path("/tmp/x"));
        // Radius 0 m gives 1 pixel, -3 m gives 6 pixels.
        EXPECT_EQ(band_pass_radii(switches, 4.0), Radii(1, 6));
    }
    {
        // A value that is not valid text counts as unset.
        const AlignSwitches switches = align_switches(trace_switches_from({
            {"KESTRUNE_ALIGN_FINE", "\xff"},
            {"KESTRUNE_ALIGN_SIGNED", "\xc3"},
        }));
        EXPECT_EQ(switches.fine_m, 0.5);
        EXPECT_FALSE(switches.single_band_pass);
    }
    const AlignSwitches defaults;
    // At 4 pixels a metre the default fine radius of 0.5 m gives 2 pixels, and 24 pixels
    // correspond to 6 m.
    EXPECT_EQ(band_pass_radii(defaults, 4.0), Radii(2, 24));
    AlignSwitches unbounded;
    unbounded.fine_m = std::nan("");
    unbounded.coarse_m = std::numeric_limits<double>::infinity();
    // NaN ends at the lower limit of 1 pixel, and infinity at the largest integer, since
    // converting either one directly to an integer is undefined.
    EXPECT_EQ(band_pass_radii(unbounded, 4.0).first, 1);
    EXPECT_EQ(band_pass_radii(unbounded, 4.0).second, std::numeric_limits<std::int64_t>::max());
}

// Makes a grid of 2 m cells and marks the listed (column, row) cells as covered. The upper bounds
// are the positions of the last cells, hence width - 1 and height - 1; both sizes must be at least
// 1, or the unsigned subtraction wraps.
MosaicGrid grid_with(std::uint64_t width, std::uint64_t height, double min_x, double min_y,
                     std::vector<std::pair<std::uint64_t, std::uint64_t>> covered) {
    MosaicGrid grid =
        new_value_grid(min_x, min_y, min_x + (width - 1) * 2.0, min_y + (height - 1) * 2.0, 2.0);
    for (const auto& [c, r] : covered) {
        grid.cells[r * width + c] = {1.0F, 0.5F};
    }
    return grid;
}

TEST(GridPassRaster, CoveredBoxNorthUpInTheReferenceFrame) {
    std::optional<RasterReference> reference;
    // No covered cell (a cell with weight but no intensity does not count): a 1 x 1 blank.
    MosaicGrid empty = grid_with(5, 5, 0.0, 0.0, {});
    empty.cells[3] = {1.0F, 0.0F};
    EXPECT_EQ(grid_pass_raster(empty, reference), (PassRaster{{0}, 1, 1, 0, 0}));
    // A blank raster must not set the reference, or later passes would be placed relative to a
    // grid without data.
    EXPECT_FALSE(reference);

    // Grid rows count from the south; the raster's from the north.
    const MosaicGrid first = grid_with(6, 5, 100.0, 200.0, {{1, 1}, {3, 3}});
    const PassRaster a = grid_pass_raster(first, reference);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->min_x, 100.0);
    // The top row lies at 200 + 4 * 2 = 208.
    EXPECT_EQ(reference->top_y, 208.0);
    EXPECT_EQ(a.width, 3U);
    EXPECT_EQ(a.height, 3U);
    // The raster is cut to the box of covered cells, columns 1 to 3 and rows 1 to 3. Grid row 3 is
    // one below the top row 4, which gives the row offset of 1.
    EXPECT_EQ(a.column_offset, 1);
    EXPECT_EQ(a.row_offset, 1);
    EXPECT_NE(a.pixels[2], 0); // (3, 3): north-east corner
    EXPECT_NE(a.pixels[6], 0); // (1, 1): south-west corner
    EXPECT_EQ(a.pixels[4], 0);

    // A grid whose west edge lies 4 cells east of the reference and its top 3 cells lower.
    const MosaicGrid second = grid_with(4, 3, 108.0, 198.0, {{0, 2}});
    const PassRaster b = grid_pass_raster(second, reference);
    // The offsets are whole cells from the first grid's corner: (108 - 100) / 2 = 4 columns, and
    // with the top at 198 + 2 * 2 = 202, (208 - 202) / 2 = 3 rows. The covered cell is in the top
    // row and adds nothing.
    EXPECT_EQ(b.column_offset, 4);
    EXPECT_EQ(b.row_offset, 3);
    EXPECT_EQ(b.width, 1U);
}

TEST(RegistrationCellSize, EveryPassGridFitsInThreeThousandCells) {
    // A 1 km leg at 45 degrees north spans about 6300 cells of 0.25 m; the short leg after it
    // fits. With the long leg second, it is caught as well.
    fixtures::MosaicSurveySpec spec;
    // 501 positions make 500 steps of 2 m, the 1 km of the long leg.
    spec.positions = 501;
    spec.interval_ms = 1000; // 2 m between positions
    const SonarLog log = fixtures::mosaic_survey_log(spec);
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    TrackSegment long_leg;
    long_leg.kind = "pass";
    long_leg.start_ms = spec.start_ms;
    long_leg.end_ms = spec.start_ms + 500'000;
    TrackSegment short_leg = long_leg;
    short_leg.end_ms = spec.start_ms + 20'000;

    MosaicSettings settings;
    settings.cell_size_m = 0.25;
    // Plans the long leg at the original cell on a copy, so that settings keeps no time window for
    // the calls below.
    const MosaicGridPlan before = plan_mosaic_grid(log, discovery, [&] {
        MosaicSettings s = settings;
        s.time_window = std::pair(long_leg.start_ms, long_leg.end_ms);
        return s;
    }());
    ASSERT_GT(before.width, 6000U);

    for (const std::vector<TrackSegment>& passes :
         {std::vector{long_leg, short_leg}, std::vector{short_leg, long_leg}}) {
        const double cell = registration_cell_size(log, discovery, settings, passes);
        // The cell must grow by at least width / 3000, here more than twofold, but by no more than
        // 1 % beyond that, so no resolution is given away.
        EXPECT_GE(cell, 0.25 * static_cast<double>(before.width) / 3000.0);
        EXPECT_LT(cell, 0.25 * static_cast<double>(before.width) / 3000.0 * 1.01);
        for (const TrackSegment& pass : passes) {
            // The one common cell is checked against each pass by itself, with the time window
            // limited to that pass.
            MosaicSettings s = settings;
            s.cell_size_m = cell;
            s.time_window = std::pair(pass.start_ms, pass.end_ms);
            const MosaicGridPlan plan = plan_mosaic_grid(log, discovery, s);
            EXPECT_LE(std::max(plan.width, plan.height), 3000U);
            EXPECT_EQ(plan.cell, cell);
        }
    }
    // The plan is the grid a build makes.
    MosaicSettings short_settings = settings;
    short_settings.time_window = std::pair(short_leg.start_ms, short_leg.end_ms);
    const ImageTuning tuning;
    ChannelLevelLog levels;
    RowCache cache;
    const MosaicBuild built =
        build_mosaic_grid(log, discovery, short_settings, {tuning, levels}, cache);
    // The cell choice relies on this match: if the plan differed from the built grid, a pass could
    // exceed the limit despite a fitting plan.
    EXPECT_EQ(plan_mosaic_grid(log, discovery, short_settings),
              (MosaicGridPlan{built.grid->width, built.grid->height, built.grid->cell}));

    // Small passes keep the cell.
    EXPECT_EQ(registration_cell_size(log, discovery, settings, std::vector{short_leg, short_leg}),
              0.25);
}

} // namespace
} // namespace kestrune
