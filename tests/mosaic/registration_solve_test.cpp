/*
 * Tests the path from overlapping rasters to a shift for each pass. overlapping_pairs picks the
 * pairs worth comparing, decide_pair accepts or refuses a pair's shift estimates, pair_outcome
 * turns the decision from pixels into metres, and finish_pass_alignment solves the accepted
 * constraints together and builds the report with its time anchors. A constraint states the offset
 * measured between two passes, and the solved shifts carry the opposite sign because they undo it.
 * The cases use small inputs whose results can be worked out by hand.
 */
#include "fixtures/vireon_builder.hpp"
#include "mosaic/registration/pass_solve.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The offsets come before the value here, so a call with four numbers gives a raster full of data;
// a fifth argument of 0 makes it empty.
PassRaster filled_raster(std::uint32_t width, std::uint32_t height, std::int64_t column,
                         std::int64_t row, std::uint8_t value = 90) {
    return PassRaster{std::vector<std::uint8_t>(std::size_t{width} * height, value), width, height,
                      column, row};
}

PassRaster solve_textured_raster(std::uint32_t width, std::uint32_t height, std::int64_t dx = 0,
                                 std::int64_t dy = 0) {
    PassRaster raster = filled_raster(width, height, 0, 0);
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            // The signed 64-bit dy and dx make the whole subtraction signed, so r - dy may drop
            // below 0 even though r is unsigned.
            const double t = fixtures::seabed_texture(5, r - dy, c - dx);
            raster.pixels[std::size_t{r} * width + c] = static_cast<std::uint8_t>(20.0 + 220.0 * t);
        }
    }
    return raster;
}

// The kind must be "pass" for a segment to count as one. Times are in milliseconds.
TrackSegment pass(std::string name, std::uint64_t start_ms, std::uint64_t end_ms) {
    TrackSegment segment;
    segment.kind = "pass";
    segment.name = std::move(name);
    segment.start_ms = start_ms;
    segment.end_ms = end_ms;
    return segment;
}

TEST(OverlappingPairs, NeedFortyPixelsEachWayAndFourHundredSquareMetres) {
    // 1 pixel a metre: a 40-wide intersection is examined, a 39-wide one is not.
    const std::vector<PassRaster> wide = {filled_raster(100, 100, 0, 0),
                                          filled_raster(100, 100, 60, 0)};
    const std::vector<OverlapPair> pairs = overlapping_pairs(wide, 1.0);
    ASSERT_EQ(pairs.size(), 1U);
    EXPECT_EQ(pairs[0].rect, (RasterRect{60, 0, 100, 100}));
    // The 3-pixel lattice counts 14 x 34 points of 9 m^2.
    EXPECT_DOUBLE_EQ(pairs[0].area, 14.0 * 34.0 * 9.0);
    EXPECT_TRUE(overlapping_pairs(std::vector<PassRaster>{filled_raster(100, 100, 0, 0),
                                                          filled_raster(100, 100, 61, 0)},
                                  1.0)
                    .empty());

    // The area rule at 1.5 px/m (9 / 2.25 = 4 m^2 a lattice point): data on 10 x 10 lattice
    // points of a 40 x 40 intersection is exactly 400 m^2 and kept; one point less is not.
    std::vector<PassRaster> square = {filled_raster(40, 40, 0, 0), filled_raster(40, 40, 0, 0, 0)};
    for (std::uint32_t y = 0; y < 30; ++y) {
        // The second raster starts out empty. Filling 30 x 30 pixels covers the lattice points 0,
        // 3, ..., 27 in each direction, ten by ten.
        std::fill_n(square[1].pixels.begin() + y * 40, 30, 90);
    }
    EXPECT_EQ(overlapping_pairs(square, 1.5).size(), 1U);
    EXPECT_EQ(overlapping_pairs(square, 1.5)[0].area, 400.0);
    // Pixel (0, 0) is a lattice point, so clearing it leaves 99 * 4 = 396 m^2. Clearing a pixel
    // off the lattice would change nothing.
    square[1].pixels[0] = 0;
    EXPECT_TRUE(overlapping_pairs(square, 1.5).empty());
}

