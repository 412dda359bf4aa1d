/*
 * Checks the map geometry and cell arithmetic a sonar mosaic is built on: the Web Mercator
 * projection and its inverse, stepping along a bearing, which pings can be placed, time-based
 * shifts and grid sizing. Each test calls free functions on small literal inputs, mostly as tables
 * of cases, and shares no state with the others. Exact comparison is used where the result must be
 * exact, and a tolerance where trigonometry rounds.
 */
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WebMercator, OriginAndRoundTrip) {
    EXPECT_EQ(web_mercator_x(0.0), 0.0);
    EXPECT_NEAR(web_mercator_y(0.0), 0.0, 1e-9);
    // The half world: 180 degrees of longitude.
    EXPECT_DOUBLE_EQ(web_mercator_x(180.0), kWebMercatorHalfWorld);

    const struct {
        double latitude;
        double longitude;
    } positions[] = {{44.65, -63.57}, {-33.9, 151.2}, {0.001, 0.0}, {84.9, 179.9}, {-70.0, -5.0}};
    for (const auto& p : positions) {
        const double x = web_mercator_x(p.longitude);
        const double y = web_mercator_y(p.latitude);
        EXPECT_NEAR(web_mercator_longitude(x), p.longitude, 1e-9) << p.longitude;
        EXPECT_NEAR(web_mercator_latitude(y), p.latitude, 1e-9) << p.latitude;
    }
    // North is up: y grows with latitude.
    EXPECT_GT(web_mercator_y(45.001), web_mercator_y(45.0));
}

// The factor is 1 / cos(latitude): cos(60) = 0.5 gives 2, the same on both hemispheres. With the
// cosine held at 0.05, the factor stops at 1 / 0.05 = 20, so it stays finite at the pole.
TEST(WebMercator, GroundFactor) {
    EXPECT_DOUBLE_EQ(ground_factor(0.0), 1.0);
    EXPECT_NEAR(ground_factor(60.0), 2.0, 1e-12);
    EXPECT_NEAR(ground_factor(-60.0), 2.0, 1e-12);
    // cos(latitude) is raised to 0.05 near the poles.
    EXPECT_DOUBLE_EQ(ground_factor(89.99), 20.0);
    EXPECT_DOUBLE_EQ(ground_factor(90.0), 20.0);
}

TEST(WebMercator, PointOnBearing) {
    struct Case {
        double latitude, longitude, bearing, range;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 100.0},     {0.0, 0.0, 90.0, 100.0},    {60.0, 10.0, 180.0, 250.0},
        {60.0, 10.0, 270.0, 250.0}, {-45.0, -70.0, 45.0, 50.0}, {30.0, 5.0, 123.0, 0.0},
    };
    for (const Case& c : cases) {
        // The haversine distance uses kEarthRadiusM while the projection uses 6378137, so the
        // expected range is scaled by their ratio. The tolerance is 0.2 % of the range; the extra
        // 1e-6 keeps it above zero for the case with range 0.
        const auto [latitude, longitude] =
            point_on_bearing(c.latitude, c.longitude, c.bearing, c.range);
        // Stepped on the plane with the start's ground factor: close to the ground range on the
        // sphere for short steps, and on the bearing asked for.
        EXPECT_NEAR(haversine_m(c.latitude, c.longitude, latitude, longitude),
                    c.range * kEarthRadiusM / 6378137.0, c.range * 2e-3 + 1e-6)
            << c.latitude << " " << c.bearing;
        const double east = web_mercator_x(longitude) - web_mercator_x(c.longitude);
        const double north = web_mercator_y(latitude) - web_mercator_y(c.latitude);
        // A step of zero length has no direction, so the bearing is checked only for a real step.
        // atan2(east, north) measures clockwise from north and returns -90 for a bearing of 270,
        // which is why the angles are compared through heading_difference_deg.
        if (c.range > 0.0) {
            EXPECT_NEAR(
                heading_difference_deg(radians_to_degrees(std::atan2(east, north)), c.bearing), 0.0,
                1e-6);
        }
    }
}

TEST(PingPosition, FixAndMappable) {
    // Only the exact pair 0, 0 counts as no fix; a single zero coordinate is a valid position. A
    // fix needs finite numbers but no latitude limit, so 120 has one. Mapping also needs a
    // latitude short of the poles: 89.999 passes, 90 does not.
    const struct {
        double latitude;
        double longitude;
        bool fix;
        bool mappable;
    } cases[] = {
        {0.0, 0.0, false, false},  {0.0, 5.0, true, true},    {5.0, 0.0, true, true},
        {kNaN, 5.0, false, false}, {5.0, kInf, false, false}, {-kInf, 1.0, false, false},
        {90.0, 1.0, true, false},  {-90.0, 1.0, true, false}, {89.999, 1.0, true, true},
        {120.0, 1.0, true, false},
    };
    for (const auto& c : cases) {
        SonarPing ping;
        ping.latitude = c.latitude;
        ping.longitude = c.longitude;
        EXPECT_EQ(ping_has_fix(ping), c.fix) << c.latitude << " " << c.longitude;
        EXPECT_EQ(ping_is_mappable(ping), c.mappable) << c.latitude << " " << c.longitude;
    }
}

