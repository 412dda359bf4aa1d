#pragma once

#include "export/geo_records.hpp"
#include "model/sonar_log.hpp"

#include <nlohmann/json.hpp>
#include <string>

// The survey as the web viewer and the report maps draw it: the track as one line and a
// thinned sample of the pings as points with their depths and bottom hardness.
namespace kestrune {

inline constexpr std::string_view kViewerTrackName = "Sonar track";

// The track channel's pings (the busiest channel, every ping without per-channel counts) in
// time order, one [longitude, latitude] a ping with a fix, as one LineString feature.
GeoJsonFeatureCollection viewer_track_collection(const SonarLog& log);

// Every k-th ping of the recording (all channels, file order, k = max(1, n / 2000)) that has a
// fix, as point features; a visited ping without a fix is left out, not replaced.
nlohmann::json viewer_ping_collection(const SonarLog& log);

// The files' form: two spaces a level, one member or element a line, no final line feed.
std::string track_geojson_file_text(const GeoJsonFeatureCollection& track);
std::string ping_geojson_file_text(const nlohmann::json& pings);

} // namespace kestrune
