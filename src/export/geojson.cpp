/*
 * Puts the detections' point features beside a type member in one tree and returns it without
 * writing it.
 */
#include "export/geojson.hpp"

#include "export/feature_records.hpp"

namespace kestrune {

nlohmann::json write_detections_geojson(std::span<const TargetDetection> detections) {
    nlohmann::json collection = nlohmann::json::object();
    collection["features"] = detection_point_features(detections);
    collection["type"] = "FeatureCollection";
    return collection;
}

} // namespace kestrune