TEST(MosaicCellValue, EmptyOnlyWithoutWeight) {
    // The first number is the weight and the second the weighted sum, so {2, 1} reads 1 / 2 = 0.5.
    // A sum of 0 with some weight is a real value of 0, not an empty cell.
    EXPECT_EQ(cell_value({0.0F, 7.0F}), std::nullopt);
    EXPECT_EQ(cell_value({2.0F, 1.0F}), 0.5F);
    EXPECT_EQ(cell_value({0.25F, 0.0F}), 0.0F);
}

TEST(PassShift, InterpolatesBetweenAnchorsAndHoldsTheEnds) {
    EXPECT_EQ(pass_shift_at({}, 1234), (GroundShift{0.0, 0.0}));

    // Before the first anchor and after the last one the nearest shift is held, not extrapolated:
    // time 0 gives 1.0 and time 5000 gives 3.0.
    const std::vector<ShiftAnchor> two = {{1000, 1.0, 0.0}, {3000, 3.0, 0.0}};
    EXPECT_EQ(pass_shift_at(two, 2000), (GroundShift{2.0, 0.0}));
    EXPECT_EQ(pass_shift_at(two, 0), (GroundShift{1.0, 0.0}));
    EXPECT_EQ(pass_shift_at(two, 1000), (GroundShift{1.0, 0.0}));
    EXPECT_EQ(pass_shift_at(two, 5000), (GroundShift{3.0, 0.0}));

    // The bracketing pair is found among many anchors; an anchor's own time gives its shift.
    const std::vector<ShiftAnchor> many = {
        {0, 0.0, 0.0}, {100, 10.0, -4.0}, {200, 10.0, 4.0}, {400, -2.0, 0.0}, {1000, 0.0, 0.0}};
    EXPECT_EQ(pass_shift_at(many, 150), (GroundShift{10.0, 0.0}));
    EXPECT_EQ(pass_shift_at(many, 200), (GroundShift{10.0, 4.0}));
    // 300 lies halfway between the anchors at 200 and 400, so the shift is the mean of (10, 4) and
    // (-2, 0).
    EXPECT_EQ(pass_shift_at(many, 300), (GroundShift{4.0, 2.0}));
    EXPECT_EQ(pass_shift_at(many, 700), (GroundShift{-1.0, 0.0}));
}

TEST(NewValueGrid, SizesFromExtentAndCell) {
    // The count is the span divided by the cell, rounded up, plus one: 10 / 3 gives 4 + 1 = 5, and
    // 9 / 3 gives 3 + 1 = 4. A reversed or NaN extent still yields one cell.
    const struct {
        double min;
        double max;
        double cell;
        std::uint64_t cells;
    } cases[] = {
        {5.0, 5.0, 1.0, 1},  {0.0, 10.0, 3.0, 5}, {0.0, 9.0, 3.0, 4},
        {10.0, 0.0, 1.0, 1}, {0.0, kNaN, 1.0, 1}, {-2.5, 2.5, 0.5, 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid_cells_across(c.min, c.max, c.cell), c.cells) << c.min << " " << c.max;
    }
    const MosaicGrid grid = new_value_grid(100.0, 200.0, 110.0, 204.0, 3.0);
    EXPECT_EQ(grid.width, 5U);
    EXPECT_EQ(grid.height, 3U);
    EXPECT_EQ(grid.cells.size(), 15U);
    EXPECT_EQ(grid.min_x, 100.0);
    EXPECT_EQ(grid.max_y, 204.0);
    for (const MosaicCell& cell : grid.cells) {
        EXPECT_EQ(cell, MosaicCell{});
    }
    // About 1e30 cells per side cannot be counted in 64 bits; the request has to throw instead of
    // wrapping round to a small grid.
    EXPECT_THROW(new_value_grid(0.0, 0.0, 1e30, 1e30, 1.0), std::bad_alloc);
}

TEST(MosaicHasCoveredPixel, OnlyAnAlphaAboveZeroCounts) {
    MosaicPicture mosaic;
    EXPECT_FALSE(mosaic_has_covered_pixel(mosaic));
    mosaic.width = 3;
    mosaic.height = 1;
    // Colour without alpha is not covered.
    mosaic.pixels = {255, 255, 255, 0, 9, 9, 9, 0, 0, 0, 0, 0};
    EXPECT_FALSE(mosaic_has_covered_pixel(mosaic));
    // Pixels are four bytes with alpha last, so the third one's alpha is at 2 * 4 + 3 = 11. The
    // smallest non-zero alpha is enough.
    mosaic.pixels[11] = 1; // the last pixel's alpha
    EXPECT_TRUE(mosaic_has_covered_pixel(mosaic));
}

TEST(MosaicLayoutLabel, StitchModeWords) {
    EXPECT_EQ(mosaic_layout_label(true), "butterfly");
    EXPECT_EQ(mosaic_layout_label(false), "single_wing");
}

} // namespace
} // namespace kestrune
