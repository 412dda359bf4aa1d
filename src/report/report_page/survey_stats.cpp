/*
 * Turns ready-made survey figures and the pings of each side into what the report prints and
 * charts: headline numbers, a channel list, time series, and echo histograms with range profiles.
 * The functions keep no state between calls and need no order among themselves. Sample geometry
 * and geographic extent are taken from the first side alone, while ping counts and echo statistics
 * cover each side. Pings are reached through borrowed pointers that are dereferenced unchecked, so
 * none may be null.
 */
#include "report/report_page/survey_stats.hpp"

#include "model/number_text.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

double seconds(std::uint64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

// The 8-bit level of a sample: the sample itself where the reader keeps 8-bit samples as stored
// (a gain of the ping tuning may have lifted one past 255), else its high byte.
unsigned sample_level(std::uint16_t sample, bool stored_levels) {
    // Both branches end at 255 or less (65535 >> 8 is 255), which side_intensity relies on when it
    // indexes its 64 histogram bins with level / 4.
    return stored_levels ? std::min<unsigned>(sample, 255) : sample >> 8U;
}

} // namespace

ReportSurvey compute_survey_stats(const SurveyFigures& figures, std::span<const ReportSide> sides) {
    ReportSurvey survey;
    for (const ReportSide& side : sides) {
        survey.pings_per_side.emplace_back(side.name, side.pings.size());
    }
    survey.pings_total = figures.pings_total;
    survey.channels = figures.channels;
    survey.duration_s = figures.duration_s;
    survey.has_clock_time = figures.has_clock_time;
    survey.distance_m = figures.distance_m;
    survey.swath_m = figures.swath_m;
    survey.area_km2 = figures.area_km2;
    survey.speed_mean_ms = figures.speed_mean_ms;
    survey.speed_median_ms = figures.speed_median_ms;
    survey.speed_p95_ms = figures.speed_p95_ms;
    survey.speed_max_ms = figures.speed_max_ms;
    survey.speed_basis = speed_basis_key(figures.speed_basis);
    survey.speed_window_s = figures.speed_window_s;
    survey.depth_min_m = figures.depth_min_m;
    survey.depth_median_m = figures.depth_median_m;
    survey.depth_max_m = figures.depth_max_m;
    survey.no_positions = figures.no_positions;
    // The copied figures stand without pings, but the rest reads the first ping. On this early
    // return the sample geometry keeps its defaults and bounds, start and end stay unset.
    if (sides.empty() || sides.front().pings.empty()) {
        return survey;
    }
    const std::vector<const SonarPing*>& pings = sides.front().pings;
    const SonarPing& first = *pings.front();
    survey.samples_per_ping = first.sample_count;
    survey.metres_per_sample = first.sample_spacing_m;
    survey.range_m = first.range_m;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        // The first fix supplies both corners of the box, so no placeholder coordinate can end up
        // in the result. The order is west, south, east, north.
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
        // Overwritten at each fix, so the last one in ping order remains; with a single fix, start
        // and end are equal.
        survey.end = LonLatPair{ping->longitude, ping->latitude};
    }
    return survey;
}

std::vector<ReportChannel> recording_channels(const SonarLog& log) {
    std::vector<ReportChannel> channels;
    for (const auto& [id, pings] : log.pings_per_channel) {
        if (pings == 0) {
            continue;
        }
        const auto info = std::find_if(log.channels.begin(), log.channels.end(),
                                       [id](const ChannelInfo& c) { return c.channel_id == id; });
        std::string name = info != log.channels.end() ? info->name : std::string();
        // Covers both an id absent from the channel list and a listed channel with a blank name:
        // id 3 becomes "channel 3".
        if (name.empty()) {
            name = "channel " + std::to_string(id);
        }
        channels.push_back({id, std::move(name), pings});
    }
    return channels;
}

