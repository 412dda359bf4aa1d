/*
 * Gives pings without a heading one derived from the positions of their own channel. Each channel
 * is laid out in flat arrays, a position with a fix gets the bearing of a chord between fixes at
 * least 5 m away, and these raw bearings are averaged over a small window. Positions still without
 * a bearing then borrow from the nearest ones before and after. The parallel loops write only to
 * the slots of their own positions, while the run bounds and the final fill run serially because
 * they carry state from one position to the next.
 */
#include "nav/track_heading.hpp"

#include "model/diagnostics.hpp"
#include "model/geodesy.hpp"
#include "model/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

// Position noise can swing the bearing of a very short chord, so nearer fixes are passed over.
constexpr double kMinNeighbourMetres = 5.0;
constexpr std::size_t kNeighbourSearchLimit = 400;
// Three either side and the position itself make a window of up to seven.
constexpr std::size_t kSmoothingHalfWindow = 3;
// Positions per block of the parallel loops: each position's result depends only on the
// inputs, so any thread count gives the same lists.
constexpr std::size_t kPositionBlock = 2048;

// One channel's positions side by side, for the neighbour walks: each walk reads up to 400
// of them per ping, so they must not be spread over the pings. `run_first` and `run_last`
// bound the stretch of consecutive fixes at the very same place, which a walk crosses in one
// step because every one of them lies as far from the origin as the first.
struct TrackPoints {
    std::vector<double> latitude;
    std::vector<double> longitude;
    std::vector<double> east_scale; // cos(latitude): metres east per metre of longitude arc
    // A byte each and not vector<bool>: parallel blocks write neighbouring elements, and packed
    // bits would share storage.
    std::vector<std::uint8_t> fix;
    std::vector<std::size_t> run_first;
    std::vector<std::size_t> run_last;
};

// Position k in the arrays stands for pings[channel[k]]; the functions below work in these
// positions, not in ping indexes.
TrackPoints track_points(std::span<const SonarPing> pings, std::span<const std::size_t> channel) {
    TrackPoints points;
    const std::size_t n = channel.size();
    points.latitude.resize(n);
    points.longitude.resize(n);
    points.east_scale.resize(n);
    points.fix.resize(n);
    points.run_first.resize(n);
    points.run_last.resize(n);
    parallel_for_blocks(n, kPositionBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const SonarPing& ping = pings[channel[k]];
            points.latitude[k] = ping.latitude;
            points.longitude[k] = ping.longitude;
            points.east_scale[k] = std::cos(ping.latitude / kDegreesPerRadian);
            points.fix[k] = ping_has_fix(ping) ? 1 : 0;
        }
    });
    // Exact equality without a tolerance, because a walk may skip a run only if its distance is
    // the same throughout. A ping without a fix matches nothing and so splits a run in two.
    auto same_place = [&](std::size_t a, std::size_t b) {
        return points.fix[a] != 0 && points.fix[b] != 0 &&
               points.latitude[a] == points.latitude[b] &&
               points.longitude[a] == points.longitude[b];
    };
    // Each position copies the start of its predecessor's run, so this pass must go forwards and
    // in order. Places A A A B give run_first 0 0 0 3, and the backward pass gives run_last 2 2 2
    // 3.
    for (std::size_t k = 0; k < n; ++k) {
        points.run_first[k] = k > 0 && same_place(k - 1, k) ? points.run_first[k - 1] : k;
    }
    for (std::size_t k = n; k-- > 0;) {
        points.run_last[k] = k + 1 < n && same_place(k, k + 1) ? points.run_last[k + 1] : k;
    }
    return points;
}

// Whether hypot(east, north) >= 5 m, without the square root away from the boundary.
bool far_enough(double east, double north) {
    // The limit is 25 square metres. Only sums within one part in a billion of it go on to hypot,
    // so rounding in the squares cannot decide a close case.
    constexpr double kLimit = kMinNeighbourMetres * kMinNeighbourMetres;
    const double squared = east * east + north * north;
    if (squared > kLimit * (1.0 + 1e-9)) {
        return true;
    }
    if (squared < kLimit * (1.0 - 1e-9)) {
        return false;
    }
    return std::hypot(east, north) >= kMinNeighbourMetres;
}