TEST(OverlappingPairs, LargestFirstAndAtMostEighty) {
    // 15 rasters that all overlap: 105 pairs, of which the 80 largest are kept.
    std::vector<PassRaster> rasters;
    for (std::int64_t i = 0; i < 15; ++i) {
        // Passes d apart overlap by 300 - 10 d columns, so the area falls with the distance in the
        // list.
        rasters.push_back(filled_raster(300, 100, i * 10, 0));
    }
    const std::vector<OverlapPair> pairs = overlapping_pairs(rasters, 1.0);
    // Distances 1 to 7 give 14 + 13 + ... + 8 = 77 pairs, and three of the seven pairs at distance
    // 8 fill up the 80.
    ASSERT_EQ(pairs.size(), 80U);
    EXPECT_EQ(pairs.front().i, 0U);
    EXPECT_EQ(pairs.front().k, 1U);
    EXPECT_EQ(pairs[1].i, 1U); // equal areas keep the enumeration order
    for (std::size_t p = 1; p < pairs.size(); ++p) {
        EXPECT_GE(pairs[p - 1].area, pairs[p].area);
    }
    // The smallest overlaps (passes 10 or more apart) are gone.
    for (const OverlapPair& pair : pairs) {
        EXPECT_LT(pair.k - pair.i, 10U);
    }
}

TEST(PairTolerance, SameHeadingWithinSixtyDegrees) {
    struct Case {
        double hi, hk, metres;
    };
    // The difference is taken around the circle: 350 and 20 are 30 degrees apart, and -30 and 400
    // stand for 330 and 40, which are 70 apart. Exactly 60 no longer counts as the same heading,
    // and an unknown heading (NaN) gets the wide tolerance.
    const Case cases[] = {{350.0, 20.0, 0.4},      {20.0, 350.0, 0.4}, {90.0, 270.0, 1.5},
                          {10.0, 69.0, 0.4},       {10.0, 70.0, 1.5},  {-30.0, 400.0, 1.5},
                          {std::nan(""), 0.0, 1.5}};
    for (const Case c : cases) {
        EXPECT_DOUBLE_EQ(pair_tolerance_px(c.hi, c.hk, 4.0), c.metres * 4.0) << c.hi << " " << c.hk;
    }
}

TEST(DecidePair, FeatureEstimateIsRefinedAroundItsRoundedShift) {
    const PassRaster a = solve_textured_raster(200, 150);
    const PassRaster b = solve_textured_raster(200, 150, 9, -4);
    const RasterRect rect{0, 0, 200, 150};
    PairEstimates estimates;
    // The score without a shift is what an estimate's gain is measured against.
    estimates.corr_before = *overlap_correlation(a, b, rect, 0, 0, 1);
    estimates.features = FeatureShift{7.6, -3.4, 40}; // rounds to (8, -3); (9, -4) is in reach
    const PairDecision decision = decide_pair(a, b, rect, estimates, 2.0);
    ASSERT_TRUE(decision.accepted);
    EXPECT_EQ(decision.t, 9);
    EXPECT_EQ(decision.o, -4);
    EXPECT_NEAR(decision.score, 1.0, 1e-9);
    EXPECT_EQ(decision.inliers, 40U);

    // Too far off for the 5 x 5 refinement: the correlation estimate takes over.
    estimates.features = FeatureShift{-5.0, 5.0, 40};
    estimates.correlation = CorrelationShift{9, -4, 0.99, 0.5};
    const PairDecision fallback = decide_pair(a, b, rect, estimates, 2.0);
    ASSERT_TRUE(fallback.accepted);
    EXPECT_EQ(fallback.t, 9);
    // The inlier count belongs to the feature estimate, so a shift taken from the correlation
    // reports none.
    EXPECT_EQ(fallback.inliers, 0U);
}

TEST(DecidePair, CorrelationEstimateRules) {
    const PassRaster a = solve_textured_raster(120, 120);
    const RasterRect rect{0, 0, 120, 120};
    struct Case {
        const char* what;
        double before;
        CorrelationShift shift;
        double tolerance;
        bool accepted;
        std::int64_t t;
    };
    // Each refused case departs from the good one so that a single rule fails. With 0.46 before
    // and 0.5 after, the gain is only 0.04; the last case has the same small gain but a shift of 2
    // pixels, within the tolerance, so the pair is accepted as having no offset.
    const Case cases[] = {
        {"good", 0.1, {9, 0, 0.5, 0.2}, 2.0, true, 9},
        {"score below 0.25", 0.0, {9, 0, 0.24, 0.2}, 2.0, false, 0},
        {"not prominent", 0.1, {9, 0, 0.5, 0.05}, 2.0, false, 0},
        {"no gain over no shift", 0.46, {9, 0, 0.5, 0.2}, 2.0, false, 0},
        {"no gain but within tolerance", 0.46, {2, 0, 0.5, 0.2}, 2.0, true, 0},
    };
    for (const Case& c : cases) {
        PairEstimates estimates;
        estimates.corr_before = c.before;
        estimates.correlation = c.shift;
        // The raster is paired with itself, so the listed shifts are not in its pixels; the
        // verdict follows the numbers of the estimate.
        const PairDecision decision = decide_pair(a, a, rect, estimates, c.tolerance);
        EXPECT_EQ(decision.accepted, c.accepted) << c.what;
        EXPECT_EQ(decision.t, c.t) << c.what;
    }
}

