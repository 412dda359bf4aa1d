/*
 * Runs synthetic side-scan scenes through the whole detector for one wing, then checks single
 * stages of it on small hand-built inputs. A scene becomes pings, the pings become a wing of
 * pointers, and the detector returns target records. The stage tests cover the slant row, the
 * shadow behind a blob, the grouping of candidates and the classification. Expected sizes come
 * from slant geometry: ground range is the square root of slant squared minus depth squared. The
 * tests share helpers but no state, so their order does not matter.
 */
#include "imaging/target_detection.hpp"
#include "imaging/target_detection/side_scan.hpp"
#include "imaging/target_detection_scenes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

using test::pointers;
using test::SceneObject;
using test::wing_pings;
using test::WingScene;
using test::wreck_object;

// The wing holds pointers into pings, so the vector must outlive the detector call; a temporary
// passed here lives long enough. A side of -1 is port and 1 is starboard. The channel is fixed at
// 4, the number the tests expect back.
std::vector<TargetDetection> detect(const std::vector<SonarPing>& pings, double side = -1.0,
                                    const std::vector<double>* first_returns = nullptr) {
    const SideScanWing wing{side, 4, pointers(pings)};
    return detect_side_scan_targets(wing, first_returns, DetectionOptions{});
}

// Returned by value, so a test can change the heading or depth of its own copy without touching
// the others.
WingScene wreck_scene() {
    WingScene scene;
    scene.objects = {wreck_object()};
    return scene;
}

TEST(DetectSideScanTargets, FindsAWreckWithItsShadow) {
    const std::vector<SonarPing> pings = wing_pings(wreck_scene());
    const std::vector<TargetDetection> targets = detect(pings);
    ASSERT_EQ(targets.size(), 1U);
    const TargetDetection& t = targets[0];
    EXPECT_EQ(t.classification, "wreck");
    EXPECT_EQ(t.behavior, "elongated");
    EXPECT_EQ(t.size_class, "large");
    EXPECT_EQ(t.note, "large object with relief: possible wreck or big structure");
    EXPECT_EQ(t.channel, 4U);
    EXPECT_EQ(t.channel_type, "sidescan port");
    EXPECT_EQ(t.sightings, 1U);
    // The object covers pings 100 to 140 and 10 to 12 m of slant range over a 6 m bottom:
    // about 8 to 10.4 m of ground range, with a 3 m slant shadow behind it.
    EXPECT_GE(t.ping_index, 115U);
    // The object's middle ping is 120, and the bounds allow five pings to either side.
    EXPECT_LE(t.ping_index, 125U);
    EXPECT_GT(t.range_m, 8.0);
    EXPECT_LT(t.range_m, 10.0);
    // A 150-ping line in a later test is 33 m long, so a ping is about 0.22 m of track and the 41
    // pings here give about 9 m.
    EXPECT_NEAR(t.length_m, 9.1, 1.0);
    // Slants of 10 and 12 m over a 6 m bottom give ground ranges of sqrt(64) = 8 and sqrt(108) =
    // 10.39 m, about 2.4 m apart; the tolerance leaves room for bin edges.
    EXPECT_NEAR(t.width_m, 2.6, 0.5);
    EXPECT_DOUBLE_EQ(t.blob_area, t.length_m * t.width_m);
    ASSERT_TRUE(t.shadow_m.has_value());
    // The shadow runs from 12 to 15 m of slant: sqrt(225 - 36) - sqrt(144 - 36) = 13.75 - 10.39 =
    // 3.36 m on the ground.
    EXPECT_NEAR(*t.shadow_m, 3.4, 0.5);
    ASSERT_TRUE(t.height_m.has_value());
    // Similar triangles: the slant shadow times the depth over the slant at the shadow's far end,
    // 3 * 6 / 15 = 1.2 m.
    EXPECT_NEAR(*t.height_m, 1.2, 0.3);
    EXPECT_NEAR(t.depth_m, 6.0, 0.1);
    EXPECT_EQ(t.estimated_depth_m, t.depth_m);
    EXPECT_DOUBLE_EQ(t.confidence, 0.95);
    EXPECT_GT(t.intensity, t.avg_intensity);
    // Samples from the near edge of the object to its far edge (10 m and 12 m of slant).
    EXPECT_NEAR(static_cast<double>(t.sample_start) * 0.02, 10.0, 0.6);
    // At 0.02 m a sample the edges are samples 500 and 600, and 0.6 m allows an error of 30
    // samples.
    EXPECT_NEAR(static_cast<double>(t.sample_end) * 0.02, 12.0, 0.6);
}

