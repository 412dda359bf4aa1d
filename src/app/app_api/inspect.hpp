#pragma once

#include "app/recording_cache.hpp"
#include "channels/channel_discovery.hpp"
#include "model/error.hpp"
#include "model/json_writer.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea_file/nmea_series.hpp"
#include "readers/multibeam.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What an input holds, described before anything is processed: the answer of inspect_file.
namespace kestrune {

// One channel of a recording, or one kind of record of a navigation or multibeam input.
struct ChannelSummary {
    std::uint32_t id = 0;
    std::string label;
    std::uint64_t pings = 0;
    std::uint64_t samples = 0; // the largest sample count of the channel's pings

    friend bool operator==(const ChannelSummary&, const ChannelSummary&) = default;
};

struct TrackPosition {
    double longitude = 0.0;
    double latitude = 0.0;

    friend bool operator==(const TrackPosition&, const TrackPosition&) = default;
};

struct FileSummary {
    std::string format;           // one line naming the kind of input
    std::uint64_t ping_count = 0; // pings, multibeam pings or decoded observations
    std::vector<ChannelSummary> channels;
    bool has_gps = false;
    std::vector<TrackPosition> track; // thinned for drawing
    double length_m = 0.0;            // of the whole track
    double duration_s = 0.0;
    float depth_min_m = 0.0F;
    float depth_max_m = 0.0F;
    std::optional<StitchLayoutProposal> stitch_layout; // sonar recordings only
    // What the reader noticed about the input (input_notes_for_user); the key "notes" is left
    // out when there are none.
    std::vector<std::string> notes;

    friend bool operator==(const FileSummary&, const FileSummary&) = default;
};

// Routes the input as a processing request would; sonar recordings and the demo names go
// through the recording cache so that later previews reuse the parsed recording.
Result<FileSummary> api_inspect_file(std::string_view input_name);

FileSummary recording_file_summary(const LoadedRecording& recording);
FileSummary multibeam_file_summary(const MultibeamSurvey& survey);
// The summary of a decoded text feed: from its series, or from its observations in input
// order.
FileSummary text_feed_file_summary(const NmeaSeries& series);
FileSummary text_feed_file_summary(std::span<const FeedObservation> observations);

// Positions 0, k, 2k, ... with k = max(1, floor(n / 800)), so at most 1,599 remain.
std::vector<TrackPosition> thin_track(std::span<const TrackPosition> track);
// Sum over consecutive positions of the local flat-earth distance (111,320 m a degree).
double flat_track_length_m(std::span<const TrackPosition> track);
// Sum over consecutive positions of the haversine distance (Earth diameter 12,742 km).
double great_circle_track_length_m(std::span<const TrackPosition> track);

void serialize_file_summary(const FileSummary& summary, JsonWriter& out);
std::string file_summary_to_json(const FileSummary& summary);

} // namespace kestrune
