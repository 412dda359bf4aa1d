/*
 * Works out where a reading was taken from the GPS fixes around its time, using Vincenty's
 * iterative formulas on an ellipsoid. join_gps_position brackets the time between two fixes and
 * interpolates the ship and fish points separately. Each interpolation solves the inverse problem
 * for distance and azimuth, then the direct problem for a share of that distance, and falls back
 * to linear interpolation in degrees if either fails. Latitudes and longitudes are in degrees,
 * azimuths in radians, distances in metres.
 */
#include "mms-read/bob/position.hpp"

#include "model/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::mms {
namespace {

constexpr double kA = 6'378'137.0;
// kB, kOneMinusF and kSecondEccentricity (a squared minus b squared, over b squared) describe the
// same ellipsoid as kF, so change them only together.
constexpr double kF = 0.0033528106647474805;
constexpr double kB = 6'356'752.314245179;
constexpr double kOneMinusF = 0.9966471893352525;
constexpr double kSecondEccentricity = 272'331'606'107.5547 / 40'408'299'984'661.445;
constexpr int kMaxIterations = 200;
// In radians, for lambda in the inverse and sigma in the direct solution; multiplied by kB it is
// less than a micrometre.
constexpr double kTolerance = 1e-13;
constexpr TickCount kSnapToNextTicks = 100'000; // 10 ms
constexpr double kSamePointMetres = 0.1;

struct Series {
    double a;
    double b;
};

// Gives the distance scale a and the correction coefficient b. A line along the equator has
// cos2_alpha 0, hence a = 1 and b = 0, and delta_sigma vanishes.
Series series(double cos2_alpha) {
    const double u2 = cos2_alpha * kSecondEccentricity;
    const double a = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    const double b = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
    return {a, b};
}

double delta_sigma(double b, double sin_sigma, double cos_sigma, double cos_2sm) {
    return b * sin_sigma *
           (cos_2sm + b / 4 *
                          (cos_sigma * (-1 + 2 * cos_2sm * cos_2sm) -
                           b / 6 * cos_2sm * (-3 + 4 * sin_sigma * sin_sigma) *
                               (-3 + 4 * cos_2sm * cos_2sm)));
}

std::optional<GeoPoint> point_of(const std::optional<double>& lat,
                                 const std::optional<double>& lon) {
    if (!lat || !lon) {
        return std::nullopt;
    }
    return GeoPoint{*lat, *lon};
}

std::optional<GeoPoint> between(const std::optional<GeoPoint>& p, const std::optional<GeoPoint>& n,
                                double fraction) {
    if (!p || !n) {
        return std::nullopt;
    }
    const auto line = geodesic_inverse(p->latitude, p->longitude, n->latitude, n->longitude);
    // Points less than 0.1 m apart give the later one as it is. A failed inverse does not end the
    // work here: geodesic_interpolate still answers through its linear fallback.
    if (line && line->distance_m < kSamePointMetres) {
        return *n;
    }
    return geodesic_interpolate(p->latitude, p->longitude, n->latitude, n->longitude, fraction);
}

} // namespace

std::optional<GeodesicLine> geodesic_inverse(double lat1, double lon1, double lat2, double lon2) {
    if (!std::isfinite(lat1) || !std::isfinite(lon1) || !std::isfinite(lat2) ||
        !std::isfinite(lon2)) {
        return std::nullopt;
    }
    const double u1 = std::atan(kOneMinusF * std::tan(lat1 * kRadiansPerDegree));
    const double u2 = std::atan(kOneMinusF * std::tan(lat2 * kRadiansPerDegree));
    const double sin_u1 = std::sin(u1);
    const double cos_u1 = std::cos(u1);
    const double sin_u2 = std::sin(u2);
    const double cos_u2 = std::cos(u2);
    // Needs no wrapping at 180 degrees, because lambda acts through its sine and cosine: 179.9 to
    // -179.9 gives -359.8, which behaves as 0.2.
    const double l = (lon2 - lon1) * kRadiansPerDegree;
    double lambda = l;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double sin_lambda = std::sin(lambda);
        const double cos_lambda = std::cos(lambda);
        const double x = cos_u2 * sin_lambda;
        const double y = cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_lambda;
        const double sin_sigma = std::sqrt(x * x + y * y);
        // Identical points end here, ahead of the division by sin_sigma, with their azimuth set to
        // 0.
        if (sin_sigma == 0.0) {
            return GeodesicLine{0.0, 0.0};
        }
        const double cos_sigma = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_lambda;
        const double sigma = std::atan2(sin_sigma, cos_sigma);
        const double sin_alpha = cos_u1 * cos_u2 * sin_lambda / sin_sigma;
        const double cos2_alpha = 1 - sin_alpha * sin_alpha;
        // Along the equator cos2_alpha is 0 and the quotient would be 0 / 0.
        const double cos_2sm =
            cos2_alpha == 0.0 ? 0.0 : cos_sigma - 2 * sin_u1 * sin_u2 / cos2_alpha;
        const double c = kF / 16 * cos2_alpha * (4 + kF * (4 - 3 * cos2_alpha));
        const double next =
            l +
            (1 - c) * kF * sin_alpha *
                (sigma + c * sin_sigma * (cos_2sm + c * cos_sigma * (-1 + 2 * cos_2sm * cos_2sm)));
        if (!std::isfinite(next)) {
            return std::nullopt;
        }
        if (std::fabs(next - lambda) < kTolerance) {
            const Series s = series(cos2_alpha);
            const double distance =
                kB * s.a * (sigma - delta_sigma(s.b, sin_sigma, cos_sigma, cos_2sm));
            return GeodesicLine{distance, std::atan2(x, y)};
        }
        lambda = next;
    }
    // Points nearly opposite each other on the globe may not settle within kMaxIterations.
    return std::nullopt;
}

