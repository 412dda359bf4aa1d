/*
 * Holds the lookup tables and small helpers that channel discovery shares. The id lists supply the
 * priors used when a channel is classified, and garmin_channel_key supplies the side and
 * generation used when channels are paired. is_valid_wing combines class, ping count and id lists
 * to admit candidates for pairing. Nothing here keeps state between calls.
 */
#include "channels/channel_discovery.hpp"
#include "channels/channel_discovery/common.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kestrune {
namespace {

// Uses the enum's numeric value as the position, so each table must list its texts in the order of
// the enumerators. A value past the end takes the last text, which is why the tables end with
// their unknown, noise or unassigned entry.
template <std::size_t N, class Enum>
std::string_view lookup(const std::array<std::string_view, N>& texts, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? texts[index] : texts[N - 1];
}

// The three lists do not overlap. garmin_channel_key repeats the same ids in its switch, so a
// change here usually needs one there.
constexpr std::array<std::uint32_t, 7> kKnownDownscanIds = {2, 6, 10, 12, 16, 18, 20};
constexpr std::array<std::uint32_t, 2> kLegacyDownscanIds = {993, 1487};
constexpr std::array<std::uint32_t, 4> kDepthTempIds = {7, 11, 13, 17};

} // namespace

std::string_view channel_class_label(ChannelClass value) {
    static constexpr std::array<std::string_view, 4> texts = {"SideVü", "DownVü/ClearVü",
                                                              "Depth/Temp", "Noise/Unknown"};
    return lookup(texts, value);
}

std::string_view channel_class_name(ChannelClass value) {
    static constexpr std::array<std::string_view, 4> texts = {"SideVu", "DownVuClearVu",
                                                              "DepthTemp", "Noise"};
    return lookup(texts, value);
}

std::string_view frequency_tier_label(FrequencyTier value) {
    static constexpr std::array<std::string_view, 3> texts = {"Detail (UHD/CHIRP)",
                                                              "Context (Standard)", "Unknown"};
    return lookup(texts, value);
}

std::string_view nadir_side_name(NadirSide value) {
    static constexpr std::array<std::string_view, 4> texts = {"Left", "Center", "Right", "Unknown"};
    return lookup(texts, value);
}

std::string_view channel_role_label(ChannelRole value) {
    static constexpr std::array<std::string_view, 6> texts = {
        "Port",      "Starboard", "Center", "SingleSide-Port (GT51)", "SingleSide-Starboard (GT51)",
        "Unassigned"};
    return lookup(texts, value);
}

std::string_view channel_role_name(ChannelRole value) {
    static constexpr std::array<std::string_view, 6> texts = {
        "Port", "Starboard", "Center", "SingleSidePort", "SingleSideStarboard", "Unassigned"};
    return lookup(texts, value);
}

std::string_view firmware_layout_label(FirmwareLayout value) {
    static constexpr std::array<std::string_view, 5> texts = {
        "8-series (UHD2)", "10-series (UHD2+ 25MAR25+)", "14-series (UHD2+)", "UHD classic",
        "unknown"};
    return lookup(texts, value);
}

bool is_known_downscan_id(std::uint32_t channel_id) {
    return discovery_detail::contains_id(kKnownDownscanIds, channel_id);
}

bool is_legacy_downscan_id(std::uint32_t channel_id) {
    return discovery_detail::contains_id(kLegacyDownscanIds, channel_id);
}

bool is_depth_temp_id(std::uint32_t channel_id) {
    return discovery_detail::contains_id(kDepthTempIds, channel_id);
}

// Ids outside the switch give no value, and score_pair and decide_sides then see no side label.
// The views point at string literals, so they stay valid after the return. Channels 0 and 3 share
// the port label and therefore count as the same side, not as opposites.
std::optional<GarminChannelKey> garmin_channel_key(std::uint32_t channel_id) {
    constexpr std::string_view port = "port_sidescan";
    constexpr std::string_view starboard = "starboard_sidescan";
    constexpr std::string_view downscan = "chirp_downscan";
    constexpr std::string_view depth_temp = "depth_temp";
    switch (channel_id) {
    case 0:
    case 3:
        return GarminChannelKey{port, "classic"};
    case 1:
        return GarminChannelKey{starboard, "classic"};
    case 2:
        return GarminChannelKey{downscan, "classic"};
    case 4:
        return GarminChannelKey{port, "uhd"};
    case 5:
        return GarminChannelKey{starboard, "uhd"};
    case 6:
    case 993:
    case 1487:
        return GarminChannelKey{downscan, "uhd"};
    case 7:
        return GarminChannelKey{depth_temp, "uhd"};
    case 8:
    case 14:
        return GarminChannelKey{port, "uhd2"};
    case 9:
    case 15:
        return GarminChannelKey{starboard, "uhd2"};
    case 10:
    case 12:
    case 16:
    case 18:
    case 20:
        return GarminChannelKey{downscan, "uhd2"};
    case 11:
    case 13:
    case 17:
        return GarminChannelKey{depth_temp, "uhd2"};
    default:
        return std::nullopt;
    }
}

// Returns the first match or null; the pointer refers to the caller's storage and lives as long as
// that does.
const ChannelProfile* find_profile(std::span<const ChannelProfile> profiles,
                                   std::uint32_t channel_id) {
    const auto found = std::find_if(profiles.begin(), profiles.end(), [&](const auto& profile) {
        return profile.channel_id == channel_id;
    });
    return found == profiles.end() ? nullptr : &*found;
}

// The class alone does not admit a channel to pairing: known and legacy downscan ids are refused
// even if their signal looked like a wing. Depth/temp ids are not refused, so channel 11 can
// qualify.
bool is_valid_wing(const ChannelProfile& profile) {
    return profile.channel_class == ChannelClass::SideVu && profile.pings > 9 &&
           !is_known_downscan_id(profile.channel_id) && !is_legacy_downscan_id(profile.channel_id);
}

namespace discovery_detail {

// Level that separates echo from background: the 15th percentile plus a fifth of the distance to
// the 90th. Levels of 100 and 600 give 200. The input must be sorted upwards and not empty, since
// n - 1 would wrap for n = 0.
std::uint16_t echo_threshold(std::span<const std::uint16_t> sorted) {
    const std::size_t n = sorted.size();
    const auto p15 = static_cast<float>(sorted[std::min(n - 1, n * 15 / 100)]);
    const auto p90 = static_cast<float>(sorted[std::min(n - 1, n * 90 / 100)]);
    // The spread counts as at least 1, so a flat ping still gets a raw level above its 15th
    // percentile.
    const float raw = p15 + 0.2F * std::max(p90 - p15, 1.0F);
    return saturating_cast<std::uint16_t>(std::clamp(raw, 0.0F, 65535.0F));
}

std::vector<const SonarPing*> channel_pings(const SonarLog& log, std::uint32_t channel_id,
                                            std::size_t min_samples) {
    std::vector<const SonarPing*> pings;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == channel_id && ping.samples.size() >= min_samples) {
            pings.push_back(&ping);
        }
    }
    return pings;
}

std::string join_ids(std::span<const std::uint32_t> ids) {
    return fmt::format("{}", fmt::join(ids, ", "));
}

bool contains_id(std::span<const std::uint32_t> ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace discovery_detail
} // namespace kestrune
