/*
 * Checks the geodesic functions against a surveyed line and their linear fallback, then the lookup
 * of a ship and fish position at a given time from a list of GPS fixes. The join tests list their
 * fixes in time order and ask for times on, between and outside them. Ship and fish points are
 * settled separately, so one can be present while the other is missing.
 */
#include "mms-read/bob/position.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace kestrune::mms;

namespace {

constexpr std::int64_t kPositionDay = 737'000;

DayTicks at(std::uint64_t ticks) {
    return DayTicks{kPositionDay, ticks};
}

GpsFix fix(std::uint64_t ticks, std::optional<double> lat, std::optional<double> lon,
           std::optional<double> fish_lat = std::nullopt,
           std::optional<double> fish_lon = std::nullopt) {
    GpsFix f;
    f.reading_time = at(ticks);
    f.latitude = lat;
    f.longitude = lon;
    f.fish_latitude = fish_lat;
    f.fish_longitude = fish_lon;
    return f;
}

// The sign comes from d alone, and m and s are given as positive numbers. For example -37, 57,
// 3.7203 gives -(37 + 0.95 + 0.0010334) = -37.9510334.
double dms(double d, double m, double s) {
    const double sign = d < 0 ? -1.0 : 1.0;
    return sign * (std::fabs(d) + m / 60 + s / 3600);
}

} // namespace

TEST(Geodesic, FlindersPeakToBuninyong) {
    const double lat1 = dms(-37, 57, 3.72030);
    const double lon1 = dms(144, 25, 29.52440);
    const double lat2 = dms(-37, 39, 10.15610);
    const double lon2 = dms(143, 55, 35.38390);
    const auto line = geodesic_inverse(lat1, lon1, lat2, lon2);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->distance_m, 54972.271, 1e-3);
    double azimuth_deg = line->azimuth_rad * 180.0 / M_PI;
    // The azimuth may come back negative, while the expected bearing is counted from 0 to 360:
    // -53.13 becomes 306.87.
    if (azimuth_deg < 0) {
        azimuth_deg += 360;
    }
    EXPECT_NEAR(azimuth_deg, dms(306, 52, 5.37), 1e-6);

    // Going back along the computed azimuth and distance must land on the second point, which ties
    // the direct and inverse solutions together.
    const auto back = geodesic_direct(lat1, lon1, line->azimuth_rad, line->distance_m);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->latitude, lat2, 1e-9);
    EXPECT_NEAR(back->longitude, lon2, 1e-9);

    const GeoPoint half = geodesic_interpolate(lat1, lon1, lat2, lon2, 0.5);
    const auto first_half = geodesic_inverse(lat1, lon1, half.latitude, half.longitude);
    ASSERT_TRUE(first_half);
    EXPECT_NEAR(first_half->distance_m, line->distance_m / 2, 1e-6);
}

// The inverse gives no result for NaN or infinite input, but identical points are a valid line of
// length 0. Interpolation still returns a point when the inverse fails, averaging each coordinate
// by itself: the NaN latitude stays NaN while the longitude is (10 + 20) / 2 = 15.
TEST(Geodesic, FailuresFallBackToLinearDegrees) {
    EXPECT_FALSE(geodesic_inverse(NAN, 0, 1, 1));
    EXPECT_FALSE(geodesic_inverse(0, INFINITY, 1, 1));
    const auto same = geodesic_inverse(10, 20, 10, 20);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->distance_m, 0.0);

    const GeoPoint nan_point = geodesic_interpolate(NAN, 10, 2, 20, 0.5);
    EXPECT_TRUE(std::isnan(nan_point.latitude));
    EXPECT_EQ(nan_point.longitude, 15.0);
    // Nearly antipodal points on the equator do not converge: linear, unwrapped.
    const GeoPoint antipodal = geodesic_interpolate(0, 0, 0.5, 179.7, 0.5);
    EXPECT_EQ(antipodal.latitude, 0.25);
    EXPECT_EQ(antipodal.longitude, 89.85);
}

