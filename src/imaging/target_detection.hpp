#pragma once

#include "channels/channel_discovery.hpp"
#include "model/json_writer.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Rule-based target detection: objects on the bottom seen by the side-scan wings (structure,
// wrecks, debris) and echoes in the water column seen by the downscan and 2D channels (fish,
// bait balls). Every record is a candidate for the user to compare with the imagery.
namespace kestrune {

struct DetectionOptions {
    std::uint32_t min_size = 4;      // smallest side-scan blob in cells; below 5 acts as 4
    std::uint32_t max_size = 500000; // largest side-scan blob in cells
    float threshold = 3.0F;          // sensitivity + clutter; at least 0.5 is used
    std::uint8_t mode = 1;           // 0 none, 1 standard, 2 advanced

    friend bool operator==(const DetectionOptions&, const DetectionOptions&) = default;
};

// One detected target. Side-scan targets ("structure", "wreck", "debris") and water-column
// targets ("fish", "baitball") share the record; for the latter `range_m` and
// `estimated_depth_m` are the target's depth below the transducer and `width_m` its
// thickness. Latitude and longitude 0 mean the ping had no fix.
struct TargetDetection {
    std::uint64_t ping_index = 0; // within the channel's pings of 64 or more samples
    std::uint64_t sample_start = 0;
    std::uint64_t sample_end = 0;
    double intensity = 0.0; // peak contrast
    std::optional<double> estimated_depth_m;
    double longitude = 0.0;
    double latitude = 0.0;
    std::string classification;
    std::string size_class;
    double blob_area = 0.0;
    double width_m = 0.0;
    double length_m = 0.0;
    double avg_intensity = 0.0;
    double confidence = 0.0;
    double depth_m = 0.0; // bottom depth at the ping
    double range_m = 0.0;
    std::uint32_t channel = 0;
    std::string channel_type;
    std::optional<double> height_m;
    std::optional<double> shadow_m;
    std::string behavior;
    std::string note;
    std::uint32_t sightings = 1;

    friend bool operator==(const TargetDetection&, const TargetDetection&) = default;
};

struct DetectionSummary {
    std::uint64_t total = 0; // pings of the whole recording, all channels
    std::uint64_t total_detections = 0;
    std::uint64_t fish_count = 0;
    std::uint64_t structure_count = 0;
    std::uint64_t debris_count = 0;
    std::uint64_t wreck_count = 0;
    std::uint64_t baitball_count = 0;
    bool experimental = true;
    std::vector<TargetDetection> detections; // best first, at most 400

    friend bool operator==(const DetectionSummary&, const DetectionSummary&) = default;
};

// Best first: the higher confidence, a confidence that is not a number last. For stable sorts.
bool ranks_before(const TargetDetection& a, const TargetDetection& b);

// The JSON forms; detections.json is serialize_detection_summary of the run's summary.
void serialize_detection(const TargetDetection& detection, JsonWriter& out);
// The member "detections" of an object being written.
void serialize_detection_list(const DetectionSummary& summary, JsonWriter& out);
void serialize_detection_summary(const DetectionSummary& summary, JsonWriter& out);

// One side-scan wing: -1 port, +1 starboard, with its channel's pings of 64 or more samples.
struct SideScanWing {
    double side = -1.0;
    std::uint32_t channel_id = 0;
    std::vector<const SonarPing*> pings;
};

// A port wing for `port` and a starboard wing for `starboard`, port first; absent ids give
// no wing.
std::vector<SideScanWing> side_scan_wings(const SonarLog& log, std::optional<std::uint32_t> port,
                                          std::optional<std::uint32_t> starboard);

// The targets of one wing, in group order; `first_returns` is used only with one value a ping.
std::vector<TargetDetection> detect_side_scan_targets(const SideScanWing& wing,
                                                      const std::vector<double>* first_returns,
                                                      const DetectionOptions& options);

// The fish and bait balls of one downscan or 2D channel; `label` becomes the channel type.
std::vector<TargetDetection> detect_water_column_targets(std::uint32_t channel_id,
                                                         const std::string& label,
                                                         std::span<const SonarPing* const> pings,
                                                         const DetectionOptions& options);

// Merges repeat sightings of one target into its first record (records in ranking order);
// the survivors keep their order.
std::vector<TargetDetection> merge_repeat_sightings(std::vector<TargetDetection> records);

// Keeps every side-scan record and the first 150 fish and bait balls, those only with a
// confidence of at least 0.4.
void retain_strong_fish(std::vector<TargetDetection>& records);

// Looks through the whole recording. Never fails and writes nothing.
DetectionSummary detect_targets(const SonarLog& log, const DetectionOptions& options);
// The same with the recording's channel discovery already at hand.
DetectionSummary detect_targets(const SonarLog& log, const ChannelDiscovery& discovery,
                                const DetectionOptions& options);

} // namespace kestrune
