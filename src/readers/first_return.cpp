/*
 * Finds the distance of the first bottom return in each ping and smooths it over time across
 * groups of pings. The first pass searches near each ping's own sounder depth, and its hits form a
 * time-ordered series. The second pass searches the remaining pings near that series, and a new
 * series built from both passes supplies the final distances. Tracks are indexed by group and then
 * by ping, in the same shape as the groups, and the series must be sorted by time for the
 * nearest-time lookup. The counts tell how far each distance rests on a return found in its own
 * ping.
 */
#include "readers/first_return.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/saturating_math.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr double kNoDepthAtOrBelowM = 0.3;
constexpr double kDefaultSpacingM = 0.01;
constexpr std::uint64_t kWindowMarginSamples = 200;
constexpr double kMinimumStep = 4.0;
constexpr double kMinimumStepShareOfLevel = 0.3;
constexpr double kEdgeThresholdShare = 0.75;
// The smoothing widths grow with the number of groups, because the series merges the pings of them
// all. Two groups give a median over up to 49 entries and a mean over up to 13.
constexpr std::uint64_t kMedianHalfWidthPerGroup = 12;
constexpr std::uint64_t kMeanHalfWidthPerGroup = 3;
constexpr std::uint64_t kDefaultGapLimitMs = 2000;
constexpr std::uint64_t kMinimumTrackedPings = 8;
constexpr std::size_t kPingBlock = 64;

using PassTrack = std::vector<std::optional<double>>;

// One search pass over a group; every ping is independent, so the pool changes nothing.
template <class Expected>
PassTrack search_group(std::span<const PingGroup> groups, std::size_t group_index,
                       Expected&& expected_for) {
    const std::size_t count = groups[group_index].pings.size();
    PassTrack out(count);
    // `out` has its full size before the blocks start and each index is written once, so no
    // locking is needed as long as expected_for only reads shared data.
    parallel_for_blocks(count, kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            out[i] = expected_for(i);
        }
    });
    return out;
}

// The final per-ping distances and counts from the second-pass tracks and their series.
std::vector<FirstReturnTrack> group_first_return_values(std::span<const PingGroup> groups,
                                                        std::span<const PassTrack> tracks,
                                                        const FirstReturnSeries* series) {
    std::vector<FirstReturnTrack> out(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        FirstReturnTrack& track = out[g];
        const auto& pings = groups[g].pings;
        track.distances.reserve(pings.size());
        for (std::size_t i = 0; i < pings.size(); ++i) {
            const SonarPing& ping = *pings[i];
            // Without a series no ping had a return, so the sounder depths are passed through
            // unchanged and counted as carried.
            if (series == nullptr) {
                track.distances.push_back(static_cast<double>(ping.depth_m));
                ++track.carried;
                continue;
            }
            const std::size_t nearest = nearest_series_index(*series, ping.time_ms);
            // Even a ping with its own return gets the smoothed value, not the raw one; its own
            // hit affects only the count below.
            track.distances.push_back(series->values[nearest]);
            const std::uint64_t near_time = series->times[nearest];
            // Times are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
            const std::uint64_t apart =
                ping.time_ms > near_time ? ping.time_ms - near_time : near_time - ping.time_ms;
            if (tracks[g][i]) {
                // With a gap limit of 400 ms, a ping without a return counts as bridged when the
                // nearest series entry is 400 ms away and as carried at 401 ms.
                ++track.tracked;
            } else if (apart <= series->gap_limit_ms) {
                ++track.bridged;
            } else {
                ++track.carried;
            }
        }
    }
    return out;
}

} // namespace

// Compares the w samples before k with the w samples from k on and the 2w after those. Taking the
// lower of the two later means demands that the brightness lasts: 8 before, 50 after and 10 beyond
// score only 2. prefix_sums must hold m + 1 entries.
std::pair<double, double> edge_contrast(std::span<const std::uint64_t> prefix_sums, std::uint64_t m,
                                        std::uint64_t w, std::uint64_t k) {
    const auto mean = [&](std::uint64_t a, std::uint64_t b) {
        // Ranges are cut at m, and a range left empty has a mean of 0, so a step near the end of
        // the data scores low.
        a = std::min(a, m);
        b = std::min(b, m);
        if (b <= a) {
            return 0.0;
        }
        return static_cast<double>(prefix_sums[b] - prefix_sums[a]) / static_cast<double>(b - a);
    };
    const double before = mean(k > w ? k - w : 0, k);
    const double after = mean(k, saturating_add(k, w));
    const double far = mean(saturating_add(k, w), saturating_add(k, 3 * w));
    const double level = std::min(after, far);
    return {level - before, level};
}

