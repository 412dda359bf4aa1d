/*
 * Builds mosaics from synthetic sonar surveys and checks the grid, the build notes, the diagnostic
 * text and the pictures made from the grid. A survey spec becomes a log, the log gives a channel
 * discovery, and both go into the engine with the settings; small helpers then measure which cells
 * of a column are covered. Most expected positions are worked out again from latitude, slant range
 * and depth, in Web Mercator metres, so ground lengths must be multiplied by the ground factor
 * first. Recordings hold port and starboard pings in turn, which is why the port ping of position
 * i is read as pings[2 * i].
 */
#include "fixtures/mosaic_survey_builder.hpp"
#include "imaging/depth_track.hpp"
#include "model/diagnostics.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/trace_switches.hpp"
#include "mosaic/engine.hpp"
#include "raster/palettes.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace kestrune {
namespace {

using fixtures::MosaicSurveySpec;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A finished build together with the display levels logged while it ran. The accessor dereferences
// the grid pointer without a check, so it may be called only after a build has filled it; a
// default-made Built is just a place to assign to.
struct Built {
    MosaicBuild build;
    std::vector<RoleLevels> levels;
    const MosaicGrid& grid() const { return *build.grid; }
};

// Runs the combined build with a level log of its own, so the entries belong to this one build.
// The snapshot has to be taken after the build, which fills the log, and before the log goes out
// of scope.
Built build(const SonarLog& log, const ChannelDiscovery& discovery, const MosaicSettings& settings,
            const ImageTuning& tuning = {}) {
    ChannelLevelLog levels;
    Built out{build_combined_mosaic(log, discovery, settings, {tuning, levels}), {}};
    out.levels = levels.snapshot();
    return out;
}

MosaicSettings cell_settings(double cell) {
    MosaicSettings settings;
    settings.cell_size_m = cell;
    return settings;
}

// A cell counts as covered by its weight, not its value: ground that was seen but gave a zero echo
// still counts.
std::size_t covered_cells(const MosaicGrid& grid) {
    std::size_t n = 0;
    for (const MosaicCell& cell : grid.cells) {
        n += cell.weight > 0.0F ? 1 : 0;
    }
    return n;
}

// The cast cuts off the fraction: with min_x 10 and a cell of 0.25, x = 11.1 gives 4.4 and so
// column 4. The value x must not lie west of min_x, because converting a negative number to an
// unsigned type is undefined.
std::uint64_t column_of(const MosaicGrid& grid, double x) {
    return static_cast<std::uint64_t>((x - grid.min_x) / grid.cell);
}

// Row 0 is the southernmost row. The half cell moves from its south edge to its middle: min_y 100,
// a cell of 0.25 and row 2 give 100.625.
double row_centre_y(const MosaicGrid& grid, std::uint64_t row) {
    return grid.min_y + (static_cast<double>(row) + 0.5) * grid.cell;
}

// The covered span of one grid column, in Web Mercator metres north of `track_y`.
struct Span {
    // The limits start the wrong way round, so the first covered cell sets both. With no covered
    // cell, cells stays 0 and the limits mean nothing.
    double south = 1e300;
    double north = -1e300;
    std::size_t cells = 0;
};

// Walks one column from south to north. The span gives the outermost covered rows and the count
// gives the covered cells between them, so a hole shows as a count too small for the span. The
// column must be below the grid width, or the index would land in another row.
Span column_span(const MosaicGrid& grid, std::uint64_t column, double track_y) {
    Span span;
    for (std::uint64_t r = 0; r < grid.height; ++r) {
        if (grid.cells[r * grid.width + column].weight > 0.0F) {
            const double y = row_centre_y(grid, r) - track_y;
            span.south = std::min(span.south, y);
            span.north = std::max(span.north, y);
            ++span.cells;
        }
    }
    return span;
}

// The process number keeps test programs running side by side out of each other's folders.
// Anything left under the same name is deleted first, so a later check for a file cannot be met by
// an old one. Callers remove the folder themselves.
std::filesystem::path fresh_folder(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        fmt::format("kestrune_mosaic_{}_{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(BuildCombinedMosaic, WingsFillTheGroundRangeEitherSideOfAnEastBoundTrack) {
    // 20 m of slant range over 5 m of water: flat-seabed ground range sqrt(20^2 - 5^2); the
    // linear rules take a share of the depth off the slant range.
    const struct {
        // The percentage is the share of the 5 m depth taken off the 20 m slant range: 0 leaves 20
        // m, and 50 gives 20 - 2.5 = 17.5 m. No value selects the flat-seabed rule, about 19.36 m.
        std::optional<std::uint32_t> percent;
        double ground_m;
    } cases[] = {
        {std::nullopt, std::sqrt(400.0 - 25.0)},
        {0, 20.0},
        {50, 17.5},
    };
    const SonarLog log = fixtures::mosaic_survey_log({});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const double track_y = web_mercator_y(45.0);
    const double k = ground_factor(45.0);
    for (const auto& c : cases) {
        ImageTuning tuning;
        tuning.ground_range_percent = c.percent;
        const Built built = build(log, discovery, cell_settings(0.25), tuning);
        const MosaicGrid& grid = built.grid();
        // The middle of the track keeps clear of both ends, where the wings stop for want of a
        // neighbouring ping.
        const double middle_x = web_mercator_x(log.pings[200].longitude);
        const Span span = column_span(grid, column_of(grid, middle_x), track_y);
        // At 45 degrees a ground metre is about 1.41 Mercator metres, so 19.36 m on the ground
        // reaches about 27.4 m on the grid. The checks allow two cells, or 0.5 m, for rounding to
        // cells.
        const double reach = c.ground_m * k;
        // This number just labels failure messages; 999 stands for the flat-seabed rule.
        const int percent = static_cast<int>(c.percent.value_or(999));
        // Port (north) and starboard (south) wings meet at the track and reach the ground range.
        EXPECT_NEAR(span.north, reach, 2.0 * grid.cell) << percent;
        EXPECT_NEAR(span.south, -reach, 2.0 * grid.cell) << percent;
        // On the flat-seabed rule the wings meet at the track without a hole; the linear rules
        // read the slant range of the near ground from the water column left out of the rows.
        if (!c.percent) {
            // Both wings together need about 2 x 27.4 / 0.25 = 219 cells, and four may be missing
            // at the edges and the middle. A wider gap at the track fails this, even though the
            // outer limits would still be right.
            EXPECT_GE(static_cast<double>(span.cells), 2.0 * reach / grid.cell - 4.0);
        }
        // Nothing lies east of the last ping or west of the first.
        const double east_end = web_mercator_x(log.pings.back().longitude);
        // Two columns of slack allow for the cell the last ping falls in. The margin round the
        // track makes sure that these columns exist, also on the west side, where the unsigned
        // subtraction would otherwise wrap.
        EXPECT_EQ(column_span(grid, column_of(grid, east_end) + 2, track_y).cells, 0U) << percent;
        const double west_end = web_mercator_x(log.pings.front().longitude);
        EXPECT_EQ(column_span(grid, column_of(grid, west_end) - 2, track_y).cells, 0U) << percent;
    }
}

TEST(BuildCombinedMosaic, TheMarginHoldsTheWholeSwathAtHighLatitudes) {
    // 100 m of slant range over 5 m of water. Towards the poles a ground metre spans more Web
    // Mercator metres, so the margin must grow with it or the outer swath falls off the grid.
    const struct {
        // The margin is the slant range times the larger of 1.5 and the ground factor, plus 50 m.
        // At 70 degrees the factor is about 2.92, so the swath reaches about 292 m, while the
        // fixed factor would leave only 200 m. The southern case shows that the sign of the
        // latitude does not matter.
        double latitude;
        double margin_m;
    } cases[] = {
        {45.0, 100.0 * 1.5 + 50.0}, // k = 1.41: the fixed factor 1.5 is wide enough
        {70.0, 100.0 * ground_factor(70.0) + 50.0},
        {-75.0, 100.0 * ground_factor(-75.0) + 50.0},
    };
    const double ground = std::sqrt(100.0 * 100.0 - 25.0);
    for (const auto& c : cases) {
        const SonarLog log = fixtures::mosaic_survey_log(
            {.positions = 60, .start_latitude = c.latitude, .spacing_m = 0.25F});
        const Built built = build(log, fixtures::mosaic_survey_discovery(log), cell_settings(1.0));
        const MosaicGrid& grid = built.grid();
        const double track_y = web_mercator_y(c.latitude);
        EXPECT_NEAR(grid.max_y, track_y + c.margin_m, 1e-6) << c.latitude;
        EXPECT_NEAR(grid.min_x, web_mercator_x(log.pings.front().longitude) - c.margin_m, 1e-6)
            << c.latitude;
        // Sixty positions give 120 pings, so index 60 is the port ping of position 30, halfway
        // along.
        const double middle_x = web_mercator_x(log.pings[60].longitude);
        const Span span = column_span(grid, column_of(grid, middle_x), track_y);
        // The depth hardly counts at this range: sqrt(10000 - 25) is 99.87 m on the ground.
        const double reach = ground * ground_factor(c.latitude);
        EXPECT_NEAR(span.north, reach, 2.0 * grid.cell) << c.latitude;
        EXPECT_NEAR(span.south, -reach, 2.0 * grid.cell) << c.latitude;
    }
}

TEST(BuildCombinedMosaic, NotesDescribeTheBuild) {
    const SonarLog log = fixtures::mosaic_survey_log({});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const DiagnosticCapture notes;
    const Built built = build(log, discovery, cell_settings(0.25));
    const std::string err = notes.text();
    const MosaicGrid& grid = built.grid();

    // Margin: 400 samples x 0.05 m x 1.5 + 50 m.
    const double margin = 80.0;
    const double min_x = web_mercator_x(log.pings.front().longitude) - margin;
    EXPECT_NEAR(grid.min_x, min_x, 1e-6);
    EXPECT_NEAR(grid.max_y, web_mercator_y(45.0) + margin, 1e-6);
    EXPECT_EQ(grid.width, grid_cells_across(grid.min_x, grid.max_x, 0.25));
    // The notes are compared as a whole list, so their order and number are fixed as well as their
    // wording. The 400 pings are 200 positions times two wings.
    const std::vector<std::string> expected = {
        fmt::format("Grid bounds: ({},{})→({},{}) at 0.250m/px, buffer=80.0m",
                    fixed_text(grid.min_x, 1), fixed_text(grid.min_y, 1), fixed_text(grid.max_x, 1),
                    fixed_text(grid.max_y, 1)),
        fmt::format("Grid size: {}×{} pixels", grid.width, grid.height),
        "Engine stitch: port=Some(0) star=Some(1) mode=butterfly offset_m=0.00",
        "Projecting port ch0...",
        "Projecting starboard ch1...",
        "Projected 400 pings across 2 channels",
    };
    EXPECT_EQ(built.build.notes, expected);
    EXPECT_THAT(err, HasSubstr("[engine] intensity: combined-mosaic pipeline (empirical TVG + "
                               "segment p2/p98 + gamma 0.65)\n"));
    // One display-level entry per rendered wing, flagged with the build's wide-levels switch.
    ASSERT_EQ(built.levels.size(), 2U);
    EXPECT_FALSE(built.levels[0].mosaic);
    // The same build with wide levels on must set the flag on both entries, so the switch has to
    // reach the rendering of each wing.
    ImageTuning wide;
    wide.wide_levels = true;
    const DiagnosticCapture notes2;
    const Built variant = build(log, discovery, cell_settings(0.25), wide);
    notes2.text();
    ASSERT_EQ(variant.levels.size(), 2U);
    EXPECT_TRUE(variant.levels[0].mosaic);
    EXPECT_TRUE(variant.levels[1].mosaic);
}

TEST(BuildCombinedMosaic, ChannelChoiceAndSideSelection) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 20});
    ChannelDiscovery paired = fixtures::mosaic_survey_discovery(log);
    ChannelProfile downscan;
    downscan.channel_id = 7;
    downscan.channel_class = ChannelClass::DownVuClearVu;
    downscan.pings = 3;
    // The extra profile goes in before the copy is made, so both discoveries know the downscan
    // channel and differ only in having a pair. The case table refers to them instead of copying,
    // so neither may change or go away while the cases run.
    paired.profiles.push_back(downscan);
    ChannelDiscovery single = paired;
    single.pairs.clear();

    MosaicSettings stitch = cell_settings(0.5);
    stitch.stitch_mode = "single_wing";
    stitch.starboard_channel = 1;
    stitch.wing_offset_m = -1.25;

    // Takes the settings by value and returns the changed copy, so no case can affect another.
    const auto with = [](MosaicSettings s, auto change) {
        change(s);
        return s;
    };
    // A case lists just the stitch and projection notes. Choosing one side drops the other wing's
    // projection but not its channel from the stitch note, so the pair is settled before the side
    // is applied. Without a pair a single side-scan profile becomes the port wing, and the stitch
    // settings in the last case outrank the discovered pair, leaving port at None.
    const struct {
        const char* name;
        const ChannelDiscovery& discovery;
        MosaicSettings settings;
        std::vector<std::string> projection_notes;
    } cases[] = {
        {"discovery pair",
         paired,
         cell_settings(0.5),
         {"Engine stitch: port=Some(0) star=Some(1) mode=butterfly offset_m=0.00",
          "Projecting port ch0...", "Projecting starboard ch1..."}},
        {"port only",
         paired,
         with(cell_settings(0.5), [](auto& s) { s.side = 0; }),
         {"Engine stitch: port=Some(0) star=Some(1) mode=butterfly offset_m=0.00",
          "Projecting port ch0..."}},
        {"starboard only",
         paired,
         with(cell_settings(0.5), [](auto& s) { s.side = 1; }),
         {"Engine stitch: port=Some(0) star=Some(1) mode=butterfly offset_m=0.00",
          "Projecting starboard ch1..."}},
        {"centre fill",
         paired,
         with(cell_settings(0.5), [](auto& s) { s.nadir_mode = NadirMode::fill; }),
         {"Engine stitch: port=Some(0) star=Some(1) mode=butterfly offset_m=0.00",
          "Projecting port ch0...", "Projecting starboard ch1...",
          "Projecting center fill ch7..."}},
        {"first side-scan profile as the port wing",
         single,
         cell_settings(0.5),
         {"Engine stitch: port=Some(0) star=None mode=butterfly offset_m=0.00",
          "Projecting port ch0..."}},
        {"stitch mode from the settings",
         paired,
         stitch,
         {"Engine stitch: port=None star=Some(1) mode=single_wing offset_m=-1.25",
          "Projecting starboard ch1..."}},
    };
    for (const auto& c : cases) {
        const DiagnosticCapture notes3;
        const Built built = build(log, c.discovery, c.settings);
        notes3.text();
        const std::vector<std::string>& notes = built.build.notes;
        // Three notes frame the listed ones: grid bounds and grid size before them and the ping
        // total after. The size is asserted first, because the iterator range below would be
        // invalid on a shorter list.
        ASSERT_EQ(notes.size(), 3 + c.projection_notes.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(notes.begin() + 2, notes.end() - 1), c.projection_notes)
            << c.name;
    }
}