// A target lies at its ping's position moved by its ground range at a right angle to the heading,
// to the left for port and to the right for starboard. Without a heading there is no direction to
// move in, so it keeps the ping's position.
TEST(DetectSideScanTargets, PlacesTargetsAcrossTrackByTheHeading) {
    struct Case {
        const char* what;
        std::optional<float> heading;
        double side;
        double east_sign; // of the move, in units of the range
        double north_sign;
    };
    const Case cases[] = {
        {"no heading: the ping's own position", std::nullopt, -1.0, 0.0, 0.0},
        {"north, port wing: west", 0.0F, -1.0, -1.0, 0.0},
        {"north, starboard wing: east", 0.0F, 1.0, 1.0, 0.0},
        {"east, starboard wing: south", 90.0F, 1.0, 0.0, -1.0},
    };
    for (const Case& c : cases) {
        WingScene scene = wreck_scene();
        scene.heading_deg = c.heading;
        const std::vector<SonarPing> pings = wing_pings(scene);
        const std::vector<TargetDetection> targets = detect(pings, c.side);
        ASSERT_EQ(targets.size(), 1U) << c.what;
        const TargetDetection& t = targets[0];
        // ping_index counts within the wing's own pings, so it can index the vector the wing was
        // built from.
        const SonarPing& ping = pings[t.ping_index];
        // Degrees become metres at 111320 m a degree, with longitude shrunk by the cosine of the
        // latitude. The result matches the range to 1e-6 m only if the detector uses the same
        // scale.
        const double east = (t.longitude - ping.longitude) * 111320.0 *
                            std::cos(ping.latitude * std::numbers::pi / 180.0);
        const double north = (t.latitude - ping.latitude) * 111320.0;
        EXPECT_NEAR(east, c.east_sign * t.range_m, 1e-6) << c.what;
        EXPECT_NEAR(north, c.north_sign * t.range_m, 1e-6) << c.what;
        EXPECT_EQ(t.channel_type, c.side < 0 ? "sidescan port" : "sidescan starboard") << c.what;
    }
}

TEST(DetectSideScanTargets, WithoutPositionsTargetsStayAtTheirPingAndStreaksAreKept) {
    // 400 pings with a bright line along 150 of them: 33 m long and 0.4 m wide, a streak
    // along the track that is rejected when the track is known.
    WingScene scene;
    scene.pings = 400;
    scene.heading_deg = 0.0F;
    // Pings 100 to 250, slants 10.0 to 10.4 m, no shadow.
    scene.objects = {SceneObject{100, 250, 10.0, 10.4, 0.0, 1600}};
    EXPECT_TRUE(detect(wing_pings(scene)).empty());

    // Only the position goes; the heading stays, so the zero coordinates below show that a heading
    // alone moves nothing.
    scene.latitude = std::nullopt;
    const std::vector<TargetDetection> targets = detect(wing_pings(scene));
    ASSERT_FALSE(targets.empty());
    for (const TargetDetection& t : targets) {
        // No fix: no move across the track, although the pings have a heading.
        EXPECT_EQ(t.latitude, 0.0);
        EXPECT_EQ(t.longitude, 0.0);
        // No distance along the track: only the across extent gives a length.
        EXPECT_LT(t.length_m, 1.0);
    }
}

