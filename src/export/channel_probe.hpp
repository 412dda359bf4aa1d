#pragma once

#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

// Which channels are the side-scan wings when neither the stitch layout nor channel discovery
// says so.
namespace kestrune {

// The side-scan pair the recording's channels suggest: every pair of plausible imaging
// channels is scored on ping balance, time overlap, sample layout, GPS coverage, hardware
// generation and names; the best pair, or a single wing, or neither. Every decision is
// written to standard error as "[channel-probe] " lines.
SidescanPair probe_channel_pair(const SonarLog& log);

// Upper median of the recorded sample counts of the channel's first 500 pings; 0 when the
// channel is absent or has no pings.
std::uint64_t median_channel_sample_count(const PingsByChannel& pings, std::uint32_t channel_id);

// A downscan channel by its key ("downscan") or, failing that, by its Garmin id.
bool is_downscan_channel(std::span<const ChannelInfo> channels, std::uint32_t channel_id);

// The channel probe's filter: refuses depth/temperature keys, channels whose first pings are
// mostly empty, the downscan ids and channels with fewer than `min_pings` pings.
bool is_sidescan_candidate(std::span<const ChannelInfo> channels, const PingsByChannel& pings,
                           const std::map<std::uint32_t, std::uint64_t>& pings_per_channel,
                           std::uint64_t min_pings, std::uint32_t channel_id);

} // namespace kestrune
