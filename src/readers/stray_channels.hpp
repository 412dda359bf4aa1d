#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <vector>

// Channel ids that are damage, not channels: a bit flipped in a ping header's channel field
// makes a channel of one ping beside the recording's channels of hundreds or thousands, and a
// waterfall of one row. The dispatcher sets their pings aside with a note, so that no product
// is made of them.
namespace kestrune {

// A channel of at most this many pings can be damage...
inline constexpr std::uint64_t kStrayChannelPings = 5;
// ...when the busiest channel has at least this many times its pings. A short channel of a
// small recording (3 pings beside 300) is kept: it may be a channel switched on at the end.
inline constexpr std::uint64_t kStrayChannelRatio = 200;

// The ids of the log's stray channels, ascending.
std::vector<std::uint32_t> stray_channel_ids(const SonarLog& log);

// Removes the pings of the stray channels, with their channel entries and counts, and adds a
// note that says how many pings on which ids were left out. Nothing changes without any.
void set_aside_stray_channels(SonarLog& log);

} // namespace kestrune