// Returns a sample index, not a distance. The search runs from 0.4 to 2 times the expected index:
// an expected index of 500 gives candidates 200 to 999, if the row is that long, and a window w of
// 6.
std::optional<double> find_bottom_edge(std::span<const std::uint16_t> row, double expected_m,
                                       double spacing_m) {
    if (!(spacing_m > 0.0) || !(expected_m > kNoDepthAtOrBelowM) || !std::isfinite(expected_m)) {
        return std::nullopt;
    }
    const std::uint64_t n = row.size();
    const double e = expected_m / spacing_m;
    const std::uint64_t lo = saturating_cast<std::uint64_t>(std::floor(0.4 * e));
    const std::uint64_t hi = std::min(n, saturating_cast<std::uint64_t>(std::floor(2.0 * e)));
    const std::uint64_t w =
        std::clamp<std::uint64_t>(saturating_cast<std::uint64_t>(std::floor(e / 80.0)), 3, 32);
    // lo must leave room for a full window before the first candidate. The range must also be wide
    // enough: with w = 3 it needs 28 candidates.
    if (lo < w || hi < lo || hi - lo < 4 * w + 16) {
        return std::nullopt;
    }
    // The sums reach 3 * w past the last candidate where the row allows, because edge_contrast
    // looks that far ahead.
    const std::uint64_t m = std::min(n, hi + 3 * w);
    std::vector<std::uint64_t> prefix(m + 1, 0);
    for (std::uint64_t j = 1; j <= m; ++j) {
        prefix[j] = prefix[j - 1] + row[j - 1];
    }
    std::vector<double> scores(hi - lo);
    // The first sample that reaches the best score keeps it.
    double best = -std::numeric_limits<double>::infinity();
    double best_level = 0.0;
    for (std::uint64_t k = lo; k < hi; ++k) {
        const auto [score, level] = edge_contrast(prefix, m, w, k);
        scores[k - lo] = score;
        if (score > best) {
            best = score;
            best_level = level;
        }
    }
    // The step must be large both in itself and against the level behind it: a level of 100 needs
    // a step of at least 30, a level of 5 still needs 4.
    if (best < kMinimumStep || best < kMinimumStepShareOfLevel * best_level) {
        return std::nullopt;
    }
    // Accepting 75% of the best score lets an earlier edge win over a slightly stronger later one:
    // with a best of 40, an earlier step of 32 passes the threshold of 30.
    const double threshold = kEdgeThresholdShare * best;
    std::uint64_t k0 = lo;
    // best is at least 4 here, so the threshold lies below it and the scan stops at the best step
    // at the latest; k0 stays a valid index into scores.
    while (k0 < hi && scores[k0 - lo] < threshold) {
        ++k0;
    }
    // Refine to the strongest step just after the first crossing; later samples win ties.
    std::uint64_t chosen = k0;
    double chosen_score = scores[k0 - lo];
    const std::uint64_t refine_end = std::min(hi, k0 + w + 1);
    for (std::uint64_t j = k0; j < refine_end; ++j) {
        if (scores[j - lo] >= chosen_score) {
            chosen = j;
            chosen_score = scores[j - lo];
        }
    }
    return static_cast<double>(chosen);
}

