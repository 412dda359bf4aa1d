/*
 * Sorts the channels of a sonar log into side-looking wings and down-looking ones, and joins wings
 * into port and starboard pairs. discover_channels drives the work: pings are indexed by channel,
 * each channel is profiled, and classes are then corrected by layout and beam field. Pairs come
 * from the beam field if it names two different channels, otherwise from scoring the wing
 * candidates against one another. Roles, centre-fill channels and time-grouped scanlines build on
 * the final classes, so those steps come last. The steps share one ChannelDiscovery and add to its
 * report.
 */
#include "channels/channel_discovery.hpp"
#include "channels/channel_discovery/common.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <set>

namespace kestrune {
namespace {

// Inclusive width of a scanline, measured from the group's first ping and not from the previous
// one.
constexpr std::uint64_t kScanlineWindowMs = 100;
// Both channels are cut to this many pings before their times are compared.
constexpr std::size_t kFiringOrderPings = 500;
constexpr std::size_t kHeadingCheckPings = 100;

// Matches a substring, so has_port accepts "port_sidescan" but not "starboard_sidescan", in which
// the word port does not occur. A new key text that happens to contain either word would be taken
// for a wing.
bool key_has(const std::optional<GarminChannelKey>& key, std::string_view word) {
    // A channel without a key counts as "unknown", which holds no side word.
    return key && key->key.find(word) != std::string_view::npos;
}

bool has_port(const std::optional<GarminChannelKey>& key) {
    return key_has(key, "port");
}

bool has_starboard(const std::optional<GarminChannelKey>& key) {
    return key_has(key, "starboard");
}

// Returns a pointer into the vector, or null for an id without a profile. The pointer is good only
// until the vector grows or is reassigned, so use it at once.
ChannelProfile* find_profile_mut(std::vector<ChannelProfile>& profiles, std::uint32_t id) {
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [id](const auto& profile) { return profile.channel_id == id; });
    return found == profiles.end() ? nullptr : &*found;
}

std::vector<std::uint32_t> profile_ids(const std::vector<ChannelProfile>& profiles) {
    std::vector<std::uint32_t> ids;
    for (const auto& profile : profiles) {
        ids.push_back(profile.channel_id);
    }
    return ids;
}

// Replaces the class found from the signal by the one tied to the channel id in the Series10
// layout. Reason and confidence are left as they were and still describe the signal verdict. It
// has to run before pairing and centre fill, because both select channels by class.
void apply_series10_overrides(std::vector<ChannelProfile>& profiles,
                              std::vector<std::string>& report) {
    for (auto& profile : profiles) {
        const std::uint32_t id = profile.channel_id;
        if ((id == 10 || id == 11) && profile.channel_class != ChannelClass::SideVu) {
            // The line is built before the assignment because it quotes the class being replaced.
            report.push_back(fmt::format("ch{}: 10-series sidescan (overridden from {})", id,
                                         channel_class_name(profile.channel_class)));
            profile.channel_class = ChannelClass::SideVu;
        } else if (id == 12 && profile.channel_class != ChannelClass::DownVuClearVu) {
            report.push_back(fmt::format("ch{}: 10-series chirp downscan (overridden from {})", id,
                                         channel_class_name(profile.channel_class)));
            profile.channel_class = ChannelClass::DownVuClearVu;
        }
    }
}

// Pings without a beam side are left out, so a log that lacks the field yields an empty result.
BeamPingCounts count_beam_pings(const SonarLog& log) {
    BeamPingCounts counts;
    for (const SonarPing& ping : log.pings) {
        if (ping.beam_side) {
            counts[{ping.channel_id, *ping.beam_side}] += 1;
        }
    }
    return counts;
}

// Mentions pings on a chosen wing whose beam value is not the expected one; they are reported, not
// removed from the log. Each beam value is its own key, so 7 and 3 pings on two other values give
// one line with a total of 10 and both values joined by a slash.
void report_other_beams(const BeamPingCounts& counts, std::uint32_t channel_id,
                        std::uint8_t expected, std::vector<std::string>& report) {
    std::uint64_t others = 0;
    std::vector<std::string> values;
    for (const auto& [key, count] : counts) {
        if (key.first == channel_id && key.second != expected) {
            others += count;
            values.push_back(std::to_string(key.second));
        }
    }
    if (others != 0) {
        report.push_back(fmt::format("ignored {} non-side-scan pings (beam {}) on ch{}", others,
                                     fmt::join(values, "/"), channel_id));
    }
}

// A channel as the format's side line writes it: "ch4", or a Humminbird channel file's "B004".
std::string side_channel_text(const ChannelSides& sides, std::uint32_t channel_id) {
    // The digit count is a minimum width filled with zeros, so a longer id is still printed in
    // full.
    return fmt::format("{}{:0{}}", sides.channel_prefix, channel_id, sides.channel_digits);
}

// The beam field names the wings: returns the pair when it decided the pairing.
std::optional<ChannelPair> pair_from_beam_field(const SonarLog& log, ChannelDiscovery& discovery) {
    const BeamPingCounts& counts = discovery.beam_ping_counts;
    const BusiestChannel port = busiest_beam_channel(counts, kBeamSidePort);
    const BusiestChannel star = busiest_beam_channel(counts, kBeamSideStarboard);
    // Both sides must occur at least once. With pings from one side only, the field cannot decide
    // and the caller turns to scoring.
    if (port.count == 0 || star.count == 0) {
        return std::nullopt;
    }
    // Both sides are busiest on the same channel. The arms are recorded in discovery, but there
    // are no two distinct channels to return, so the caller still runs the scoring.
    if (port.channel_id == star.channel_id) {
        discovery.single_arm = true;
        discovery.port_arm_channel = port.channel_id;
        discovery.starboard_arm_channel = star.channel_id;
        return std::nullopt;
    }
    auto& report = discovery.report;
    const ChannelSides& sides = sonar_format_row(log.format).sides;
    report.push_back(fmt::format("side from {}: port={} starboard={}", sides.source,
                                 side_channel_text(sides, port.channel_id),
                                 side_channel_text(sides, star.channel_id)));
    report_other_beams(counts, port.channel_id, kBeamSidePort, report);
    report_other_beams(counts, star.channel_id, kBeamSideStarboard, report);
    // The field outranks the signal verdict: a wing that was classed as something else becomes
    // SideVu here. The earlier reason is kept and extended, while the confidence stays that of the
    // old verdict.
    for (auto& profile : discovery.profiles) {
        const bool is_port = profile.channel_id == port.channel_id;
        if ((!is_port && profile.channel_id != star.channel_id) ||
            profile.channel_class == ChannelClass::SideVu) {
            continue;
        }
        const std::string_view label = is_port ? "port" : "starboard";
        profile.channel_class = ChannelClass::SideVu;
        profile.reason = fmt::format("{}; beam field: {} wing", profile.reason, label);
        report.push_back(fmt::format("beam field overrides channel-id prior for ch{} ({})",
                                     profile.channel_id, label));
    }
    return ChannelPair{port.channel_id, star.channel_id};
}

// One possible pairing. The pointers refer into discovery.profiles, so that vector must not grow
// or be reordered while scores are in use.
struct ScoredPair {
    const ChannelProfile* a = nullptr;
    const ChannelProfile* b = nullptr;
    double score = 0.0;
};

// Rewards two channels that both carry positions. The limit is strict: 51 and 60 positioned pings
// give 2.0, 50 and 60 give 0.5, 0 and 1 give 0.5, and 0 with 0 gives nothing.
double gps_term(std::uint64_t a, std::uint64_t b) {
    const bool many_a = a > 50;
    const bool many_b = b > 50;
    if (many_a && many_b) {
        return 2.0;
    }
    if (many_a || many_b || a != 0 || b != 0) {
        return 0.5;
    }
    return 0.0;
}

// Share of the shorter channel's time span during which the other channel was running too. For 0
// to 10000 ms and 4000 to 20000 ms the overlap is 6000 ms, the shorter span 10000 ms and the
// result 0.6.
double time_term(const ChannelProfile& a, const ChannelProfile& b) {
    const std::uint64_t start = std::max(a.first_time_ms, b.first_time_ms);
    const std::uint64_t end = std::min(a.last_time_ms, b.last_time_ms);
    // The times are unsigned, so the comparison has to come before the subtraction; a negative
    // span would wrap to a huge number.
    const std::uint64_t overlap = end > start ? end - start : 0;
    const auto duration = [](const ChannelProfile& p) {
        return p.last_time_ms > p.first_time_ms ? p.last_time_ms - p.first_time_ms : 0;
    };
    const std::uint64_t shorter = std::min(duration(a), duration(b));
    // The floor of 1 ms prevents a division by zero when a channel has a single timestamp.
    return std::min(static_cast<double>(overlap) /
                        static_cast<double>(std::max<std::uint64_t>(shorter, 1)),
                    1.0);
}

// Rates how well two channels fit together, as a weighted sum of likeness terms plus bonuses and
// penalties from their ids. Two channels with equal figures, the same known tier, more than 50
// positions each and opposite labels of one generation reach 3 + 2.5 + 2 + 2 + 1.5 + 2 + 5 + 1.5 =
// 19.5, the maximum. The score only ranks pairs against one another; pair_by_score applies no
// lower limit to it.
ScoredPair score_pair(const ChannelProfile& a, const ChannelProfile& b,
                      std::vector<std::string>& report) {
    const auto ga = static_cast<double>(a.nadir_gap);
    const auto gb = static_cast<double>(b.nadir_gap);
    // Difference relative to the larger gap: 30 and 40 give 1 - 10/40 = 0.75. The 1.0 in the
    // maximum keeps two zero gaps from dividing by zero, and they count as a perfect match.
    const double gap = 1.0 - std::min(std::fabs(ga - gb) / std::max({ga, gb, 1.0}), 1.0);
    const auto sa = static_cast<double>(a.samples);
    const auto sb = static_cast<double>(b.samples);
    // A length of 0 on either side scores nothing, which also rules out 0/0.
    const double sc = (a.samples != 0 && b.samples != 0) ? std::min(sa, sb) / std::max(sa, sb) : 0;
    const auto pa = static_cast<double>(a.pings);
    const auto pb = static_cast<double>(b.pings);
    const double bal = std::min(pa, pb) / std::max({pa, pb, 1.0});
    const double time = time_term(a, b);
    // Two Unknown tiers are no evidence of likeness, so they earn no bonus.
    const double tier = (a.tier == b.tier && a.tier != FrequencyTier::Unknown) ? 1.0 : 0.0;
    const double gps = gps_term(a.gps_pings, b.gps_pings);

    const auto key_a = garmin_channel_key(a.channel_id);
    const auto key_b = garmin_channel_key(b.channel_id);
    // Needs a key on both sides: an id without a key is not treated as another generation, so its
    // pairs get the 1.5 bonus below.
    const bool cross_generation = key_a && key_b && key_a->generation != key_b->generation;
    const bool opposite =
        (has_port(key_a) && has_starboard(key_b)) || (has_starboard(key_a) && has_port(key_b));
    const bool same =
        (has_port(key_a) && has_port(key_b)) || (has_starboard(key_a) && has_starboard(key_b));
    const bool side_a = has_port(key_a) || has_starboard(key_a);
    const bool side_b = has_port(key_b) || has_starboard(key_b);
    // Stays 0 when neither channel has a side label. Channels 4 and 5 get 5.0, while 4 and 9 come
    // from different generations and get 2.0 here and -2.5 in xgen.
    double lbl = 0.0;
    if (opposite) {
        lbl = cross_generation ? 2.0 : 5.0;
    } else if (same) {
        lbl = -3.5;
    } else if (side_a != side_b) {
        lbl = 1.0;
    }
    const double xgen = cross_generation ? -2.5 : 1.5;
    // Imbalance counts twice, through the weight on bal and through this step. With 400 and 1000
    // pings bal is 0.4, which adds 0.8 and costs 4.0; from 0.65 upwards there is no extra charge.
    const double balpen = bal < 0.45 ? -4.0 : (bal < 0.65 ? -1.5 : 0.0);
    const double score =
        3.0 * gap + 2.5 * sc + 2.0 * bal + 2.0 * time + 1.5 * tier + gps + lbl + xgen + balpen;
    report.push_back(fmt::format("  pair ch{}+ch{}: score={} (gap={} sc={} bal={} time={} tier={} "
                                 "gps={} lbl={} xgen={} balpen={})",
                                 a.channel_id, b.channel_id, fixed_text(score, 2),
                                 fixed_text(gap, 2), fixed_text(sc, 2), fixed_text(bal, 2),
                                 fixed_text(time, 2), fixed_text(tier, 1), fixed_text(gps, 1),
                                 fixed_text(lbl, 1), fixed_text(xgen, 1), fixed_text(balpen, 1)));
    return {&a, &b, score};
}

// Times follow log order, since the index lists ping positions as they occur; they are not sorted
// here. An unknown channel gives an empty list.
std::vector<std::uint64_t> first_times(const SonarLog& log, const ChannelPingIndex& index,
                                       std::uint32_t channel_id, std::size_t limit) {
    std::vector<std::uint64_t> times;
    if (const auto found = index.find(channel_id); found != index.end()) {
        for (std::size_t k = 0; k < found->second.size() && k < limit; ++k) {
            times.push_back(log.pings[found->second[k]].time_ms);
        }
    }
    return times;
}

std::size_t headings_among_first(const SonarLog& log, const ChannelPingIndex& index,
                                 std::uint32_t channel_id, std::size_t limit) {
    std::size_t with_heading = 0;
    if (const auto found = index.find(channel_id); found != index.end()) {
        for (std::size_t k = 0; k < found->second.size() && k < limit; ++k) {
            // The test is for the presence of the optional value, so a heading of 0 degrees
            // counts.
            with_heading += log.pings[found->second[k]].heading_deg ? 1 : 0;
        }
    }
    return with_heading;
}

// Which channel of the pair fires first, from pings close in time; none when inconclusive.
std::optional<std::uint32_t> firing_order(const SonarLog& log, const ChannelPingIndex& index,
                                          std::uint32_t a, std::uint32_t b) {
    const auto times_a = first_times(log, index, a, kFiringOrderPings);
    const auto times_b = first_times(log, index, b, kFiringOrderPings);
    if (times_a.empty() || times_b.empty()) {
        return std::nullopt;
    }
    const auto distance = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : y - x; };
    std::size_t j = 0;
    std::size_t a_first = 0;
    std::size_t b_first = 0;
    for (const std::uint64_t ta : times_a) {
        // j moves forward only, and as long as the next time of b is strictly closer to ta, so
        // both lists are walked once. This relies on times that rise through the log.
        while (j + 1 < times_b.size() && distance(times_b[j + 1], ta) < distance(times_b[j], ta)) {
            ++j;
        }
        const std::uint64_t tb = times_b[j];
        // A match more than 50 ms away says nothing about order, and equal times count for neither
        // channel. With ta = 1000 and tb = 1030, a gets the point.
        if (ta < tb && tb - ta <= 50) {
            ++a_first;
        } else if (ta > tb && ta - tb <= 50) {
            ++b_first;
        }
    }
    const std::size_t total = a_first + b_first;
    // Fewer than 20 usable matches are too few to decide on. The winner then needs more than 60
    // percent: 30 against 10 gives 0.75 and decides, 12 against 8 gives 0.6 and does not.
    if (total < 20) {
        return std::nullopt;
    }
    const double share_a = static_cast<double>(a_first) / static_cast<double>(total);
    const double share_b = static_cast<double>(b_first) / static_cast<double>(total);
    if (share_a > 0.6) {
        return a;
    }
    if (share_b > 0.6) {
        return b;
    }
    return std::nullopt;
}

