#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <span>
#include <string_view>

// What a recording's channel keys and names say about the channels.
namespace kestrune {

// The key of the first listed channel with this id, "unknown" when unlisted or keyless.
std::string_view channel_key_text(std::span<const ChannelInfo> channels, std::uint32_t channel_id);

// The side code of a channel from its key or name (ASCII letters compared lower-cased), else
// from its Garmin channel id: 0 port, 1 starboard, 2 centre (downscan), 3 single-side port,
// 4 single-side starboard, 5 unassigned; the codes of `ChannelRole`.
std::uint8_t channel_side_from_name(std::string_view name, std::uint32_t channel_id);

} // namespace kestrune
