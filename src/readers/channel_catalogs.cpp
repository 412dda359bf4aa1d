/*
 * Builds the channel entries that readers put in a log and picks the channel with the most pings
 * from per-channel counts. An id passes through a naming rule, whose name and optional key become
 * a ChannelInfo. The two choosers walk an ordered map and carry a best-so-far value that begins at
 * the caller's `start`, so a start that no candidate matches in count comes back unchanged.
 */
#include "readers/channel_catalogs.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrune {

ChannelInfo catalogue_channel(std::string name, std::optional<std::string_view> key,
                              std::string_view generation, std::uint32_t id) {
    ChannelInfo info;
    info.name = std::move(name);
    if (key) {
        info.key = std::string(*key);
    }
    info.generation = std::string(generation);
    info.channel_id = id;
    info.kind = 1;
    return info;
}

ChannelNaming port_or_starboard(std::string_view maker, std::uint32_t id) {
    if (id == 0) {
        return {std::string(maker) + " Port", "port_sidescan"};
    }
    return {std::string(maker) + " Starboard", "starboard_sidescan"};
}

std::vector<std::uint32_t> channel_ids_of(const std::map<std::uint32_t, std::uint64_t>& counts) {
    std::vector<std::uint32_t> ids;
    ids.reserve(counts.size());
    for (const auto& [id, count] : counts) {
        ids.push_back(id);
    }
    return ids;
}

BusiestChannel busiest_downscan_channel(const std::map<std::uint32_t, std::uint64_t>& ping_counts,
                                        std::span<const ChannelInfo> channels,
                                        std::uint32_t excluded,
                                        std::optional<std::uint32_t> excluded_second,
                                        BusiestChannel start) {
    static constexpr std::array<std::uint32_t, 9> known_downscan = {2,  6,  10,  12,  16,
                                                                    18, 20, 993, 1487};
    BusiestChannel best = start;
    for (const auto& [id, count] : ping_counts) {
        if (id == excluded || (excluded_second && id == *excluded_second)) {
            continue;
        }
        const auto entry = std::find_if(channels.begin(), channels.end(),
                                        [id](const ChannelInfo& c) { return c.channel_id == id; });
        // An id that is missing from `channels`, or has no key there, is labelled "unknown" and
        // can then qualify through the fixed id list alone.
        const std::string_view label =
            entry != channels.end() && entry->key ? std::string_view(*entry->key) : "unknown";
        const bool candidate =
            label.find("downscan") != std::string_view::npos ||
            std::find(known_downscan.begin(), known_downscan.end(), id) != known_downscan.end();
        // The map yields ids in ascending order, so `>=` gives ties to the later id: counts {2: 5,
        // 6: 5} choose 6. A candidate that merely equals the start's count replaces it too.
        if (candidate && count >= best.count) {
            best = {count, id};
        }
    }
    return best;
}

BusiestChannel busiest_beam_channel(const BeamPingCounts& counts, std::uint8_t beam,
                                    BusiestChannel start) {
    BusiestChannel best = start;
    for (const auto& [key, count] : counts) {
        // Entries are sorted by channel first and beam second, so the matches for one beam still
        // arrive in ascending channel order.
        if (key.second == beam && count >= best.count) {
            best = {count, key.first};
        }
    }
    return best;
}

} // namespace kestrune