TEST(BuildCombinedMosaic, WithoutAnyFixUsesDummyBounds) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 30, .with_fix = false});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const DiagnosticCapture notes4;
    const Built built = build(log, discovery, cell_settings(0.5));
    notes4.text();
    EXPECT_EQ(built.build.notes.front(), "No GPS data found — using dummy grid bounds");
    // The float 0.05 is slightly more than 0.05 once widened to double, and the margin must be
    // worked out the same way to compare exactly. It makes the side a hair over 260 m, or 520
    // cells; rounding up to 521 and adding the closing cell gives 522.
    const double margin = 400.0 * static_cast<double>(0.05F) * 1.5 + 50.0;
    const std::uint64_t side = grid_cells_across(-margin, 100.0 + margin, 0.5);
    EXPECT_EQ(side, 522U);
    EXPECT_EQ(built.grid().width, side);
    EXPECT_EQ(built.grid().height, side);
    EXPECT_EQ(built.grid().min_x, -margin);
    // The build still succeeds and returns a grid, but pings without a position draw nothing.
    EXPECT_EQ(covered_cells(built.grid()), 0U);
}

TEST(BuildCombinedMosaic, PositionsThatCannotBeProjectedAreLeftOut) {
    // A NaN longitude or a pole would make the bounds infinite and the splat undefined.
    SonarLog log = fixtures::mosaic_survey_log({.positions = 40});
    // The three damaged pings are neighbours in the recording and hit both wings: 10 and 12 are
    // port, 11 is starboard.
    log.pings[10].longitude = std::numeric_limits<double>::quiet_NaN();
    log.pings[11].latitude = 90.0;
    log.pings[12].longitude = std::numeric_limits<double>::infinity();
    const SonarLog clean = [&] {
        SonarLog copy = log;
        // Erases indices 10, 11 and 12; the end iterator is exclusive. The grid of this shorter
        // log is the yardstick, as leaving a ping out must give the same bounds as never having
        // it.
        copy.pings.erase(copy.pings.begin() + 10, copy.pings.begin() + 13);
        return copy;
    }();
    const DiagnosticCapture notes5;
    const Built damaged = build(log, fixtures::mosaic_survey_discovery(log), cell_settings(0.5));
    const Built reference =
        build(clean, fixtures::mosaic_survey_discovery(clean), cell_settings(0.5));
    notes5.text();
    EXPECT_TRUE(std::isfinite(damaged.grid().min_x));
    EXPECT_EQ(damaged.grid().width, reference.grid().width);
    EXPECT_EQ(damaged.grid().height, reference.grid().height);
    EXPECT_GT(covered_cells(damaged.grid()), 0U);
}

