/*
 * Fills missing ping headings with the course over ground computed from the fixes. Pings are
 * grouped by channel, and each group goes through raw bearings between neighbouring fixes, a
 * circular smoothing, and then a fill that bridges the pings left without a bearing. The steps
 * pass on positions within a channel's index list, not indexes into the ping vector, so the lists
 * must stay aligned. Recorded headings are neither overwritten nor used as input.
 */
#include "readers/track_heading.hpp"

#include "model/diagnostics.hpp"

#include <cmath>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Over a shorter baseline, position jitter would decide the bearing. A ping with no fix this far
// away on either side gets no bearing and is bridged later.
constexpr double kMinNeighbourMetres = 5.0;
constexpr std::size_t kNeighbourSearchLimit = 400;
constexpr std::size_t kSmoothingHalfWindow = 3;

// Exactly 0, 0 counts as no position; a zero in only one coordinate is still a fix.
bool has_fix(const SonarPing& ping) {
    return std::isfinite(ping.latitude) && std::isfinite(ping.longitude) &&
           !(ping.latitude == 0.0 && ping.longitude == 0.0);
}

struct Offset {
    double north;
    double east;
};

// Flat-earth offset in metres, good for the short distances between pings. A degree of longitude
// shrinks with the cosine of the latitude: at 60 degrees north, 0.001 degrees of longitude is
// about 55.7 m, against 111.3 m of latitude.
Offset offset_between(const SonarPing& from, const SonarPing& to) {
    return {(to.latitude - from.latitude) * kMetresPerDegree,
            std::cos(from.latitude / kDegreesPerRadian) * (to.longitude - from.longitude) *
                kMetresPerDegree};
}

// East goes first into atan2, which gives degrees clockwise from north: a move due east is 90, one
// due west is -90 and becomes 270.
double bearing_between(const SonarPing& from, const SonarPing& to) {
    const Offset o = offset_between(from, to);
    return normalise_degrees(std::atan2(o.east, o.north) * kDegreesPerRadian);
}

float stored_heading(double degrees) {
    // A value just below 360 may round up to 360 in single precision.
    const float h = static_cast<float>(degrees);
    return h >= 360.0F ? 0.0F : h;
}

HeadingFill fill_channel(std::vector<SonarPing>& pings, const std::vector<std::size_t>& channel) {
    HeadingFill fill;
    bool all_have_heading = true;
    for (const std::size_t i : channel) {
        all_have_heading = all_have_heading && pings[i].heading_deg.has_value();
    }
    if (all_have_heading) {
        return fill;
    }
    // The result must have one entry per channel position, because k below indexes both smooth and
    // channel.
    const auto raw = assign_track_heading(pings, channel);
    const auto smooth = smooth_bearings(raw);
    std::vector<std::size_t> with_bearing;
    for (std::size_t k = 0; k < smooth.size(); ++k) {
        if (smooth[k]) {
            with_bearing.push_back(k);
        }
    }
    if (with_bearing.empty()) {
        return fill;
    }
    std::size_t below = 0; // number of bearing positions below k
    for (std::size_t k = 0; k < channel.size(); ++k) {
        // Both k and with_bearing ascend, so this cursor only moves forward and the whole fill
        // takes linear time. It has to advance before pings with a recorded heading are skipped.
        while (below < with_bearing.size() && with_bearing[below] < k) {
            ++below;
        }
        SonarPing& ping = pings[channel[k]];
        if (ping.heading_deg) {
            continue;
        }
        double heading = 0.0;
        if (smooth[k]) {
            heading = *smooth[k];
        } else {
            // Also counts pings before the first or after the last bearing, which copy the nearest
            // one instead of being interpolated.
            ++fill.interpolated;
            const bool any_above = below < with_bearing.size();
            if (below > 0 && any_above) {
                const std::size_t p = with_bearing[below - 1];
                const std::size_t n = with_bearing[below];
                const double hp = *smooth[p];
                const double hn = *smooth[n];
                // Signed shorter turn from hp to hn, from -180 up to below 180. From 350 to 10:
                // -340 + 540 = 200, less 180 is +20, so halfway the heading is 0, not 180.
                const double d = normalise_degrees(std::fmod(hn - hp + 540.0, 360.0)) - 180.0;
                heading = normalise_degrees(hp + d * static_cast<double>(k - p) /
                                                     static_cast<double>(n - p));
            } else if (any_above) {
                heading = *smooth[with_bearing[below]];
            } else {
                // No bearing lies above k here and the list isn't empty, so below is at least 1.
                heading = *smooth[with_bearing[below - 1]];
            }
        }
        ping.heading_deg = stored_heading(heading);
        ++fill.filled;
    }
    return fill;
}

} // namespace

