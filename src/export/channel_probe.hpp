#pragma once

#include <cstdint>
#include <string_view>

// Channel sides from names and ids.
namespace kestrune {

// The side code of a channel from its key or name (ASCII letters compared lower-cased), else
// from its Garmin channel id: 0 port, 1 starboard, 2 centre (downscan), 3 single-side port,
// 4 single-side starboard, 5 unassigned; the codes of `ChannelRole`.
std::uint8_t channel_side_from_name(std::string_view name, std::uint32_t channel_id);

} // namespace kestrune