TEST(BuildCombinedMosaic, CellIsRaisedToTheFloorAndClampedToTheCap) {
    const SonarLog small = fixtures::mosaic_survey_log({.positions = 10});
    const DiagnosticCapture notes6;
    // A cell of 1 cm is asked for, but 5 cm is the smallest used.
    const Built fine = build(small, fixtures::mosaic_survey_discovery(small), cell_settings(0.01));
    notes6.text();
    EXPECT_EQ(fine.grid().cell, 0.05);

    // About 40 km of track at 1 m cells: more than 32768 columns.
    SonarLog wide;
    // These pings carry no samples, so the swath adds nothing to the margin and the plain 50 m
    // remains. Two pings are enough because just the bounds matter here, and the empty discovery
    // leaves no wing to draw.
    for (const double longitude : {0.01, 0.37}) {
        SonarPing ping;
        ping.latitude = 0.001;
        ping.longitude = longitude;
        wide.pings.push_back(ping);
    }
    const double min_x = web_mercator_x(0.01) - 50.0;
    const double max_x = web_mercator_x(0.37) + 50.0;
    const std::uint64_t width = grid_cells_across(min_x, max_x, 1.0);
    const double y = web_mercator_y(0.001);
    const std::uint64_t height = grid_cells_across(y - 50.0, y + 50.0, 1.0);
    ASSERT_GT(width, 32768U);
    // The cell grows by the factor the width is too large: about 40,177 columns against 32,768
    // gives a cell of roughly 1.226 m.
    const double cell = 1.0 * static_cast<double>(width) / 32768.0;
    const DiagnosticCapture notes7;
    const Built clamped = build(wide, ChannelDiscovery{}, cell_settings(1.0));
    notes7.text();
    EXPECT_EQ(clamped.build.notes.front(),
              fmt::format("Grid clamped: {}×{} too large at 1m, using {}m", width, height,
                          fixed_text(cell, 3)));
    EXPECT_DOUBLE_EQ(clamped.grid().cell, cell);
    // One column above the cap is allowed, because a grid gets a closing cell on top of the
    // rounded-up division.
    EXPECT_LE(clamped.grid().width, 32769U);
}

