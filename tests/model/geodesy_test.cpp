/*
 * Checks the geodesy functions against known distances, grid positions and angles: great-circle
 * distance, Web Mercator metres and tiles, UTM to latitude and longitude, and the differences
 * between headings. Most conversions are also run forwards and back, so an error in one direction
 * does not go unseen. Tolerances follow the kind of value: tiny for exact geometry, wide for the
 * UTM points, and none where the result must be exact. NaN and infinite input must come out as NaN
 * and not as a believable number.
 */
#include "model/geodesy.hpp"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

TEST(HaversineM, KnownDistances) {
    // Half a great circle, the longest distance the sphere allows.
    const double half_circumference = std::numbers::pi * kEarthRadiusM;
    struct Case {
        const char* what;
        double lat0, lon0, lat1, lon1;
        double metres;
        double tolerance;
    };
    // One degree is pi / 180 times the radius, about 111194.93 m, along the equator and along a
    // meridian alike. The Wellington pair differs by about 23.6 degrees of longitude.
    const Case cases[] = {
        {"same point", 42.9, -78.9, 42.9, -78.9, 0.0, 0.0},
        {"one degree along the equator", 0.0, 10.0, 0.0, 11.0, 111194.92664455873, 1e-6},
        {"one degree along a meridian", 60.0, 5.0, 61.0, 5.0, 111194.92664455873, 1e-6},
        {"London to Paris", 51.5074, -0.1278, 48.8566, 2.3522, 343556.06, 0.01},
        {"Sydney to Wellington, across 180 degrees", -33.8688, 151.2093, -41.2865, 174.7762,
         2225754.76, 0.01},
        {"pole to pole", 90.0, 0.0, -90.0, 0.0, half_circumference, 1e-6},
        // Rounding lifts the haversine of this pair just above 1: still half the globe.
        {"nearly antipodal", 3.727038335139838, -108.60733800140353, -3.727038335139838,
         -108.60733800140353 + 180.0, half_circumference, 1e-6},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(haversine_m(c.lat0, c.lon0, c.lat1, c.lon1), c.metres, c.tolerance) << c.what;
        // Swapping the two points must not change the distance.
        EXPECT_NEAR(haversine_m(c.lat1, c.lon1, c.lat0, c.lon0), c.metres, c.tolerance) << c.what;
    }
    // Holding the haversine down to 1 must not turn NaN into a real distance.
    EXPECT_TRUE(std::isnan(haversine_m(std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 1.0)));
}

TEST(WebMercator, EdgesAndRoundTrips) {
    EXPECT_DOUBLE_EQ(web_mercator_x(180.0), kWebMercatorHalfWorld);
    EXPECT_DOUBLE_EQ(web_mercator_x(-90.0), -kWebMercatorHalfWorld / 2.0);
    EXPECT_NEAR(web_mercator_y(0.0), 0.0, 1e-9);
    // The square world: its northern edge lies as far north as its eastern edge lies east.
    EXPECT_NEAR(web_mercator_y(kWebMercatorLatitudeLimit), kWebMercatorHalfWorld, 0.01);
    // The projection is symmetric about the equator, so the southern edge mirrors the northern
    // one.
    EXPECT_NEAR(web_mercator_y(-kWebMercatorLatitudeLimit), -kWebMercatorHalfWorld, 0.01);
    for (const double latitude : {-84.9, -42.913, 0.001, 60.0, 78.2, 85.0}) {
        EXPECT_NEAR(web_mercator_latitude(web_mercator_y(latitude)), latitude, 1e-9) << latitude;
    }
    for (const double longitude : {-179.99, -78.9, 0.0, 151.2}) {
        EXPECT_NEAR(web_mercator_longitude(web_mercator_x(longitude)), longitude, 1e-12);
    }
    // At 60 degrees north a degree of latitude spans twice its Web Mercator length at the equator.
    const double step = 1e-6;
    // A forward difference over a millionth of a degree gives the slope. Mercator stretches by 1 /
    // cos(latitude), and cos 60 is one half, hence the factor 2.
    EXPECT_NEAR((web_mercator_y(60.0 + step) - web_mercator_y(60.0)) / step,
                2.0 * kWebMercatorHalfWorld / 180.0, 1e-3);
}

TEST(WebMercatorTiles, GridPositionsAndEdges) {
    // The second argument is the number of tiles across the world: longitude 90 is 270 of 360
    // degrees from the western edge, so 0.75 * 4 = 3.
    EXPECT_DOUBLE_EQ(tile_x_of_longitude(-180.0, 4.0), 0.0);
    EXPECT_DOUBLE_EQ(tile_x_of_longitude(0.0, 4.0), 2.0);
    EXPECT_DOUBLE_EQ(tile_x_of_longitude(90.0, 4.0), 3.0);
    EXPECT_DOUBLE_EQ(tile_x_longitude(3.0, 4.0), 90.0);
    // Rows count down from the north, so the equator lies halfway, at 1 of 2.
    EXPECT_NEAR(tile_y_of_latitude(0.0, 2.0), 1.0, 1e-12);
    // Beyond the square world a latitude is held at its edge, never past row 0 or row n.
    EXPECT_NEAR(tile_y_of_latitude(89.9, 8.0), 0.0, 1e-7);
    EXPECT_NEAR(tile_y_of_latitude(-90.0, 8.0), 8.0, 1e-7);
    EXPECT_NEAR(tile_y_latitude(0.0, 8.0), kWebMercatorLatitudeLimit, 1e-7);
    EXPECT_NEAR(tile_y_latitude(4.0, 8.0), 0.0, 1e-12);
    for (const double latitude : {-70.0, -12.5, 42.913, 80.0}) {
        // 65536 tiles along each side, as at zoom level 16.
        const double n = 1 << 16;
        EXPECT_NEAR(tile_y_latitude(tile_y_of_latitude(latitude, n), n), latitude, 1e-9);
    }
}

