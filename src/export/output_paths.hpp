#pragma once

#include "imaging/water_column.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

// Floor 7, the writers: KML/KMZ, GeoJSON, EsriJSON, MBTiles, the viewer and picture products.
// Fresh output folders and the ping selections the writers share.
namespace kestrune {

// folder/name when nothing is there, else folder/name_2, folder/name_3, ...: the first path
// that is reported as not found. A path whose metadata cannot be read for another reason
// ends the search there (the caller's create then reports that reason).
std::filesystem::path unique_output_path(const std::filesystem::path& folder,
                                         std::string_view name);

// Creates a folder of its own for one run: the missing parents of folder/name first, then
// folder/name, folder/name_2, ... with a create that fails when the path exists, so two runs
// never share a folder and no run writes into an earlier run's. The error is the operating
// system's text, beside the path that could not be made; the caller adds its context.
struct CreateFolderError {
    std::filesystem::path path;
    Error error;
};
std::expected<std::filesystem::path, CreateFolderError>
create_unique_output_dir(const std::filesystem::path& folder, std::string_view name);

// The pings that draw a recording's track: the busiest channel's (by the per-channel counts;
// the lower id on a tie), or every ping when no channel counts any, sorted by time (stable).
std::vector<const SonarPing*> primary_track_pings(const SonarLog& log);

// A run of pings [start, end) of a track.
struct TrackStrip {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const TrackStrip&, const TrackStrip&) = default;
};

// Cuts a track into strips of at most `longest` pings that turn by at most `largest_turn_rad`
// from their first direction; a last piece under 3 pings joins the strip before it.
std::vector<TrackStrip> split_track_strips(std::span<const SonarPing* const> pings,
                                           std::size_t longest, double largest_turn_rad);

// Copies of the pings of one wing of the pair: the starboard channel when it has more pings
// than the port, else the port; empty when the pair has neither.
std::vector<SonarPing> pings_for_channel_pair(const SonarLog& log, const SidescanPair& pair);

// Display text of <output folder>/sonar_waterfall_enhanced.mp4.
std::string enhanced_video_path(const std::filesystem::path& output_folder);

} // namespace kestrune