TEST(BuildCombinedMosaic, PairsMoreThan2000MsApartAreNotJoined) {
    const double track_y = web_mercator_y(45.0);
    // The pause is added to the usual 100 ms between positions: 1900 gives exactly 2000 ms, which
    // is still joined, and 1901 gives 2001 ms, which is not. A comparison changed from "more than"
    // to "at least" would fail the first case.
    for (const std::uint64_t gap : {1900U, 1901U}) {
        // A 2.0 s or 2.001 s step between positions 99 and 100 (2 m/s: 4 m of track).
        const SonarLog log =
            fixtures::mosaic_survey_log({.positions = 200, .gap_before = 100, .gap_ms = gap});
        const DiagnosticCapture notes8;
        const Built built = build(log, fixtures::mosaic_survey_discovery(log), cell_settings(0.25));
        notes8.text();
        const double x_before = web_mercator_x(log.pings[2 * 99].longitude);
        const double x_after = web_mercator_x(log.pings[2 * 100].longitude);
        // Halfway across the gap no ping lies near, so this column is covered only if the pair on
        // either side was joined.
        const double middle = (x_before + x_after) / 2.0;
        const Span span = column_span(built.grid(), column_of(built.grid(), middle), track_y);
        EXPECT_EQ(span.cells > 0, gap == 1900U) << gap;
    }
}