// The origin's own fix flag is not tested here; track_bearings tests it before it calls. Positions
// without a fix are stepped over but still count towards the limit of 400.
std::optional<std::size_t> neighbour_of(const TrackPoints& points, std::size_t position, int step) {
    const std::size_t n = points.fix.size();
    const double origin_latitude = points.latitude[position];
    const double origin_longitude = points.longitude[position];
    const double east_scale = points.east_scale[position];
    std::size_t at = position;
    std::size_t looked = 0;
    while (looked < kNeighbourSearchLimit) {
        if (step < 0) {
            // Tested before the step, since an unsigned position would wrap below zero.
            if (at == 0) {
                return std::nullopt;
            }
            --at;
        } else {
            if (at + 1 >= n) {
                return std::nullopt;
            }
            ++at;
        }
        ++looked;
        if (points.fix[at] == 0) {
            continue;
        }
        // Offsets on a local flat plane. A degree of longitude shrinks with the cosine of the
        // origin's latitude: at 60 degrees it counts for half a degree of latitude.
        const double north = (points.latitude[at] - origin_latitude) * kMetresPerDegree;
        const double east =
            east_scale * (points.longitude[at] - origin_longitude) * kMetresPerDegree;
        if (far_enough(east, north)) {
            return at;
        }
        // The rest of this place's run is no farther: skip it, counting its positions.
        const std::size_t skip = step < 0 ? at - points.run_first[at] : points.run_last[at] - at;
        // The skip is cut to what is left of the limit, so the result equals that of a walk one
        // position at a time. With 390 looked at and 30 more in the run, it moves 10, reaches 400
        // and returns none.
        const std::size_t room = kNeighbourSearchLimit - looked;
        const std::size_t taken = std::min(skip, room);
        at = step < 0 ? at - taken : at + taken;
        looked += taken;
    }
    return std::nullopt;
}

// The bearing from point `from` to point `to`, as offset_between would give it for their pings.
double bearing_between(const TrackPoints& points, std::size_t from, std::size_t to) {
    const double north = (points.latitude[to] - points.latitude[from]) * kMetresPerDegree;
    const double east = points.east_scale[from] * (points.longitude[to] - points.longitude[from]) *
                        kMetresPerDegree;
    // East comes first in atan2, so 0 is north and angles grow clockwise, with 90 as east.
    return normalise_degrees(std::atan2(east, north) * kDegreesPerRadian);
}

std::vector<std::optional<double>> track_bearings(const TrackPoints& points, std::size_t first) {
    const std::size_t n = points.fix.size();
    // Checked before subtracting, so a `first` beyond the end gives an empty list instead of a
    // wrapped size.
    std::vector<std::optional<double>> raw(n > first ? n - first : 0);
    parallel_for_blocks(raw.size(), kPositionBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const std::size_t j = first + r;
            if (points.fix[j] == 0) {
                continue;
            }
            const auto previous = neighbour_of(points, j, -1);
            const auto next = neighbour_of(points, j, +1);
            // With neighbours on both sides the chord spans the position: 2 and 9 around position
            // 5 give the bearing from 2 to 9. With one neighbour, the position itself is the other
            // end; with none, the entry stays empty.
            if (previous) {
                raw[r] = bearing_between(points, *previous, next ? *next : j);
            } else if (next) {
                raw[r] = bearing_between(points, j, *next);
            }
        }
    });
    return raw;
}

float stored_heading(double degrees) {
    // A value just below 360 may round up to 360 in single precision.
    const float h = static_cast<float>(degrees);
    // For example, 359.999999 is closer to 360 than to the next float below it, so it is stored as
    // 0.
    return h >= 360.0F ? 0.0F : h;
}

