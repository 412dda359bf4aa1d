#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

// arcgis_layer.json: an EsriJSON feature set of one point for every ping, which GIS software
// loads as a point layer.
namespace kestrune {

inline constexpr const char* kArcGisLayerName = "arcgis_layer.json";

// The thirteen field descriptions of the layer, in their order.
nlohmann::json arcgis_layer_fields();

// The whole document: pretty, keys in byte order at every level, no final line feed.
std::string arcgis_layer_text(std::span<const SonarPing> pings);

// Writes the layer of every ping, in order, creating or replacing the file.
// "Failed to write ArcGIS sidecar: <path>" with the system's error as its cause. Pings without
// any fix fail before anything is written.
Status write_arcgis_layer(std::span<const SonarPing> pings, const std::filesystem::path& path);

} // namespace kestrune
