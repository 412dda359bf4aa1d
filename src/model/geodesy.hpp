#pragma once

#include <numbers>
#include <utility>

// Distances and projections on the sphere and the ellipsoid, in the one form every product uses,
// so that a track measured by two products has one length.
namespace kestrune {

inline constexpr double kEarthRadiusM = 6371000.0;
// Half the Web Mercator world's width in metres.
inline constexpr double kWebMercatorHalfWorld = 20037508.34;
// Metres of one degree of latitude on the local flat-earth approximation; a degree of
// longitude is this times the cosine of the latitude.
inline constexpr double kMetresPerDegree = 111320.0;
// Metres of one degree of a great circle of the 6,371 km sphere, to the centimetre: the
// magnetometer survey's local frame, a different figure from kMetresPerDegree.
inline constexpr double kSphereMetresPerDegree = 111194.93;
// The latitude at which the square Web Mercator world ends.
inline constexpr double kWebMercatorLatitudeLimit = 85.05112878;

// degrees * pi / 180 and back, in that order of operations.
constexpr double degrees_to_radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}
constexpr double radians_to_degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}
// The factors themselves, for the products that multiply by one (x * (pi / 180) may differ from
// degrees_to_radians(x) in the last bit).
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0; // 0.017453292519943295
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi; // 57.29577951308232

// Great-circle distance in metres on a sphere of radius 6,371 km. Rounding that pushes the
// haversine above 1 (nearly antipodal points) counts as 1; NaN stays NaN.
double haversine_m(double lat0, double lon0, double lat1, double lon1);

// An angle in degrees reduced into [0, 360); NaN stays NaN.
double normalise_degrees(double degrees);
// The angle between two headings in degrees, 0 to 180 whichever way round; NaN stays NaN.
double heading_difference_deg(double a, double b);
// The turn from heading `from` to heading `to` the shorter way round, in degrees from -180 up
// to (not including) 180: ((to - from + 540) mod 360, made non-negative) - 180, so a half turn
// is -180. NaN stays NaN.
double signed_heading_difference_deg(double to, double from);

// Web Mercator metres of a longitude or latitude, and back.
double web_mercator_x(double longitude_deg);
double web_mercator_y(double latitude_deg);
double web_mercator_longitude(double x);
double web_mercator_latitude(double y);

// Position on the tile grid of n x n tiles, counted from the west and from the north, before
// the floor; the latitude is held inside the Web Mercator world.
double tile_x_of_longitude(double longitude_deg, double n);
double tile_y_of_latitude(double latitude_deg, double n);
// Longitude of the western edge of tile column x and latitude of the northern edge of row y.
double tile_x_longitude(double x, double n);
double tile_y_latitude(double y, double n);

// Latitude and longitude in degrees of a UTM position on WGS 84.
std::pair<double, double> utm_to_latlon(double northing, double easting, int zone, bool northern);

} // namespace kestrune
