/*
 * Builds one record per channel that has both pings and a waterfall picture in the output folder,
 * combining the picture's size with per-ping time, height, position and sample geometry. The
 * pictures must therefore be on disk before the records are built. Each channel's track is
 * measured against one reference time taken from the whole log, and the values are rounded or
 * turned into integer steps before they are stored. Values that a ping lacks are replaced by fixed
 * markers, so the per-ping lists keep one entry per ping.
 */
#include "report/report_page/ping_sets.hpp"

#include "export/output_paths.hpp"
#include "export/survey_figures.hpp"
#include "model/channel_names.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text.hpp"
#include "report/measure.hpp"
#include "report/report_page/picture_io.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrune {
namespace {

std::vector<double> rounded(const std::vector<double>& values, int decimals) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const double v : values) {
        out.push_back(round_decimals(v, decimals));
    }
    return out;
}

// Rounds without wrapping, so 359.6 becomes 360 and not 0.
std::int32_t whole_degrees(double value) {
    return saturating_cast<std::int32_t>(std::round(value));
}

// Counts the samples that lie within the recorded range, capped at the number present. With 1000
// samples spaced 0.05 m apart and a range of 40 m, the result is 800.
double usable_samples(const SonarPing& ping) {
    const double count = static_cast<double>(ping.sample_count);
    // The negated comparison also catches a NaN spacing; without a usable range and spacing, all
    // samples count.
    if (!ping.range_m || !ping.sample_spacing_m || !(*ping.sample_spacing_m > 0.0F)) {
        return count;
    }
    const float quotient = *ping.range_m / *ping.sample_spacing_m;
    if (!(quotient >= 0.0F)) {
        return 0.0;
    }
    return std::min(count, std::round(static_cast<double>(quotient)));
}

// Steps of round(1e7 x) from one ping to the next, the first measured from `origin`.
std::vector<std::int32_t> position_steps(const std::vector<double>& values, double origin) {
    std::vector<std::int32_t> steps;
    steps.reserve(values.size());
    // Both ends of a step are rounded before subtracting, so rounding errors do not build up along
    // the track. From origin 10, the values 10.00000014 and 10.00000028 give steps 1 and 2, where
    // rounding each difference by itself would give 1 and 1.
    double previous = std::round(origin * 1e7);
    for (const double v : values) {
        const double q = std::round(v * 1e7);
        steps.push_back(saturating_cast<std::int32_t>(q - previous));
        previous = q;
    }
    return steps;
}

// The heights are the channel's own depths, or, on a channel that records none, those that the
// log's other channels record beside it.
void fill_heights(ReportPingSet& set, const SonarLog& log,
                  std::span<const SonarPing* const> pings) {
    const std::vector<float> borrowed = borrowed_depths_m(log, pings);
    std::vector<double> heights;
    heights.reserve(pings.size());
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const double depth =
            static_cast<double>(borrowed.empty() ? pings[i]->depth_m : borrowed[i]);
        // Zero stands for no usable depth, which covers NaN, infinite and negative readings.
        heights.push_back(std::isfinite(depth) && depth > 0.0 ? depth : 0.0);
    }
    const bool any = std::any_of(heights.begin(), heights.end(), [](double h) { return h > 0.0; });
    set.alt_src = any ? std::string(default_height_source(log.format)) : "none";
    set.alt = rounded(heights, 2);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Works on the unrounded heights, and needs alt_src to be set already. When the estimate
        // is unstable or not finite, sigma is stored as 0 and alt_bads as 1, so the flag is what
        // tells it from a real sigma of 0.
        const HeightUncertainty h = height_uncertainty(heights, i, set.alt_src);
        const bool kept = h.stable && std::isfinite(h.sigma);
        set.alt_sigma.push_back(kept ? round_decimals(h.sigma, 2) : 0.0);
        set.alt_bads.push_back(kept ? 0 : 1);
    }
}

} // namespace

std::uint64_t least_ping_time_ms(const SonarLog& log) {
    // Without this check an empty log would dereference the end iterator below. The search covers
    // all pings because the code does not rely on them being in time order.
    if (log.pings.empty()) {
        return 0;
    }
    return std::min_element(
               log.pings.begin(), log.pings.end(),
               [](const SonarPing& a, const SonarPing& b) { return a.time_ms < b.time_ms; })
        ->time_ms;
}

std::vector<ReportPingSet> build_ping_sets(const SonarLog& log, std::optional<std::uint32_t> port,
                                           std::optional<std::uint32_t> starboard,
                                           const std::filesystem::path& output_dir) {
    const std::uint64_t reference = least_ping_time_ms(log);
    std::vector<ReportPingSet> sets;
    for (const auto& [channel, pings] : group_channels_by_id(log)) {
        if (pings.empty()) {
            continue;
        }
        const std::string stem = "waterfall_ch" + std::to_string(channel);
        const std::optional<PictureSize> size = png_file_size(output_dir / (stem + ".png"));
        if (!size) {
            continue;
        }
        ReportPingSet set;
        set.ch = channel;
        set.label = std::string(channel_key_text(log.channels, channel));
        // An empty optional never equals a channel number, so an unset side simply falls through.
        // The port and starboard choices come before the label, which is searched for "down" in
        // any letter case only when neither matches.
        if (port == channel) {
            set.side = "port";
        } else if (starboard == channel) {
            set.side = "starboard";
        } else if (ascii_lowered(set.label).find("down") != std::string::npos) {
            set.side = "down";
        } else {
            set.side = "other";
        }
        set.image = "../" + stem + ".png";
        set.width = size->width;
        set.height = size->height;
        set.pings = pings.size();

        const PingTrack track = measure_ping_track(pings, reference);
        set.has_positions = track.has_positions;
        set.t = rounded(track.t, 3);
        fill_heights(set, log, pings);
        // Without positions the track lists stay empty and lat0 and lon0 stay 0, so has_positions
        // must be checked before they are used.
        if (track.has_positions) {
            set.s = rounded(track.s, 2);
            set.u = rounded(track.u, 2);
            set.recorded_speed = track.recorded_speed;
            for (const double course : track.crs) {
                // A course that is not finite becomes -1, which keeps the list aligned with the
                // pings.
                set.crs.push_back(std::isfinite(course) ? whole_degrees(course) : -1);
            }
            set.lat0 = round_decimals(track.lat.front(), 7);
            set.lon0 = round_decimals(track.lon.front(), 7);
            // The steps start from the rounded origin, not the raw first fix, so that they add up
            // from the very number that is written out.
            set.dlat = position_steps(track.lat, set.lat0);
            set.dlon = position_steps(track.lon, set.lon0);
        }
        for (const SonarPing* ping : pings) {
            set.hdg.push_back(
                ping->heading_deg ? whole_degrees(static_cast<double>(*ping->heading_deg)) : -1);
            set.ns.push_back(static_cast<double>(ping->sample_count));
            const bool spaced = ping->sample_spacing_m && *ping->sample_spacing_m > 0.0F;
            // A missing or non-positive spacing is replaced by 0.01; usable_samples then falls
            // back to the full sample count for that ping.
            set.sp.push_back(
                spaced ? round_decimals(static_cast<double>(*ping->sample_spacing_m), 5) : 0.01);
            set.vl.push_back(usable_samples(*ping));
        }
        // The sidecar is returned only if the picture exists too, so intensity and tone are set
        // together or both stay empty.
        if (std::optional<nlohmann::json> tone = read_intensity_sidecar(output_dir, stem + "_i")) {
            set.intensity = "../" + stem + "_i.png";
            set.tone = std::move(*tone);
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

} // namespace kestrune