ReportSeries sample_track_series(std::span<const SonarPing* const> pings,
                                 std::span<const float> depths_m) {
    ReportSeries series;
    const std::size_t n = pings.size();
    if (n == 0) {
        return series;
    }
    const std::size_t m = std::min<std::size_t>(n, 600);
    // Spreads at most 600 points so that the first and last pings are both hit. Below 600 pings d
    // is n - 1 and each ping is taken; for n = 1200, i = 1 gives 1199 / 599 = 2 and i = 599 gives
    // 1199. A single ping uses 1 to avoid dividing by zero.
    const std::size_t d = n == 1 ? 1 : (n < 600 ? n - 1 : 599);
    const double t0 = seconds(pings.front()->time_ms);
    // The chart shows the speeds the figures are taken from.
    const std::vector<TimedSpeed> speeds = survey_speed_samples(pings).samples;
    std::size_t k = 0;
    bool heading_missing = false;
    bool any_depth = false;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = i * (n - 1) / d;
        const SonarPing& ping = *pings[at];
        const double ts = seconds(ping.time_ms);
        series.t.push_back(round_decimals(ts - t0, 1));
        double knots = 0.0;
        if (!speeds.empty()) {
            // Stops at the first speed sample later than this ping, or at the last sample: with
            // samples at 10, 20 and 30 s, a ping at 20 s takes the one at 30 s. k is never reset,
            // so pings and samples must both run forward in time.
            while (k + 1 < speeds.size() && ts >= speeds[k].t) {
                ++k;
            }
            // Metres per second to knots: 5 m/s gives 9.72.
            knots = round_decimals(speeds[k].speed * 1.94384, 2);
        }
        series.speed_kn.push_back(knots);
        if (ping.heading_deg) {
            series.heading_deg.push_back(round_decimals(static_cast<double>(*ping.heading_deg), 1));
        } else {
            // The placeholder keeps this series as long as t while the loop runs. A recorded
            // heading that is itself NaN is caught by the same check below.
            series.heading_deg.push_back(std::numeric_limits<double>::quiet_NaN());
        }
        heading_missing = heading_missing || std::isnan(series.heading_deg.back());
        // Given depths count only when there is exactly one for each ping; the default empty span
        // falls back to the recorded depth.
        const float recorded = depths_m.size() == n ? depths_m[at] : ping.depth_m;
        const double depth = round_decimals(static_cast<double>(recorded), 2);
        // Tested after rounding, so a depth of 0.004 m counts as none.
        any_depth = any_depth || depth > 0.0;
        series.depth_m.push_back(depth);
    }
    // Without positions and without a recorded speed the boat's speed is unknown, not 0.
    if (speeds.empty() && std::none_of(pings.begin(), pings.end(),
                                       [](const SonarPing* ping) { return ping_has_fix(*ping); })) {
        series.speed_kn.clear();
    }
    // A single sampled ping without heading drops the whole heading series, whereas the depth
    // series survives if even one point is above zero.
    if (heading_missing) {
        series.heading_deg.clear();
    }
    if (!any_depth) {
        series.depth_m.clear();
    }
    return series;
}

ReportIntensity side_intensity(std::string_view name, std::span<const SonarPing* const> pings,
                               bool stored_levels) {
    constexpr std::size_t kBins = 100;
    ReportIntensity entry;
    entry.side = std::string(name);
    entry.histogram.assign(64, 0);
    std::vector<double> sums(kBins, 0.0);
    std::vector<std::uint64_t> counts(kBins, 0);
    // Thins long sides: 10000 pings give a step of 5 and 2000 pings read. Division rounds down, so
    // 3999 pings are still all read.
    const std::size_t step = std::max<std::size_t>(pings.size() / 2000, 1);
    for (std::size_t i = 0; i < pings.size(); i += step) {
        const SampleList& samples = pings[i]->samples;
        const std::size_t c = std::max<std::size_t>(samples.size(), 1);
        for (std::size_t j = 0; j < samples.size(); ++j) {
            const unsigned level = sample_level(samples[j], stored_levels);
            ++entry.histogram[level / 4];
            // Bins follow the fraction of the ping's own length, so pings with different sample
            // counts line up: sample 499 of 500 falls in bin 99. Pings shorter than 100 samples
            // skip some bins, and a bin nobody filled is reported as 0.0.
            const std::size_t bin = j * kBins / c;
            sums[bin] += static_cast<double>(level);
            ++counts[bin];
        }
    }
    for (std::size_t b = 0; b < kBins; ++b) {
        entry.profile.push_back(
            counts[b] == 0 ? 0.0 : round_decimals(sums[b] / static_cast<double>(counts[b]), 1));
    }
    return entry;
}

std::vector<ReportIntensity> side_intensities(std::span<const ReportSide> sides,
                                              SonarFormat format) {
    const bool stored_levels = sonar_format_row(format).stored_8bit_samples;
    std::vector<ReportIntensity> entries;
    for (const ReportSide& side : sides) {
        entries.push_back(side_intensity(side.name, side.pings, stored_levels));
    }
    return entries;
}

} // namespace kestrune
