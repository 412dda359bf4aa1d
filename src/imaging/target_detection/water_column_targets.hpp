#pragma once

#include "imaging/target_detection.hpp"
#include "imaging/target_detection/grids.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The pieces of water-column detection: every ping resampled into depth bins from the
// transducer to the bottom, and each bright blob of its contrast turned into a fish or a bait
// ball by its thickness, length and height above the bottom.
namespace kestrune {

inline constexpr std::size_t kDepthColumns = 160;

// One grid row of depth bins; a ping shallower than 1 m (or without a finite depth) leaves
// the row at 0, and the top 0.8 m (at least the top tenth) and the bottom 3 % stay empty.
void fill_depth_row(const SonarPing& ping, double depth, double spacing_m, std::span<float> row);

// What the blobs of one channel are measured against.
struct DepthGridFrame {
    std::uint32_t channel_id = 0;
    std::string label;
    std::span<const SonarPing* const> pings;
    double spacing_m = 0.01;
    std::vector<double> depths;
    std::vector<double> distances;
    double metres_per_ping = 0.01;
    float target_threshold = 0.0F; // Tf
};

// The record of one blob; none for a blob under 3 pings long or a long one at most two bins
// tall.
std::optional<TargetDetection> water_column_target(const EchoBlob& blob,
                                                   const DepthGridFrame& frame);

} // namespace kestrune