// Decides which of two paired channels is port, going from side labels tied to the ids to firing
// order and then to the lower id. A pair is returned in every case, with port first.
ChannelPair decide_sides(const SonarLog& log, const ChannelPingIndex& index, std::uint32_t a,
                         std::uint32_t b, std::vector<std::string>& report) {
    const auto key_a = garmin_channel_key(a);
    const auto key_b = garmin_channel_key(b);
    if (has_port(key_a) && has_starboard(key_b)) {
        report.push_back(
            fmt::format("  Port/Star assignment: ch{} labeled port, ch{} labeled starboard", a, b));
        return {a, b};
    }
    // Labels win over id order: for channels 1 and 3 the result is {3, 1}, because 3 carries the
    // port label.
    if (has_port(key_b) && has_starboard(key_a)) {
        report.push_back(
            fmt::format("  Port/Star assignment: ch{} labeled port, ch{} labeled starboard", b, a));
        return {b, a};
    }
    const std::uint32_t lower = std::min(a, b);
    const std::uint32_t higher = std::max(a, b);
    const bool both_port = has_port(key_a) && has_port(key_b);
    if (both_port || (has_starboard(key_a) && has_starboard(key_b))) {
        report.push_back(
            fmt::format("  Port/Star: both labeled {} — refusing ID-order fallback (ch{} / ch{})",
                        both_port ? "port" : "starboard", a, b));
        return {lower, higher};
    }
    // Firing order is consulted only if at least 11 of the first 100 pings of channel a carry a
    // heading. Otherwise, or when the order is inconclusive, the id fallback below applies.
    if (headings_among_first(log, index, a, kHeadingCheckPings) > 10) {
        if (const auto first = firing_order(log, index, a, b)) {
            const std::uint32_t other = *first == a ? b : a;
            report.push_back(fmt::format(
                "  Port/Star: ch{} fires first → port, ch{} → starboard (heading-based)", *first,
                other));
            return {*first, other};
        }
        report.emplace_back("  Port/Star: firing order inconclusive");
    }
    report.push_back(fmt::format("  Port/Star fallback: ch{}(lower)=port, ch{}(higher)=starboard",
                                 lower, higher));
    return {lower, higher};
}

