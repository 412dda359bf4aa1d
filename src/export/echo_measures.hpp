#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Per-ping measures of the swath that the strip writers draw from.
namespace kestrune {

// Half the ground width each ping's swath reaches, in metres (10 to 300): the slant range of
// its last usable sample past the echo onset (onsets[i], 0 where the list is shorter) against
// a sensor height blended from the onset distance and the sounder depth.
std::vector<double> swath_half_widths(std::span<const SonarPing* const> pings,
                                      std::span<const std::uint64_t> onsets);

// Upper median of the pings' swath half-widths; 30 m for no pings.
double segment_median(std::span<const SonarPing* const> pings,
                      std::span<const std::uint64_t> onsets);

// segment_median of each (start, end) range of pings and onsets. A range outside either list
// is an internal error.
std::vector<double>
segment_value_medians(std::span<const std::pair<std::size_t, std::size_t>> segments,
                      std::span<const SonarPing* const> pings,
                      std::span<const std::uint64_t> onsets);

} // namespace kestrune
