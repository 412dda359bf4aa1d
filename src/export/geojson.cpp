#include "export/geojson.hpp"

#include "model/number_text.hpp"

#include <cmath>
#include <optional>

namespace kestrune {
namespace {

nlohmann::json number_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json rounded(double value, int decimals) {
    return number_or_null(round_decimals(value, decimals));
}

nlohmann::json rounded(const std::optional<double>& value, int decimals) {
    return value ? rounded(*value, decimals) : nlohmann::json(nullptr);
}

nlohmann::json detection_point_feature(const TargetDetection& d) {
    nlohmann::json properties = nlohmann::json::object();
    properties["avg_intensity"] = rounded(d.avg_intensity, 1);
    properties["behavior"] = d.behavior;
    properties["blob_area"] = number_or_null(d.blob_area);
    properties["channel"] = d.channel;
    properties["channel_type"] = d.channel_type;
    properties["classification"] = d.classification;
    properties["confidence"] = rounded(d.confidence, 2);
    properties["depth_m"] = rounded(d.depth_m, 2);
    properties["experimental"] = true;
    properties["height_m"] = rounded(d.height_m, 1);
    properties["length_m"] = rounded(d.length_m, 1);
    properties["note"] = d.note;
    properties["range_m"] = rounded(d.range_m, 2);
    properties["shadow_m"] = rounded(d.shadow_m, 1);
    properties["sightings"] = d.sightings;
    properties["size_class"] = d.size_class;
    properties["width_m"] = rounded(d.width_m, 1);

    nlohmann::json geometry = nlohmann::json::object();
    geometry["coordinates"] =
        nlohmann::json::array({number_or_null(d.longitude), number_or_null(d.latitude)});
    geometry["type"] = "Point";

    nlohmann::json feature = nlohmann::json::object();
    feature["geometry"] = std::move(geometry);
    feature["properties"] = std::move(properties);
    feature["type"] = "Feature";
    return feature;
}

} // namespace

std::vector<nlohmann::json> detection_point_features(std::span<const TargetDetection> detections) {
    std::vector<nlohmann::json> features;
    features.reserve(detections.size());
    for (const TargetDetection& detection : detections) {
        features.push_back(detection_point_feature(detection));
    }
    return features;
}

nlohmann::json write_detections_geojson(std::span<const TargetDetection> detections) {
    nlohmann::json collection = nlohmann::json::object();
    collection["features"] = detection_point_features(detections);
    collection["type"] = "FeatureCollection";
    return collection;
}

} // namespace kestrune