// Pairs candidates greedily, best score first, and uses a channel at most once. With scores of 15
// for A+B, 14 for A+C and 9 for C+D, it takes A+B, skips A+C because A is gone, and then takes
// C+D. An odd candidate stays unpaired and is left to assign_single_wings.
void pair_by_score(const SonarLog& log, const ChannelPingIndex& index,
                   ChannelDiscovery& discovery) {
    auto& report = discovery.report;
    std::vector<const ChannelProfile*> candidates;
    for (const auto& profile : discovery.profiles) {
        if (is_valid_wing(profile)) {
            candidates.push_back(&profile);
        }
    }
    if (candidates.empty()) {
        report.emplace_back("Port/Star: no SideVü channels found");
        return;
    }
    if (candidates.size() == 1) {
        report.push_back(fmt::format("Port/Star: only 1 SideVü channel (ch{}) — single-arm mode",
                                     candidates.front()->channel_id));
        return;
    }
    std::vector<std::uint32_t> ids;
    for (const auto* candidate : candidates) {
        ids.push_back(candidate->channel_id);
    }
    report.push_back(fmt::format("Port/Star: scoring {} SideVü candidates: [{}]", candidates.size(),
                                 discovery_detail::join_ids(ids)));
    std::vector<ScoredPair> scored;
    // j starts after i, so each combination is scored once and a channel is not matched with
    // itself; 4 candidates give 6 scores.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            scored.push_back(score_pair(*candidates[i], *candidates[j], report));
        }
    }
    // Stable sorting keeps equal scores in candidate order, which makes the outcome of a tie
    // predictable.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredPair& x, const ScoredPair& y) { return x.score > y.score; });
    std::set<std::uint32_t> used;
    for (const ScoredPair& pair : scored) {
        const std::uint32_t a = pair.a->channel_id;
        const std::uint32_t b = pair.b->channel_id;
        if (used.contains(a) || used.contains(b)) {
            continue;
        }
        const ChannelPair sides = decide_sides(log, index, a, b, report);
        report.push_back(fmt::format("  PAIRED ch{}=Port + ch{}=Starboard (score={})", sides.port,
                                     sides.starboard, fixed_text(pair.score, 2)));
        used.insert(a);
        used.insert(b);
        discovery.pairs.push_back(sides);
    }
}

