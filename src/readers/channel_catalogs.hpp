#pragma once

#include "model/bytes.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The channel tables of the non-Garmin readers: channel id -> display name, role key and
// generation word, one entry per id in ascending order.
namespace kestrune {

using ChannelIds = std::span<const std::uint32_t>;

std::vector<ChannelInfo> dvs_channel_catalog(ChannelIds ids);
std::vector<ChannelInfo> starfish_channel_catalog(ChannelIds ids);
std::vector<ChannelInfo> jsf_channel_catalog(ChannelIds ids);
std::vector<ChannelInfo> xtf_channel_catalog(ChannelIds ids, ByteSpan file);
std::vector<ChannelInfo> cerulean_channel_catalog(ChannelIds ids);
std::vector<ChannelInfo> humminbird_channel_catalog(ChannelIds ids);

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
