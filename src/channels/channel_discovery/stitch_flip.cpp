/*
 * Decides whether a channel is flipped when its port or starboard wing is stitched.
 * decide_stitch_flip takes the first answer it finds: an explicit override, then membership of the
 * discovered beam pair, then measurements on the echoes. The measurements also run in order, from
 * near_side_probe, which needs a non-zero skip, through nadir_side_for_flip to low_third_vote,
 * which always gives an answer. They all answer one question, whether near range sits at the low
 * sample indexes, and only the last step turns that into a flip for the given wing.
 */
#include "channels/channel_discovery.hpp"
#include "channels/channel_discovery/common.hpp"
#include "model/diagnostics.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace kestrune {
namespace {

using discovery_detail::channel_pings;
using discovery_detail::kMinEchoSamples;

constexpr std::size_t kProbePings = 80;
constexpr std::size_t kProbeMinSamples = 64;
// Smallest profile gap treated as a real one to skip. flip_for_wing in stitch_layout.cpp repeats
// this 10 as a literal, so the two must change together.
constexpr std::uint64_t kProbeGap = 10;

// Samples left after skipping the nadir, never fewer than 32 (unless the ping is shorter).
std::span<const std::uint16_t> after_skip(const SonarPing& ping, std::uint64_t skip) {
    const std::span<const std::uint16_t> s = ping.samples;
    // The size check keeps the unsigned subtraction from wrapping on short pings; those get a
    // spare of 0 and come back whole. A skip larger than the spare is cut down to it.
    const std::size_t spare = s.size() > kMinEchoSamples ? s.size() - kMinEchoSamples : 0;
    const auto h = static_cast<std::size_t>(std::min<std::uint64_t>(spare, skip));
    return s.subspan(h);
}

std::vector<const SonarPing*> first_pings(std::vector<const SonarPing*> pings, std::size_t limit) {
    if (pings.size() > limit) {
        pings.resize(limit);
    }
    return pings;
}

// Near range at the start of the array decided from where the dark samples lie: one vote per
// ping comparing the first and last thirds.
bool low_third_vote(const SonarLog& log, std::uint32_t channel_id, std::uint64_t skip) {
    std::size_t near_votes = 0;
    std::size_t far_votes = 0;
    std::vector<std::uint16_t> sorted;
    for (const SonarPing* ping :
         first_pings(channel_pings(log, channel_id, kMinEchoSamples), kProbePings)) {
        const std::span<const std::uint16_t> rest = after_skip(*ping, skip);
        const std::size_t p = rest.size();
        sorted.assign(rest.begin(), rest.end());
        // echo_threshold gets a sorted copy, while the dark counts below need the samples in their
        // recorded order.
        std::sort(sorted.begin(), sorted.end());
        const std::uint16_t threshold = discovery_detail::echo_threshold(sorted);
        const auto dark = [threshold](std::span<const std::uint16_t> part) {
            return static_cast<std::size_t>(std::count_if(
                part.begin(), part.end(), [threshold](std::uint16_t s) { return s <= threshold; }));
        };
        // With p = 32 the head holds samples 0 to 9 and the tail 21 to 31, so the thirds can
        // differ by one sample. A ping votes only when its dark counts differ by more than 4.
        const std::size_t head = dark(rest.first(p / 3));
        const std::size_t tail = dark(rest.subspan(2 * p / 3));
        if (head > tail + 4) {
            ++near_votes;
        } else if (tail > head + 4) {
            ++far_votes;
        }
    }
    // A tie counts as near, and so does a channel without usable pings, so callers get an answer
    // in every case.
    return far_votes <= near_votes;
}

// Uses the side stored in the profile when it is known, without touching the pings. With a profile
// gap of at least kProbeGap but no known side, the first return over the leading pings is tried
// before the wider channel measurement. Without a profile, or with a smaller gap, the channel
// measurement is the only source.
NadirSide nadir_side_for_flip(const SonarLog& log, std::uint32_t channel_id,
                              const ChannelProfile* profile) {
    if (profile == nullptr) {
        return nadir_side_of_channel(log, channel_id);
    }
    if (profile->nadir_side != NadirSide::Unknown) {
        return profile->nadir_side;
    }
    if (profile->nadir_gap < kProbeGap) {
        return nadir_side_of_channel(log, channel_id);
    }
    const auto pings = first_pings(channel_pings(log, channel_id, kMinEchoSamples), kProbePings);
    const NadirSide side = nadir_side_from_first_return(pings);
    return side != NadirSide::Unknown ? side : nadir_side_of_channel(log, channel_id);
}

std::string_view wing_word(bool is_port) {
    return is_port ? "port" : "star";
}

} // namespace