TEST(BuildCombinedMosaic, TimeWindowLimitsBoundsAndPairs) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 200});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    MosaicSettings settings = cell_settings(0.25);
    // Positions 0..99.
    settings.time_window = std::pair{log.pings.front().time_ms, log.pings[2 * 99].time_ms};
    const DiagnosticCapture notes9;
    const Built part = build(log, discovery, settings);
    const Built all = build(log, discovery, cell_settings(0.25));
    notes9.text();
    EXPECT_NEAR(part.grid().max_x, web_mercator_x(log.pings[2 * 99].longitude) + 80.0, 1e-6);
    EXPECT_LT(part.grid().width, all.grid().width);
    // The pair (98, 99) is the last one drawn: nothing east of ping 99.
    const double track_y = web_mercator_y(45.0);
    // One metre east is still inside the 80 m margin, so the column exists and must be empty
    // because nothing was drawn, not because it lies outside the grid.
    const double east = web_mercator_x(log.pings[2 * 99].longitude) + 1.0;
    EXPECT_EQ(column_span(part.grid(), column_of(part.grid(), east), track_y).cells, 0U);
    // A column inside the window guards against passing with an empty grid.
    const double west = web_mercator_x(log.pings[2 * 50].longitude);
    EXPECT_GT(column_span(part.grid(), column_of(part.grid(), west), track_y).cells, 0U);
}

TEST(BuildCombinedMosaic, LongStopIsLeftOutWhenAsked) {
    // 1.5 m/s, standing still at positions 80..129: with a window of +-20 positions, the pings
    // at positions 86..122 move less than 0.5 m/s.
    const SonarLog log = fixtures::mosaic_survey_log(
        {.positions = 200, .speed_mps = 1.5, .stop_first = 80, .stop_count = 50});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const double stop_x = web_mercator_x(log.pings[2 * 100].longitude);
    const double track_y = web_mercator_y(45.0);
    // Indexed by the skip switch: 0 holds the run that keeps the stop, 1 the run that leaves it
    // out.
    float heaviest[2] = {0.0F, 0.0F};
    for (const bool skip : {false, true}) {
        MosaicSettings settings = cell_settings(0.25);
        settings.skip_stationary = skip;
        const DiagnosticCapture notes10;
        const Built built = build(log, discovery, settings);
        const std::string err = notes10.text();
        const std::string line =
            "[engine] left out 37 of 200 pings recorded while stopped or turning on the spot\n";
        if (skip) {
            // The line must be followed straight away by another like it, because each wing is
            // judged and reported on its own.
            EXPECT_THAT(err, HasSubstr(line + "[engine] left out 37 of 200"));
        } else {
            EXPECT_THAT(err, Not(HasSubstr("[engine] left out")));
        }
        const MosaicGrid& grid = built.grid();
        const std::uint64_t column = column_of(grid, stop_x);
        for (std::uint64_t r = 0; r < grid.height; ++r) {
            heaviest[skip] = std::max(heaviest[skip], grid.cells[r * grid.width + column].weight);
        }
        EXPECT_GT(column_span(grid, column, track_y).cells, 0U) << "the stop's edges still draw";
    }
    // Every ping of the stop adds weight to the same few cells. With skipping, 13 of the 50
    // standing positions remain, 80..85 and 123..129, so the heaviest cell must lose well over
    // half its weight.
    EXPECT_LT(heaviest[1] * 2.5F, heaviest[0]);
}

// Checks the mask for one wing. A ping is marked when the boat is slower than 0.5 m/s over its
// window, or slow and turning fast: at 0.8 m/s a turn of 15 degrees per second marks it and 5 does
// not. If the mask would take every ping it is cleared and a different line is printed, so the
// first case expects 0 marks. Three positions 400 ms apart span 800 ms, too short to judge a
// speed, so even a standing boat stays unmarked.
TEST(StationaryMask, MarksSlowAndTurningPings) {
    const struct {
        const char* name;
        MosaicSurveySpec spec;
        std::size_t marked;
        const char* line;
    } cases[] = {
        {"drifting at 0.3 m/s: all marked, all kept",
         {.positions = 100, .speed_mps = 0.3},
         0,
         "[engine] boat stopped or turning for 100 of 100 pings: keeping them all (nothing else "
         "to show)\n"},
        {"cruising", {.positions = 100, .speed_mps = 2.0}, 0, ""},
        {"window under 1 s", {.positions = 3, .speed_mps = 0.0, .interval_ms = 400}, 0, ""},
        {"slow and turning fast",
         {.positions = 100, .speed_mps = 0.8, .turn_rate_dps = 15.0},
         0,
         "[engine] boat stopped or turning for 100 of 100 pings"},
        {"slow and turning gently",
         {.positions = 100, .speed_mps = 0.8, .turn_rate_dps = 5.0},
         0,
         ""},
        {"short stop",
         {.positions = 100, .speed_mps = 1.5, .stop_first = 20, .stop_count = 50},
         37,
         "[engine] left out 37 of 100 pings recorded while stopped or turning on the spot\n"},
    };
    for (const auto& c : cases) {
        const SonarLog log = fixtures::mosaic_survey_log(c.spec);
        // The mask works on one channel at a time, as the engine uses it. The pointers lead into
        // the log, which therefore has to stay unchanged until the mask is done.
        std::vector<const SonarPing*> port;
        for (const SonarPing& ping : log.pings) {
            if (ping.channel_id == 0) {
                port.push_back(&ping);
            }
        }
        const DiagnosticCapture notes11;
        const std::vector<std::uint8_t> mask = stationary_mask(port);
        const std::string err = notes11.text();
        std::size_t marked = 0;
        for (const std::uint8_t m : mask) {
            marked += m;
        }
        EXPECT_EQ(marked, c.marked) << c.name;
        // An empty line means that nothing may be printed. It needs its own comparison, because a
        // search for an empty text would succeed on any output.
        if (*c.line == '\0') {
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_THAT(err, HasSubstr(c.line)) << c.name;
        }
    }
}

