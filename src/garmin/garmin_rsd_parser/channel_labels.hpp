#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Names of Garmin channels from the channel id table.
namespace kestrune {

// "Classic", "UHD", "UHD2" for the table's generations; empty for anything else.
std::string_view garmin_generation_display(std::string_view generation);
// "Port Sidescan", "Starboard Sidescan", "Chirp Downscan", "Depth/Temp"; empty otherwise.
std::string_view garmin_role_display(std::string_view key);

// "UHD Port Sidescan" for a channel id of the table, none for any other id.
std::optional<std::string> garmin_channel_display_name(std::uint32_t channel_id);

// One catalogue entry per id, in the given order; an id outside the table is named
// "Channel <id> (unknown)" and has no key and no generation.
std::vector<ChannelInfo> garmin_channel_labels(std::span<const std::uint32_t> channel_ids);

} // namespace kestrune