// Measures the gap from both ends of each ping after the skip and lets the pings vote. Equal
// totals, including no pings at all, give Undecided, which sends decide_stitch_flip on to its
// other measurements.
NearSide near_side_probe(const SonarLog& log, std::uint32_t channel_id, std::uint64_t skip) {
    std::size_t near_votes = 0;
    std::size_t far_votes = 0;
    std::vector<std::uint16_t> reversed;
    for (const SonarPing* ping : discovery_detail::thin_evenly(
             channel_pings(log, channel_id, kProbeMinSamples), kProbePings)) {
        const std::span<const std::uint16_t> rest = after_skip(*ping, skip);
        const std::size_t u = nadir_gap_index(rest);
        reversed.assign(rest.rbegin(), rest.rend());
        const std::size_t t = nadir_gap_index(reversed);
        // If either gap index is 12 or less, the end with the smaller one wins: u = 5, t = 40
        // votes near. If both are above 12 the larger one wins, provided it leads by more than 6:
        // u = 20, t = 13 votes near, while u = 18, t = 14 casts no vote.
        if (u <= 12 && u < t) {
            ++near_votes;
        } else if (t <= 12 && t < u) {
            ++far_votes;
        } else if (t + 6 < u) {
            ++near_votes;
        } else if (u + 6 < t) {
            ++far_votes;
        }
    }
    if (near_votes > far_votes) {
        return NearSide::Near;
    }
    if (far_votes > near_votes) {
        return NearSide::Far;
    }
    return NearSide::Undecided;
}

NadirSide nadir_side_of_channel(const SonarLog& log, std::uint32_t channel_id) {
    const auto pings =
        discovery_detail::thin_evenly(channel_pings(log, channel_id, kMinEchoSamples), 100);
    if (pings.empty()) {
        return NadirSide::Unknown;
    }
    // The averaged profile is asked first; the first return is consulted only when that leaves the
    // side Unknown.
    const NadirSide side = nadir_side_from_profile(pings).side;
    return side != NadirSide::Unknown ? side : nadir_side_from_first_return(pings);
}

bool decide_stitch_flip(const SonarLog& log, std::uint32_t channel_id, bool is_port,
                        const ChannelDiscovery* discovery,
                        std::span<const ChannelAlignment> overrides, std::uint64_t nadir_skip) {
    // The first entry for the channel wins outright, whatever wing was asked for, and no
    // diagnostic is written.
    for (const ChannelAlignment& entry : overrides) {
        if (entry.channel_id == channel_id) {
            return entry.flip;
        }
    }
    if (discovery != nullptr && discovery->beam_pair) {
        const ChannelPair& pair = *discovery->beam_pair;
        if (channel_id == pair.port || channel_id == pair.starboard) {
            // Inside the beam pair the flip follows the channel's place in the pair, not is_port,
            // which is only reported in the note.
            const bool flip = channel_id == pair.port;
            diagnostic_note(fmt::format("[stitch-flip] ch{} role={} ({}) → flip={}", channel_id,
                                        wing_word(is_port),
                                        sonar_format_row(log.format).sides.source, flip));
            return flip;
        }
    }

    const ChannelProfile* profile =
        discovery != nullptr ? find_profile(discovery->profiles, channel_id) : nullptr;
    std::uint64_t probe_skip = 0;
    // A skip from the caller outranks the profile's gap. If neither supplies one, probe_skip stays
    // 0 and near_side_probe is not run.
    if (nadir_skip != 0) {
        probe_skip = nadir_skip;
    } else if (profile != nullptr && profile->nadir_gap >= kProbeGap) {
        probe_skip = profile->nadir_gap;
    }

    std::optional<bool> near_low;
    if (probe_skip != 0) {
        const NearSide answer = near_side_probe(log, channel_id, probe_skip);
        if (answer != NearSide::Undecided) {
            near_low = answer == NearSide::Near;
        }
    }
    if (!near_low) {
        const NadirSide side = nadir_side_for_flip(log, channel_id, profile);
        if (side == NadirSide::Left || side == NadirSide::Right) {
            near_low = side == NadirSide::Left;
        } else {
            near_low = low_third_vote(log, channel_id, probe_skip);
        }
        if (profile != nullptr && profile->nadir_gap <= 44) {
            if (profile->nadir_side == NadirSide::Left) {
                near_low = true;
            } else if (profile->nadir_side == NadirSide::Right) {
                near_low = false;
            }
        }
    }

    // Port flips when near range is at the low indexes, starboard when it is at the high ones. So
    // near_low = true gives true for port and false for starboard.
    const bool flip = *near_low == is_port;
    // No reader leaves a wing stored far range first; the line keeps its parser_rev field so
    // that traces of older runs still compare.
    diagnostic_note(fmt::format("[stitch-flip] ch{} role={} near_low={} nadir_skip={} "
                                "probe_skip={} parser_rev=false → flip={}",
                                channel_id, wing_word(is_port), *near_low, nadir_skip, probe_skip,
                                flip));
    return flip;
}

} // namespace kestrune