TEST(UtmToLatLon, PointsOnBothHemispheres) {
    // Northing comes first and easting second. The easting is below 500000, so the point lies west
    // of zone 31's central meridian at 3 degrees east.
    const auto [lat, lon] = utm_to_latlon(5'411'724.0, 448'251.0, 31, true);
    EXPECT_NEAR(lat, 48.858, 0.005);
    EXPECT_NEAR(lon, 2.294, 0.005);
    // Near Sydney (zone 56 H): the false northing is taken off south of the equator.
    const auto [south_lat, south_lon] = utm_to_latlon(6'251'660.0, 334'820.0, 56, false);
    EXPECT_NEAR(south_lat, -33.86, 0.02);
    EXPECT_NEAR(south_lon, 151.21, 0.02);
}

TEST(NormaliseDegrees, StaysInZeroTo360) {
    // Without care for rounding, the result would be 360, which is outside the half-open range.
    EXPECT_EQ(normalise_degrees(-1e-15), 0.0); // 360 - 1e-15 rounds to 360
    EXPECT_EQ(normalise_degrees(360.0), 0.0);
    EXPECT_EQ(normalise_degrees(-90.0), 270.0);
    EXPECT_EQ(normalise_degrees(725.0), 5.0);
    EXPECT_TRUE(std::isnan(normalise_degrees(std::nan(""))));
}

TEST(HeadingDifference, ZeroTo180EitherWayRound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b, difference;
    };
    // The inputs need not be normalised: 725 is two whole turns past 5, so the difference is 0.
    // The order of the two headings does not matter either, as 10 and 350 give 20 both ways.
    const Case cases[] = {
        {10, 350, 20},   {350, 10, 20},  {0, 180, 180},  {180, 0, 180}, {90, 90, 0},
        {-90, 90, 180},  {725, 5, 0},    {-1e-15, 0, 0}, {0, 1e-15, 0}, {45, -315, 0},
        {359.5, 0.5, 1}, {200, 10, 170}, {10, 200, 170},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(heading_difference_deg(c.a, c.b), c.difference) << c.a << " " << c.b;
    }
    EXPECT_TRUE(std::isnan(heading_difference_deg(nan, 0.0)));
    EXPECT_TRUE(std::isnan(heading_difference_deg(0.0, std::numeric_limits<double>::infinity())));
}

TEST(SignedHeadingDifference, TheShorterTurnWithAHalfTurnAsMinus180) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double to, from, turn;
    };
    // The result lies from -180 up to but not including 180. For 10 from 350, -340 plus a whole
    // turn is 20; for -600 from 0, two turns are added to reach 120. A half turn gives -180 from
    // either side.
    const Case cases[] = {
        {10, 350, 20},  {350, 10, -20},   {90, 90, 0},     {180, 0, -180},
        {0, 180, -180}, {359.5, 0.5, -1}, {200, 10, -170}, {10, 200, 170},
        {725, 5, 0},    {-90, 90, -180},  {-600, 0, 120},  {45, -315, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signed_heading_difference_deg(c.to, c.from), c.turn) << c.to << " " << c.from;
    }
    EXPECT_TRUE(std::isnan(signed_heading_difference_deg(nan, 0.0)));
    EXPECT_TRUE(
        std::isnan(signed_heading_difference_deg(0.0, std::numeric_limits<double>::infinity())));

    // Headings as pings store them (single precision, 0 up to 360) turn exactly: the result is
    // their difference brought into range by a whole turn, with no rounding.
    std::uint32_t state = 12345;
    // A fixed seed and unsigned wrap-around give the same headings on each run. The shift leaves
    // 24 bits, which a float holds exactly, so the quotient lies in 0 up to 1.
    const auto next_heading = [&] {
        state = state * 1664525U + 1013904223U;
        return static_cast<double>(static_cast<float>(state >> 8) / 16777216.0F * 360.0F);
    };
    for (int i = 0; i < 10000; ++i) {
        const double to = next_heading();
        const double from = next_heading();
        double exact = to - from;
        // Both headings are in 0 up to 360, so their difference is less than a whole turn either
        // way and one correction is enough.
        exact += exact >= 180.0 ? -360.0 : exact < -180.0 ? 360.0 : 0.0;
        ASSERT_EQ(signed_heading_difference_deg(to, from), exact) << to << " " << from;
    }
}

TEST(DegreeFactors, AreTheRoundedQuotients) {
    // Compared exactly, so a constant that is off in its last bit fails.
    EXPECT_EQ(kRadiansPerDegree, 0.017453292519943295);
    EXPECT_EQ(kDegreesPerRadian, 57.29577951308232);
    // The spherical figure is a great-circle degree of haversine_m's sphere, to the centimetre.
    EXPECT_NEAR(kSphereMetresPerDegree, haversine_m(0.0, 0.0, 1.0, 0.0), 0.005);
}

} // namespace
} // namespace kestrune