// Gives a side to SideVu channels that pairing left over. It must run after the roles of the pairs
// are set, because an assigned role is what makes it skip a channel.
void assign_single_wings(std::vector<ChannelProfile>& profiles, std::vector<std::string>& report) {
    for (auto& profile : profiles) {
        if (profile.channel_class != ChannelClass::SideVu ||
            profile.role != ChannelRole::Unassigned) {
            continue;
        }
        const std::uint32_t id = profile.channel_id;
        // These ids get a side in any case, with port as the default: channel 4 becomes starboard
        // if its nadir side is Right, and port for Left, Center or Unknown.
        if (id <= 4 || id == 6) {
            profile.role = profile.nadir_side == NadirSide::Right ? ChannelRole::SingleSideStarboard
                                                                  : ChannelRole::SingleSidePort;
            report.push_back(fmt::format("ch{}: GT51 {} + nadir={} → {} (single-wing asymmetric)",
                                         id, id <= 3 ? "classic" : "ClearVü",
                                         nadir_side_name(profile.nadir_side),
                                         channel_role_name(profile.role)));
        } else if (profile.nadir_side == NadirSide::Left ||
                   profile.nadir_side == NadirSide::Right) {
            // Other ids need a clear Left or Right. With Center or Unknown, channel 5 for example
            // stays Unassigned.
            profile.role = profile.nadir_side == NadirSide::Left ? ChannelRole::SingleSidePort
                                                                 : ChannelRole::SingleSideStarboard;
            report.push_back(fmt::format("ch{}: unpaired SideVü + nadir={} → {} (single-wing)", id,
                                         nadir_side_name(profile.nadir_side),
                                         channel_role_name(profile.role)));
        }
    }
}

