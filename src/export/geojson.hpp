#pragma once

#include "imaging/target_detection.hpp"

#include <nlohmann/json.hpp>
#include <span>

// GeoJSON forms of a run's products: point features in WGS 84 degrees, [longitude, latitude],
// built as generic trees so that members come in byte order of their names.
namespace kestrune {

// The FeatureCollection of a run's detections, one point a detection in list order, written
// to detections.geojson and embedded in the web viewer. It touches no file.
nlohmann::json write_detections_geojson(std::span<const TargetDetection> detections);

} // namespace kestrune