TEST(PairOutcome, MetresNorthAreMinusRows) {
    const std::vector<TrackSegment> passes = {pass("A", 0, 10), pass("B", 20, 30)};
    const OverlapPair pair{{0, 0, 50, 50}, 0, 1, 900.0};
    PairEstimates estimates;
    estimates.corr_before = 0.2;
    estimates.correlation = CorrelationShift{8, 4, 0.7, 0.3};
    const PairOutcome accepted =
        pair_outcome(pair, passes, estimates, PairDecision{true, 8, 4, 0.8, 30}, 4.0);
    // At 4 pixels a metre, 8 columns are 2 m east. Rows grow southwards, so 4 rows down are -1 m
    // north.
    EXPECT_EQ(accepted.fit, (PassPairFit{"A", "B", 2.0, -1.0, 30, 0.2, 0.8, true}));
    EXPECT_EQ(accepted.constraint, (PairConstraint{0, 1, 2.0, -1.0, 2.5}));

    const PairOutcome refused = pair_outcome(pair, passes, estimates, PairDecision{}, 4.0);
    // A refused pair is still reported, with zero offset and the correlation search's score of 0.7
    // as corr_after. Without that estimate corr_after falls back to corr_before, as checked below.
    EXPECT_EQ(refused.fit, (PassPairFit{"A", "B", 0.0, 0.0, 0, 0.2, 0.7, false}));
    EXPECT_FALSE(refused.constraint);
    estimates.correlation.reset();
    EXPECT_EQ(pair_outcome(pair, passes, estimates, PairDecision{}, 4.0).fit.corr_after, 0.2);
}

// Builds the outcome of an accepted pair, with the same offset in the fit and in the constraint. i
// and k must be valid indexes into passes.
PairOutcome accepted(std::uint64_t i, std::uint64_t k, const std::vector<TrackSegment>& passes,
                     double east, double north, double weight = 1.0) {
    PairOutcome outcome;
    outcome.fit = {passes[i].name, passes[k].name, east, north, 0, 0.1, 0.6, true};
    outcome.constraint = PairConstraint{i, k, east, north, weight};
    return outcome;
}

TEST(FinishPassAlignment, SplitsAnOffsetBetweenThePasses) {
    const std::vector<TrackSegment> passes = {pass("P1", 1000, 2000), pass("P2", 3000, 5000),
                                              pass("P3", 6000, 7000)};
    const PassAlignmentReport report =
        finish_pass_alignment(passes, {accepted(0, 1, passes, 3.0, -1.0)});
    ASSERT_EQ(report.passes.size(), 3U);
    // shift(2) - shift(1) = -(3, -1), shared by both, each held weakly at 0.
    EXPECT_NEAR(report.passes[0].east_m, 1.5, 0.02);
    EXPECT_NEAR(report.passes[1].east_m, -1.5, 0.02);
    EXPECT_NEAR(report.passes[0].north_m, -0.5, 0.01);
    EXPECT_NEAR(report.passes[1].east_m - report.passes[0].east_m, -3.0, 0.05);
    EXPECT_EQ(report.passes[0].pairs, 1U);
    // A pass without a used pair stays in the list with a zero shift but adds no anchors, so the
    // table has 4 entries and not 6.
    EXPECT_EQ(report.passes[2], (PassShift{"P3", 0.0, 0.0, 0}));
    // Anchors 15 % in from each end of the passes that moved, in time order.
    ASSERT_EQ(report.shift_table.size(), 4U);
    EXPECT_EQ(report.shift_table[0].time_ms, 1150U);
    EXPECT_EQ(report.shift_table[1].time_ms, 1850U);
    EXPECT_EQ(report.shift_table[2].time_ms, 3300U);
    EXPECT_EQ(report.shift_table[3].time_ms, 4700U);
    EXPECT_EQ(report.shift_table[2].east_m, report.passes[1].east_m);
    EXPECT_TRUE(report.pairs[0].used);
}