TEST(ProjectedChannelPings, SingleArmKeepsEachWingsOwnPings) {
    SonarLog log = fixtures::mosaic_survey_log({.positions = 6});
    for (SonarPing& ping : log.pings) {
        ping.channel_id = 5; // both wings recorded under one id, told apart by the beam byte
    }
    // Index 4 is a port ping, so the port wing drops to five pings while starboard keeps six.
    // Pings without samples are left out whatever the side.
    log.pings[4].samples.clear();
    ChannelDiscovery discovery;
    discovery.single_arm = true;
    discovery.port_arm_channel = 5;
    discovery.starboard_arm_channel = 5;

    const auto beams = [](const std::vector<const SonarPing*>& pings) {
        std::string text;
        // Writes one digit per ping, 2 for port and 3 for starboard, so a single comparison shows
        // both how many pings came back and whether one of the other wing slipped in.
        for (const SonarPing* p : pings) {
            text += std::to_string(p->beam_side.value_or(0));
        }
        return text;
    };
    EXPECT_EQ(beams(projected_channel_pings(log, discovery, 5, SwathSide::port)), "22222");
    EXPECT_EQ(beams(projected_channel_pings(log, discovery, 5, SwathSide::starboard)), "333333");
    // The centre takes no notice of the beam byte and gets all 11 pings with samples. Without the
    // single-arm flag the port wing does the same, because a channel then holds one wing only.
    EXPECT_EQ(projected_channel_pings(log, discovery, 5, SwathSide::centre).size(), 11U);
    discovery.single_arm = false;
    EXPECT_EQ(projected_channel_pings(log, discovery, 5, SwathSide::port).size(), 11U);
    EXPECT_TRUE(projected_channel_pings(log, discovery, 6, SwathSide::port).empty());
}

TEST(BuildMosaicGrid, SharesTheRowCacheAndTrustsIt) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 30});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const ImageTuning tuning;
    ChannelLevelLog levels;
    // Both builds get the same cache and the same level log. Rendering a channel adds a level
    // entry, so two entries after two builds, and not four, show that the second one took its rows
    // from the cache.
    RowCache cache;
    const DiagnosticCapture notes12;
    const MosaicBuild first =
        build_mosaic_grid(log, discovery, cell_settings(0.5), {tuning, levels}, cache);
    const MosaicBuild second =
        build_mosaic_grid(log, discovery, cell_settings(0.5), {tuning, levels}, cache);
    notes12.text();
    EXPECT_EQ(levels.snapshot().size(), 2U) << "each channel rendered once";
    EXPECT_EQ(*first.grid, *second.grid);
    EXPECT_EQ(cache.entries.size(), 2U);

    // A cache entry without the channel's pings is an internal fault, not silently skipped.
    RowCache broken;
    // An entry that exists is taken as complete, so this empty one for channel 0 stops the build
    // at the first row looked up. Whoever fills the cache must store rows for all pings the
    // channel projects.
    broken.entries[0] = std::make_shared<const ChannelRows>();
    const DiagnosticCapture notes13;
    EXPECT_THROW(build_mosaic_grid(log, discovery, cell_settings(0.5), {tuning, levels}, broken),
                 InvariantViolation);
    notes13.text();
}

