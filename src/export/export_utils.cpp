/*
 * Tells from a channel's key text, id and pings whether it is downscan or a candidate for
 * sidescan, and words the water-column note appended to other text.
 */
#include "export/export_utils.hpp"

#include "model/channel_names.hpp"

#include <algorithm>
#include <array>

namespace kestrune {
namespace {

// Garmin channel ids of downscan and legacy channels.
constexpr std::array<std::uint32_t, 9> kDownscanIds{2, 6, 10, 12, 16, 18, 20, 993, 1487};

bool is_downscan_id(std::uint32_t channel_id) {
    return std::find(kDownscanIds.begin(), kDownscanIds.end(), channel_id) != kDownscanIds.end();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::string water_column_note(const WaterColumnReport& report) {
    if (report.requested == WaterColumn::keep) {
        return {};
    }
    return " \xC2\xB7 " + water_column_summary(report);
}

bool is_downscan_channel(std::span<const ChannelInfo> channels, std::uint32_t channel_id) {
    // Either test is enough: the id table catches channels whose key does not say what they are.
    return contains(channel_key_text(channels, channel_id), "downscan") ||
           is_downscan_id(channel_id);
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
    // At most the first 200 pings are inspected, however long the channel.
    const std::size_t looked_at = std::min<std::size_t>(group->second.size(), 200);
    std::size_t empty = 0;
    for (std::size_t i = 0; i < looked_at; ++i) {
        const SonarPing& ping = *group->second[i];
        if (ping.sample_count < 2 || ping.sample_bytes < 3) {
            ++empty;
        }
    }
    // Strictly more than half must be empty: 100 of 200 still passes, while 2 of 3 is refused
    // because 3 / 2 is 1.
    if (empty > looked_at / 2) {
        return false;
    }
    if (is_downscan_id(channel_id)) {
        return false;
    }
    const auto total = pings_per_channel.find(channel_id);
    // The total comes from a separate map, not from the group's size; a channel missing there
    // counts as 0 and passes only if min_pings is 0.
    const std::uint64_t count = total == pings_per_channel.end() ? 0 : total->second;
    return count >= min_pings;
}

} // namespace kestrune