// Without a usable depth, slant range cannot be turned into ground range, so nothing is reported.
// The sounder depth must be at least 0.2 m, or else there must be exactly one first return for
// each ping.
TEST(DetectSideScanTargets, NeedsABottomDepth) {
    struct Case {
        const char* what;
        float sounder_depth;
        std::optional<std::vector<double>> first_returns;
        bool found;
    };
    const std::size_t n = wreck_scene().pings;
    const Case cases[] = {
        {"sounder depth", 6.0F, std::nullopt, true},
        {"no sounder depth", 0.0F, std::nullopt, false},
        {"a depth under 0.2 m is none", 0.19F, std::nullopt, false},
        {"first returns stand in for a missing sounder depth", 0.0F, std::vector<double>(n, 6.02),
         true},
        {"first returns are used only with one a ping", 0.0F, std::vector<double>(n - 1, 6.02),
         false},
    };
    for (const Case& c : cases) {
        WingScene scene = wreck_scene();
        scene.sounder_depth_m = c.sounder_depth;
        const std::vector<SonarPing> pings = wing_pings(scene);
        // Points into the case table, which outlives the call; null means that no first returns
        // were found.
        const std::vector<double>* f = c.first_returns ? &*c.first_returns : nullptr;
        const std::vector<TargetDetection> targets = detect(pings, -1.0, f);
        EXPECT_EQ(!targets.empty(), c.found) << c.what;
        if (!targets.empty()) {
            EXPECT_EQ(targets[0].classification, "wreck") << c.what;
            // The tolerance covers both sources of depth: the sounder's 6.0 m is 0.02 m away, and
            // the first returns are 6.02 m.
            EXPECT_NEAR(targets[0].depth_m, 6.02, 0.05) << c.what;
        }
    }
}

TEST(FillSlantRow, AveragesSlantBinsBelowTheBottom) {
    // Sample k holds the value k; 0.1 m a sample, 0.2 m a column (two samples). Over a 1 m
    // bottom column 0 starts at (1 + 0.35) / 0.1 = 13.5: column j averages samples 13 + 2j to
    // 15 + 2j.
    SonarPing ping;
    for (std::uint16_t k = 0; k < 100; ++k) {
        ping.samples.push_back(k);
    }
    ping.sample_spacing_m = 0.1F;
    ping.range_m = 5.0F; // 50 usable samples
    struct Case {
        const char* what;
        double depth;
        std::optional<double> first_return;
        // Pairs of column and expected value. In the first case column 17 averages samples 47 to
        // 49, giving 48, while column 18 would need samples past the 50 usable ones and becomes 0.
        std::vector<std::pair<std::size_t, float>> cells;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"bins from just below the bottom",
         1.0,
         std::nullopt,
         {{0, 14.0F}, {1, 16.0F}, {17, 48.0F}, {18, 0.0F}, {30, 0.0F}}},
        {"a deeper bottom adds 4 % below it", 20.0, std::nullopt, {{0, 0.0F}}},
        // Corrected: samples before (2 + 0.5) / 0.1 = 25 stay empty.
        {"nothing before the first return", 1.0, 2.0, {{5, 0.0F}, {6, 26.0F}}},
        {"a depth that is not a number leaves the row empty",
         kNaN,
         std::nullopt,
         {{0, 0.0F}, {1, 0.0F}}},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no sample can give, so an expected 0 proves that the function
        // cleared the cell and did not just skip it.
        std::vector<float> row(40, -1.0F);
        // The correction flag is set just when the case has a first return. With 2.0, column 5
        // starts at 23.5, before sample 25, and is left empty as a whole; column 6 averages
        // samples 25 to 27, giving 26.
        fill_slant_row(ping, c.depth, c.first_return, c.first_return.has_value(), 0.1, 0.2, row);
        for (const auto& [column, value] : c.cells) {
            EXPECT_FLOAT_EQ(row[column], value) << c.what << " column " << column;
        }
    }
}

// A contrast grid of background 1 with dark runs of `run` cells after column c1 + 1.
EchoGrid shadow_grid(std::size_t rows, std::size_t c1, std::size_t rows_with_run, std::size_t run) {
    EchoGrid grid(rows, kSlantColumns);
    std::fill(grid.cells.begin(), grid.cells.end(), 1.0F);
    for (std::size_t r = 0; r < rows_with_run; ++r) {
        // The run starts at c1 + 2, leaving one bright column behind the blob. The bound on the
        // column keeps a blob near the right edge from writing outside the grid.
        for (std::size_t k = 0; k < run && c1 + 2 + k < kSlantColumns; ++k) {
            // 0.3 is below the 0.62 that the tests pass as the shadow limit, and the background of
            // 1 is above it.
            grid.at(r, c1 + 2 + k) = 0.3F;
        }
    }
    return grid;
}