TEST(JoinGpsPosition, BracketsAndExactTimes) {
    const std::uint64_t s = kTicksPerSecond;
    const std::vector<GpsFix> fixes = {
        fix(10 * s, 50.0, -1.0, 50.1, -1.1),
        fix(11 * s, 50.001, -1.0, std::nullopt, std::nullopt),
        fix(12 * s, std::nullopt, -1.0, 50.2, -1.2),
        fix(13 * s, 50.003, -1.0),
        fix(13 * s + 20 * s, 50.004, -1.0), // 20 s later: too far to bracket
    };
    const auto exact_first = join_gps_position(fixes, at(10 * s));
    ASSERT_TRUE(exact_first);
    EXPECT_EQ(exact_first->ship, (GeoPoint{50.0, -1.0}));
    EXPECT_EQ(exact_first->fish, (GeoPoint{50.1, -1.1}));

    // An exact time match uses that fix alone. Its missing latitude removes the ship point and is
    // not filled in from the neighbours.
    const auto no_latitude = join_gps_position(fixes, at(12 * s));
    ASSERT_TRUE(no_latitude);
    EXPECT_FALSE(no_latitude->ship);
    EXPECT_EQ(no_latitude->fish, (GeoPoint{50.2, -1.2}));

    const auto last = join_gps_position(fixes, at(33 * s));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->ship, (GeoPoint{50.004, -1.0}));

    // There is no extrapolation: one tick before the first fix or after the last one gives
    // nothing.
    EXPECT_FALSE(join_gps_position(fixes, at(10 * s - 1)));
    EXPECT_FALSE(join_gps_position(fixes, at(33 * s + 1)));
    EXPECT_FALSE(join_gps_position({}, at(10 * s)));
    EXPECT_FALSE(join_gps_position(fixes, at(20 * s))) << "bracket of 20 s";

    // Halfway between the fixes at 10 s and 11 s the latitude is halfway between 50.0 and 50.001.
    const auto middle = join_gps_position(fixes, at(10 * s + s / 2));
    ASSERT_TRUE(middle);
    ASSERT_TRUE(middle->ship);
    EXPECT_NEAR(middle->ship->latitude, 50.0005, 1e-7);
    EXPECT_NEAR(middle->ship->longitude, -1.0, 1e-12);
    EXPECT_FALSE(middle->fish) << "the later fix has no fish point";
}

TEST(JoinGpsPosition, SnapsToTheNextFixWithin10Ms) {
    const std::uint64_t s = kTicksPerSecond;
    const std::vector<GpsFix> fixes = {fix(0, 50.0, -1.0), fix(s, 50.001, -1.0)};
    // A tick is 100 ns, so 99'999 ticks is just under 10 ms and takes the next fix's point
    // unchanged. At exactly 100'000 ticks the position is interpolated, 0.99 of the way along:
    // 50.00099.
    const auto snapped = join_gps_position(fixes, at(s - 99'999));
    ASSERT_TRUE(snapped);
    EXPECT_EQ(snapped->ship, (GeoPoint{50.001, -1.0}));
    const auto interpolated = join_gps_position(fixes, at(s - 100'000));
    ASSERT_TRUE(interpolated);
    EXPECT_NE(interpolated->ship, (GeoPoint{50.001, -1.0}));
    EXPECT_NEAR(interpolated->ship->latitude, 50.00099, 1e-8);

    // Fixes 5 cm apart, or at one point: the later fix's point, not an interpolation.
    const std::vector<GpsFix> close = {fix(0, 50.0, -1.0), fix(s, 50.00000045, -1.0)};
    // Half a second is far outside the 10 ms snap, so it is the short distance that selects the
    // later point here.
    const auto near = join_gps_position(close, at(s / 2));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->ship, (GeoPoint{50.00000045, -1.0}));

    // A day boundary between the fixes: the tick counts span it.
    std::vector<GpsFix> midnight = {fix(0, 10.0, 0.0), fix(0, 10.002, 0.0)};
    // The helper puts each fix on the same day, so the times are set by hand: 1 s before and 1 s
    // after midnight, with the query in the middle.
    midnight[0].reading_time = DayTicks{kPositionDay, kTicksPerDay - s};
    midnight[1].reading_time = DayTicks{kPositionDay + 1, s};
    const auto across = join_gps_position(midnight, DayTicks{kPositionDay + 1, 0});
    ASSERT_TRUE(across);
    EXPECT_NEAR(across->ship->latitude, 10.001, 1e-7);
}