std::optional<double> first_return_in_ping(std::span<const PingGroup> groups,
                                           std::size_t group_index, std::size_t ping_index,
                                           double expected_m) {
    const PingGroup& group = groups[group_index];
    const SonarPing& ping = *group.pings[ping_index];
    if (!(expected_m > kNoDepthAtOrBelowM) || !std::isfinite(expected_m)) {
        return std::nullopt;
    }
    // A spacing that is absent, zero, negative or NaN falls back to the default.
    const double spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                               ? static_cast<double>(*ping.sample_spacing_m)
                               : kDefaultSpacingM;
    const std::uint64_t length = ping.samples.size();
    // find_bottom_edge searches up to twice the expected distance and reads at most 3 * 32 = 96
    // samples beyond, which the margin covers. For 10 m at 0.02 m spacing the window is 1200
    // samples.
    const std::uint64_t window = std::min(
        length,
        saturating_add(saturating_cast<std::uint64_t>(std::floor(2.0 * expected_m / spacing)),
                       kWindowMarginSamples));
    // Samples beyond the recorded range are never searched.
    const std::uint64_t used = usable_sample_count(ping);
    const std::uint64_t count = std::min(window, used);
    std::vector<std::uint16_t> row(count);
    // The search needs the nearest sample first, so these pings are read from the back: with 1000
    // samples, row[0] is sample 999.
    if (group.far_range_first) {
        for (std::uint64_t j = 0; j < count; ++j) {
            row[j] = ping.samples[length - 1 - j];
        }
    } else {
        std::copy_n(ping.samples.begin(), count, row.begin());
    }
    const auto edge = find_bottom_edge(row, expected_m, spacing);
    if (!edge) {
        return std::nullopt;
    }
    return *edge * spacing;
}

// Gives no series when no ping has a distance, so a returned series has at least one entry.
// `tracks` must match `groups` in shape.
std::optional<FirstReturnSeries>
first_return_series(std::span<const PingGroup> groups,
                    std::span<const std::vector<std::optional<double>>> tracks) {
    std::vector<std::pair<std::uint64_t, double>> pairs;
    std::vector<std::uint64_t> intervals;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& pings = groups[g].pings;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            if (tracks[g][i]) {
                pairs.emplace_back(pings[i]->time_ms, *tracks[g][i]);
            }
            // Intervals come from neighbouring pings of one group, with or without a return. Equal
            // or backward times are left out, which also keeps the unsigned difference from
            // wrapping.
            if (i > 0 && pings[i]->time_ms > pings[i - 1]->time_ms) {
                intervals.push_back(pings[i]->time_ms - pings[i - 1]->time_ms);
            }
        }
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    // The lookup by time relies on this order. A stable sort keeps equal times in group order, so
    // the smoothing windows come out the same on every run.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    FirstReturnSeries series;
    if (intervals.empty()) {
        series.gap_limit_ms = kDefaultGapLimitMs;
    } else {
        std::sort(intervals.begin(), intervals.end());
        const std::uint64_t typical = std::max<std::uint64_t>(intervals[intervals.size() / 2], 1);
        // The limit is four typical intervals, so a median interval of 100 ms gives 400 ms; a
        // product too large for 64 bits becomes the maximum.
        series.gap_limit_ms = typical > std::numeric_limits<std::uint64_t>::max() / 4
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 4 * typical;
    }
    const std::uint64_t k = std::max<std::uint64_t>(groups.size(), 1);
    const std::size_t n = pairs.size();
    // Returns a half-open range cut to the data: i = 2 with a half width of 12 gives [0, 15) when
    // n is at least 15.
    const auto window = [n](std::size_t i, std::uint64_t half) {
        const std::size_t first = i > half ? i - static_cast<std::size_t>(half) : 0;
        const std::size_t last = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, saturating_add(i, saturating_add(half, std::uint64_t{1}))));
        return std::pair{first, last};
    };
    // Every window is worked out on its own, so the pool changes nothing.
    std::vector<double> medians(n);
    parallel_for_blocks(n, kPingBlock, [&](std::size_t begin, std::size_t end) {
        std::vector<double> scratch;
        for (std::size_t i = begin; i < end; ++i) {
            const auto [first, last] = window(i, kMedianHalfWidthPerGroup * k);
            scratch.clear();
            for (std::size_t j = first; j < last; ++j) {
                scratch.push_back(pairs[j].second);
            }
            // The element at index len / 2 of the sorted window (the upper middle one).
            const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
            std::nth_element(scratch.begin(), middle, scratch.end());
            medians[i] = *middle;
        }
    });
    series.times.resize(n);
    series.values.resize(n);
    parallel_for_blocks(n, kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto [first, last] = window(i, kMeanHalfWidthPerGroup * k);
            double sum = 0.0;
            for (std::size_t j = first; j < last; ++j) {
                sum += medians[j];
            }
            series.times[i] = pairs[i].first;
            series.values[i] = sum / static_cast<double>(last - first);
        }
    });
    return series;
}

