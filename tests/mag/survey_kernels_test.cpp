/*
 * Checks the numeric building blocks of the survey code on short series small enough to work out
 * by hand: order statistics, windowed averages, gap filling, surface fitting and the analytic
 * signal. Most expectations sit on a boundary, such as a window's edge, the longest gap still
 * filled or a half that must round. Missing data is fed in as NaN, infinity or an empty optional,
 * and the tests fix whether a helper drops it, passes it on or falls back to another value. No
 * test depends on another.
 */
#include "fixtures/numbers.hpp"
#include "mag/mag_survey/kernels.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

using test::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One table serves two functions: a negative p sends the row to median_of, anything else goes to
// percentile_of as a fraction from 0 to 1.
struct OrderCase {
    std::vector<double> values;
    double p; // negative: median
    double expected;
};

// A percentile is a member of the sorted finite values, at index round(p * (n - 1)), with no
// interpolation: {1, 2, 3} at 0.5 gives index 1, so 2. The median does average, so four values
// give (2 + 3) / 2 = 2.5. Infinities are dropped as well, leaving 3, 7, 9 for the last two rows.
TEST(SurveyOrderStatistics, MedianAndPercentile) {
    const std::vector<OrderCase> cases = {
        {{}, -1, kNaN},
        {{5}, -1, 5},
        {{3, 1, 2}, -1, 2},
        {{4, 1, 3, 2}, -1, 2.5},
        {{kNaN, 4, kNaN, 2}, -1, 3}, // NaN never reaches the sort
        {{kNaN, 3, 1, 2}, 0.5, 2},
        {{1, 2, 3, 4}, 0.5, 3}, // round(1.5) = 2: halves away from zero
        {{kNaN}, 0.5, kNaN},
        {{kInf, 7, -kInf, 3, 9}, 0.0, 3},
        {{kInf, 7, -kInf, 3, 9}, 1.0, 9},
    };
    for (const OrderCase& c : cases) {
        const double got = c.p < 0 ? median_of(c.values) : percentile_of(c.values, c.p);
        // NaN is unequal to itself, so a row expecting NaN needs its own branch; EXPECT_EQ would
        // fail even on the right answer.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << "p " << c.p;
        } else {
            EXPECT_EQ(got, c.expected) << "p " << c.p;
        }
    }
}

TEST(SurveyKernels, FiniteValuesAndPositiveSteps) {
    const std::vector<double> mixed = {1, kNaN, kInf, 2, -kInf, -3};
    EXPECT_EQ(finite_values(mixed), (std::vector<double>{1, 2, -3}));
    const std::vector<double> times = {0, 0, 1, 3, 2.5, kNaN, 4};
    // Differences are taken between neighbours before filtering. 0 to 0 and 3 to 2.5 are not
    // positive, and both steps touching the NaN drop out, so 2.5 to 4 is not bridged and just 1
    // and 2 remain.
    EXPECT_EQ(positive_time_steps(times), (std::vector<double>{1, 2}));
    EXPECT_TRUE(positive_time_steps(std::vector<double>{1}).empty());
}

TEST(SurveyRunningWindows, BothEndsInclusive) {
    const std::vector<double> times = {0, 1, 2, 3, 4};
    const std::vector<double> values = {10, 20, 60, 40, 50};
    // The width is the full window, so 2.0 reaches one second to each side. At the ends it is cut
    // short: mean[0] covers 10 and 20, mean[2] covers 20, 60 and 40.
    const std::vector<double> mean = time_window_mean(times, values, 2.0);
    EXPECT_DOUBLE_EQ(mean[0], 15.0);
    EXPECT_DOUBLE_EQ(mean[2], 40.0);
    EXPECT_DOUBLE_EQ(mean[4], 45.0);

    const std::vector<double> median = time_window_median(times, values, 2.0);
    // The 60 tells the two apart: around time 1 the values are 10, 20 and 60, whose median is 20
    // while their mean would be 30.
    EXPECT_EQ(median, (std::vector<double>{15, 20, 40, 50, 45}));

    // With no width, readings sharing a time share their mean.
    const std::vector<double> shared = {0, 1, 1, 2};
    const std::vector<double> shared_values = {1, 2, 4, 8};
    EXPECT_EQ(time_window_mean(shared, shared_values, 0.0), (std::vector<double>{1, 3, 3, 8}));
}

