#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

// The main channel or group of a step, chosen by count with each caller's tie rule.
namespace kestrune {

// A channel group and its number of pings, as the folds below compare them.
struct GroupCount {
    std::uint32_t channel_id = 0;
    std::uint64_t pings = 0;

    friend bool operator==(const GroupCount&, const GroupCount&) = default;
};

// Folds the remaining groups into the best: a group whose key contains "sidescan"
// (case-sensitive; "unknown" for an unlisted channel) replaces it when it has at least as
// many pings. The second admits every group.
GroupCount busiest_sidescan_group(std::span<const GroupCount> remaining,
                                  std::span<const ChannelInfo> channels, GroupCount best);
GroupCount busiest_channel_group(std::span<const GroupCount> remaining, GroupCount best);

// The driver's primary side-scan channel: the busiest "sidescan" group (ties to the higher
// id), else the busiest group of all; none without groups.
std::optional<std::uint32_t> primary_sidescan_channel(const PingsByChannel& groups,
                                                      std::span<const ChannelInfo> channels);

// The channel with the most pings, channels of 0 pings left out, the lower id on a tie; none
// when no channel has a ping. Draws the KML and viewer tracks.
std::optional<std::uint32_t>
busiest_channel_id(const std::map<std::uint32_t, std::uint64_t>& counts);

// The channel with the most pings, the higher id on a tie; none for an empty map.
std::optional<std::uint32_t>
report_busiest_channel(const std::map<std::uint32_t, std::uint64_t>& counts);

// The group with the most members; equal groups go to the smallest key, so the choice never
// depends on the map's iteration order. The losing groups are released with the map.
template <class Key, class Member, class Hash, class Equal>
std::optional<std::pair<Key, std::vector<Member>>>
largest_group(std::unordered_map<Key, std::vector<Member>, Hash, Equal> groups) {
    auto best = groups.end();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (best == groups.end() || it->second.size() > best->second.size() ||
            (it->second.size() == best->second.size() && it->first < best->first)) {
            best = it;
        }
    }
    if (best == groups.end()) {
        return std::nullopt;
    }
    return std::pair<Key, std::vector<Member>>(best->first, std::move(best->second));
}

} // namespace kestrune