std::optional<GeoPoint> geodesic_direct(double lat1, double lon1, double azimuth_rad,
                                        double distance_m) {
    const double u1 = std::atan(kOneMinusF * std::tan(lat1 * kRadiansPerDegree));
    const double sin_u1 = std::sin(u1);
    const double cos_u1 = std::cos(u1);
    const double sin_a1 = std::sin(azimuth_rad);
    const double cos_a1 = std::cos(azimuth_rad);
    const double sigma1 = std::atan2(std::tan(u1), cos_a1);
    const double sin_alpha = cos_u1 * sin_a1;
    const double cos2_alpha = 1 - sin_alpha * sin_alpha;
    const Series s = series(cos2_alpha);
    const double start = distance_m / (kB * s.a);
    double sigma = start;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double cos_2sm = std::cos(2 * sigma1 + sigma);
        const double sin_sigma = std::sin(sigma);
        const double cos_sigma = std::cos(sigma);
        const double next = start + delta_sigma(s.b, sin_sigma, cos_sigma, cos_2sm);
        if (!std::isfinite(next)) {
            return std::nullopt;
        }
        if (std::fabs(next - sigma) < kTolerance) {
            sigma = next;
            const double sin_s = std::sin(sigma);
            const double cos_s = std::cos(sigma);
            const double cos_2m = std::cos(2 * sigma1 + sigma);
            const double t = sin_u1 * sin_s - cos_u1 * cos_s * cos_a1;
            const double lat2 = std::atan2(sin_u1 * cos_s + cos_u1 * sin_s * cos_a1,
                                           kOneMinusF * std::sqrt(sin_alpha * sin_alpha + t * t));
            const double lambda =
                std::atan2(sin_s * sin_a1, cos_u1 * cos_s - sin_u1 * sin_s * cos_a1);
            const double c = kF / 16 * cos2_alpha * (4 + kF * (4 - 3 * cos2_alpha));
            // Turns the longitude difference on the auxiliary sphere into the one on the
            // ellipsoid, subtracting the term that geodesic_inverse adds.
            const double big_l =
                lambda -
                (1 - c) * kF * sin_alpha *
                    (sigma + c * sin_s * (cos_2m + c * cos_s * (-1 + 2 * cos_2m * cos_2m)));
            // lon1 enters only here, so the check in the loop cannot notice a non-finite one and
            // the result is tested again. Longitude is not wrapped: going east from 179.9 can end
            // at 180.1.
            const GeoPoint out{lat2 * kDegreesPerRadian, lon1 + big_l * kDegreesPerRadian};
            if (!std::isfinite(out.latitude) || !std::isfinite(out.longitude)) {
                return std::nullopt;
            }
            return out;
        }
        sigma = next;
    }
    return std::nullopt;
}

GeoPoint geodesic_interpolate(double lat1, double lon1, double lat2, double lon2, double fraction) {
    if (const auto line = geodesic_inverse(lat1, lon1, lat2, lon2)) {
        if (const auto point =
                geodesic_direct(lat1, lon1, line->azimuth_rad, fraction * line->distance_m)) {
            return *point;
        }
    }
    // Linear in degrees: latitudes 10 and 20 with fraction 0.25 give 12.5.
    return GeoPoint{lat1 + (lat2 - lat1) * fraction, lon1 + (lon2 - lon1) * fraction};
}

std::optional<ReadingPosition> join_gps_position(std::span<const GpsFix> fixes, DayTicks time) {
    // The fixes must ascend in reading_time. upper_bound finds the first later fix, so k - 1 is
    // the last one at or before the time, and k = 0 means that there is none.
    const auto after =
        std::upper_bound(fixes.begin(), fixes.end(), time,
                         [](const DayTicks& t, const GpsFix& fix) { return t < fix.reading_time; });
    const auto k = static_cast<std::size_t>(after - fixes.begin());
    if (k == 0) {
        return std::nullopt;
    }
    const GpsFix& p = fixes[k - 1];
    const auto p_ship = point_of(p.latitude, p.longitude);
    const auto p_fish = point_of(p.fish_latitude, p.fish_longitude);
    // Tested before the check for a following fix, so a time equal to the last fix still gets its
    // position.
    if (p.reading_time == time) {
        return ReadingPosition{p_ship, p_fish};
    }
    if (k == fixes.size()) {
        return std::nullopt;
    }
    const GpsFix& n = fixes[k];
    const TickCount pt = tick_count(p.reading_time);
    const TickCount nt = tick_count(n.reading_time);
    const TickCount ut = tick_count(time);
    // A gap of exactly kMaxBracketGapTicks is still accepted; a wider one gives no position, even
    // for a time close to either fix.
    if (nt - pt < 1 || nt - pt > static_cast<TickCount>(kMaxBracketGapTicks)) {
        return std::nullopt;
    }
    const auto n_ship = point_of(n.latitude, n.longitude);
    const auto n_fish = point_of(n.fish_latitude, n.fish_longitude);
    // A time 99,999 ticks before the next fix takes that fix's points unchanged, while one 100,000
    // ticks before it is interpolated.
    if (nt - ut < kSnapToNextTicks) {
        return ReadingPosition{n_ship, n_fish};
    }
    // Fixes at 0 and 10,000,000 ticks with a time of 2,500,000 give 0.25. A ship point missing
    // from either fix leaves the fish result untouched, and the reverse.
    const double fraction = static_cast<double>(ut - pt) / static_cast<double>(nt - pt);
    return ReadingPosition{between(p_ship, n_ship, fraction), between(p_fish, n_fish, fraction)};
}

} // namespace kestrune::mms
