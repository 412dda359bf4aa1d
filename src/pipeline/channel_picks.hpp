#pragma once

#include "channels/channel_discovery.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Small channel rules used while a run is prepared.
namespace kestrune {

// The channel the tile-pair check runs on: the requested one when it has a ping of more than
// 32 samples, else the channel with the most such pings (ties to the higher id); none when no
// ping has more than 32 samples.
std::optional<std::uint32_t> pick_primary_channel(const SonarLog& log,
                                                  std::optional<std::uint32_t> requested);

// The single wing of a one-wing layout: the side-scan profile with the most pings (at least
// 10; ties to the later profile), never a downscan or legacy channel id.
std::optional<ChannelProfile> single_wing_candidate_pick(std::span<const ChannelProfile> profiles);

// Copies of the pings with sample j multiplied by gain[j] (1 beyond the gain vector), rounded
// half away from zero and clamped to 0..65535; a result that is not a number becomes 0.
std::vector<SonarPing> apply_column_gain(std::span<const SonarPing> pings,
                                         std::span<const float> gain);

} // namespace kestrune