double normalise_degrees(double degrees) {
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

// Only the sign of step matters. The result is a position in channel, not in pings. Pings without
// a fix are passed over but still use up the search limit.
std::optional<std::size_t> find_track_neighbour(std::span<const SonarPing> pings,
                                                std::span<const std::size_t> channel,
                                                std::size_t position, int step) {
    const SonarPing& origin = pings[channel[position]];
    std::size_t at = position;
    for (std::size_t looked = 0; looked < kNeighbourSearchLimit; ++looked) {
        if (step < 0) {
            if (at == 0) {
                return std::nullopt;
            }
            --at;
        } else {
            if (at + 1 >= channel.size()) {
                return std::nullopt;
            }
            ++at;
        }
        const SonarPing& candidate = pings[channel[at]];
        if (!has_fix(candidate)) {
            continue;
        }
        const Offset o = offset_between(origin, candidate);
        if (std::hypot(o.east, o.north) >= kMinNeighbourMetres) {
            return at;
        }
    }
    return std::nullopt;
}

std::vector<std::optional<double>> assign_track_heading(std::span<const SonarPing> pings,
                                                        std::span<const std::size_t> channel,
                                                        std::size_t first) {
    std::vector<std::optional<double>> raw;
    for (std::size_t j = first; j < channel.size(); ++j) {
        const SonarPing& ping = pings[channel[j]];
        if (!has_fix(ping)) {
            raw.emplace_back();
            continue;
        }
        const auto previous = find_track_neighbour(pings, channel, j, -1);
        const auto next = find_track_neighbour(pings, channel, j, +1);
        // With both neighbours the bearing spans the ping, from the one before to the one after;
        // at either end of the track the ping's own fix stands in for the missing side.
        if (previous) {
            raw.emplace_back(
                bearing_between(pings[channel[*previous]], next ? pings[channel[*next]] : ping));
        } else if (next) {
            raw.emplace_back(bearing_between(ping, pings[channel[*next]]));
        } else {
            raw.emplace_back();
        }
    }
    return raw;
}

// Averages unit vectors, not degrees, so 350 and 10 give 0 instead of 180. The window is up to
// seven entries, cut short at the ends. A missing entry stays missing, though its neighbours are
// still smoothed without it.
std::vector<std::optional<double>> smooth_bearings(std::span<const std::optional<double>> raw,
                                                   std::size_t first) {
    std::vector<std::optional<double>> smooth;
    for (std::size_t j = first; j < raw.size(); ++j) {
        if (!raw[j]) {
            smooth.emplace_back();
            continue;
        }
        // The window may reach back before first, so starting later doesn't change the values that
        // are returned.
        const std::size_t lo = j >= kSmoothingHalfWindow ? j - kSmoothingHalfWindow : 0;
        const std::size_t hi = std::min(raw.size(), j + kSmoothingHalfWindow + 1);
        double sum_sin = 0.0;
        double sum_cos = 0.0;
        for (std::size_t w = lo; w < hi; ++w) {
            if (raw[w]) {
                const double theta = *raw[w] / kDegreesPerRadian;
                sum_cos += std::cos(theta);
                sum_sin += std::sin(theta);
            }
        }
        smooth.emplace_back(normalise_degrees(std::atan2(sum_sin, sum_cos) * kDegreesPerRadian));
    }
    return smooth;
}

// Channels are handled separately because their pings can be interleaved in the vector; within a
// channel, vector order is taken as the order along the track.
HeadingFill fill_heading_from_track(std::vector<SonarPing>& pings) {
    std::map<std::uint32_t, std::vector<std::size_t>> channels;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        channels[pings[i].channel_id].push_back(i);
    }
    HeadingFill total;
    for (const auto& [id, channel] : channels) {
        const HeadingFill fill = fill_channel(pings, channel);
        total.filled += fill.filled;
        total.interpolated += fill.interpolated;
    }
    return total;
}

void print_track_heading_line(const HeadingFill& fill) {
    diagnostic_note(
        fmt::format("[track] heading from the GPS track on {} pings ({} interpolated across stops)",
                    fill.filled, fill.interpolated));
}

} // namespace kestrune
