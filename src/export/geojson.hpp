#pragma once

#include "imaging/target_detection.hpp"

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

// GeoJSON forms of a run's products: point features in WGS 84 degrees, [longitude, latitude],
// built as generic trees so that members come in byte order of their names.
namespace kestrune {

// One Point Feature a detection, in list order; the measures rounded as the map shows them
// (sizes to 0.1 m, confidence, depth and range to 0.01), values that are not finite as null.
std::vector<nlohmann::json> detection_point_features(std::span<const TargetDetection> detections);

// The FeatureCollection of a run's detections, written to detections.geojson and embedded in
// the web viewer. It touches no file.
nlohmann::json write_detections_geojson(std::span<const TargetDetection> detections);

} // namespace kestrune
