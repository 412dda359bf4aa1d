/*
 * Turns a recording's pings into the report's motion figures and judges how far a sensor height
 * can be relied on. measure_ping_track orders the pings by time, builds a table of position fixes,
 * then derives position, course, speed, relative uncertainty and distance from it. Where
 * survey_speed_samples reports a recorded basis, speeds come from the recording instead. The
 * lookups bisect, so their tables must already be in time order. height_uncertainty stands apart
 * and works on the heights around one ping.
 */
#include "report/measure.hpp"

#include "export/survey_figures.hpp"
#include "model/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The larger of the two, keeping `d` when `other` is not a number.
double max_keep(double d, double other) {
    if (std::isnan(other)) {
        return d;
    }
    return std::max(d, other);
}

double initial_bearing_deg(LatLonPair from, LatLonPair to) {
    const double lat1 = degrees_to_radians(from.lat);
    const double lat2 = degrees_to_radians(to.lat);
    const double dlon = degrees_to_radians(to.lon - from.lon);
    const double y = std::sin(dlon) * std::cos(lat2);
    const double x =
        std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon);
    // atan2 gives -180 to 180 degrees; adding 360 and taking the remainder turns -90 into 270.
    return std::fmod(radians_to_degrees(std::atan2(y, x)) + 360.0, 360.0);
}

// The samples are in time order (the fix table is), so the window is found by bisection.
double relative_uncertainty(std::span<const SpeedSample> samples, double x) {
    const auto by_time = [](const SpeedSample& sample, double t) { return sample.t < t; };
    const auto first = std::lower_bound(samples.begin(), samples.end(), x - 5.0, by_time);
    const auto last =
        std::upper_bound(samples.begin(), samples.end(), x + 5.0,
                         [](double t, const SpeedSample& sample) { return t < sample.t; });
    // A single sample has no spread, and count - 1 below would be 0, so a fixed 0.5 is returned.
    if (last - first < 2) {
        return 0.5;
    }
    const std::span<const SpeedSample> window(first, last);
    const std::size_t count = window.size();
    double sum = 0.0;
    for (const SpeedSample& sample : window) {
        sum += sample.speed;
    }
    const double mean = sum / static_cast<double>(count);
    double squares = 0.0;
    for (const SpeedSample& sample : window) {
        squares += (sample.speed - mean) * (sample.speed - mean);
    }
    const double sd = std::sqrt(squares / static_cast<double>(count - 1));
    // Standard error of the mean as a share of the mean: speeds 1.8, 2.0 and 2.2 have sd 0.2,
    // giving 0.1 / sqrt(3), about 0.058. Equal speeds are raised to 0.03. Near standstill the
    // ratio would blow up, so the result is 1.0.
    if (mean > 0.2) {
        return std::clamp(sd / mean / std::sqrt(static_cast<double>(count)), 0.03, 1.0);
    }
    return 1.0;
}

// The recorded speeds over ground, timed from the reference time, in time order.
std::vector<SpeedSample> recorded_speed_table(std::span<const TimedSpeed> recorded,
                                              std::uint64_t reference_ms) {
    const double reference_s = static_cast<double>(reference_ms) / 1000.0;
    std::vector<SpeedSample> table;
    table.reserve(recorded.size());
    for (const TimedSpeed& sample : recorded) {
        table.push_back({sample.t - reference_s, sample.speed});
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const SpeedSample& a, const SpeedSample& b) { return a.t < b.t; });
    return table;
}

// Linear between the recorded speeds around t, held at the ends.
double recorded_speed_at(std::span<const SpeedSample> table, double t) {
    // The table must not be empty. Past the two end checks t lies strictly between the first and
    // last times, so `after` is neither begin() nor end(). A NaN t takes the first speed.
    if (!(t > table.front().t)) {
        return table.front().speed;
    }
    if (!(t < table.back().t)) {
        return table.back().speed;
    }
    const auto after =
        std::upper_bound(table.begin(), table.end(), t,
                         [](double x, const SpeedSample& sample) { return x < sample.t; });
    const SpeedSample& a = *(after - 1);
    const SpeedSample& b = *after;
    const double f = (t - a.t) / std::max(b.t - a.t, 1e-9);
    return a.speed + (b.speed - a.speed) * f;
}

} // namespace