// Ranks a ping as a source of navigation data. A position without a heading (2) beats a heading
// without a position (1), and both together give 3. A coordinate of exactly 0 is read as missing.
int ping_quality(const SonarPing& ping) {
    int quality = 0;
    if (ping.latitude != 0.0 && ping.longitude != 0.0 && std::isfinite(ping.latitude)) {
        quality += 2;
    }
    if (ping.heading_deg) {
        quality += 1;
    }
    return quality;
}

// A ping reduced to what grouping needs; ping is its position in log.pings and stays valid when
// the entries are sorted.
struct ScanlineEntry {
    std::uint64_t time_ms = 0;
    std::size_t ping = 0;
    std::uint32_t channel_id = 0;
};

// Builds one scanline from a run of entries, which must be non-empty and sorted by time because
// front and back serve as its limits. A channel may contribute several pings, so a list is kept
// per channel.
ScanlineGroup make_group(const SonarLog& log, std::span<const ScanlineEntry> entries) {
    ScanlineGroup group;
    const std::uint64_t first = entries.front().time_ms;
    const std::uint64_t last = entries.back().time_ms;
    // Midpoint of the run, written so that adding two large times cannot overflow: 1000 and 1070
    // give 1035.
    group.time_ms = first + (last - first) / 2;
    const SonarPing* best = nullptr;
    int best_quality = 0;
    for (const ScanlineEntry& entry : entries) {
        group.pings_by_channel[entry.channel_id].push_back(entry.ping);
        const SonarPing& ping = log.pings[entry.ping];
        const int quality = ping_quality(ping);
        // Strictly greater, so the earliest ping of the best quality wins and one of quality 0 is
        // not chosen. If no ping qualifies, best stays null and the group keeps its initial
        // navigation values and depth.
        if (quality > best_quality) {
            best = &ping;
            best_quality = quality;
        }
    }
    if (best != nullptr) {
        // The fields come from one ping and are not mixed, so they belong to the same moment. A
        // missing heading is stored as 0.
        group.latitude = best->latitude;
        group.longitude = best->longitude;
        group.heading_deg = best->heading_deg.value_or(0.0F);
        group.depth_m = best->depth_m;
    }
    return group;
}

