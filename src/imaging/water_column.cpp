/*
 * Decides whether a request to remove or fill the water column can be met, and finishes picture
 * rows once it has been removed. plan_water_column groups the pings by channel, has the first
 * returns of the chosen wings tracked, and looks for a fill channel only when a fill was requested
 * and tracking succeeded. An obstacle on that path ends in a report that keeps the water column
 * and carries a note, which water_column_summary turns into text. The two row operations stand
 * apart from the plan: they map a row to its ping and leave the row untouched when that ping has
 * no usable first return.
 */
#include "imaging/water_column.hpp"

#include "channels/channel_discovery.hpp"
#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

// Counts per channel for water_column_trackable: a side-scan channel of 199 pings is ignored, one
// of 200 is tracked.
constexpr std::uint64_t kTrackableChannelPings = 200;
constexpr std::size_t kFillPingSamples = 32;
constexpr std::uint64_t kFillChannelPings = 20;

using ChannelPings = std::map<std::uint32_t, std::vector<const SonarPing*>>;

// The lists point into log.pings, so they hold only while that vector is neither changed nor
// destroyed. A channel gets an entry with its first ping, so no list is empty and callers take
// front() without a check.
ChannelPings pings_by_channel(const SonarLog& log) {
    ChannelPings out;
    for (const SonarPing& ping : log.pings) {
        out[ping.channel_id].push_back(&ping);
    }
    return out;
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

// Lowering the text first makes the match independent of case, so a key such as "DownVu_1" counts
// as downscan.
bool is_downscan_key(std::string_view text) {
    const std::string key = ascii_lowered(text);
    return key.find("downscan") != std::string::npos || key.find("downvu") != std::string::npos ||
           key.find("down_imag") != std::string::npos;
}

// An unset side compares unequal to every id, so a missing wing rules out no channel.
bool is_side_wing(const SidescanPair& pair, std::uint32_t channel_id) {
    return pair.port == channel_id || pair.starboard == channel_id;
}

// The codes may add up to less than pings: a ping without a beam side, or with a code above 4, is
// counted in pings alone.
struct FillCounts {
    std::uint64_t pings = 0;              // pings of at least 32 samples
    std::array<std::uint64_t, 5> codes{}; // of those, per beam-side code 0..4
};

// Picks the candidate with the most counted pings, leaving out the wings and channels below 20
// pings. The map runs in rising id order and the comparison is >=, so a tie goes to the higher id:
// channels 6 and 10 with 500 pings each give 10.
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

// A strict majority among the coded pings only. With 100 coded pings, 50 of one code fail (100 >
// 100 is false) and 51 pass; with no coded ping the test is 0 > 0, so it fails too.
bool carries_code_mostly(const FillCounts& count, std::size_t code) {
    std::uint64_t coded = 0;
    for (const std::uint64_t n : count.codes) {
        coded += n;
    }
    return count.codes[code] * 2 > coded;
}

// applied and map keep their default of keep, and the counts stay 0.
WaterColumnReport fallback_report(WaterColumn requested, std::string note) {
    WaterColumnReport report;
    report.requested = requested;
    report.note = std::move(note);
    return report;
}

// A known beam side settles the question alone, even against the key. The key is compared as
// stored, without lowering its case.
bool is_sidescan_channel(const SonarLog& log, std::uint32_t id, const SonarPing& first) {
    return first.beam_side
               ? (*first.beam_side == kBeamSidePort || *first.beam_side == kBeamSideStarboard)
               : channel_key(log, id).find("sidescan") != std::string::npos;
}

} // namespace

// The first check that fails supplies the note, in this order: wings chosen, spacing known, bottom
// tracked, fill channel found.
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
        // A chosen wing may have no pings. If that holds for both, spacing_known stays false and
        // the next check returns before the tracker is given an empty list.
        if (found == channels.end()) {
            continue;
        }
        // One ping with a spacing on either wing is enough. Only its presence is tested, not its
        // value.
        spacing_known =
            spacing_known || std::any_of(found->second.begin(), found->second.end(),
                                         [](const SonarPing* p) { return p->sample_spacing_m; });
        groups.push_back(PingGroup{found->second});
    }
    if (!spacing_known) {
        return fallback_report(requested, "this format does not give the sample spacing, so the "
                                          "first return cannot be put in metres");
    }
    const std::vector<FirstReturnTrack> tracks = track_first_returns(groups);
    // Tracks and groups share their order, so the failing index finds both the track and the
    // channel to name in the note.
    if (const auto failing = first_untrackable_track(tracks)) {
        const PingGroup& group = groups[*failing];
        const FirstReturnTrack& track = tracks[*failing];
        // A sounder channel beside the wings counts: its depth is the file's, though the
        // bottom may lie beyond the wings' range.
        const bool any_depth = std::any_of(log.pings.begin(), log.pings.end(),
                                           [](const SonarPing& p) { return has_sounder_depth(p); });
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
    // With 1000 pings, 900 tracked and 40 bridged, tracked is 940 and carried is 60.
    report.carried = report.pings - report.tracked;
    if (requested == WaterColumn::remove) {
        report.applied = WaterColumn::remove;
        report.map = WaterColumn::remove;
        return report;
    }
    const auto fill = choose_fill_channel(log, profiles, side_pair);
    // Falling back here starts a new report, so the tracking counts gathered above are dropped.
    if (!fill) {
        return fallback_report(requested, "this file has no downscan or 2D channel to fill with");
    }
    report.applied = WaterColumn::downscanFill;
    // The map products show the water column removed even where the picture itself is filled.
    report.map = WaterColumn::remove;
    report.downscan_channel = fill;
    return report;
}