// Grid equality is exact here, with no tolerance. Float sums depend on the order of the additions,
// so the parallel build must add to each cell in pair order however the work is divided. The test
// compares the pool with a single thread, then with a plain loop over the pairs.
TEST(BuildCombinedMosaic, SameGridOnOneThreadAndOnThePoolAsInOneWalk) {
    // Long enough for several rounds of work, with turns and a changing depth.
    SonarLog log = fixtures::mosaic_survey_log(
        {.positions = 2000, .turn_rate_dps = 3.0, .samples = 600, .spacing_m = 0.04F});
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        // Depths run from 4.00 to 5.92 m and start again every 97 pings, so the ground range
        // changes from ping to ping.
        log.pings[i].depth_m = 4.0F + static_cast<float>(i % 97) * 0.02F;
    }
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    MosaicSettings settings = cell_settings(0.1);
    settings.skip_stationary = true;
    Built pooled;
    Built single;
    const DiagnosticCapture notes14;
    pooled = build(log, discovery, settings);
    // An arena of one slot keeps all the parallel work inside it on the calling thread.
    tbb::task_arena one(1);
    one.execute([&] { single = build(log, discovery, settings); });
    notes14.text();
    EXPECT_GT(covered_cells(pooled.grid()), 100000U);
    EXPECT_TRUE(pooled.grid() == single.grid());

    // The port wing alone equals every pair added one after the other, in pair order.
    settings.side = 0;
    const ImageTuning tuning;
    ChannelLevelLog levels;
    RowCache cache;
    const DiagnosticCapture notes15;
    const MosaicBuild port = build_mosaic_grid(log, discovery, settings, {tuning, levels}, cache);
    notes15.text();
    const std::vector<const SonarPing*> pings =
        projected_channel_pings(log, discovery, 0, SwathSide::port);
    std::vector<RowView> rows;
    for (const SonarPing* ping : pings) {
        // Uses the rows the build itself rendered, so a difference can come only from the way
        // pairs are added. The lookups throw if the channel or ping is missing, and the views need
        // the cache to stay alive.
        const ChannelRow& row = cache.entries.at(0)->at(ping);
        rows.push_back({row.start, row.values});
    }
    // Widened from the same float as the recording; the double 0.04 would differ slightly and
    // break the exact comparison.
    const double spacing = static_cast<double>(0.04F);
    const std::vector<double> depths = median_depth_track(pings, spacing, false);
    SplatChannel channel;
    channel.pings = pings;
    channel.rows = rows;
    channel.depths = depths;
    channel.settings = &settings;
    channel.spacing_m = spacing;
    // Takes bounds and cell from the finished grid, so both have the same shape and cells match by
    // index.
    MosaicGrid walked = new_value_grid(port.grid->min_x, port.grid->min_y, port.grid->max_x,
                                       port.grid->max_y, port.grid->cell);
    // Writing the test as i + 1 keeps an empty list from wrapping around below zero. The loop adds
    // every pair without a stationary mask, so it can match the build, which has skipping on, only
    // because this survey never stops.
    for (std::size_t i = 0; i + 1 < pings.size(); ++i) {
        splat_ping_pair(channel, walked, i);
    }
    EXPECT_TRUE(walked == *port.grid);
}

TEST(SwathTrace, WrittenOnlyWhenAskedForWithAnOutputFolder) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 5});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const struct {
        const char* name;
        const char* value;
        bool folder;
        bool written;
    } cases[] = {
        {"exactly 1", "1", true, true},
        {"true", "true", true, false},
        {"01", "01", true, false},
        {"unset", nullptr, true, false},
        {"no output folder", "1", false, false},
    };
    for (const auto& c : cases) {
        // The first letters of the case names differ, which gives each case a folder of its own.
        const auto folder = fresh_folder(std::string("trace_") + c.name[0]);
        // The switch lasts for one round of the loop, so it cannot leak into the next case. The
        // null value stands for a variable that is not set.
        const ScopedTraceSwitches env({{"KESTRUNE_SWATH_DEBUG", c.value}});
        MosaicSettings settings = cell_settings(0.5);
        if (c.folder) {
            settings.output_folder = folder;
        }
        const DiagnosticCapture notes16;
        const Built built = build(log, discovery, settings);
        notes16.text();
        EXPECT_EQ(std::filesystem::exists(folder / "swath_debug.csv"), c.written) << c.name;
        // The note must agree with the file in both directions. It counts 5 pings although the
        // recording holds 10, because the trace follows the port wing alone.
        EXPECT_EQ(std::find(built.build.notes.begin(), built.build.notes.end(),
                            "swath_debug.csv: 5 pings") != built.build.notes.end(),
                  c.written)
            << c.name;
        std::filesystem::remove_all(folder);
    }
}