void build_scanlines(const SonarLog& log, ChannelDiscovery& discovery) {
    std::vector<std::uint32_t> active;
    for (const auto& profile : discovery.profiles) {
        if (profile.channel_class == ChannelClass::SideVu ||
            profile.channel_class == ChannelClass::DownVuClearVu) {
            active.push_back(profile.channel_id);
        }
    }
    if (!log.pings.empty() && !active.empty()) {
        std::vector<ScanlineEntry> entries;
        for (std::size_t i = 0; i < log.pings.size(); ++i) {
            const SonarPing& ping = log.pings[i];
            if (discovery_detail::contains_id(active, ping.channel_id)) {
                entries.push_back({ping.time_ms, i, ping.channel_id});
            }
        }
        // Sorting has to come first: the unsigned subtraction below would wrap if a later entry
        // had an earlier time. Pings with equal times stay in log order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& x, const auto& y) { return x.time_ms < y.time_ms; });
        for (std::size_t start = 0; start < entries.size();) {
            const std::uint64_t first = entries[start].time_ms;
            std::size_t end = start + 1;
            // The window is anchored at the first ping. Times 0, 60, 100 and 130 give a group of
            // 0, 60 and 100, and 130 opens the next one although it is only 30 ms behind.
            while (end < entries.size() && entries[end].time_ms - first <= kScanlineWindowMs) {
                ++end;
            }
            discovery.scanlines.push_back(
                make_group(log, std::span(entries).subspan(start, end - start)));
            // end is at least start + 1, so the loop moves on and each entry lands in exactly one
            // group.
            start = end;
        }
        if (!entries.empty()) {
            discovery.report.push_back(
                fmt::format("Scanlines: {} groups from {} pings (window={}ms)",
                            discovery.scanlines.size(), entries.size(), kScanlineWindowMs));
        }
    }
    discovery.report.push_back(
        fmt::format("Temporal alignment: {} composite scanlines from {} active channels",
                    discovery.scanlines.size(), active.size()));
}

