/*
 * Finds channels with a handful of pings beside a far busier one and strips them from a sonar log.
 * The first function only reads the per-channel counts; the second uses its ids to erase pings,
 * channel entries and counts together, then adds a note.
 */
#include "readers/stray_channels.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrune {

// Integer division sets the threshold: 3 pings beside 600 are stray (600 / 200 = 3), beside 599
// they stay (2). The busiest channel itself can't qualify, so one channel with pings remains.
std::vector<std::uint32_t> stray_channel_ids(const SonarLog& log) {
    std::uint64_t busiest = 0;
    for (const auto& [id, pings] : log.pings_per_channel) {
        busiest = std::max(busiest, pings);
    }
    std::vector<std::uint32_t> ids;
    for (const auto& [id, pings] : log.pings_per_channel) {
        // Divided, not multiplied: a count from a damaged file may be of any size.
        if (pings > 0 && pings <= kStrayChannelPings && busiest / kStrayChannelRatio >= pings) {
            ids.push_back(id);
        }
    }
    return ids;
}

void set_aside_stray_channels(SonarLog& log) {
    const std::vector<std::uint32_t> ids = stray_channel_ids(log);
    if (ids.empty()) {
        return;
    }
    const auto stray = [&ids](std::uint32_t id) {
        // The binary search relies on the ids being ascending.
        return std::binary_search(ids.begin(), ids.end(), id);
    };
    const std::size_t before = log.pings.size();
    std::erase_if(log.pings, [&](const SonarPing& ping) { return stray(ping.channel_id); });
    const std::size_t removed = before - log.pings.size();
    std::erase_if(log.channels, [&](const ChannelInfo& info) { return stray(info.channel_id); });
    std::uint32_t busiest_id = 0;
    std::uint64_t busiest = 0;
    for (const std::uint32_t id : ids) {
        log.pings_per_channel.erase(id);
    }
    // Counted after the erasure; on a tie the channel met first is named.
    for (const auto& [id, pings] : log.pings_per_channel) {
        if (pings > busiest) {
            busiest_id = id;
            busiest = pings;
        }
    }
    log.notes.push_back(fmt::format(
        "{} ping{} on channel id{} {}, {} of at most {} pings beside {} pings on channel {}: "
        "taken for damaged channel ids and left out of the products",
        removed, removed == 1 ? "" : "s", ids.size() == 1 ? "" : "s", fmt::join(ids, ", "),
        ids.size() == 1 ? "a channel" : "each a channel", kStrayChannelPings, busiest, busiest_id));
}

} // namespace kestrune
