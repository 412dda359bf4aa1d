/*
 * Guesses which two channels hold the port and starboard side-scan data. probe_channel_pair groups
 * the pings by channel, filters the groups with is_sidescan_candidate and condenses the survivors
 * into ChannelStats. score_pair then rates the candidates two by two, and the highest total wins.
 * Channel names, or failing those the id order, assign the sides. One candidate gives a pair with
 * only its first member set, and no candidate gives an empty pair.
 */
#include "export/channel_probe.hpp"

#include "model/channel_names.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {
namespace {

// Limits the bytes-per-sample average to the start of the channel; fixes and totals are still
// counted over the whole channel.
constexpr std::size_t kStructurePings = 500;
// Garmin channel ids of downscan and legacy channels.
constexpr std::array<std::uint32_t, 9> kExcludedIds{2, 6, 10, 12, 16, 18, 20, 993, 1487};

// What scoring needs to know of one channel, gathered once so that comparing pairs never walks the
// pings again.
struct ChannelStats {
    std::uint32_t id = 0;
    std::uint64_t total = 0;
    std::uint64_t gps = 0;
    double ratio = 0.0; // bytes per recorded sample
    std::uint64_t med_samples = 0;
    std::string key;
    std::optional<std::string> generation;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

// The separate terms are kept beside the total so the diagnostic line can show why a pair won. The
// first four lie between 0 and 1, ds and dup are zero or a penalty, and xgen can go either way.
struct PairScore {
    double total = 0.0;
    double bal = 0.0;
    double ovlp = 0.0;
    double struct_ratio = 0.0;
    double struct_samples = 0.0;
    double gps = 0.0;
    double xgen = 0.0;
    double lbl = 0.0;
    double det = 0.0;
    double ds = 0.0;
    double dup = 0.0;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_excluded(std::uint32_t id) {
    return std::find(kExcludedIds.begin(), kExcludedIds.end(), id) != kExcludedIds.end();
}

// No code gives no label, which skips the generation bonus. An unlisted code gives "unknown",
// which matches only a channel whose generation has that same text. The views point at string
// literals, so they outlive the log.
std::optional<std::string_view> recording_label(const SonarLog& log) {
    const auto code = log.hardware_generation();
    if (!code) {
        return std::nullopt;
    }
    switch (*code) {
    case 0:
        return "gen1";
    case 1:
        return "uhd";
    case 2:
        return "uhd2";
    default:
        return "unknown";
    }
}

// The catalogues call the first Garmin generation "classic" where the recording says "gen1".
bool same_generation_label(std::string_view channel, std::string_view recording) {
    const auto canonical = [](std::string_view text) {
        return text == "classic" ? std::string_view("gen1") : text;
    };
    return canonical(channel) == canonical(recording);
}

// The id must be a key of the groups, since at() throws otherwise.
ChannelStats channel_stats(const SonarLog& log, const PingsByChannel& groups, std::uint32_t id) {
    const std::vector<const SonarPing*>& pings = groups.at(id);
    ChannelStats stats;
    stats.id = id;
    stats.total = pings.size();
    double ratio_sum = 0.0;
    std::uint64_t ratio_count = 0;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const SonarPing& ping = *pings[i];
        if (ping_has_fix(ping)) {
            ++stats.gps;
        }
        // Pings lacking bytes or samples are left out of the average, which also avoids dividing
        // by zero. A ping of 2000 bytes and 1000 samples contributes 2.0.
        if (i < kStructurePings && ping.sample_bytes != 0 && ping.sample_count != 0) {
            ratio_sum +=
                static_cast<double>(ping.sample_bytes) / static_cast<double>(ping.sample_count);
            ++ratio_count;
        }
    }
    stats.ratio = ratio_count > 0 ? ratio_sum / static_cast<double>(ratio_count) : 0.0;
    stats.med_samples = median_channel_sample_count(groups, id);
    stats.key = std::string(channel_key_text(log.channels, id));
    // The first entry with this id supplies the generation; later duplicates are ignored.
    for (const ChannelInfo& channel : log.channels) {
        if (channel.channel_id == id) {
            stats.generation = channel.generation;
            break;
        }
    }
    // The times come from the first and last ping in log order, not from a search for the earliest
    // and latest.
    if (!pings.empty()) {
        stats.start_ms = pings.front()->time_ms;
        stats.end_ms = pings.back()->time_ms;
    }
    return stats;
}

// The times are unsigned, so a last ping earlier than the first must give 0 rather than wrap to a
// huge span.
std::uint64_t span_ms(const ChannelStats& c) {
    return c.end_ms > c.start_ms ? c.end_ms - c.start_ms : 0;
}

// The score is symmetric: swapping a and b changes no term, so the sides have to be settled
// afterwards by the caller.
PairScore score_pair(const ChannelStats& a, const ChannelStats& b,
                     std::optional<std::string_view> label) {
    PairScore s;
    // Groups of 800 and 1000 pings give 0.8. The floor of 1 in the divisor covers two empty
    // channels.
    s.bal = static_cast<double>(std::min(a.total, b.total)) /
            static_cast<double>(std::max({a.total, b.total, std::uint64_t{1}}));
    const std::uint64_t lo = std::max(a.start_ms, b.start_ms);
    const std::uint64_t hi = std::min(a.end_ms, b.end_ms);
    const std::uint64_t overlap = hi > lo ? hi - lo : 0;
    // Overlap is measured against the shorter recording, so a brief channel lying wholly inside a
    // long one scores 1. Spans of 0 to 10000 ms and 4000 to 12000 ms share 6000 ms of the shorter
    // 8000, giving 0.75. The floor of 1 ms avoids dividing by zero.
    const std::uint64_t shorter = std::max<std::uint64_t>(std::min(span_ms(a), span_ms(b)), 1);
    s.ovlp = std::min(1.0, static_cast<double>(overlap) / static_cast<double>(shorter));
    // Ratios of 2.0 and 1.5 bytes per sample give 0.5; a difference of 1 or more gives 0.
    s.struct_ratio = 1.0 - std::min(std::abs(a.ratio - b.ratio), 1.0);
    // A zero median leaves this term at 0, which also keeps the divisor positive.
    if (a.med_samples != 0 && b.med_samples != 0) {
        s.struct_samples = static_cast<double>(std::min(a.med_samples, b.med_samples)) /
                           static_cast<double>(std::max(a.med_samples, b.med_samples));
    }
    // Full credit needs more than 50 fixes on both channels. A single fix on either one is enough
    // for the small credit.
    if (a.gps > 50 && b.gps > 50) {
        s.gps = 2.0;
    } else if (a.gps != 0 || b.gps != 0) {
        s.gps = 0.5;
    }
    // Generations count as different only when both are known and disagree, so a missing
    // generation is never penalised.
    const bool same_generation = !(a.generation && b.generation && *a.generation != *b.generation);
    s.xgen = same_generation ? 1.5 : -2.5;
    const bool port = contains(a.key, "port_sidescan") || contains(b.key, "port_sidescan");
    const bool starboard =
        contains(a.key, "starboard_sidescan") || contains(b.key, "starboard_sidescan");
    // The two names may sit on either channel. A complete port and starboard set earns less across
    // generations, and one named side alone earns the smallest bonus.
    if (port && starboard) {
        s.lbl = same_generation ? 5.0 : 2.0;
    } else if (port || starboard) {
        s.lbl = 1.5;
    }
    if (label) {
        const int matching =
            (a.generation && same_generation_label(*a.generation, *label) ? 1 : 0) +
            (b.generation && same_generation_label(*b.generation, *label) ? 1 : 0);
        s.det = matching == 2 ? 2.0 : matching == 1 ? 0.8 : 0.0;
    }
    // A key that mentions both kinds is not treated as downscan, and the penalty needs both
    // channels to be downscan only.
    const auto downscan_only = [](const std::string& key) {
        return contains(key, "downscan") && !contains(key, "sidescan");
    };
    if (downscan_only(a.key) && downscan_only(b.key)) {
        s.ds = -2.0;
    }
    // Two channels for the same side in one generation are duplicates, not a pair. Across
    // generations this penalty is skipped, because xgen has already lowered the score.
    if (same_generation && ((contains(a.key, "port") && contains(b.key, "port")) ||
                            (contains(a.key, "starboard") && contains(b.key, "starboard")))) {
        s.dup = -3.0;
    }
    // Balance and time overlap weigh most among the measured terms. With bal 0.8, ovlp 0.75,
    // struct 0.5 and 1.0, gps 2.0, xgen 1.5 and lbl 5.0, the total is 3.2 + 2.25 + 0.75 + 1 + 2 +
    // 1.5 + 5 = 15.7.
    s.total = 4.0 * s.bal + 3.0 * s.ovlp + 1.5 * s.struct_ratio + s.struct_samples + s.gps +
              s.xgen + s.lbl + s.det + s.ds + s.dup;
    return s;
}

std::string fix2(double value) {
    return fixed_text(value, 2);
}

std::string fix1(double value) {
    return fixed_text(value, 1);
}

} // namespace

SidescanPair probe_channel_pair(const SonarLog& log) {
    PingsByChannel groups;
    // The groups hold pointers into the log's pings, so the log must stay unchanged while they are
    // in use.
    for (const SonarPing& ping : log.pings) {
        groups[ping.channel_id].push_back(&ping);
    }
    std::map<std::uint32_t, std::uint64_t> totals;
    std::uint64_t largest = 0;
    for (const auto& [id, pings] : groups) {
        totals[id] = pings.size();
        largest = std::max<std::uint64_t>(largest, pings.size());
    }
    // A candidate needs a twentieth of the busiest channel's pings, but at least 50: a largest
    // group of 4000 asks for 200, one of 600 asks for 50 rather than 30.
    const std::uint64_t min_pings = std::max<std::uint64_t>(50, largest / 20);
    const std::optional<std::string_view> label = recording_label(log);

    std::vector<ChannelStats> candidates;
    for (const auto& [id, pings] : groups) {
        if (is_sidescan_candidate(log.channels, groups, totals, min_pings, id)) {
            candidates.push_back(channel_stats(log, groups, id));
        }
    }
    diagnostic_note(fmt::format("[channel-probe] {} candidates from {} channels (min_pings={})",
                                candidates.size(), groups.size(), min_pings));
    for (const ChannelStats& c : candidates) {
        diagnostic_note(fmt::format("  ch{}: {}({}) total={} gps={} ratio={} med_samples={}", c.id,
                                    c.key, c.generation.value_or("?"), c.total, c.gps,
                                    fix2(c.ratio), c.med_samples));
    }
    if (candidates.empty()) {
        diagnostic_note("[channel-probe] no candidates found");
        return {};
    }
    if (candidates.size() == 1) {
        diagnostic_note(fmt::format("[channel-probe] single-arm: ch{}", candidates.front().id));
        return {candidates.front().id, std::nullopt};
    }

    // These point into the candidates vector, which must not grow from here on.
    const ChannelStats* best_a = nullptr;
    const ChannelStats* best_b = nullptr;
    double best_score = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            const ChannelStats& a = candidates[i];
            const ChannelStats& b = candidates[j];
            if (is_excluded(a.id) || is_excluded(b.id)) {
                continue;
            }
            const PairScore s = score_pair(a, b, label);
            diagnostic_note(
                fmt::format("  pair ch{}+ch{}: score={} (bal={} ovlp={} struct={}+{} gps={} "
                            "xgen={} lbl={} det={} ds={} dup={})",
                            a.id, b.id, fix2(s.total), fix2(s.bal), fix2(s.ovlp),
                            fix2(s.struct_ratio), fix2(s.struct_samples), fix1(s.gps), fix1(s.xgen),
                            fix1(s.lbl), fix1(s.det), fix1(s.ds), fix1(s.dup)));
            // The first scored pair is taken whatever its score, since penalties can make a total
            // negative. The strict comparison keeps the earlier pair on a tie.
            if (best_a == nullptr || s.total > best_score) {
                best_a = &a;
                best_b = &b;
                best_score = s.total;
            }
        }
    }
    if (best_a == nullptr) {
        diagnostic_note("[channel-probe] no viable pair found");
        const ChannelStats* busiest = &candidates.front();
        for (const ChannelStats& c : candidates) {
            if (c.total >= busiest->total) {
                busiest = &c;
            }
        }
        diagnostic_note(fmt::format("[channel-probe] fallback single: ch{}", busiest->id));
        return {busiest->id, std::nullopt};
    }
    // Names decide the sides when they can; otherwise the lower id is the port wing.
    std::uint32_t port = std::min(best_a->id, best_b->id);
    std::uint32_t starboard = std::max(best_a->id, best_b->id);
    // Both names must agree before they override the id order. If channel 7 is named port and
    // channel 3 starboard, port becomes 7 although 3 is lower.
    if (contains(best_a->key, "port") && contains(best_b->key, "starboard")) {
        port = best_a->id;
        starboard = best_b->id;
    } else if (contains(best_b->key, "port") && contains(best_a->key, "starboard")) {
        port = best_b->id;
        starboard = best_a->id;
    }
    diagnostic_note(fmt::format("[channel-probe] SELECTED ch{}=port ch{}=star (score={})", port,
                                starboard, fix2(best_score)));
    return {port, starboard};
}