TEST(SurveyRunningWindows, MedianSkipsNonFiniteValues) {
    const std::vector<double> times = {0, 1, 2, 10};
    const std::vector<double> values = {1, kNaN, 3, kInf};
    // The NaN reading itself receives a result, the median of its finite neighbours: (1 + 3) / 2 =
    // 2.
    const std::vector<double> median = time_window_median(times, values, 2.0);
    EXPECT_EQ(median[0], 1.0);
    EXPECT_EQ(median[1], 2.0);
    EXPECT_EQ(median[2], 3.0);
    EXPECT_EQ(median[3], kInf); // its window holds no finite value: its own value
}

TEST(SurveyPositionGaps, FillsOnlyShortInteriorGaps) {
    const std::vector<double> times = {0, 1, 2, 5, 10, 10.5, 15.501, 16};
    std::vector<std::optional<MagLatLon>> positions(times.size());
    positions[1] = MagLatLon{50, -4};
    positions[3] = MagLatLon{51, -2};
    positions[6] = MagLatLon{52, -1};
    // Filling is linear in time, not by index. The reading at 2 s lies a quarter of the way from 1
    // s to 5 s, so it gets 50 + 0.25 * 1 and -4 + 0.25 * 2.
    fill_position_gaps(times, positions);
    EXPECT_FALSE(positions[0].has_value()); // before the first known
    ASSERT_TRUE(positions[2].has_value());
    EXPECT_DOUBLE_EQ(positions[2]->first, 50.25);
    EXPECT_DOUBLE_EQ(positions[2]->second, -3.5);
    EXPECT_FALSE(positions[4].has_value()); // 5 s .. 15.501 s apart
    EXPECT_FALSE(positions[5].has_value());
    EXPECT_FALSE(positions[7].has_value()); // after the last known

    // Exactly 5 s is filled, 5.001 s is not; the midpoint in time gets the midpoint.
    const std::vector<double> edge_times = {0, 2.5, 5, 7, 10.001, 11};
    std::vector<std::optional<MagLatLon>> edge(edge_times.size());
    edge[0] = MagLatLon{0, 0};
    edge[2] = MagLatLon{2, 4};
    edge[4] = MagLatLon{3, 3};
    fill_position_gaps(edge_times, edge);
    ASSERT_TRUE(edge[1].has_value());
    EXPECT_DOUBLE_EQ(edge[1]->first, 1.0);
    EXPECT_DOUBLE_EQ(edge[1]->second, 2.0);
    EXPECT_FALSE(edge[3].has_value());
    // Index 1 is listed because the fill gave it a position; 3 sits in the gap that is too long
    // and 5 follows the last known fix.
    EXPECT_EQ(indices_with_position(edge), (std::vector<std::size_t>{0, 1, 2, 4}));
}