// Prints the roles as they stand, so it has to follow role assignment.
void report_summary(ChannelDiscovery& discovery) {
    auto& report = discovery.report;
    report.emplace_back("=== Discovery Summary ===");
    for (const auto& p : discovery.profiles) {
        report.push_back(fmt::format("  ch{}: {} | {} | {} | gap={} | entropy={} | conf={} | {}",
                                     p.channel_id, channel_class_label(p.channel_class),
                                     frequency_tier_label(p.tier), channel_role_label(p.role),
                                     p.nadir_gap, fixed_text(p.entropy, 2),
                                     fixed_text(p.confidence, 2), p.reason));
    }
    for (const auto& pair : discovery.pairs) {
        report.push_back(
            fmt::format("  Pair: ch{}(Port) + ch{}(Starboard)", pair.port, pair.starboard));
    }
    if (!discovery.centre_fill_channels.empty()) {
        report.push_back(fmt::format("  Center fill channels: [{}]",
                                     discovery_detail::join_ids(discovery.centre_fill_channels)));
    }
}

} // namespace

// Chooses the layout from channel ids and ping counts alone, so it can run before classes are
// overridden. The first matching test wins: a log with busy channels 8, 9, 14 and 15 is Series14.
FirmwareLayout detect_firmware_layout(std::span<const ChannelProfile> profiles) {
    // Keeps an absent channel (no value) apart from one with few pings, which the test for a
    // missing channel 11 needs.
    const auto pings = [&](std::uint32_t id) -> std::optional<std::uint64_t> {
        const ChannelProfile* profile = find_profile(profiles, id);
        return profile ? std::optional(profile->pings) : std::nullopt;
    };
    const auto busy = [](const std::optional<std::uint64_t>& count) {
        return count && *count > 10;
    };
    if (busy(pings(14)) && busy(pings(15))) {
        return FirmwareLayout::Series14;
    }
    const auto p10 = pings(10);
    const auto p11 = pings(11);
    // The two channels must also be of similar size. With 400 and 300 pings the ratio is 0.75 and
    // matches; with 400 and 150 it is 0.375 and the later tests decide. Both counts exceed 10
    // here, so the divisor is not zero.
    if (busy(p10) && busy(p11) &&
        static_cast<double>(std::min(*p10, *p11)) / static_cast<double>(std::max(*p10, *p11)) >
            0.5) {
        return FirmwareLayout::Series10;
    }
    if (busy(pings(8)) && busy(pings(9))) {
        return FirmwareLayout::Series8;
    }
    // A channel 11 with even one ping blocks this match.
    if (busy(p10) && !p11) {
        return FirmwareLayout::Series8;
    }
    // Presence is enough here; one ping on each channel will do.
    if (pings(4) && pings(5)) {
        return FirmwareLayout::UhdClassic;
    }
    return FirmwareLayout::Unknown;
}

