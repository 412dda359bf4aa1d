/*
 * Checks how one sonar row is sampled, how slant range becomes ground range, and how two
 * neighbouring pings are painted into a grid of weighted cells. The sampling and range tests are
 * plain tables of inputs and expected results. The others build a PairScene, change its fields,
 * and then take one of two paths: splat() followed by covered() to see which cells gained weight,
 * or channel() followed by the planning and stepping calls to look at a single stage. Scene
 * changes have to come before channel() or splat(), because the channel is assembled from the
 * fields at that moment.
 */
#include "mosaic/splat.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

namespace kestrune {
namespace {

// NaN compares false with any bound, so a range check written as a rejection would let it through.
// The last sampling case pins that such a position gives no value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SampleRowAt, WindowMeanAndInterpolation) {
    // Samples 10..19 present, values 0.0, 0.1, ..., 0.9.
    std::vector<float> values;
    for (int i = 0; i < 10; ++i) {
        values.push_back(static_cast<float>(i) / 10.0F);
    }
    // The row starts at sample 10 of a 20-sample ping, so sample s is values[s - 10].
    const RowView row{10, values};
    // The half-width h decides the method: the cases with h of 1 or more expect the mean of the
    // samples from p - h to p + h, those with h = 0.5 expect interpolation. A window of 7..11
    // around 9 finds only samples 10 and 11, so the mean is 0.05. Position 12.25 gives 0.2 + 0.25
    // * 0.1 = 0.225. Reversed positions count from the far end, n - 1 - p, so 7.5 becomes 11.5 and
    // gives 0.15.
    const struct {
        const char* name;
        std::uint64_t n;
        double p;
        double h;
        bool reversed;
        std::optional<float> expected;
    } cases[] = {
        {"window over 11..13", 20, 12.0, 1.0, false, 0.2F},
        {"window clipped by the row start", 20, 9.0, 2.0, false, 0.05F},
        {"window capped at 64", 20, 15.0, 1000.0, false, 0.45F},
        {"window beyond the samples", 20, 40.0, 5.0, false, std::nullopt},
        {"whole position", 20, 12.0, 0.5, false, 0.2F},
        {"interpolated", 20, 12.25, 0.5, false, 0.225F},
        {"interpolated at the row start", 20, 9.5, 0.5, false, 0.0F},
        {"before the row", 20, 5.0, 0.5, false, std::nullopt},
        {"negative position", 20, -0.5, 0.5, false, std::nullopt},
        {"last sample", 20, 19.0, 0.5, false, 0.9F},
        {"past the last sample", 20, 19.5, 0.5, false, std::nullopt},
        {"reversed whole", 20, 0.0, 0.5, true, 0.9F},
        {"reversed interpolated", 20, 7.5, 0.5, true, 0.15F},
        {"reversed window", 20, 7.0, 1.0, true, 0.2F},
        {"no samples", 0, 0.0, 0.5, false, std::nullopt},
        {"no samples, wide window", 0, 0.0, 3.0, false, std::nullopt},
        {"undefined position", 20, kNaN, 3.0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<float> got = sample_row_at(c.n, row, c.p, c.h, c.reversed);
        // A mismatch ends the test here, so once got holds a value, c.expected can be dereferenced
        // too.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-6) << c.name;
        }
    }
}

TEST(SlantToGround, FlatSeabedAndLinearRules) {
    // The slant range is n * spacing, 10 m for 100 samples. A percent below 100 selects slant -
    // percent / 100 * depth, so 75 percent of 20 m gives 10 - 15 = -5, which is raised to 0.1.
    // With no samples the result is 0 and that lower limit does not apply.
    const struct {
        std::uint64_t n;
        double spacing;
        double depth;
        std::optional<std::uint32_t> percent;
        double expected;
    } cases[] = {
        {100, 0.1, 6.0, std::nullopt, 8.0},  // sqrt(10^2 - 6^2)
        {100, 0.1, 12.0, std::nullopt, 5.0}, // deeper than the slant: half the slant
        {100, 0.1, 10.0, std::nullopt, 5.0}, // slant equal to depth
        {100, 0.1, 6.0, 100, 8.0},           // 100 and above: flat seabed
        {100, 0.1, 6.0, 4294967295U, 8.0},
        {100, 0.1, 8.0, 25, 8.0}, // 10 - 0.25 * 8
        {100, 0.1, 8.0, 0, 10.0},
        {100, 0.1, 20.0, 75, 0.1}, // never below 0.1
        {0, 0.1, 6.0, std::nullopt, 0.0},
        {0, 0.1, 6.0, 50, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(slant_to_ground(c.n, c.spacing, c.depth, c.percent), c.expected, 1e-9)
            << c.n << " " << c.depth;
    }
}

// Two pings of one channel, 100 samples of 0.1 m each (10 m of slant range), rows of a constant
// value from sample 0, over a grid of 0.5 m cells around them.
struct PairScene {
    // refs stores addresses of these elements, so the vector must not grow while a channel built
    // from it is in use.
    std::vector<SonarPing> pings;
    std::vector<const SonarPing*> refs;
    // One row per ping, in the same order. They are separate from the pings' own samples, so a
    // test can change or remove the painted values and leave the pings usable.
    std::vector<std::vector<float>> values;
    std::vector<RowView> rows;
    // Depth 0 makes the ground range equal to the slant range, sqrt(10^2 - 0^2) = 10 m, which
    // keeps the expected extents in the tests simple.
    std::vector<double> depths;
    MosaicSettings settings;
    MosaicGrid grid;
    SwathSide side = SwathSide::port;
    std::optional<std::uint32_t> percent;
    std::uint64_t nadir_gap = 0;

    PairScene(double heading_a, double heading_b, double east_step_m, float value = 0.5F) {
        for (int i = 0; i < 2; ++i) {
            SonarPing ping;
            // On the equator the Web Mercator scale is 1, so metres in the grid are metres on the
            // ground and the extents need no correction.
            ping.latitude = 0.0;
            ping.longitude = 0.001 + web_mercator_longitude(east_step_m * i);
            ping.heading_deg = static_cast<float>(i == 0 ? heading_a : heading_b);
            ping.samples.assign(100, 1000);
            ping.sample_spacing_m = 0.1F;
            ping.range_m = 10.0F;
            ping.time_ms = 1000 + 100 * static_cast<std::uint64_t>(i);
            pings.push_back(ping);
            values.emplace_back(100, value);
            depths.push_back(0.0);
        }
        // The grid reaches 30 m to each side of the first ping, which leaves room for a 10 m swath
        // in any direction and for the shifted pings.
        const double x = web_mercator_x(0.001);
        grid = new_value_grid(x - 30.0, -30.0, x + 30.0, 30.0, 0.5);
        settings.cell_size_m = 0.5;
    }

    // Rebuilds refs and rows on each call, so edits made to pings or values since the last call
    // are picked up. The result points back into the scene, which therefore has to outlive it.
    SplatChannel channel() {
        refs.clear();
        rows.clear();
        for (std::size_t i = 0; i < pings.size(); ++i) {
            refs.push_back(&pings[i]);
            rows.push_back({0, values[i]});
        }
        SplatChannel c;
        c.pings = refs;
        c.rows = rows;
        c.depths = depths;
        c.settings = &settings;
        c.side = side;
        c.spacing_m = 0.1;
        c.nadir_gap = nadir_gap;
        c.ground_range_percent = percent;
        return c;
    }

    // Index 0 names the pair made of pings 0 and 1, the only pair in a scene.
    void splat() {
        const SplatChannel c = channel();
        splat_ping_pair(c, grid, 0);
    }

    double track_x() const { return web_mercator_x(0.001); }
    // The half-cell offset gives the centre of the cell: with 0.5 m cells, column 0 lies 0.25 m
    // from the grid edge.
    double cell_x(std::uint64_t column) const {
        return grid.min_x + (static_cast<double>(column) + 0.5) * grid.cell;
    }
    double cell_y(std::uint64_t row) const {
        return grid.min_y + (static_cast<double>(row) + 0.5) * grid.cell;
    }

    struct Extent {
        // The bounds start inverted so that the first covered cell replaces all of them. If
        // nothing is covered they stay that way, and only the cell count has a meaning.
        double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
        std::size_t cells = 0;
    };
    // Bounds of the cells that gained weight. x is relative to the first ping, while y is used as
    // it is because the pings sit at y = 0 unless a test moves them.
    Extent covered() const {
        Extent e;
        for (std::uint64_t r = 0; r < grid.height; ++r) {
            for (std::uint64_t c = 0; c < grid.width; ++c) {
                if (grid.cells[r * grid.width + c].weight > 0.0F) {
                    e.min_x = std::min(e.min_x, cell_x(c) - track_x());
                    e.max_x = std::max(e.max_x, cell_x(c) - track_x());
                    e.min_y = std::min(e.min_y, cell_y(r));
                    e.max_y = std::max(e.max_y, cell_y(r));
                    ++e.cells;
                }
            }
        }
        return e;
    }
};

TEST(SplatPingPair, WingsLieEitherSideOfTheTrack) {
    // East-bound from x 0 to 1: the port wing covers 10 m north of the track, the starboard
    // wing 10 m south, and the centre fill a tenth of the ground range along the track.
    const struct {
        SwathSide side;
        double min_x;
        double max_x;
        double min_y;
        double max_y;
    } cases[] = {
        {SwathSide::port, 0.0, 1.0, 0.0, 10.0},
        {SwathSide::starboard, 0.0, 1.0, -10.0, 0.0},
        {SwathSide::centre, 0.0, 2.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        // The pings are 1 m apart, which gives the wings their x range of 0 to 1. The centre fill
        // runs a further 0.1 * 10 m = 1 m past the second ping, hence 2.
        PairScene scene(90.0, 90.0, 1.0);
        scene.side = c.side;
        scene.splat();
        const auto e = scene.covered();
        ASSERT_GT(e.cells, 0U);
        const int side = static_cast<int>(c.side);
        // Cell centres lie within half a cell of the covered span, and cover nearly all of it.
        EXPECT_NEAR(e.min_x, c.min_x, 0.5) << side;
        EXPECT_NEAR(e.max_x, c.max_x, 0.75) << side;
        EXPECT_NEAR(e.min_y, c.min_y, 0.5) << side;
        EXPECT_NEAR(e.max_y, c.max_y, 0.75) << side;
        // Both rows hold 0.5 throughout, so overlapping contributions may raise the weight of a
        // cell but must not alter its value.
        for (const MosaicCell& cell : scene.grid.cells) {
            if (cell.weight > 0.0F) {
                EXPECT_NEAR(*cell_value(cell), 0.5F, 1e-5);
            }
        }
    }
}

TEST(SplatPingPair, NorthBoundPortWingLiesWest) {
    PairScene scene(0.0, 0.0, 0.0);
    // The second ping moves 1 m north instead of east, in line with heading 0, so port is now
    // towards negative x.
    scene.pings[1].latitude = web_mercator_latitude(1.0);
    scene.splat();
    const auto e = scene.covered();
    ASSERT_GT(e.cells, 0U);
    EXPECT_LE(e.max_x, 0.5);
    EXPECT_GE(e.min_x, -10.5);
    EXPECT_LE(e.min_x, -9.0);
}

TEST(SplatPingPair, PairCloserThanACellIsDrawnAtBothPings) {
    PairScene scene(90.0, 90.0, 0.1);
    const SplatChannel c = scene.channel();
    const auto plan = plan_ping_pair(c, scene.grid, 0);
    ASSERT_TRUE(plan);
    // 0.1 m of travel needs ceil(0.1 * 1.5 / 0.5) = 1 step.
    EXPECT_EQ(plan->along_steps, 1U);
    std::vector<CellContribution> first;
    std::vector<CellContribution> last;
    // The step range is half-open and steps run from 0 to along_steps inclusive, so one step still
    // means two drawings: step 0 at the first ping and step 1 at the second.
    splat_pair_steps(c, scene.grid, *plan, 0, 1, first);
    splat_pair_steps(c, scene.grid, *plan, 1, 2, last);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(last.empty());
}

TEST(SplatPingPair, TurnsStepAlongTheArc) {
    const struct {
        double heading_a;
        double heading_b;
        double delta;
        double turn_deg;
    } cases[] = {
        {0.0, 180.0, 180.0, 180.0}, {180.0, 0.0, -180.0, 180.0}, {350.0, 10.0, 20.0, 20.0},
        {10.0, 350.0, -20.0, 20.0}, {90.0, 90.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        PairScene scene(c.heading_a, c.heading_b, 0.2);
        const auto plan = plan_ping_pair(scene.channel(), scene.grid, 0);
        ASSERT_TRUE(plan);
        // The heading change is signed and takes the short way round: 350 to 10 is +20, not -340.
        // For an exact half turn the sign follows the direction of the plain difference.
        EXPECT_DOUBLE_EQ(plan->heading_delta, c.delta) << c.heading_a << " " << c.heading_b;
        // In a turn the outer end of the swath travels furthest, so the step count follows its arc
        // when that exceeds the 0.2 m between the pings. A 20 degree turn gives an arc of 3.49 m
        // and ceil(3.49 * 1.5 / 0.5) = 11 steps.
        const double arc = 10.0 * c.turn_deg * std::numbers::pi / 180.0;
        const double span = std::max(arc, 0.2);
        EXPECT_NEAR(static_cast<double>(plan->along_steps), std::ceil(span * 1.5 / 0.5), 1.0)
            << c.heading_a << " " << c.heading_b;
    }
    // From 345 to 15 degrees the swath passes through north: the port wing at the middle
    // step points west.
    PairScene scene(345.0, 15.0, 0.0);
    const SplatChannel c = scene.channel();
    const auto plan = plan_ping_pair(c, scene.grid, 0);
    ASSERT_TRUE(plan);
    std::vector<CellContribution> middle;
    const std::uint64_t half = plan->along_steps / 2;
    // Only an even count has a step exactly halfway, where the heading is 0. Here 30 degrees give
    // 5.24 m of arc and 16 steps, so step 8 is used.
    ASSERT_EQ(plan->along_steps % 2, 0U);
    splat_pair_steps(c, scene.grid, *plan, half, half + 1, middle);
    ASSERT_FALSE(middle.empty());
    for (const CellContribution& point : middle) {
        // Cell indices are row-major, so division and remainder by the width recover row and
        // column.
        const std::uint64_t row = point.cell / scene.grid.width;
        const std::uint64_t column = point.cell % scene.grid.width;
        EXPECT_LE(scene.cell_x(column) - scene.track_x(), 0.5);
        EXPECT_NEAR(scene.cell_y(row), 0.0, 0.5);
    }
}

TEST(SplatPingPair, DeeperThanTheSlantGivesHalfTheSlant) {
    PairScene scene(90.0, 90.0, 1.0);
    // 12 m of depth exceeds the 10 m slant, so no right triangle exists and the ground range falls
    // back to 10 / 2 = 5 m.
    scene.depths = {12.0, 12.0};
    const auto plan = plan_ping_pair(scene.channel(), scene.grid, 0);
    ASSERT_TRUE(plan);
    EXPECT_DOUBLE_EQ(plan->ground_a, 5.0);
    EXPECT_DOUBLE_EQ(plan->sigma_a, 1.5);
}

TEST(SplatPingPair, CentreTrimLeavesOutTheNearWingsOnly) {
    for (const SwathSide side : {SwathSide::port, SwathSide::centre}) {
        PairScene scene(90.0, 90.0, 1.0);
        scene.depths = {10.0, 10.0};
        scene.pings[0].samples.assign(200, 1000);
        scene.pings[1].samples.assign(200, 1000);
        scene.pings[0].range_m = 20.0F;
        scene.pings[1].range_m = 20.0F;
        // The rows are lengthened along with the samples; with 100 values the outer half of the 20
        // m range would have nothing to paint.
        scene.values = {std::vector<float>(200, 0.5F), std::vector<float>(200, 0.5F)};
        scene.settings.centre_trim = 0.5F;
        scene.side = side;
        scene.splat();
        const auto e = scene.covered();
        ASSERT_GT(e.cells, 0U);
        if (side == SwathSide::port) {
            // The 5 m limit is the trim of 0.5 times the 10 m depth, less half a metre for the
            // cell size. The centre fill must still reach the track.
            EXPECT_GE(e.min_y, 5.0 - 0.5);
        } else {
            EXPECT_LE(e.min_y, 0.5);
        }
    }
}

TEST(SplatPingPair, NadirGapSkipOnlyOnTheFlatSeabedRule) {
    const struct {
        bool skip;
        std::optional<std::uint32_t> percent;
        bool near_track_empty;
    } cases[] = {
        {true, std::nullopt, true},
        {true, 25, false},
        {false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        PairScene scene(90.0, 90.0, 1.0);
        scene.settings.nadir_gap_skip = c.skip;
        scene.percent = c.percent;
        // The gap is counted in samples, so 30 * 0.1 m = 3 m. It leaves the track bare only if the
        // skip is on and no percent is set.
        scene.nadir_gap = 30; // 3 m
        scene.splat();
        EXPECT_EQ(scene.covered().min_y >= 3.0 - 0.5, c.near_track_empty)
            << c.skip << " " << c.percent.value_or(999);
    }
}

TEST(SplatPingPair, DarkSamplesStillCoverAndMissingSamplesDoNot) {
    PairScene dark(90.0, 90.0, 1.0, 0.0F);
    dark.splat();
    ASSERT_GT(dark.covered().cells, 0U);
    for (const MosaicCell& cell : dark.grid.cells) {
        if (cell.weight > 0.0F) {
            // A sample of value 0 is painted as a small positive value, so dark seabed remains
            // distinct from cells without data.
            EXPECT_NEAR(*cell_value(cell), 0.005882353F, 1e-7);
        }
    }

    PairScene missing(90.0, 90.0, 1.0);
    // The pings keep their 100 samples, so a plan is still possible; it is the empty rows that
    // leave the grid untouched.
    missing.values = {{}, {}};
    missing.splat();
    EXPECT_EQ(missing.covered().cells, 0U);
}

TEST(SplatPingPair, PassShiftMovesThePings) {
    PairScene plain(90.0, 90.0, 1.0);
    plain.splat();
    PairScene shifted(90.0, 90.0, 1.0);
    // Both offsets are whole multiples of the 0.5 m cell, 10 cells east and 4 south. The same cell
    // pattern is therefore hit again, which is why the counts can be compared for equality.
    shifted.settings.pass_shifts =
        std::make_shared<const std::vector<ShiftAnchor>>(std::vector<ShiftAnchor>{{0, 5.0, -2.0}});
    shifted.splat();
    const auto a = plain.covered();
    const auto b = shifted.covered();
    EXPECT_EQ(a.cells, b.cells);
    EXPECT_NEAR(b.min_x - a.min_x, 5.0, 1e-9);
    EXPECT_NEAR(b.min_y - a.min_y, -2.0, 1e-9);
}

TEST(SplatPingPair, PingsWithoutUsableSamplesAddNothing) {
    PairScene scene(90.0, 90.0, 1.0);
    // Each ping is unusable in its own way, one without samples and one without range. Planning
    // then returns nothing, and splat() has to accept that and leave the grid alone.
    scene.pings[0].samples.clear();
    scene.pings[1].range_m = 0.0F;
    EXPECT_FALSE(plan_ping_pair(scene.channel(), scene.grid, 0));
    scene.splat();
    EXPECT_EQ(scene.covered().cells, 0U);
}

} // namespace
} // namespace kestrune
