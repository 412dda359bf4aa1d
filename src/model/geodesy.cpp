/*
 * Converts positions between degrees, Web Mercator metres, the tile grid and UTM, and measures
 * distances and turns on plain doubles. No function keeps state, so calls may come in any order.
 * The Mercator and tile functions form forward and inverse pairs built on the same constants;
 * changing one side alone breaks the round trip.
 */
#include "model/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {

double haversine_m(double lat0, double lon0, double lat1, double lon1) {
    const double phi0 = degrees_to_radians(lat0);
    const double phi1 = degrees_to_radians(lat1);
    const double half_dphi = std::sin((phi1 - phi0) / 2.0);
    const double half_dlambda = std::sin(degrees_to_radians(lon1 - lon0) / 2.0);
    const double h =
        half_dphi * half_dphi + std::cos(phi0) * std::cos(phi1) * half_dlambda * half_dlambda;
    // `h` must stay the first argument of std::min: a comparison with NaN is false, so the first
    // argument is returned. Swapped, NaN would turn into half the circumference.
    return 2.0 * kEarthRadiusM * std::asin(std::sqrt(std::min(h, 1.0)));
}

double web_mercator_x(double longitude_deg) {
    return longitude_deg * kWebMercatorHalfWorld / 180.0;
}

double web_mercator_y(double latitude_deg) {
    // Nothing is clamped here, unlike in tile_y_of_latitude: -90 gives tan(0) = 0 and a result of
    // minus infinity.
    return std::log(std::tan((latitude_deg + 90.0) * std::numbers::pi / 360.0)) / std::numbers::pi *
           kWebMercatorHalfWorld;
}

double web_mercator_longitude(double x) {
    return x * 180.0 / kWebMercatorHalfWorld;
}

double web_mercator_latitude(double y) {
    return (2.0 * std::atan(std::exp(y * std::numbers::pi / kWebMercatorHalfWorld)) -
            std::numbers::pi / 2.0) *
           180.0 / std::numbers::pi;
}

double tile_x_of_longitude(double longitude_deg, double n) {
    return (longitude_deg + 180.0) / 360.0 * n;
}

double tile_y_of_latitude(double latitude_deg, double n) {
    // The clamp keeps the poles finite. The result runs from about 0 at the northern limit through
    // n / 2 at the equator to about n at the southern one, so a floored row can still need
    // bounding.
    const double clamped =
        std::clamp(latitude_deg, -kWebMercatorLatitudeLimit, kWebMercatorLatitudeLimit);
    return n * (1.0 - std::asinh(std::tan(degrees_to_radians(clamped))) / std::numbers::pi) / 2.0;
}

double tile_x_longitude(double x, double n) {
    return x / n * 360.0 - 180.0;
}

double tile_y_latitude(double y, double n) {
    constexpr double kPi = std::numbers::pi;
    return radians_to_degrees(std::atan(std::sinh(kPi - 2.0 * kPi * y / n)));
}

std::pair<double, double> utm_to_latlon(double northing, double easting, int zone, bool northern) {
    constexpr double a = 6'378'137.0;
    constexpr double e2 = 0.0066943799901413165;
    constexpr double ep2 = 0.006739496742276434;
    constexpr double k0 = 0.9996;
    // Southern northings carry an offset of 10,000,000 m; without it `y` is the signed distance
    // from the equator.
    const double y = northern ? northing : northing - 10'000'000.0;
    // Zone 31 gives 30 * 6 - 180 + 3 = 3 degrees east.
    const double central_meridian = (zone - 1) * 6.0 - 180.0 + 3.0;
    const double mu = y / k0 / 6'367'449.145960817;
    // Latitude on the central meridian at this northing; the series below correct it for the
    // distance east or west.
    const double phi1 = mu + 0.002518826584390675 * std::sin(2.0 * mu) +
                        3.7009490356204945e-6 * std::sin(4.0 * mu) +
                        7.447813767503831e-9 * std::sin(6.0 * mu) +
                        1.703599323859595e-11 * std::sin(8.0 * mu);
    const double sin_phi = std::sin(phi1);
    const double cos_phi = std::cos(phi1);
    const double tan_phi = std::tan(phi1);
    const double w = 1.0 - e2 * sin_phi * sin_phi;
    const double n1 = a / std::sqrt(w);
    const double r1 = a * (1.0 - e2) / std::pow(w, 1.5);
    const double t1 = tan_phi * tan_phi;
    const double c1 = ep2 * cos_phi * cos_phi;
    // Zero at easting 500,000, where both series vanish and the result is `phi1` on the central
    // meridian.
    const double d = (easting - 500'000.0) / (n1 * k0);
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d2 * d2;
    const double d5 = d4 * d;
    const double d6 = d4 * d2;
    const double latitude =
        phi1 -
        (n1 * tan_phi / r1) *
            (d2 / 2.0 - (5.0 + 3.0 * t1 + 10.0 * c1 - 4.0 * c1 * c1 - 9.0 * ep2) * d4 / 24.0 +
             (61.0 + 90.0 * t1 + 298.0 * c1 + 45.0 * t1 * t1 - 252.0 * ep2 - 3.0 * c1 * c1) * d6 /
                 720.0);
    const double longitude =
        (d - (1.0 + 2.0 * t1 + c1) * d3 / 6.0 +
         (5.0 - 2.0 * c1 + 28.0 * t1 - 3.0 * c1 * c1 + 8.0 * ep2 + 24.0 * t1 * t1) * d5 / 120.0) /
        cos_phi;
    constexpr double kDegrees = 180.0 / std::numbers::pi;
    return {latitude * kDegrees, central_meridian + longitude * kDegrees};
}

double normalise_degrees(double degrees) {
    // fmod keeps the sign of its first argument: -30 stays -30 and needs the added turn to become
    // 330.
    double r = std::fmod(degrees, 360.0);
    if (r < 0.0) {
        r += 360.0;
        // A tiny negative remainder plus 360 rounds to 360 itself.
        if (r >= 360.0) {
            r = 0.0;
        }
    }
    return r;
}

double heading_difference_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d < 0.0) {
        d += 360.0;
    }
    // For 350 and 10 the remainder is 340, so the answer is 20.
    return d > 180.0 ? 360.0 - d : d;
}

double signed_heading_difference_deg(double to, double from) {
    // From 350 to 10: -340 + 540 = 200, less 180 is a turn of +20.
    return normalise_degrees(to - from + 540.0) - 180.0;
}

} // namespace kestrune