std::uint64_t median_channel_sample_count(const PingsByChannel& pings, std::uint32_t channel_id) {
    const auto it = pings.find(channel_id);
    if (it == pings.end() || it->second.empty()) {
        return 0;
    }
    // The counts are copied because nth_element reorders its input, and the pings have to stay in
    // time order. Counts of 10, 20, 30 and 40 select index 2, which is 30.
    const std::size_t count = std::min<std::size_t>(500, it->second.size());
    std::vector<std::uint64_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = it->second[i]->sample_count;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Either test is enough, so a listed id counts as downscan even when its key names something else.
bool is_downscan_channel(std::span<const ChannelInfo> channels, std::uint32_t channel_id) {
    return contains(channel_key_text(channels, channel_id), "downscan") || is_excluded(channel_id);
}

bool is_sidescan_candidate(std::span<const ChannelInfo> channels, const PingsByChannel& pings,
                           const std::map<std::uint32_t, std::uint64_t>& pings_per_channel,
                           std::uint64_t min_pings, std::uint32_t channel_id) {
    if (contains(channel_key_text(channels, channel_id), "depth_temp")) {
        return false;
    }
    const auto group = pings.find(channel_id);
    if (group == pings.end() || group->second.empty()) {
        return false;
    }
    // Only the opening pings are judged. Of 200, 101 empty ones refuse the channel and 100 do not;
    // integer halving means that 2 empty out of 3 also refuse it.
    const std::size_t looked_at = std::min<std::size_t>(group->second.size(), 200);
    std::size_t empty = 0;
    for (std::size_t i = 0; i < looked_at; ++i) {
        const SonarPing& ping = *group->second[i];
        if (ping.sample_count < 2 || ping.sample_bytes < 3) {
            ++empty;
        }
    }
    if (empty > looked_at / 2) {
        return false;
    }
    if (is_excluded(channel_id)) {
        return false;
    }
    // The count comes from the caller's map, not from the group's size. A channel absent from the
    // map counts as 0 and passes only if min_pings is 0.
    const auto total = pings_per_channel.find(channel_id);
    const std::uint64_t count = total == pings_per_channel.end() ? 0 : total->second;
    return count >= min_pings;
}

} // namespace kestrune
