#pragma once

#include "export/text_utils.hpp"
#include "imaging/water_column.hpp"
#include "model/base64.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

// Helpers shared by several writers: Base64 (from the model) and the channel predicates.
namespace kestrune {

// " · " and the water-column notice when the run asked for more than keeping it, else "".
std::string water_column_note(const WaterColumnReport& report);

// A downscan channel by its key ("downscan") or, failing that, by its Garmin id.
bool is_downscan_channel(std::span<const ChannelInfo> channels, std::uint32_t channel_id);

// The channel probe's filter: refuses depth/temperature keys, channels whose first pings are
// mostly empty, the downscan ids and channels with fewer than `min_pings` pings.
bool is_sidescan_candidate(std::span<const ChannelInfo> channels, const PingsByChannel& pings,
                           const std::map<std::uint32_t, std::uint64_t>& pings_per_channel,
                           std::uint64_t min_pings, std::uint32_t channel_id);

} // namespace kestrune
