/*
 * Chooses a channel by its ping counts, and scales samples column by column. One choice works on
 * the raw pings of a log and the other on profiles that already carry a count; both return nothing
 * when no candidate qualifies. The gain step is independent of them and works on copies, leaving
 * the caller's pings unchanged.
 */
#include "pipeline/channel_picks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kestrune {
namespace {

constexpr std::size_t kMinPickSamples = 33;
constexpr std::uint64_t kMinWingPings = 10;
// Downscan and legacy channel ids, never a side-scan wing.
constexpr std::array<std::uint32_t, 9> kNotWingIds{2, 6, 10, 12, 16, 18, 20, 993, 1487};

bool is_long_ping(const SonarPing& ping) {
    return ping.samples.size() >= kMinPickSamples;
}

std::uint16_t gained_sample(std::uint16_t sample, float gain) {
    const float value = std::round(static_cast<float>(sample) * gain);
    if (!(value >= 0.0F)) {
        return 0; // negative or not a number
    }
    // The limit is tested before the cast, because converting a float beyond the target's range is
    // undefined: 40000 at gain 2 gives 65535.
    return value >= 65535.0F ? std::uint16_t{65535} : static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<std::uint32_t> pick_primary_channel(const SonarLog& log,
                                                  std::optional<std::uint32_t> requested) {
    // One long ping is enough to honour the request, even when another channel has far more;
    // otherwise the request is ignored and the counts decide.
    if (requested && std::any_of(log.pings.begin(), log.pings.end(), [&](const SonarPing& p) {
            return p.channel_id == *requested && is_long_ping(p);
        })) {
        return requested;
    }
    std::map<std::uint32_t, std::uint64_t> long_pings;
    for (const SonarPing& ping : log.pings) {
        if (is_long_ping(ping)) {
            ++long_pings[ping.channel_id];
        }
    }
    std::optional<std::uint32_t> best;
    std::uint64_t best_count = 0;
    // Ascending ids, so ">=" hands ties to the higher id.
    for (const auto& [channel, count] : long_pings) {
        if (count >= best_count) {
            best = channel;
            best_count = count;
        }
    }
    return best;
}

std::optional<ChannelProfile> single_wing_candidate_pick(std::span<const ChannelProfile> profiles) {
    const ChannelProfile* best = nullptr;
    for (const ChannelProfile& profile : profiles) {
        // The id list overrides the class: a SideVu profile with id 10 is passed over however many
        // pings it has.
        const bool candidate =
            profile.channel_class == ChannelClass::SideVu && profile.pings >= kMinWingPings &&
            std::find(kNotWingIds.begin(), kNotWingIds.end(), profile.channel_id) ==
                kNotWingIds.end();
        if (candidate && (best == nullptr || profile.pings >= best->pings)) {
            best = &profile;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

std::vector<SonarPing> apply_column_gain(std::span<const SonarPing> pings,
                                         std::span<const float> gain) {
    std::vector<SonarPing> copies(pings.begin(), pings.end());
    for (SonarPing& ping : copies) {
        // The shorter length rules: five samples with three gains leave the last two as they were,
        // and surplus gains go unused.
        const std::size_t gained = std::min(ping.samples.size(), gain.size());
        for (std::size_t j = 0; j < gained; ++j) {
            ping.samples[j] = gained_sample(ping.samples[j], gain[j]);
        }
    }
    return copies;
}

} // namespace kestrune
