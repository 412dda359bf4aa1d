#include "report/report_page/survey_stats.hpp"

#include "model/geodesy.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr std::uint64_t kClockEpochMs = 978'307'200'000; // 2001-01-01 00:00:00 UTC
constexpr double kJumpM = 100.0;

double seconds(std::uint64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

double distance_between(const SonarPing& a, const SonarPing& b) {
    return haversine_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

std::vector<double> sorted_finite(std::vector<double> values) {
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

double order_statistic(std::span<const double> sorted, double q) {
    const double at = std::round(static_cast<double>(sorted.size() - 1) * q);
    return sorted[static_cast<std::size_t>(at)];
}

std::vector<TimedSpeed> track_speed_samples(std::span<const SonarPing* const> pings) {
    std::vector<TimedSpeed> samples;
    const SonarPing* reference = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        if (reference == nullptr) {
            reference = ping;
            continue;
        }
        // Recorders repeat the last fix on every ping until the next one arrives: a repeated
        // position is no movement, and measuring from it would give zeros, then a leap.
        if (ping->latitude == reference->latitude && ping->longitude == reference->longitude) {
            continue;
        }
        const std::uint64_t gap =
            ping->time_ms > reference->time_ms ? ping->time_ms - reference->time_ms : 0;
        const double dt = static_cast<double>(gap) / 1000.0;
        if (dt < 1.0) {
            continue;
        }
        const double speed = distance_between(*reference, *ping) / dt;
        reference = ping;
        if (speed < 30.0) {
            samples.push_back({seconds(ping->time_ms), speed});
        }
    }
    return samples;
}

ReportSurvey compute_survey_stats(std::span<const ReportSide> sides) {
    ReportSurvey survey;
    for (const ReportSide& side : sides) {
        survey.pings_per_side.emplace_back(side.name, side.pings.size());
    }
    if (sides.empty() || sides.front().pings.empty()) {
        return survey;
    }
    const std::vector<const SonarPing*>& pings = sides.front().pings;
    const SonarPing& first = *pings.front();
    const SonarPing& last = *pings.back();
    survey.samples_per_ping = first.sample_count;
    survey.metres_per_sample = first.sample_spacing_m;
    survey.range_m = first.range_m;
    survey.duration_s = last.time_ms > first.time_ms
                            ? static_cast<double>(last.time_ms - first.time_ms) / 1000.0
                            : 0.0;
    survey.has_clock_time = first.time_ms > kClockEpochMs;

    const SonarPing* previous = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        if (previous != nullptr) {
            const double step = distance_between(*previous, *ping);
            if (step < kJumpM) {
                survey.distance_m += step;
            }
        }
        previous = ping;
        if (!survey.bounds) {
            survey.bounds =
                GeoBounds{ping->longitude, ping->latitude, ping->longitude, ping->latitude};
            survey.start = LonLatPair{ping->longitude, ping->latitude};
        }
        GeoBounds& b = *survey.bounds;
        b[0] = std::min(b[0], ping->longitude);
        b[1] = std::min(b[1], ping->latitude);
        b[2] = std::max(b[2], ping->longitude);
        b[3] = std::max(b[3], ping->latitude);
        survey.end = LonLatPair{ping->longitude, ping->latitude};
    }

    double width = 0.0;
    if (first.range_m) {
        width = static_cast<double>(*first.range_m);
    } else if (first.sample_spacing_m) {
        width =
            static_cast<double>(*first.sample_spacing_m) * static_cast<double>(first.sample_count);
    }
    // Only side-scan wings have a swath; the busiest channel standing in for them has none.
    const auto wings = std::count_if(sides.begin(), sides.end(), [](const ReportSide& side) {
        return side.name == "port" || side.name == "starboard";
    });
    survey.swath_m = static_cast<double>(wings) * width;
    survey.area_km2 = survey.swath_m * survey.distance_m / 1'000'000.0;

    std::vector<double> speeds;
    for (const TimedSpeed& sample : track_speed_samples(pings)) {
        speeds.push_back(sample.speed);
    }
    speeds = sorted_finite(std::move(speeds));
    if (!speeds.empty()) {
        survey.speed_median_ms = order_statistic(speeds, 0.5);
        survey.speed_p95_ms = order_statistic(speeds, 0.95);
    }

    std::vector<double> depths;
    for (const SonarPing* ping : pings) {
        // Compared in single precision so that a recorded 0.1 m is left out.
        if (ping->depth_m > 0.1F) {
            depths.push_back(static_cast<double>(ping->depth_m));
        }
    }
    depths = sorted_finite(std::move(depths));
    if (!depths.empty()) {
        survey.depth_median_m = order_statistic(depths, 0.5);
    }
    return survey;
}

ReportSeries sample_track_series(std::span<const SonarPing* const> pings) {
    ReportSeries series;
    const std::size_t n = pings.size();
    if (n == 0) {
        return series;
    }
    const std::size_t m = std::min<std::size_t>(n, 600);
    const std::size_t d = n == 1 ? 1 : (n < 600 ? n - 1 : 599);
    const double t0 = seconds(pings.front()->time_ms);
    const std::vector<TimedSpeed> speeds = track_speed_samples(pings);
    std::size_t k = 0;
    bool heading_missing = false;
    bool any_depth = false;
    for (std::size_t i = 0; i < m; ++i) {
        const SonarPing& ping = *pings[i * (n - 1) / d];
        const double ts = seconds(ping.time_ms);
        series.t.push_back(round_decimals(ts - t0, 1));
        double knots = 0.0;
        if (!speeds.empty()) {
            while (k + 1 < speeds.size() && ts >= speeds[k].t) {
                ++k;
            }
            knots = round_decimals(speeds[k].speed * 1.94384, 2);
        }
        series.speed_kn.push_back(knots);
        if (ping.heading_deg) {
            series.heading_deg.push_back(round_decimals(static_cast<double>(*ping.heading_deg), 1));
        } else {
            series.heading_deg.push_back(std::numeric_limits<double>::quiet_NaN());
        }
        heading_missing = heading_missing || std::isnan(series.heading_deg.back());
        const double depth = round_decimals(static_cast<double>(ping.depth_m), 2);
        any_depth = any_depth || depth > 0.0;
        series.depth_m.push_back(depth);
    }
    if (heading_missing) {
        series.heading_deg.clear();
    }
    if (!any_depth) {
        series.depth_m.clear();
    }
    return series;
}

ReportIntensity side_intensity(std::string_view name, std::span<const SonarPing* const> pings) {
    constexpr std::size_t kBins = 100;
    ReportIntensity entry;
    entry.side = std::string(name);
    entry.histogram.assign(64, 0);
    std::vector<double> sums(kBins, 0.0);
    std::vector<std::uint64_t> counts(kBins, 0);
    const std::size_t step = std::max<std::size_t>(pings.size() / 2000, 1);
    for (std::size_t i = 0; i < pings.size(); i += step) {
        const std::vector<std::uint16_t>& samples = pings[i]->samples;
        const std::size_t c = std::max<std::size_t>(samples.size(), 1);
        for (std::size_t j = 0; j < samples.size(); ++j) {
            const std::uint16_t s = samples[j];
            ++entry.histogram[s / 1024];
            const std::size_t bin = j * kBins / c;
            sums[bin] += static_cast<double>(s / 256);
            ++counts[bin];
        }
    }
    for (std::size_t b = 0; b < kBins; ++b) {
        entry.profile.push_back(
            counts[b] == 0 ? 0.0 : round_decimals(sums[b] / static_cast<double>(counts[b]), 1));
    }
    return entry;
}

std::vector<ReportIntensity> side_intensities(std::span<const ReportSide> sides) {
    std::vector<ReportIntensity> entries;
    for (const ReportSide& side : sides) {
        entries.push_back(side_intensity(side.name, side.pings));
    }
    return entries;
}

} // namespace kestrune
