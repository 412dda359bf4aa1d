#pragma once

#include "model/sonar_log.hpp"

#include <optional>
#include <span>
#include <vector>

// A per-ping depth steadier than the sounder's: the first strong bottom return found in each
// ping's own samples around the sounder depth, as a median over neighbouring pings.
namespace kestrune {

// The slant range (metres) of the first strong bottom return in a ping, searched between half
// and 1.6 times its sounder depth; none for a reversed channel, a sounder depth of 0.3 m or
// less, a search span of 16 samples or less, or samples without a clear rise.
std::optional<double> ping_bottom_range(const SonarPing& ping, double spacing_m, bool reversed);

// One depth (metres) a ping, same order: the upper median of the bottom ranges within 12 pings
// either side when more than 4 are present, else the ping's own sounder depth.
std::vector<double> median_depth_track(std::span<const SonarPing* const> pings, double spacing_m,
                                       bool reversed);

} // namespace kestrune
