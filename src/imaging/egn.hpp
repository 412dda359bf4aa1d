#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Gain normalisation from the recording alone: one gain per range bin that evens the
// brightness across range (empirical gain normalisation), one gain per ping that evens slow
// along-track changes (used with the recorded gain), and the video's near-range blanking zone
// with its dropout fill.
namespace kestrune {

enum class ChannelRole : std::uint8_t;

// The level of each range bin (its non-zero samples): the sample at rank
// min(n - 1, trunc(n * 0.1f)) of the ascending order, 0 for an empty bin.
std::vector<float> egn_bin_levels(std::span<const std::vector<std::uint16_t>> bins);

// The levels strictly above 1, in order (NaN left out): the candidates for the reference.
std::vector<float> egn_levels_above_one(std::span<const float> levels);

// One multiplicative gain per range bin of the channel's longest ping that brings each bin's
// low level (10th percentile) towards the channel's median level, clamped to 0.1..20 and
// capped near the transducer by the channel's role. All ones for fewer than 20 pings with
// samples; empty (no change) when the longest ping has fewer than 8 samples.
std::vector<float> build_egn_gains(std::span<const SonarPing* const> pings, ChannelRole role);

// The near-range zone of a channel in which most pings are dark.
struct BlankingZone {
    std::size_t end_sample = 0; // first sample after the zone; 0 = no zone
    float peak_blank_rate = 0.0F;
    std::uint16_t dark_floor = 4; // a sample at or below it is a dropout

    friend bool operator==(const BlankingZone&, const BlankingZone&) = default;
};

BlankingZone detect_blanking_zone(std::span<const std::vector<std::uint16_t>> rows);

// A copy of rows[row_index] whose dropouts inside the zone are filled from up to three rows
// on either side (weights 3, 2, 1), or set to 5 when no neighbour has a usable sample there.
// An index outside the rows gives an empty row.
std::vector<std::uint16_t> fill_sample_dropouts(std::size_t row_index,
                                                std::span<const std::vector<std::uint16_t>> rows,
                                                const BlankingZone& zone);

// Per ping, the median of the non-zero samples of its seabed window (from a quarter of the
// way past the bottom to the end of its usable samples), when the window holds 32 or more.
std::vector<std::optional<float>>
background_sample_medians(std::span<const SonarPing* const> pings);

// For each index start..end - 1, the upper median of the positive values among the 31 around
// it (clipped to the first `length` values); 0 with fewer than 5 of them.
std::vector<double> rolling_positive_median(std::span<const double> values, std::size_t length,
                                            std::size_t start, std::size_t end);

// Copies of the pings (as many as the shorter list) with every sample multiplied by the ping's
// gain, rounded half away from zero and limited to 0..65535; a gain of exactly 1 copies.
std::vector<SonarPing> apply_ping_gains(std::span<const float> gains,
                                        std::span<const SonarPing* const> pings);

// Copies of one channel's pings, each scaled by the ratio of its neighbours' seabed level
// (49 pings around it) to its own, limited to 0.8..1.25; the shape of each ping is kept.
std::vector<SonarPing> level_pings_along_track(std::span<const SonarPing* const> pings);

} // namespace kestrune