// Bearings are worked out for the whole channel, but only pings without a heading are written;
// headings already there are neither changed nor used in the smoothing.
HeadingFill fill_channel(std::vector<SonarPing>& pings, const std::vector<std::size_t>& channel) {
    HeadingFill fill;
    bool all_have_heading = true;
    for (const std::size_t i : channel) {
        all_have_heading = all_have_heading && pings[i].heading_deg.has_value();
    }
    if (all_have_heading) {
        return fill;
    }
    const auto raw = track_bearings(track_points(pings, channel), 0);
    const auto smooth = smooth_bearings(raw);
    std::vector<std::size_t> with_bearing;
    for (std::size_t k = 0; k < smooth.size(); ++k) {
        if (smooth[k]) {
            with_bearing.push_back(k);
        }
    }
    // No bearing anywhere in the channel means nothing to borrow from, so its pings stay without a
    // heading.
    if (with_bearing.empty()) {
        return fill;
    }
    std::size_t below = 0; // number of bearing positions below k
    for (std::size_t k = 0; k < channel.size(); ++k) {
        // The list is ascending, so `below` only moves forwards and the whole loop stays linear.
        // Where smooth[k] is empty, entries below - 1 and below are the nearest bearings on either
        // side of k.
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
            // Also counts the pings before the first bearing and after the last, which copy a
            // single neighbour.
            ++fill.interpolated;
            const bool any_above = below < with_bearing.size();
            if (below > 0 && any_above) {
                const std::size_t p = with_bearing[below - 1];
                const std::size_t n = with_bearing[below];
                const double hp = *smooth[p];
                const double hn = *smooth[n];
                // The signed difference takes the short way across north. From 350 at position 4
                // to 10 at position 8 it is +20, so position 5 gets 355 and position 7 gets 365,
                // normalised to 5.
                const double d = signed_heading_difference_deg(hn, hp);
                heading = normalise_degrees(hp + d * static_cast<double>(k - p) /
                                                     static_cast<double>(n - p));
            } else if (any_above) {
                heading = *smooth[with_bearing[below]];
            } else {
                heading = *smooth[with_bearing[below - 1]];
            }
        }
        ping.heading_deg = stored_heading(heading);
        ++fill.filled;
    }
    return fill;
}

} // namespace

// Builds the arrays for the whole channel on every call, so a loop over many positions is better
// served by assign_track_heading, which builds them once.
std::optional<std::size_t> find_track_neighbour(std::span<const SonarPing> pings,
                                                std::span<const std::size_t> channel,
                                                std::size_t position, int step) {
    return neighbour_of(track_points(pings, channel), position, step);
}

// `first` limits only the results: the arrays still cover the whole channel, because walks from
// there reach back before it.
std::vector<std::optional<double>> assign_track_heading(std::span<const SonarPing> pings,
                                                        std::span<const std::size_t> channel,
                                                        std::size_t first) {
    return track_bearings(track_points(pings, channel), first);
}

std::vector<std::optional<double>> smooth_bearings(std::span<const std::optional<double>> raw,
                                                   std::size_t first) {
    // Each bearing's sine and cosine once, not once for every window it falls in.
    const std::size_t from = first > kSmoothingHalfWindow ? first - kSmoothingHalfWindow : 0;
    // Indexed like `raw`. Slots before `from` and those of empty bearings stay zero, and the
    // window loop reads neither.
    std::vector<double> sines(raw.size());
    std::vector<double> cosines(raw.size());
    parallel_for_blocks(raw.size() - std::min(from, raw.size()), kPositionBlock,
                        [&](std::size_t begin, std::size_t end) {
                            for (std::size_t w = from + begin; w < from + end; ++w) {
                                if (raw[w]) {
                                    const double theta = *raw[w] / kDegreesPerRadian;
                                    cosines[w] = std::cos(theta);
                                    sines[w] = std::sin(theta);
                                }
                            }
                        });
    std::vector<std::optional<double>> smooth(raw.size() > first ? raw.size() - first : 0);
    parallel_for_blocks(smooth.size(), kPositionBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = first + begin; j < first + end; ++j) {
            // A position without a raw bearing stays empty even if its neighbours have one, which
            // leaves it to fill_channel to interpolate and count.
            if (!raw[j]) {
                continue;
            }
            const std::size_t lo = j >= kSmoothingHalfWindow ? j - kSmoothingHalfWindow : 0;
            const std::size_t hi = std::min(raw.size(), j + kSmoothingHalfWindow + 1);
            double sum_sin = 0.0;
            double sum_cos = 0.0;
            // Summing unit vectors keeps the mean right across north: 350 and 10 give 0, where
            // averaging the degrees would give 180.
            for (std::size_t w = lo; w < hi; ++w) {
                if (raw[w]) {
                    sum_cos += cosines[w];
                    sum_sin += sines[w];
                }
            }
            smooth[j - first] = normalise_degrees(std::atan2(sum_sin, sum_cos) * kDegreesPerRadian);
        }
    });
    return smooth;
}

HeadingFill fill_heading_from_track(std::vector<SonarPing>& pings) {
    // Channels may be interleaved in `pings`; pushing indexes in ascending order keeps each
    // channel's pings in their original order, which the neighbour walks rely on.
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
