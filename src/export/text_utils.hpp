#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small text, geometry and selection helpers shared by the writers, the driver and the probe.
namespace kestrune {

// The pings of each channel, ascending channel id, file order within a channel.
using PingsByChannel = std::map<std::uint32_t, std::vector<const SonarPing*>>;

struct PositionBounds {
    double min_latitude = 0.0;
    double max_latitude = 0.0;
    double min_longitude = 0.0;
    double max_longitude = 0.0;

    friend bool operator==(const PositionBounds&, const PositionBounds&) = default;
};

// Extent of the pings with a fix (both finite, not both 0); none without one.
std::optional<PositionBounds> position_bounds(std::span<const SonarPing> pings);

// Element text: & < > only, quotes left as they are.
std::string xml_escape(std::string_view text);
// Attribute values: also " and '.
std::string xml_escape_attribute(std::string_view text);

// "butterfly" for a stitched pair of wings, "single_wing" otherwise.
std::string_view mosaic_layout_label(bool butterfly);

// Display text of <output folder>/sonar_waterfall_enhanced.mp4.
std::string enhanced_video_path(const std::filesystem::path& output_folder);

// Upper median of the recorded sample counts of the channel's first 500 pings; 0 when the
// channel is absent or has no pings.
std::uint64_t median_channel_sample_count(const PingsByChannel& pings, std::uint32_t channel_id);

// The first object whose member "index" is a non-negative integer equal to `index`.
const nlohmann::json* find_by_index(std::span<const nlohmann::json> values, std::uint64_t index);

} // namespace kestrune