TEST(FinishPassAlignment, DropsAContradictedConstraintAndSolvesAgain) {
    const std::vector<TrackSegment> passes = {pass("P1", 0, 100), pass("P2", 200, 300),
                                              pass("P3", 400, 500)};
    // Strong agreement that the three lie together, and one weak claim of 3 m between the
    // outer two: after the first solve it is still off by 1.8 m.
    std::vector<PairOutcome> outcomes = {accepted(0, 1, passes, 0.0, 0.0, 3.0),
                                         accepted(1, 2, passes, 0.0, 0.0, 3.0),
                                         accepted(0, 2, passes, 3.0, 0.0, 1.0)};
    // Carries no constraint, so it takes no part in the solve but must still appear in the report
    // at its own place.
    PairOutcome refused;
    refused.fit = {"P1", "P3", 0.0, 0.0, 0, 0.1, 0.1, false};
    outcomes.push_back(refused);
    const PassAlignmentReport report = finish_pass_alignment(passes, outcomes);
    EXPECT_TRUE(report.pairs[0].used);
    EXPECT_TRUE(report.pairs[1].used);
    EXPECT_FALSE(report.pairs[2].used);
    EXPECT_EQ(report.pairs[2].east_m, 3.0); // the fit keeps its other values
    EXPECT_FALSE(report.pairs[3].used);
    // Only used constraints count: the middle pass has two, each outer pass one.
    EXPECT_EQ(report.passes[0].pairs, 1U);
    EXPECT_EQ(report.passes[1].pairs, 2U);
    EXPECT_EQ(report.passes[2].pairs, 1U);
    for (const PassShift& shift : report.passes) {
        // Exactly 0, because the constraints left for the second solve ask for no offset at all.
        EXPECT_EQ(shift.east_m, 0.0);
    }
}

TEST(FinishPassAlignment, ClampsShiftsToFifteenMetres) {
    const std::vector<TrackSegment> passes = {pass("P1", 0, 1000), pass("P2", 2000, 3000)};
    const PassAlignmentReport report =
        finish_pass_alignment(passes, {accepted(0, 1, passes, 40.0, 0.0)});
    // The solve alone would give each pass about 20 m. The limit also reaches the shift table, not
    // just the list of passes.
    EXPECT_DOUBLE_EQ(report.passes[0].east_m, 15.0);
    EXPECT_DOUBLE_EQ(report.passes[1].east_m, -15.0);
    EXPECT_DOUBLE_EQ(report.shift_table.front().east_m, 15.0);
}

TEST(FinishPassAlignment, ConstraintWithinToleranceStillCounts) {
    const std::vector<TrackSegment> passes = {pass("P1", 0, 1000), pass("P2", 1000, 2000)};
    const PassAlignmentReport report =
        finish_pass_alignment(passes, {accepted(0, 1, passes, 0.0, 0.0)});
    // A measured offset of zero is still a result: the pass counts its pair and gets anchors
    // although it does not move.
    EXPECT_EQ(report.passes[0], (PassShift{"P1", 0.0, 0.0, 1}));
    EXPECT_EQ(report.passes[1], (PassShift{"P2", 0.0, 0.0, 1}));
    // Anchors 150, 850, 1150, 1850.
    ASSERT_EQ(report.shift_table.size(), 4U);
    EXPECT_EQ(report.shift_table[2].time_ms, 1150U);
}

TEST(PassAnchorTimes, TrimFifteenPercentAndKeepThemApart) {
    struct Case {
        std::uint64_t start, end, first, second;
    };
    // Fifteen percent is rounded down, so 6 ms give an inset of 0. When the end is not after the
    // start, the second anchor is set 1 ms after the first. The last case covers the full 64-bit
    // range, where multiplying the length by 15 first would overflow.
    const Case cases[] = {
        {5000, 5000, 5000, 5001},
        {0, 1000, 150, 850},
        {100, 106, 100, 106},
        {100, 99, 100, 101},
        {0, 18446744073709551615ULL, 2767011611056432742ULL, 15679732462653118873ULL}};
    for (const Case c : cases) {
        EXPECT_EQ(pass_anchor_times(c.start, c.end), std::pair(c.first, c.second)) << c.end;
    }
}

TEST(FinishPassAlignment, AnchorsAtOneTimeKeepTheFirst) {
    // Two passes of 0 ms at the same moment give four anchors at two times.
    const std::vector<TrackSegment> passes = {pass("P1", 500, 500), pass("P2", 500, 500)};
    const PassAlignmentReport report =
        finish_pass_alignment(passes, {accepted(0, 1, passes, 2.0, 0.0)});
    ASSERT_EQ(report.shift_table.size(), 2U);
    EXPECT_EQ(report.shift_table[0].time_ms, 500U);
    EXPECT_EQ(report.shift_table[1].time_ms, 501U);
    // P2's shift would be negative, so the sign tells which anchor was kept.
    EXPECT_GT(report.shift_table[0].east_m, 0.0); // P1's shift
}

TEST(SolvePassShifts, NoConstraintsLeaveEveryPassInPlace) {
    // Also covers the solve with an empty system: the result still has one entry for each pass.
    EXPECT_EQ(solve_pass_shifts(3, {}), std::vector<GroundShift>(3));
}

} // namespace
} // namespace kestrune