// The sequence matters: the layout needs the profiles, the Series10 overrides need the layout,
// pairing needs corrected classes, and the single-wing step needs the roles that pairing produced.
ChannelDiscovery discover_channels(const SonarLog& log) {
    ChannelDiscovery discovery;
    auto& report = discovery.report;
    const ChannelPingIndex index = build_channel_ping_index(log);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : index) {
        ids.push_back(entry.first);
    }
    report.push_back(fmt::format("Discovery: found {} unique channel IDs: {{{}}}", ids.size(),
                                 discovery_detail::join_ids(ids)));

    for (const std::uint32_t id : ids) {
        discovery.profiles.push_back(profile_channel(id, index, log, report));
    }

    discovery.firmware_layout = detect_firmware_layout(discovery.profiles);
    report.push_back(fmt::format("Firmware layout detected: {}",
                                 firmware_layout_label(discovery.firmware_layout)));
    const std::vector<std::uint32_t> present = profile_ids(discovery.profiles);
    using discovery_detail::contains_id;
    // This is a note in the report; it changes no class and no pair.
    if (contains_id(present, 4) && contains_id(present, 6) && !contains_id(present, 5)) {
        report.emplace_back("Export layout: ch4+ch6 without ch5 — GT51/single-wing + DownVu (not "
                            "ch4+ch6 butterfly)");
    }
    if (discovery.firmware_layout == FirmwareLayout::Series10) {
        apply_series10_overrides(discovery.profiles, report);
    }

    // Stored before the next call, which reads the counts from discovery.
    discovery.beam_ping_counts = count_beam_pings(log);
    if (const auto beam_pair = pair_from_beam_field(log, discovery)) {
        discovery.pairs.push_back(*beam_pair);
        // Filled on this path alone, so a pair named by the beam field can be told from a scored
        // one.
        discovery.beam_pair = beam_pair;
    } else {
        pair_by_score(log, index, discovery);
    }

    for (const ChannelPair& pair : discovery.pairs) {
        if (ChannelProfile* port = find_profile_mut(discovery.profiles, pair.port)) {
            port->role = ChannelRole::Port;
        }
        if (ChannelProfile* star = find_profile_mut(discovery.profiles, pair.starboard)) {
            star->role = ChannelRole::Starboard;
        }
    }
    assign_single_wings(discovery.profiles, report);
    // Center is given by class. A wing that the beam field raised to SideVu is not matched here,
    // so it keeps its Port or Starboard role.
    for (auto& profile : discovery.profiles) {
        if (profile.channel_class == ChannelClass::DownVuClearVu) {
            discovery.centre_fill_channels.push_back(profile.channel_id);
            profile.role = ChannelRole::Center;
        }
    }

    build_scanlines(log, discovery);
    report_summary(discovery);
    for (const std::string& line : report) {
        diagnostic_note(fmt::format("[discovery] {}", line));
    }
    return discovery;
}

} // namespace kestrune
