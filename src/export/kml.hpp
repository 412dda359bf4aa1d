#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// track.kml: the Google Earth document of a run with its track line and depth placemarks.
// The KMZ writer reads this very text back, so its folder names and closing lines are also
// the KMZ's input format.
namespace kestrune {

// Host of the public icon set the ping placemarks point to; written into the document, never
// fetched by the program.
inline constexpr std::string_view kEarthIconHost = "https://maps.google.com";

// The name of the folder that holds `output_path` followed by " · Kestrune", or
// "Kestrune survey" when there is no such folder name or it is not valid UTF-8; unescaped.
std::string kml_document_name(const std::filesystem::path& output_path);

struct TrackKml {
    std::string text;
    std::size_t placemarks = 0; // depth placemarks in the document
};

// The whole document; `document_name` is escaped here.
TrackKml track_kml_document(const SonarLog& log, std::string_view document_name);

// Writes the document to `path` (whole, under a temporary name first) and answers the number
// of depth placemarks; fails with "Failed to write KML: <path>" and the system's error. A log
// without a fix fails before anything is written.
Result<std::size_t> write_track_kml(const SonarLog& log, const std::filesystem::path& path);

} // namespace kestrune