TEST(SurveyPolySurface, TermsAndEvaluation) {
    // Pairs are (x exponent, y exponent) with a sum up to the order, the x exponent rising
    // slowest. Coefficients are matched to terms by position, so a change of this order would
    // change what each coefficient multiplies.
    EXPECT_EQ(poly_exponent_pairs(1), (std::vector<PolyExponents>{{0, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(poly_exponent_pairs(2),
              (std::vector<PolyExponents>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}}));
    const auto cubic = poly_exponent_pairs(3);
    ASSERT_EQ(cubic.size(), 10U);
    EXPECT_EQ(cubic.back(), (PolyExponents{3, 0}));

    // Coordinates are centred and scaled before the powers are taken: (12, 24) becomes ((12 - 10)
    // / 2, (24 - 20) / 2) = (1, 2). The second term is y alone, so the value is 100 + 1 + 2 * 2 =
    // 105.
    PolySurfaceFit fit;
    fit.x_mean = 10;
    fit.y_mean = 20;
    fit.scale = 2;
    fit.z_mean = 100;
    fit.terms = poly_exponent_pairs(1);
    fit.coefficients = {1, 2}; // shorter than the terms: only the first two count
    const std::vector<double> x = {10, 12};
    const std::vector<double> y = {20, 24};
    EXPECT_DOUBLE_EQ(eval_poly_surface(0, x, y, fit), 101.0); // centre: z mean + c0
    EXPECT_DOUBLE_EQ(eval_poly_surface(1, x, y, fit), 100 + 1 + 2 * 2.0);
    fit.coefficients = {1, 2, 3, 4, 5}; // longer: the extra ones are ignored
    EXPECT_EQ(poly_surface_values(0, 2, x, y, fit),
              (std::vector<double>{101.0, 100 + 1 + 2 * 2.0 + 3 * 1.0}));
}

TEST(SurveyPolySurface, FitRecoversPlanesAndDegenerateSets) {
    EXPECT_TRUE(fit_poly_surface({}, {}, {}, 2).empty());
    const std::vector<double> one = {3};
    // A single reading cannot define a slope, so its own value comes back.
    EXPECT_EQ(fit_poly_surface(one, one, std::vector<double>{48000}, 2),
              (std::vector<double>{48000}));

    std::vector<double> x, y, z;
    for (int i = 0; i < 5; ++i) {
        // Five distinct x and four distinct y values are enough to settle a cubic too, so each
        // order must reproduce the plane, with the higher terms contributing nothing.
        for (int j = 0; j < 4; ++j) {
            x.push_back(i * 50.0);
            y.push_back(j * 40.0 - 30);
            z.push_back(48000 + 0.2 * x.back() - 0.1 * y.back());
        }
    }
    for (const std::uint32_t order : {1U, 2U, 3U}) {
        const std::vector<double> fitted = fit_poly_surface(x, y, z, order);
        ASSERT_EQ(fitted.size(), z.size());
        for (std::size_t i = 0; i < z.size(); ++i) {
            EXPECT_NEAR(fitted[i], z[i], 1e-4) << "order " << order << " point " << i;
        }
    }
    // All points on one line (a singular system) still give finite values.
    const std::vector<double> line_x = {0, 1, 2, 3};
    const std::vector<double> line_y = {0, 0, 0, 0};
    const std::vector<double> line_z = {1, 2, 3, 4};
    // With every y equal, the terms containing y cannot be told apart from nothing, and four
    // points cannot settle ten coefficients. The solution is not unique, so finiteness is all that
    // is checked.
    for (const double v : fit_poly_surface(line_x, line_y, line_z, 3)) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(SurveyAnalyticSignal, KernelAndGridMapping) {
    // Entry i belongs to lag i + 1. Odd lags hold 2 / (pi * lag), even lags are zero, and a cosine
    // taper over length + 1 (here 4) fades the far end.
    const std::vector<double> h = hilbert_kernel(3);
    ASSERT_EQ(h.size(), 3U);
    EXPECT_DOUBLE_EQ(h[0], (2 / std::numbers::pi) * (1 + std::cos(std::numbers::pi / 4)) / 2);
    EXPECT_EQ(h[1], 0.0);
    EXPECT_DOUBLE_EQ(h[2],
                     (2 / (3 * std::numbers::pi)) * (1 + std::cos(3 * std::numbers::pi / 4)) / 2);
    EXPECT_TRUE(hilbert_kernel(0).empty());

    const std::vector<double> grid = {10, 20, 30};
    const std::vector<double> times = {100.5, 99, 101.4, 200, kNaN};
    // Each time takes the nearest grid point, clamped to the grid: 100.5 is offset 0.5 and rounds
    // up to index 1, 99 clamps to the first, 200 to the last, and NaN falls back to the first.
    EXPECT_EQ(grid_to_readings(times, 100, 1, grid), (std::vector<double>{20, 10, 20, 30, 10}));
}

TEST(SurveyAnalyticSignal, ShortSeriesGapsAndEnvelope) {
    const std::vector<double> seven = {-1, 2, -3, 4, -5, 6, -7};
    // Seven readings are too few for the transform, so the result is the absolute value of each;
    // the next case has eight and does reach the grid.
    EXPECT_EQ(analytic_signal_amplitude(seven, seven), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));

    // Identical times: a one-point grid holding the first value.
    const std::vector<double> same(8, 5.0);
    const std::vector<double> vals = {-2, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(analytic_signal_amplitude(same, vals), std::vector<double>(8, 2.0));

    // A sinusoid's envelope is close to its amplitude away from the ends.
    std::vector<double> t, v;
    for (int i = 0; i < 400; ++i) {
        t.push_back(1000 + i * 0.5);
        v.push_back(3.0 * std::sin(i * 0.5 * 2 * std::numbers::pi / 10.0));
    }
    const std::vector<double> envelope = analytic_signal_amplitude(t, v);
    // The first and last 100 readings, 50 s or five periods each, are left out because the kernel
    // runs past the data there.
    for (int i = 100; i < 300; ++i) {
        EXPECT_NEAR(envelope[i], 3.0, 0.15) << i;
    }

    // Across a gap of more than 2 s the grid holds 0 beyond one step from the value before.
    std::vector<double> gap_t = {0, 1, 2, 3, 13, 14, 15, 16};
    std::vector<double> gap_v = {0, 0, 0, 0, 0, 0, 0, 0};
    // The pulse is the last reading before the ten-second gap, so an envelope that carried it
    // across would show up at index 4.
    gap_v[3] = 1.0;
    const std::vector<double> gap_env = analytic_signal_amplitude(gap_t, gap_v);
    EXPECT_GT(gap_env[3], 0.9);
    EXPECT_LT(gap_env[4], 0.5);
}

} // namespace
} // namespace kestrune
