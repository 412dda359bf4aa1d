#pragma once

#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <string_view>

// Which channels are the side-scan wings when neither the stitch layout nor channel discovery
// says so, and channel sides from names and ids.
namespace kestrune {

// The side-scan pair the recording's channels suggest: every pair of plausible imaging
// channels is scored on ping balance, time overlap, sample layout, GPS coverage, hardware
// generation and names; the best pair, or a single wing, or neither. Every decision is
// written to standard error as "[channel-probe] " lines.
SidescanPair probe_channel_pair(const SonarLog& log);

// The side code of a channel from its key or name (ASCII letters compared lower-cased), else
// from its Garmin channel id: 0 port, 1 starboard, 2 centre (downscan), 3 single-side port,
// 4 single-side starboard, 5 unassigned; the codes of `ChannelRole`.
std::uint8_t channel_side_from_name(std::string_view name, std::uint32_t channel_id);

} // namespace kestrune