// Each failing case breaks one condition. Three rows of 9 are a third, three of 10 are not. Two
// columns of 0.5 m make 1 m but are too few columns, and 9 columns of 0.05 m make only 0.45 m.
TEST(MeasureBlobShadow, NeedsEnoughRowsOfALongEnoughShadow) {
    struct Case {
        const char* what;
        std::size_t rows;
        std::size_t rows_with_run;
        std::size_t c1;
        std::size_t run;
        double bin_m;
        bool measured;
    };
    const Case cases[] = {
        {"a third of the rows", 9, 3, 100, 19, 0.05, true},
        {"fewer than a third", 10, 3, 100, 19, 0.05, false},
        {"a run of two columns", 3, 3, 100, 2, 0.5, false},
        {"a run shorter than 0.5 m", 3, 3, 100, 9, 0.05, false},
        {"a blob at the last column", 3, 3, 383, 19, 0.05, false},
    };
    for (const Case& c : cases) {
        const EchoGrid grid = shadow_grid(c.rows, c.c1, c.rows_with_run, c.run);
        // The blob covers all rows of the grid and three columns ending at c1, so the share of
        // rows with a shadow is rows_with_run / rows.
        const EchoBlob blob{0, c.rows - 1, c.c1 - 2, c.c1, 9, 20.0, 3.0F};
        const ShadowMeasure shadow = measure_blob_shadow(grid, blob, 0.62F, c.bin_m, 5.0);
        EXPECT_EQ(shadow.measured, c.measured) << c.what;
    }
    // Over a 5 m bottom with 0.05 m bins: far slant 5 + 0.05 (19 + 101) = 11, near 10.05.
    const EchoGrid grid = shadow_grid(3, 100, 3, 19);
    const ShadowMeasure shadow =
        measure_blob_shadow(grid, EchoBlob{0, 2, 98, 100, 9, 20.0, 3.0F}, 0.62F, 0.05, 5.0);
    ASSERT_TRUE(shadow.measured);
    // Shadow slant times depth over far slant: 0.95 * 5 / 11 = 0.43 m.
    EXPECT_NEAR(shadow.height_m, 0.05 * 19 * 5.0 / 11.0, 1e-12);
    // Both ends are taken to the ground before subtracting: 9.80 - 8.72 = 1.08 m, longer than the
    // 0.95 m of slant.
    EXPECT_NEAR(shadow.length_m, std::sqrt(121.0 - 25.0) - std::sqrt(10.05 * 10.05 - 25.0), 1e-12);
}

// Every candidate is 1 m long and 1 m wide in metres, whatever its rows and columns say, so a test
// sets gaps by the start values alone.
SideScanCandidate candidate(std::uint64_t first_row, std::uint64_t last_row,
                            std::uint64_t first_column, std::uint64_t last_column,
                            double along_start, double across_near, std::uint64_t cells) {
    SideScanCandidate c;
    c.first_row = first_row;
    c.last_row = last_row;
    c.first_column = first_column;
    c.last_column = last_column;
    c.cells = cells;
    c.contrast_sum = 3.0 * static_cast<double>(cells);
    c.peak = 4.0F;
    c.along_start = along_start;
    c.along_end = along_start + 1.0;
    c.across_near = across_near;
    c.across_far = across_near + 1.0;
    return c;
}

std::vector<double> distances(std::size_t n, double step) {
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<double>(i) * step;
    }
    return d;
}

TEST(GroupSideScanCandidates, JoinsCandidatesWithinTwoMetres) {
    EchoGrid background(60, kSlantColumns);
    std::fill(background.cells.begin(), background.cells.end(), 1.0F);
    const std::vector<double> d = distances(60, 0.5);
    struct Case {
        const char* what;
        double along_gap;
        std::size_t groups;
    };
    const Case cases[] = {
        {"2 m apart along the track", 2.0, 1},
        {"2.01 m apart", 2.01, 2},
    };
    for (const Case& c : cases) {
        std::vector<SideScanCandidate> candidates = {
            candidate(0, 2, 10, 12, 0.0, 5.0, 9),
            candidate(10, 12, 10, 12, 1.0 + c.along_gap, 5.5, 20)};
        const std::vector<CandidateGroup> groups =
            group_side_scan_candidates(candidates, background, 0.62F, d, 0.5);
        EXPECT_EQ(groups.size(), c.groups) << c.what;
        // Largest first.
        EXPECT_EQ(candidates[0].cells, 20U) << c.what;
    }
}

