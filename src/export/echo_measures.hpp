#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Per-ping measures of the echo and the swath that the strip writers, the normaliser and the
// viewer draw from. The onsets themselves are `echo_onset_indices` (export/intensity); the
// along-track levelling measures live with the gain normalisation (imaging/egn).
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

// For pings[start .. end - 1]: the sample position of the sounder depth (depth / spacing, the
// spacing 0.01 m when none is recorded), 0 where the depth is not above 0.3 m. A range outside
// the pings is an internal error.
std::vector<double> bottom_sample_positions(std::span<const SonarPing* const> pings,
                                            std::size_t start, std::size_t end);

// For each fraction f, sorted[min(count - 1, trunc(count * f))] (index 0 when count is 0). An
// index outside `sorted` is an internal error.
std::vector<float> values_at_fractions(std::span<const double> fractions,
                                       std::span<const float> sorted, std::uint64_t count);

// Each ping's direction of travel in radians (0 north, positive east) towards the next ping,
// the last one from the ping before it; 0 for a single ping.
std::vector<double> track_headings_rad(std::span<const SonarPing* const> pings);

} // namespace kestrune
