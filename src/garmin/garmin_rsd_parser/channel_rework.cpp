/*
 * Reworks the channel catalogue from the beam value stored on each ping. The first step tallies
 * beams per channel and moves the minority beams to new channels, changing the pings, the
 * catalogue and the per-channel counts together. The second step reads the updated pings and
 * corrects the labels of channels that carry a single beam throughout. The split has to come
 * first, because a mixed channel is never relabelled.
 */
#include "garmin/garmin_rsd_parser/channel_rework.hpp"

#include "garmin/garmin_rsd_parser/channel_labels.hpp"
#include "garmin/garmin_rsd_parser/diagnostics.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

struct BeamRole {
    std::string_view key;
    std::string_view name;
};

// Beam 1 and every value outside 2 to 4 share the default role, so callers that must not label
// unknown beams check the range themselves.
BeamRole beam_role(std::uint8_t beam) {
    switch (beam) {
    case 2:
        return {"port_sidescan", "Port Sidescan"};
    case 3:
        return {"starboard_sidescan", "Starboard Sidescan"};
    case 4:
        return {"chirp_downscan", "DownVu"};
    default:
        return {"sonar_2d", "2D Sonar"};
    }
}

using BeamTally = std::map<std::uint8_t, std::uint64_t>;

// Chooses the beam that keeps the channel number. The tally must not be empty. A side beam wins
// over any other beam whatever the counts: port 10, starboard 10 and beam 4 with 500 gives
// starboard, since port needs strictly more pings.
std::uint8_t main_beam(const BeamTally& tally) {
    const auto port = tally.find(kBeamSidePort);
    const auto starboard = tally.find(kBeamSideStarboard);
    if (port != tally.end() || starboard != tally.end()) {
        if (port == tally.end()) {
            return kBeamSideStarboard;
        }
        if (starboard == tally.end()) {
            return kBeamSidePort;
        }
        return port->second > starboard->second ? kBeamSidePort : kBeamSideStarboard;
    }
    // Ascending walk with >=: a tie goes to the higher beam value.
    std::uint8_t best = tally.begin()->first;
    std::uint64_t best_count = 0;
    for (const auto& [beam, count] : tally) {
        if (count >= best_count) {
            best = beam;
            best_count = count;
        }
    }
    return best;
}

std::string tally_text(const BeamTally& tally) {
    std::string text = "{";
    for (const auto& [beam, count] : tally) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += fmt::format("{}: {}", beam, count);
    }
    text += "}";
    return text;
}

} // namespace

void split_channels_by_beam(SonarLog& log) {
    std::map<std::uint32_t, BeamTally> tallies;
    for (const SonarPing& ping : log.pings) {
        // Pings without a beam value are not tallied and stay on their channel.
        if (ping.beam_side) {
            ++tallies[ping.channel_id][*ping.beam_side];
        }
    }
    for (const auto& [channel, tally] : tallies) {
        if (tally.size() < 2) {
            continue;
        }
        const std::uint8_t keep = main_beam(tally);
        std::optional<std::string> generation;
        const auto info =
            std::find_if(log.channels.begin(), log.channels.end(),
                         [&](const ChannelInfo& c) { return c.channel_id == channel; });
        if (info != log.channels.end()) {
            // The generation is copied out because the push_back below can reallocate the
            // catalogue and invalidate the iterator.
            generation = info->generation;
        }
        for (const auto& [beam, count] : tally) {
            if (beam == keep) {
                continue;
            }
            // Beam 4 of channel 5 becomes channel 4005.
            const std::uint32_t new_id = static_cast<std::uint32_t>(beam) * 1000U + channel;
            write_garmin_diagnostic(fmt::format("[channels] ch{} carries beams {}: {} beam-{} "
                                                "pings moved to ch{}",
                                                channel, tally_text(tally), count, beam, new_id));
            for (SonarPing& ping : log.pings) {
                // An empty beam_side compares unequal to any beam value, so such pings are not
                // moved.
                if (ping.channel_id == channel && ping.beam_side == beam) {
                    ping.channel_id = new_id;
                }
            }
            const BeamRole role = beam_role(beam);
            ChannelInfo moved;
            moved.name = fmt::format("{} (from ch{})", role.name, channel);
            moved.key = std::string(role.key);
            moved.generation = generation;
            moved.channel_id = new_id;
            moved.kind = 1;
            log.channels.push_back(std::move(moved));
            log.pings_per_channel[new_id] += count;
            std::uint64_t& remaining = log.pings_per_channel[channel];
            // The counts are unsigned, so a stored count smaller than the tally is held at 0
            // instead of wrapping round.
            remaining = remaining > count ? remaining - count : 0;
        }
    }
    // New entries were appended at the end; sorting puts them in id order, and stability keeps
    // entries with equal ids in their previous order.
    std::stable_sort(
        log.channels.begin(), log.channels.end(),
        [](const ChannelInfo& a, const ChannelInfo& b) { return a.channel_id < b.channel_id; });
}

void relabel_channels_by_beam(SonarLog& log) {
    // One pass over the pings: per channel, the first ping's beam and whether every later
    // ping carries the same one.
    struct Uniformity {
        // Stays empty when the channel's first ping has no beam value, which later leaves the
        // channel's label alone.
        std::optional<std::uint8_t> first;
        bool uniform = true;
    };
    std::map<std::uint32_t, Uniformity> channels;
    for (const SonarPing& ping : log.pings) {
        const auto [it, inserted] = channels.try_emplace(ping.channel_id);
        if (inserted) {
            it->second.first = ping.beam_side;
        } else if (it->second.uniform && ping.beam_side != it->second.first) {
            // A ping lacking a beam value also counts as different, so one such ping among beam 2
            // pings is enough to prevent relabelling.
            it->second.uniform = false;
        }
    }
    for (ChannelInfo& info : log.channels) {
        const auto it = channels.find(info.channel_id);
        if (it == channels.end() || !it->second.uniform || !it->second.first) {
            continue;
        }
        const std::uint8_t beam = *it->second.first;
        // Without this range check beam_role would label any unknown beam as 2D sonar.
        if (beam < 1 || beam > 4) {
            continue;
        }
        const BeamRole role = beam_role(beam);
        // A prefix match suffices, so a key that extends the role's key keeps its more specific
        // label. Channels made by the split already hold the role's key and pass through here
        // unchanged.
        if (info.key && info.key->starts_with(role.key)) {
            continue;
        }
        write_garmin_diagnostic(fmt::format(
            "[channels] ch{}: labelled {} by channel number, beam field says {} on every ping: "
            "relabelled",
            info.channel_id, info.key.value_or(""), role.key));
        info.key = std::string(role.key);
        // With no known generation the text starts with a space, which the trim removes: " DownVu"
        // becomes "DownVu".
        info.name = std::string(trim_ascii_space(fmt::format(
            "{} {}", garmin_generation_display(info.generation.value_or("")), role.name)));
    }
}

void build_garmin_channels(SonarLog& log) {
    // If channel 5 holds beams 2 and 4, the split leaves it with beam 2 alone, and only then can
    // the relabelling give it the port role.
    split_channels_by_beam(log);
    relabel_channels_by_beam(log);
}

} // namespace kestrune
