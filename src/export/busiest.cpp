/*
 * Picks one channel by ping count, with a tie rule that differs by function. The fold functions
 * start from a best group handed in and replace it on equal or higher counts, so the later group
 * wins. The two functions that take an id-ordered count map start with no best instead and return
 * nothing if none is found.
 */
#include "export/busiest.hpp"

#include "model/channel_names.hpp"
#include "model/sonar_log.hpp"

#include <string_view>

namespace kestrune {
namespace {

// Taking the best by value lets callers seed it. From a best of 5 pings, groups of 5 and then 3
// leave the first of these two, because 5 >= 5 replaces and 3 does not.
GroupCount fold_at_least(std::span<const GroupCount> remaining, GroupCount best,
                         const auto& admitted) {
    for (const GroupCount& group : remaining) {
        if (admitted(group) && group.pings >= best.pings) {
            best = group;
        }
    }
    return best;
}

bool has_sidescan_key(std::span<const ChannelInfo> channels, std::uint32_t channel_id) {
    return channel_key_text(channels, channel_id).find("sidescan") != std::string_view::npos;
}

} // namespace

GroupCount busiest_sidescan_group(std::span<const GroupCount> remaining,
                                  std::span<const ChannelInfo> channels, GroupCount best) {
    return fold_at_least(remaining, best, [&](const GroupCount& group) {
        return has_sidescan_key(channels, group.channel_id);
    });
}

GroupCount busiest_channel_group(std::span<const GroupCount> remaining, GroupCount best) {
    return fold_at_least(remaining, best, [](const GroupCount&) { return true; });
}

std::optional<std::uint32_t> primary_sidescan_channel(const PingsByChannel& groups,
                                                      std::span<const ChannelInfo> channels) {
    std::vector<GroupCount> counts;
    counts.reserve(groups.size());
    for (const auto& [channel_id, pings] : groups) {
        counts.push_back({channel_id, pings.size()});
    }
    if (counts.empty()) {
        return std::nullopt;
    }
    // The first side-scan group seeds the fold, and groups before it have already failed the name
    // test, so only those after it are compared. A side-scan group beats a busier channel of
    // another kind.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (has_sidescan_key(channels, counts[i].channel_id)) {
            return busiest_sidescan_group(std::span(counts).subspan(i + 1), channels, counts[i])
                .channel_id;
        }
    }
    return busiest_channel_group(std::span(counts).subspan(1), counts.front()).channel_id;
}

std::optional<std::uint32_t>
busiest_channel_id(const std::map<std::uint32_t, std::uint64_t>& counts) {
    std::optional<GroupCount> best;
    for (const auto& [channel_id, count] : counts) {
        // The strict comparison keeps the earlier, lower id on a tie.
        if (count > 0 && (!best || count > best->pings)) {
            best = GroupCount{channel_id, count};
        }
    }
    return best ? std::optional(best->channel_id) : std::nullopt;
}

std::optional<std::uint32_t>
report_busiest_channel(const std::map<std::uint32_t, std::uint64_t>& counts) {
    std::optional<GroupCount> best;
    for (const auto& [channel_id, count] : counts) {
        // Zero counts take part here, so a map holding only zeros still yields its highest id.
        if (!best || count >= best->pings) {
            best = GroupCount{channel_id, count};
        }
    }
    return best ? std::optional(best->channel_id) : std::nullopt;
}

} // namespace kestrune