// height_uncertainty compares its source with the "first_return" text, so the spelling must stay
// the same in both.
std::string_view height_source_text(HeightSource source) {
    switch (source) {
    case HeightSource::first_return:
        return "first_return";
    case HeightSource::altimeter:
        return "altimeter";
    case HeightSource::depth_sounder:
        break;
    }
    return "depth_sounder";
}

std::string_view default_height_source(SonarFormat format) {
    return height_source_text(sonar_format_row(format).height_source);
}

// Sigma is the median absolute deviation, which a few stray heights barely move, raised to a floor
// that depends on the source. Heights 9.8, 10.0 and 10.3 have median 10.0 and middle deviation
// 0.2, so d is about 0.297; first_return lifts that to 1.0, other sources to 0.3.
HeightUncertainty height_uncertainty(std::span<const double> heights, std::size_t index,
                                     std::string_view source) {
    const std::size_t n = heights.size();
    // Also rejects a NaN height and an empty list, for which n - 1 below would wrap.
    if (index >= n || !(heights[index] > 0.0)) {
        return {false, kNaN};
    }
    // Unsigned subtraction would wrap near the start, so the window is cut at the list's ends:
    // index 3 of a long list uses 0 to 18.
    const std::size_t lo = index >= 15 ? index - 15 : 0;
    const std::size_t hi = std::min(n - 1, index + 15);
    const std::size_t window = hi - lo + 1;
    std::vector<double> values;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (heights[k] > 0.0) {
            values.push_back(heights[k]);
        }
    }
    if (values.size() < 3) {
        return {false, kNaN};
    }
    std::sort(values.begin(), values.end());
    const std::size_t k = values.size();
    const double median = values[k / 2];
    std::vector<double> deviations;
    deviations.reserve(k);
    for (const double v : values) {
        deviations.push_back(std::abs(v - median));
    }
    // Infinite heights can make a deviation NaN; placing NaN last keeps the ordering valid for
    // std::sort.
    std::sort(deviations.begin(), deviations.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    // 1.4826 scales the median absolute deviation to the standard deviation of normally
    // distributed values.
    const double d = deviations[k / 2] * 1.4826;
    const double spread = values.back() - values.front();
    if (source == "first_return") {
        // A full window of 31 pings needs at least 19 usable heights, and their whole range must
        // stay within half the median.
        const bool stable =
            spread <= 0.5 * median && static_cast<double>(k) >= 0.6 * static_cast<double>(window);
        return {stable, max_keep(max_keep(d, 0.1 * median), 0.15)};
    }
    return {true, max_keep(max_keep(d, 0.03 * median), 0.05)};
}

LatLonPair interpolate_fix_position(std::span<const FixTableEntry> fixes, double t) {
    if (fixes.empty()) {
        return {kNaN, kNaN};
    }
    if (!(t > fixes.front().t)) {
        return {fixes.front().lat, fixes.front().lon};
    }
    if (!(t < fixes.back().t)) {
        return {fixes.back().lat, fixes.back().lon};
    }
    // The last entry whose time is not above t.
    const auto after =
        std::upper_bound(fixes.begin(), fixes.end(), t,
                         [](double x, const FixTableEntry& fix) { return x < fix.t; });
    const FixTableEntry& a = *(after - 1);
    const FixTableEntry& b = *after;
    const double f = (t - a.t) / std::max(b.t - a.t, 1e-9);
    return {a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f};
}

std::vector<SpeedSample> fix_speed_samples(std::span<const FixTableEntry> fixes) {
    std::vector<SpeedSample> samples;
    for (std::size_t k = 1; k < fixes.size(); ++k) {
        const double dt = fixes[k].t - fixes[k - 1].t;
        // Very short gaps are left out, since dividing by them would magnify position error. The
        // speed is placed at the midpoint: fixes 3 m apart at 10 s and 12 s give 1.5 m/s at 11 s.
        if (dt >= 0.05) {
            const double d =
                haversine_m(fixes[k - 1].lat, fixes[k - 1].lon, fixes[k].lat, fixes[k].lon);
            samples.push_back({(fixes[k - 1].t + fixes[k].t) / 2.0, d / dt});
        }
    }
    return samples;
}