bool water_column_trackable(const SonarLog& log) {
    std::vector<PingGroup> groups;
    for (const auto& [id, pings] : pings_by_channel(log)) {
        // Channels that are not side scan, or are too short, are passed over and do not spoil the
        // answer.
        if (!is_sidescan_channel(log, id, *pings.front()) ||
            pings.size() < kTrackableChannelPings) {
            continue;
        }
        // Stricter than the plan: each channel that qualifies needs a spacing of its own, while
        // the plan accepts one from either wing.
        if (std::none_of(pings.begin(), pings.end(),
                         [](const SonarPing* p) { return p->sample_spacing_m; })) {
            return false;
        }
        groups.push_back(PingGroup{pings});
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
        // The request was turned down; the reason follows from the note appended at the end.
        text = fmt::format("water column: {} requested, kept as recorded",
                           water_column_text(report.requested));
    } else {
        text = fmt::format("water column: {} ({} of {} pings tracked, {} carried from neighbours)",
                           water_column_text(report.requested), report.tracked, report.pings,
                           report.carried);
    }
    if (report.applied == WaterColumn::downscanFill) {
        // Both counts are 0 until a fill has been carried out, so a report fresh from the plan is
        // described without row figures.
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
    // The rules below run in order and the first hit wins, even if a later rule would find a
    // channel with more pings: key text, listed ids, mostly code 4, channel profile, mostly code
    // 1.
    std::map<std::uint32_t, FillCounts> counts;
    for (const SonarPing& ping : log.pings) {
        if (ping.samples.size() < kFillPingSamples) {
            continue;
        }
        FillCounts& count = counts[ping.channel_id];
        ++count.pings;
        // The bound check keeps a larger beam-side code from writing past the array.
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
            // On equal ping counts the later profile wins. Only this one profile is then tested
            // against the wings and the ping minimum; if it fails, the last rule decides.
            if (profile.channel_class == ChannelClass::DownVuClearVu &&
                (best == nullptr || profile.pings >= best->pings)) {
                best = &profile;
            }
        }
        if (best != nullptr && !is_side_wing(side_pair, best->channel_id)) {
            const auto count = counts.find(best->channel_id);
            // The minimum is checked on the pings counted here, those of at least 32 samples, not
            // on the profile's own figure.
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
    // With 1000 pings in 400 rows, row 3 shows ping 3 * 1000 / 400 = 7. The limit matters only for
    // a row at or past the end of the picture.
    return std::min(row * picture.pings / picture.rows, picture.pings - 1);
}

namespace {

// The first-return range of a row's ping; none when it cannot place the nadir zone.
std::optional<double> row_first_return(const WaterColumnRows& picture, std::uint64_t a) {
    const double d = checked_at(picture.first_returns, water_column_row_ping(picture, a));
    // The callers divide by this range or derive a ratio from it, so zero, negative and non-finite
    // values must stop here.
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
        // The column's centre over the first return. With 0.05 m columns and a first return of 10
        // m, column 100 gives 100.5 * 0.05 / 10 = 0.5025, which falls in bin 52 of 240.
        const double ratio = (static_cast<double>(i) + 0.5) * picture.column_spacing_m / *d;
        // The ratio grows with the column, so the rest of the row can be left alone. Stopping at
        // 1.8 means bins above 187 are not read.
        if (!(ratio < 1.8)) {
            return;
        }
        const auto bin = saturating_cast<std::size_t>(ratio / kRangeGainUpperRatio *
                                                      static_cast<double>(kRangeGainBins));
        // Where the table is shorter than the bin asks for, the sample keeps its value.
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
        // Slant range over ground range for a flat bottom at depth d. The half-column offset keeps
        // x off zero in the first column.
        const double ratio = std::max(std::sqrt(x * x + *d * *d) / x, 1.0);
        // The ratio falls as x grows, so the first column at 3 or below ends the zone. For a first
        // return of 10 m that is about 3.54 m from the centre, and the full fill (ratio 6) reaches
        // to about 1.69 m.
        if (!(ratio > 3.0)) {
            return;
        }
        // A ratio of 4.5 gives t = 0.5 and w = 0.5, an even mix of fill and picture; at 3 the
        // weight is 0, so the zone ends without a step.
        const double t = std::clamp((ratio - 3.0) / 3.0, 0.0, 1.0);
        const auto w = static_cast<float>(t * t * (3.0 - 2.0 * t));
        row[i] = w * fill + (1.0F - w) * row[i];
    }
}

std::string water_column_note(const WaterColumnReport& report) {
    if (report.requested == WaterColumn::keep) {
        return {};
    }
    return " \xC2\xB7 " + water_column_summary(report);
}

} // namespace kestrune
