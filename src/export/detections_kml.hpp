#pragma once

#include "imaging/target_detection.hpp"
#include "model/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// detections.kml: the run's targets as Google Earth pins, one folder a class, each pin
// coloured by its class and described in a balloon that calls it a candidate.
namespace kestrune {

// Host of the public placemark icon the pins show. Google Earth fetches it; we never do.
inline constexpr std::string_view kDetectionIconHost = "https://maps.google.com";

// The whole document. A folder holds the class's placed targets (finite coordinates; 0, 0
// included), its 250 most confident written as pins.
std::string detections_kml_text(const DetectionSummary& summary,
                                std::string_view icon_host = kDetectionIconHost);

// Writes the document to `path`, replacing any file there; the error names the path.
Status write_detections_kml(const std::filesystem::path& path, const DetectionSummary& summary);

} // namespace kestrune