PingTrack measure_ping_track(std::span<const SonarPing* const> pings, std::uint64_t reference_ms) {
    const std::size_t n = pings.size();
    PingTrack track;
    track.t.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Converted before subtracting, because the unsigned difference would wrap for a ping
        // earlier than the reference.
        track.t[i] =
            (static_cast<double>(pings[i]->time_ms) - static_cast<double>(reference_ms)) / 1000.0;
    }
    // Only this index list is sorted; the result vectors stay in input order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return track.t[a] < track.t[b]; });

    std::vector<FixTableEntry> fixes;
    bool have_previous = false;
    double previous_lat = 0.0;
    double previous_lon = 0.0;
    for (const std::size_t i : order) {
        const SonarPing& ping = *pings[i];
        if (!ping_has_fix(ping)) {
            continue;
        }
        // A position repeated from the previous fix adds no entry; keeping it would make the
        // interpolated track pause and then jump.
        if (have_previous && ping.latitude == previous_lat && ping.longitude == previous_lon) {
            continue;
        }
        have_previous = true;
        previous_lat = ping.latitude;
        previous_lon = ping.longitude;
        // Keeps the times strictly increasing: of several fixes at one time, the first in order
        // wins.
        if (fixes.empty() || track.t[i] > fixes.back().t) {
            fixes.push_back({track.t[i], ping.latitude, ping.longitude});
        }
    }

    // Motion needs two fixes at different times. Without them t is still filled, u is 1.0 and
    // has_positions stays false.
    if (fixes.size() < 2) {
        track.lat.assign(n, kNaN);
        track.lon.assign(n, kNaN);
        track.s.assign(n, kNaN);
        track.speed.assign(n, kNaN);
        track.crs.assign(n, kNaN);
        track.u.assign(n, 1.0);
        return track;
    }

    // GPS positions wander by metres from fix to fix; where the recording carries its own speed
    // over ground, that is the speed along the track, as in the survey's figures.
    const SurveySpeeds measured = survey_speed_samples(pings);
    track.recorded_speed = measured.basis == SpeedBasis::Recorded;
    const std::vector<SpeedSample> samples =
        track.recorded_speed ? recorded_speed_table(measured.samples, reference_ms)
                             : fix_speed_samples(fixes);
    track.lat.resize(n);
    track.lon.resize(n);
    track.speed.resize(n);
    track.crs.assign(n, kNaN);
    track.u.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = track.t[i];
        const LatLonPair at = interpolate_fix_position(fixes, x);
        track.lat[i] = at.lat;
        track.lon[i] = at.lon;
        // Up to 5 seconds around the ping, cut to the time span of the fixes. For a ping far
        // outside that span `to` falls below `from`, leaving the speed 0 and the course NaN.
        const double from = std::max(x - 2.5, fixes.front().t);
        const double to = std::min(x + 2.5, fixes.back().t);
        track.speed[i] = 0.0;
        if (to - from > 0.5) {
            const LatLonPair a = interpolate_fix_position(fixes, from);
            const LatLonPair b = interpolate_fix_position(fixes, to);
            const double distance = haversine_m(a.lat, a.lon, b.lat, b.lon);
            track.speed[i] = distance / (to - from);
            if (distance > 0.3) {
                track.crs[i] = initial_bearing_deg(a, b);
            }
        }
        // Replaces the speed only; position and course still come from the fixes.
        if (track.recorded_speed) {
            track.speed[i] = recorded_speed_at(samples, x);
        }
        track.u[i] = relative_uncertainty(samples, x);
    }

    track.s.assign(n, 0.0);
    double sum = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t previous = order[k - 1];
        const std::size_t current = order[k];
        const double dt = track.t[current] - track.t[previous];
        // Trapezoid rule in time order: speeds 1.0 and 2.0 two seconds apart add 3.0 m. Pings with
        // equal times share one distance.
        if (dt > 0.0) {
            sum += dt * (track.speed[previous] + track.speed[current]) / 2.0;
        }
        track.s[current] = sum;
    }
    track.has_positions = true;
    return track;
}

} // namespace kestrune