// A tie goes to the earlier entry: for times 100 and 200, t = 150 gives index 0. An empty series
// also gives 0, so callers must have an entry before they use the index.
std::size_t nearest_series_index(const FirstReturnSeries& series, std::uint64_t t) {
    const auto& times = series.times;
    const std::size_t p =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (p == 0) {
        return 0;
    }
    if (p == times.size()) {
        return times.size() - 1;
    }
    // Here times[p - 1] < t <= times[p], so neither difference can wrap.
    return t - times[p - 1] <= times[p] - t ? p - 1 : p;
}

std::vector<FirstReturnTrack> track_first_returns(std::span<const PingGroup> groups) {
    std::vector<PassTrack> first_pass;
    first_pass.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        first_pass.push_back(search_group(groups, g, [&](std::size_t i) -> std::optional<double> {
            const SonarPing& ping = *groups[g].pings[i];
            // A ping without a usable sounder depth has no place to search yet; the second pass
            // gives it one from the series.
            if (!has_sounder_depth(ping)) {
                return std::nullopt;
            }
            return first_return_in_ping(groups, g, i, static_cast<double>(ping.depth_m));
        }));
    }
    const auto first_series = first_return_series(groups, first_pass);
    if (!first_series) {
        return group_first_return_values(groups, first_pass, nullptr);
    }
    // Pings that found nothing near their own depth are searched near the smoothed track,
    // however far in time the nearest tracked ping is.
    std::vector<PassTrack> second_pass;
    second_pass.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        second_pass.push_back(search_group(groups, g, [&](std::size_t i) {
            if (first_pass[g][i]) {
                return first_pass[g][i];
            }
            const std::size_t nearest =
                nearest_series_index(*first_series, groups[g].pings[i]->time_ms);
            return first_return_in_ping(groups, g, i, first_series->values[nearest]);
        }));
    }
    const auto second_series = first_return_series(groups, second_pass);
    // The second pass keeps every hit of the first, and the first had at least one, so this series
    // is present and can be dereferenced.
    return group_first_return_values(groups, second_pass, &*second_series);
}

ChannelFirstReturns first_return_track_for_channel(std::span<const SonarPing* const> pings,
                                                   bool far_range_first) {
    const std::array<PingGroup, 1> group{
        PingGroup{std::vector<const SonarPing*>(pings.begin(), pings.end()), far_range_first}};
    // One group in gives exactly one track out, so front() exists even when there are no pings.
    FirstReturnTrack track = std::move(track_first_returns(group).front());
    return {std::move(track.distances), track.tracked, track.bridged + track.carried};
}

// Returns the index of the first track with too little support, or none if all pass. A track needs
// 8 tracked or bridged pings and at least half of its total: 45 found of 100 fails, as 90 < 100.
std::optional<std::size_t> first_untrackable_track(std::span<const FirstReturnTrack> tracks) {
    std::uint64_t total_tracked = 0;
    for (const FirstReturnTrack& track : tracks) {
        total_tracked += track.tracked;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::uint64_t found = tracks[i].tracked + tracks[i].bridged;
        // Too few tracked pings over all tracks fails the first track.
        if (found < kMinimumTrackedPings || total_tracked < kMinimumTrackedPings ||
            2 * found < tracks[i].distances.size()) {
            return i;
        }
    }
    return std::nullopt;
}

// Compared in single precision, so that a recorded 0.3 m counts as no depth.
bool has_sounder_depth(const SonarPing& ping) {
    // 0.3F is slightly more than the double 0.3, so a comparison in double precision would let a
    // recorded 0.3 through. A NaN depth compares false and counts as none.
    return ping.depth_m > static_cast<float>(kNoDepthAtOrBelowM);
}

} // namespace kestrune