TEST(GroupSideScanCandidates, JoinsCandidatesCastingOneLongShadow) {
    // Two candidates 10 m apart across the track, both ending before a shadow region of rows
    // 5 to 40 (17.5 m of track) and columns 33 to 60; a third one ends beyond the region.
    EchoGrid contrast(60, kSlantColumns);
    std::fill(contrast.cells.begin(), contrast.cells.end(), 1.0F);
    for (std::size_t r = 5; r <= 40; ++r) {
        for (std::size_t c = 33; c <= 60; ++c) {
            contrast.at(r, c) = 0.3F;
        }
    }
    const std::vector<double> d = distances(60, 0.5);
    // The cell counts already fall from 30 to 10, so sorting leaves the indices as written. The
    // first two are far more than 2 m apart, so only the shared shadow can join them.
    std::vector<SideScanCandidate> candidates = {candidate(10, 12, 10, 12, 5.0, 0.0, 30),
                                                 candidate(20, 22, 28, 32, 10.0, 10.0, 20),
                                                 candidate(20, 22, 60, 70, 10.0, 30.0, 10)};
    const std::vector<CandidateGroup> groups =
        group_side_scan_candidates(candidates, contrast, 0.62F, d, 0.5);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{0, 1}));
    // Rows 5 and 40 lie at 2.5 and 20 m, and the last row adds its own 0.5 m, giving 18 m.
    EXPECT_DOUBLE_EQ(groups[0].long_shadow_span_m, 40 * 0.5 + 0.5 - 5 * 0.5);
    EXPECT_EQ(groups[1].members, (std::vector<std::size_t>{2}));
    EXPECT_EQ(groups[1].long_shadow_span_m, 0.0);
}

// The cases sit on either side of the limits. A length of 15 m is linear, while 14.9 m with a
// shadow and height is a wreck; cutting the shadow from 2.0 to 1.9 m turns a wreck into a
// structure. At 2.99 m a target is debris even with a long shadow.
TEST(ClassifySideScanTarget, TakesTheFirstRuleThatApplies) {
    struct Case {
        double length, width, shadow, height;
        const char* classification;
        const char* behavior;
    };
    const Case cases[] = {
        {15.0, 2.5, 0.0, 0.0, "structure", "linear"},
        {14.9, 2.0, 3.0, 1.0, "wreck", "elongated"},
        {8.0, 4.0, 2.0, 0.8, "wreck", "compact"},
        {8.0, 4.0, 1.9, 0.8, "structure", "compact"},
        {2.99, 0.1, 3.0, 2.0, "debris", "compact"},
        {3.0, 1.0, 0.0, 0.3, "structure", "elongated"},
        {4.0, 3.0, 0.0, 0.0, "structure", "compact"},
        {4.0, 2.9, 0.0, 0.29, "debris", "compact"},
    };
    for (const Case& c : cases) {
        const TargetShape shape = classify_side_scan_target(c.length, c.width, c.shadow, c.height);
        EXPECT_EQ(shape.classification, c.classification) << c.length << " x " << c.width;
        EXPECT_EQ(shape.behavior, c.behavior) << c.length << " x " << c.width;
    }
    EXPECT_EQ(classify_side_scan_target(2.0, 1.0, 0.0, 0.0).note,
              "small isolated object: boulder, log, tire or debris");
    EXPECT_EQ(classify_side_scan_target(20.0, 1.0, 0.0, 0.0).note,
              "long thin feature: pipeline, cable, wall or ledge");
    EXPECT_EQ(classify_side_scan_target(4.0, 4.0, 0.0, 0.0).note,
              "object standing proud of the bottom: rock pile, crib, tree or man-made structure");

    // A limit belongs to the larger class: 0.999 is small and 1.0 is medium, 19.99 is large and
    // 20.0 is very large.
    EXPECT_EQ(side_scan_size_class(0.999), "small");
    EXPECT_EQ(side_scan_size_class(1.0), "medium");
    EXPECT_EQ(side_scan_size_class(5.0), "large");
    EXPECT_EQ(side_scan_size_class(19.99), "large");
    EXPECT_EQ(side_scan_size_class(20.0), "very large");
}

} // namespace
} // namespace kestrune