TEST(SwathTrace, LinesGiveThePingAndBothSwathEdges) {
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 3});
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const auto folder = fresh_folder("trace_lines");
    const ScopedTraceSwitches env({{"KESTRUNE_SWATH_DEBUG", "1"}});
    MosaicSettings settings = cell_settings(0.5);
    settings.output_folder = folder;
    const DiagnosticCapture notes17;
    const Built built = build(log, discovery, settings);
    // Pass builds never write it.
    std::filesystem::remove(folder / "swath_debug.csv");
    ChannelLevelLog levels;
    RowCache cache;
    build_mosaic_grid(log, discovery, settings, {ImageTuning{}, levels}, cache);
    notes17.text();
    EXPECT_FALSE(std::filesystem::exists(folder / "swath_debug.csv"));

    // Rewrite it and read it back.
    const DiagnosticCapture notes18;
    build(log, discovery, settings);
    notes18.text();
    std::ifstream in(folder / "swath_debug.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // One header line and three pings. The size is asserted because the loop below reads lines by
    // index.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "ping,lat,lon,heading_deg,port_lat,port_lon,star_lat,star_lon");
    // Port wing pings are at 0, 2, 4 in the recording; east-bound, so the port edge lies due
    // north and the starboard edge due south at the flat-seabed ground range of the sounder
    // depth.
    const double slant = 400.0 * static_cast<double>(0.05F);
    // A slant range of 20 m over 5 m of water gives 19.36 m on the ground. It is scaled by the
    // ground factor and added to the Mercator y before going back to latitude; both edges keep the
    // ping's longitude, as the heading is exactly east.
    const double ground = std::sqrt(slant * slant - 25.0);
    for (std::size_t i = 0; i < 3; ++i) {
        const SonarPing& ping = log.pings[2 * i];
        const double k = ground_factor(ping.latitude);
        const double y = web_mercator_y(ping.latitude);
        const std::string expected = fmt::format(
            "{},{},{},90.00,{},{},{},{}", 2 * i, fixed_text(ping.latitude, 8),
            fixed_text(ping.longitude, 8), fixed_text(web_mercator_latitude(y + ground * k), 8),
            fixed_text(ping.longitude, 8), fixed_text(web_mercator_latitude(y - ground * k), 8),
            fixed_text(ping.longitude, 8));
        EXPECT_EQ(lines[i + 1], expected);
    }
    EXPECT_THAT(built.build.notes, Contains("swath_debug.csv: 3 pings"));

    // A folder that cannot take the file: noted, and the build goes on.
    settings.output_folder = folder / "missing" / "deeper";
    const DiagnosticCapture notes19;
    const Built failed = build(log, discovery, settings);
    notes19.text();
    bool noted = false;
    for (const std::string& note : failed.build.notes) {
        noted = noted || note.starts_with("swath_debug.csv not written: ");
    }
    EXPECT_TRUE(noted);
    EXPECT_GT(covered_cells(failed.grid()), 0U);
    std::filesystem::remove_all(folder);
}

// A cell holds its weight first and its weighted sum second, and its value is the sum divided by
// the weight. Row 0 of the grid is the south while row 0 of a picture is the north, so the rows
// are turned over on the way.
TEST(MosaicPictures, ColourAndGreyOfCells) {
    // The extent of 2 x 1 m gives 3 x 2 cells, because a grid gets one closing cell in each
    // direction. Cells 0..2 are the south row and 3..5 the north row; cell 5 stays untouched and
    // so is empty.
    MosaicGrid grid = new_value_grid(0.0, 0.0, 2.0, 1.0, 1.0); // 3 x 2
    ASSERT_EQ(grid.width, 3U);
    grid.cells[0] = {0.0F, 5.0F}; // empty whatever its sum
    grid.cells[1] = {2.0F, 1.0F}; // 0.5
    grid.cells[2] = {1.0F, 3.0F}; // above 1: full scale
    grid.cells[3] = {1.0F, 0.0F}; // covered, but 0
    grid.cells[4] = {4.0F, 1.0F}; // 0.25

    const RgbaPicture rgba = render_mosaic_image(grid, "grayscale");
    ASSERT_EQ(rgba.width, 3U);
    ASSERT_EQ(rgba.height, 2U);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // Four bytes per pixel, row by row from the top. The y value is widened before
        // multiplying, so the index is worked out in size_t.
        const std::size_t at = (static_cast<std::size_t>(y) * rgba.width + x) * 4;
        return std::vector<std::uint8_t>(rgba.pixels.begin() + at, rgba.pixels.begin() + at + 4);
    };
    const auto colour = [](std::uint8_t level) {
        const Rgb c = palette_color("grayscale", static_cast<float>(level) / 255.0F);
        return std::vector<std::uint8_t>{c.red, c.green, c.blue, 255};
    };
    // Grid row 0 (south) is the bottom picture row.
    EXPECT_EQ(pixel(0, 1), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // The colour level is cut off, not rounded: 0.5 x 255 = 127.5 becomes 127, and 0.25 gives
    // 63.75 and so 63 further down.
    EXPECT_EQ(pixel(1, 1), colour(127));
    EXPECT_EQ(pixel(2, 1), colour(255));
    // This cell was covered, but its value of 0 is drawn fully transparent, just like ground never
    // seen.
    EXPECT_EQ(pixel(0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(1, 0), colour(63));
    EXPECT_EQ(pixel(2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    const GrayPicture grey = grid_to_luma(3, 2, grid, 0, 0);
    // The grey levels are rounded, unlike the colours: 63.75 becomes 64 and 127.5 becomes 128. The
    // north row comes first here too.
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{0, 64, 0, 0, 128, 255}));
    // A window from the north-west corner, one column in; what lies outside the grid is 0.
    const GrayPicture window = grid_to_luma(3, 3, grid, 1, 1);
    EXPECT_EQ(window.pixels, (std::vector<std::uint8_t>{128, 255, 0, 0, 0, 0, 0, 0, 0}));

    const MosaicPicture picture = mosaic_picture(grid, rgba);
    EXPECT_EQ(picture.width, 3U);
    // The picture's edges follow from the cell count, not from the bounds asked for: two rows of 1
    // m above y = 0 put the top at 2.0, though the grid was requested up to 1.0. In the same way
    // three columns end at x = 3.0.
    EXPECT_EQ(picture.row_top_y(0), 2.0);
    EXPECT_EQ(picture.row_top_y(1), 1.0);
    EXPECT_EQ(picture.column_left_x(2), 2.0);
    EXPECT_EQ(picture.max_x(), 3.0);
}

} // namespace
} // namespace kestrune
