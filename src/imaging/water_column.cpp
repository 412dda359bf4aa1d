#include "imaging/water_column.hpp"

#include "garmin/channel_discovery.hpp"
#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <map>

namespace kestrune {
namespace {

constexpr double kNoDepthAtOrBelowM = 0.3;
constexpr double kDefaultSpacingM = 0.01;
constexpr std::uint64_t kWindowMarginSamples = 200;
constexpr double kMinimumStep = 4.0;
constexpr double kMinimumStepShareOfLevel = 0.3;
constexpr double kEdgeThresholdShare = 0.75;
constexpr std::uint64_t kMedianHalfWidthPerGroup = 12;
constexpr std::uint64_t kMeanHalfWidthPerGroup = 3;
constexpr std::uint64_t kDefaultGapLimitMs = 2000;
constexpr std::uint64_t kMinimumTrackedPings = 8;
constexpr std::size_t kPingBlock = 64;
constexpr std::uint64_t kTrackableChannelPings = 200;
constexpr std::size_t kFillPingSamples = 32;
constexpr std::uint64_t kFillChannelPings = 20;

using PassTrack = std::vector<std::optional<double>>;
using ChannelPings = std::map<std::uint32_t, std::vector<const SonarPing*>>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

ChannelPings pings_by_channel(const SonarLog& log) {
    ChannelPings out;
    for (const SonarPing& ping : log.pings) {
        out[ping.channel_id].push_back(&ping);
    }
    return out;
}

// Compared in single precision, so that a recorded 0.3 m counts as no depth.
bool has_sounder_depth(const SonarPing& ping) {
    return ping.depth_m > static_cast<float>(kNoDepthAtOrBelowM);
}

// One search pass over a group; every ping is independent, so the pool changes nothing.
template <class Expected>
PassTrack search_group(std::span<const PingGroup> groups, std::size_t group_index,
                       Expected&& expected_for) {
    const std::size_t count = groups[group_index].pings.size();
    PassTrack out(count);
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
            if (series == nullptr) {
                track.distances.push_back(static_cast<double>(ping.depth_m));
                ++track.carried;
                continue;
            }
            const std::size_t nearest = nearest_series_index(*series, ping.time_ms);
            track.distances.push_back(series->values[nearest]);
            const std::uint64_t near_time = series->times[nearest];
            const std::uint64_t apart =
                ping.time_ms > near_time ? ping.time_ms - near_time : near_time - ping.time_ms;
            if (tracks[g][i]) {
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

bool listed_in(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The channel's key as the image code reads it: "unknown" when unlisted or without a key.
std::string channel_key(const SonarLog& log, std::uint32_t channel_id) {
    for (const ChannelInfo& channel : log.channels) {
        if (channel.channel_id == channel_id) {
            return channel.key.value_or("unknown");
        }
    }
    return "unknown";
}

bool is_downscan_key(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return key.find("downscan") != std::string::npos || key.find("downvu") != std::string::npos ||
           key.find("down_imag") != std::string::npos;
}

bool is_side_wing(const SidescanPair& pair, std::uint32_t channel_id) {
    return pair.port == channel_id || pair.starboard == channel_id;
}

struct FillCounts {
    std::uint64_t pings = 0;              // pings of at least 32 samples
    std::array<std::uint64_t, 5> codes{}; // of those, per beam-side code 0..4
};

std::optional<std::uint32_t> pick_fill_channel(const std::map<std::uint32_t, FillCounts>& counts,
                                               const SidescanPair& pair, auto&& candidate) {
    std::optional<std::uint32_t> best;
    std::uint64_t best_count = 0;
    for (const auto& [id, count] : counts) {
        if (!candidate(id, count) || is_side_wing(pair, id) || count.pings < kFillChannelPings) {
            continue;
        }
        if (!best || count.pings >= best_count) {
            best = id;
            best_count = count.pings;
        }
    }
    return best;
}

bool carries_code_mostly(const FillCounts& count, std::size_t code) {
    std::uint64_t coded = 0;
    for (const std::uint64_t n : count.codes) {
        coded += n;
    }
    return count.codes[code] * 2 > coded;
}

WaterColumnReport fallback_report(WaterColumn requested, std::string note) {
    WaterColumnReport report;
    report.requested = requested;
    report.note = std::move(note);
    return report;
}

} // namespace

std::pair<double, double> edge_contrast(std::span<const std::uint64_t> prefix_sums, std::uint64_t m,
                                        std::uint64_t w, std::uint64_t k) {
    const auto mean = [&](std::uint64_t a, std::uint64_t b) {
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
    if (lo < w || hi < lo || hi - lo < 4 * w + 16) {
        return std::nullopt;
    }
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
    if (best < kMinimumStep || best < kMinimumStepShareOfLevel * best_level) {
        return std::nullopt;
    }
    const double threshold = kEdgeThresholdShare * best;
    std::uint64_t k0 = lo;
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
    const double spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                               ? static_cast<double>(*ping.sample_spacing_m)
                               : kDefaultSpacingM;
    const std::uint64_t length = ping.samples.size();
    const std::uint64_t window = std::min(
        length,
        saturating_add(saturating_cast<std::uint64_t>(std::floor(2.0 * expected_m / spacing)),
                       kWindowMarginSamples));
    // Samples beyond the recorded range are never searched.
    const std::uint64_t used = usable_sample_count(ping);
    const std::uint64_t count = std::min(window, used);
    std::vector<std::uint16_t> row(count);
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
            if (i > 0 && pings[i]->time_ms > pings[i - 1]->time_ms) {
                intervals.push_back(pings[i]->time_ms - pings[i - 1]->time_ms);
            }
        }
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    FirstReturnSeries series;
    if (intervals.empty()) {
        series.gap_limit_ms = kDefaultGapLimitMs;
    } else {
        std::sort(intervals.begin(), intervals.end());
        const std::uint64_t typical = std::max<std::uint64_t>(intervals[intervals.size() / 2], 1);
        series.gap_limit_ms = typical > std::numeric_limits<std::uint64_t>::max() / 4
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 4 * typical;
    }
    const std::uint64_t k = std::max<std::uint64_t>(groups.size(), 1);
    const std::size_t n = pairs.size();
    const auto window = [n](std::size_t i, std::uint64_t half) {
        const std::size_t first = i > half ? i - static_cast<std::size_t>(half) : 0;
        const std::size_t last = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, saturating_add(i, saturating_add(half, 1))));
        return std::pair{first, last};
    };
    std::vector<double> medians(n);
    std::vector<double> scratch;
    for (std::size_t i = 0; i < n; ++i) {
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
    series.times.reserve(n);
    series.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [first, last] = window(i, kMeanHalfWidthPerGroup * k);
        double sum = 0.0;
        for (std::size_t j = first; j < last; ++j) {
            sum += medians[j];
        }
        series.times.push_back(pairs[i].first);
        series.values.push_back(sum / static_cast<double>(last - first));
    }
    return series;
}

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
    return t - times[p - 1] <= times[p] - t ? p - 1 : p;
}

std::vector<FirstReturnTrack> track_first_returns(std::span<const PingGroup> groups) {
    std::vector<PassTrack> first_pass;
    first_pass.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        first_pass.push_back(search_group(groups, g, [&](std::size_t i) -> std::optional<double> {
            const SonarPing& ping = *groups[g].pings[i];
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
    return group_first_return_values(groups, second_pass, &*second_series);
}

ChannelFirstReturns first_return_track_for_channel(std::span<const SonarPing* const> pings,
                                                   bool far_range_first) {
    const std::array<PingGroup, 1> group{
        PingGroup{std::vector<const SonarPing*>(pings.begin(), pings.end()), far_range_first}};
    FirstReturnTrack track = std::move(track_first_returns(group).front());
    return {std::move(track.distances), track.tracked, track.bridged + track.carried};
}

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

PingGroup ping_group_for_channel(const SonarLog& log, std::uint32_t channel_id,
                                 std::vector<const SonarPing*> pings) {
    return PingGroup{std::move(pings), listed_in(log.extra_ids, channel_id)};
}

namespace {

bool is_sidescan_channel(const SonarLog& log, std::uint32_t id, const SonarPing& first) {
    return first.beam_side
               ? (*first.beam_side == kBeamSidePort || *first.beam_side == kBeamSideStarboard)
               : channel_key(log, id).find("sidescan") != std::string::npos;
}

} // namespace

WaterColumnReport plan_water_column(const SonarLog& log,
                                    std::optional<std::span<const ChannelProfile>> profiles,
                                    const SidescanPair& side_pair, WaterColumn requested) {
    if (requested == WaterColumn::keep) {
        return WaterColumnReport{};
    }
    const ChannelPings channels = pings_by_channel(log);
    std::vector<std::uint32_t> side_ids;
    for (const auto& id : {side_pair.port, side_pair.starboard}) {
        if (id) {
            side_ids.push_back(*id);
        }
    }
    if (side_ids.empty()) {
        // A side-scan survey whose wings were not chosen (the layout waits for the user's
        // choice, or none was taken) is not a file without side scan.
        const bool has_sidescan = std::any_of(channels.begin(), channels.end(), [&](const auto& c) {
            return is_sidescan_channel(log, c.first, *c.second.front());
        });
        return fallback_report(requested, has_sidescan ? "no side-scan pair chosen for this run"
                                                       : "no side scan channel in this file");
    }
    std::vector<PingGroup> groups;
    bool spacing_known = false;
    for (const std::uint32_t id : side_ids) {
        const auto found = channels.find(id);
        if (found == channels.end()) {
            continue;
        }
        spacing_known =
            spacing_known || std::any_of(found->second.begin(), found->second.end(),
                                         [](const SonarPing* p) { return p->sample_spacing_m; });
        groups.push_back(ping_group_for_channel(log, id, found->second));
    }
    if (!spacing_known) {
        return fallback_report(requested, "this format does not give the sample spacing, so the "
                                          "first return cannot be put in metres");
    }
    const std::vector<FirstReturnTrack> tracks = track_first_returns(groups);
    if (const auto failing = first_untrackable_track(tracks)) {
        const PingGroup& group = groups[*failing];
        const FirstReturnTrack& track = tracks[*failing];
        const bool any_depth =
            std::any_of(group.pings.begin(), group.pings.end(),
                        [](const SonarPing* p) { return has_sounder_depth(*p); });
        return fallback_report(
            requested, fmt::format("no bottom return could be tracked on ch{} ({} of {} pings{})",
                                   group.pings.front()->channel_id, track.tracked + track.bridged,
                                   track.distances.size(),
                                   any_depth ? "" : "; this file has no sounder depth"));
    }
    WaterColumnReport report;
    report.requested = requested;
    for (const FirstReturnTrack& track : tracks) {
        report.pings += track.distances.size();
        report.tracked += track.tracked + track.bridged;
    }
    report.carried = report.pings - report.tracked;
    if (requested == WaterColumn::remove) {
        report.applied = WaterColumn::remove;
        report.map = WaterColumn::remove;
        return report;
    }
    const auto fill = choose_fill_channel(log, profiles, side_pair);
    if (!fill) {
        return fallback_report(requested, "this file has no downscan or 2D channel to fill with");
    }
    report.applied = WaterColumn::downscanFill;
    report.map = WaterColumn::remove;
    report.downscan_channel = fill;
    return report;
}

bool water_column_trackable(const SonarLog& log) {
    std::vector<PingGroup> groups;
    for (const auto& [id, pings] : pings_by_channel(log)) {
        if (!is_sidescan_channel(log, id, *pings.front()) ||
            pings.size() < kTrackableChannelPings) {
            continue;
        }
        if (std::none_of(pings.begin(), pings.end(),
                         [](const SonarPing* p) { return p->sample_spacing_m; })) {
            return false;
        }
        groups.push_back(ping_group_for_channel(log, id, pings));
    }
    if (groups.empty()) {
        return false;
    }
    return !first_untrackable_track(track_first_returns(groups)).has_value();
}

std::string water_column_summary(const WaterColumnReport& report) {
    std::string text;
    if (report.requested == WaterColumn::keep) {
        text = "water column: kept as recorded";
    } else if (report.applied != report.requested) {
        text = fmt::format("water column: {} requested, kept as recorded",
                           water_column_text(report.requested));
    } else {
        text = fmt::format("water column: {} ({} of {} pings tracked, {} carried from neighbours)",
                           water_column_text(report.requested), report.tracked, report.pings,
                           report.carried);
    }
    if (report.applied == WaterColumn::downscanFill) {
        const std::string rows =
            report.filled + report.unfilled != 0
                ? fmt::format(", {} rows filled, {} left unfilled (no beam ping close in time)",
                              report.filled, report.unfilled)
                : std::string();
        text += fmt::format("; downscan ch{}{}; the map products show it removed",
                            report.downscan_channel.value_or(0), rows);
    }
    if (report.note) {
        text += " \u00b7 " + *report.note;
    }
    return text;
}

std::optional<std::uint32_t>
choose_fill_channel(const SonarLog& log, std::optional<std::span<const ChannelProfile>> profiles,
                    const SidescanPair& side_pair) {
    std::map<std::uint32_t, FillCounts> counts;
    for (const SonarPing& ping : log.pings) {
        if (ping.samples.size() < kFillPingSamples) {
            continue;
        }
        FillCounts& count = counts[ping.channel_id];
        ++count.pings;
        if (ping.beam_side && *ping.beam_side < count.codes.size()) {
            ++count.codes[*ping.beam_side];
        }
    }
    static constexpr std::array<std::uint32_t, 9> kFillChannelIds = {2,  6,  10,  12,  16,
                                                                     18, 20, 993, 1487};
    if (const auto pick = pick_fill_channel(counts, side_pair, [&](std::uint32_t id, const auto&) {
            return is_downscan_key(channel_key(log, id));
        })) {
        return pick;
    }
    if (const auto pick = pick_fill_channel(counts, side_pair, [](std::uint32_t id, const auto&) {
            return std::find(kFillChannelIds.begin(), kFillChannelIds.end(), id) !=
                   kFillChannelIds.end();
        })) {
        return pick;
    }
    if (const auto pick =
            pick_fill_channel(counts, side_pair, [](std::uint32_t, const FillCounts& count) {
                return carries_code_mostly(count, 4);
            })) {
        return pick;
    }
    if (profiles) {
        const ChannelProfile* best = nullptr;
        for (const ChannelProfile& profile : *profiles) {
            if (profile.channel_class == ChannelClass::DownVuClearVu &&
                (best == nullptr || profile.pings >= best->pings)) {
                best = &profile;
            }
        }
        if (best != nullptr && !is_side_wing(side_pair, best->channel_id)) {
            const auto count = counts.find(best->channel_id);
            if (count != counts.end() && count->second.pings >= kFillChannelPings) {
                return best->channel_id;
            }
        }
    }
    return pick_fill_channel(counts, side_pair, [](std::uint32_t, const FillCounts& count) {
        return carries_code_mostly(count, 1);
    });
}

std::uint64_t water_column_row_ping(const WaterColumnRows& picture, std::uint64_t row) {
    check_invariant(picture.pings > 0 && picture.rows > 0, "water-column picture without rows");
    return std::min(row * picture.pings / picture.rows, picture.pings - 1);
}

namespace {

// The first-return range of a row's ping; none when it cannot place the nadir zone.
std::optional<double> row_first_return(const WaterColumnRows& picture, std::uint64_t a) {
    const double d = checked_at(picture.first_returns, water_column_row_ping(picture, a));
    if (!std::isfinite(d) || !(d > 0.0)) {
        return std::nullopt;
    }
    return d;
}

} // namespace

void apply_row_range_gain(const WaterColumnRows& picture, std::span<const float> gain_table,
                          std::span<float> row, std::uint64_t a) {
    const std::optional<double> d = row_first_return(picture, a);
    if (!d) {
        return;
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double ratio = (static_cast<double>(i) + 0.5) * picture.column_spacing_m / *d;
        if (!(ratio < 1.8)) {
            return;
        }
        const auto bin = saturating_cast<std::size_t>(ratio / kRangeGainUpperRatio *
                                                      static_cast<double>(kRangeGainBins));
        if (bin < gain_table.size()) {
            row[i] *= gain_table[bin];
        }
    }
}

void blend_nadir_row(const WaterColumnRows& picture, std::span<const float> fill_values,
                     std::span<float> row, std::uint64_t a) {
    const std::optional<double> d = row_first_return(picture, a);
    if (!d) {
        return;
    }
    const float fill = checked_at(fill_values, a);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double x = (static_cast<double>(i) + 0.5) * picture.column_spacing_m;
        const double ratio = std::max(std::sqrt(x * x + *d * *d) / x, 1.0);
        if (!(ratio > 3.0)) {
            return;
        }
        const double t = std::clamp((ratio - 3.0) / 3.0, 0.0, 1.0);
        const auto w = static_cast<float>(t * t * (3.0 - 2.0 * t));
        row[i] = w * fill + (1.0F - w) * row[i];
    }
}

} // namespace kestrune
