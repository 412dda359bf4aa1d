#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the readers' channel catalogues share (each catalogue sits beside its reader), and the
// choices of the busiest channel.
namespace kestrune {

using ChannelIds = std::span<const std::uint32_t>;

// A channel's display name and role key (none where the maker's table does not know it).
using ChannelNaming = std::pair<std::string, std::optional<std::string_view>>;

ChannelInfo catalogue_channel(std::string name, std::optional<std::string_view> key,
                              std::string_view generation, std::uint32_t id);

// One channel per id, in the order given, named by `rule` (id -> ChannelNaming).
template <class Rule>
std::vector<ChannelInfo> channel_catalogue(ChannelIds ids, std::string_view generation, Rule rule) {
    std::vector<ChannelInfo> out;
    out.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        auto [name, key] = rule(id);
        out.push_back(catalogue_channel(std::move(name), key, generation, id));
    }
    return out;
}

// The makers whose files hold one pair: id 0 is "<maker> Port", any other "<maker> Starboard".
ChannelNaming port_or_starboard(std::string_view maker, std::uint32_t id);

// The ids (keys) of a per-channel count map, ascending.
std::vector<std::uint32_t> channel_ids_of(const std::map<std::uint32_t, std::uint64_t>& counts);

struct BusiestChannel {
    std::uint64_t count = 0;
    std::uint32_t channel_id = 0;

    friend bool operator==(const BusiestChannel&, const BusiestChannel&) = default;
};

// The downscan channel with the most pings, skipping the excluded ids. Candidates are ids whose
// key contains "downscan" or that are one of the known Garmin downscan ids. Equal counts go to
// the higher id. The fold starts from `start`.
BusiestChannel busiest_downscan_channel(const std::map<std::uint32_t, std::uint64_t>& ping_counts,
                                        std::span<const ChannelInfo> channels,
                                        std::uint32_t excluded,
                                        std::optional<std::uint32_t> excluded_second,
                                        BusiestChannel start);

// (channel id, beam byte) -> pings, as channel discovery counts them.
using BeamPingCounts = std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint64_t>;

// The channel with the most pings on `beam`; ties go to the higher channel id; `start` when no
// entry has that beam.
BusiestChannel busiest_beam_channel(const BeamPingCounts& counts, std::uint8_t beam,
                                    BusiestChannel start = {});

} // namespace kestrune
