#pragma once

#include "export/geo_records.hpp"
#include "model/sonar_log.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The per-item records of the map writers: the EsriJSON row of every ping, the GeoJSON point
// of a thinned set of pings for the web viewer, and the GeoJSON point of every detected target.
// The writers own the documents around them.
namespace kestrune {

inline constexpr std::string_view kUnknownBottom = "unknown";

// A ping's bottom hardness from how much of its strongest early echo carries on behind it.
struct BottomHardness {
    double hardness = 0.0;        // 0 (soft) to 1 (hard), rounded to 3 decimals
    std::string_view bottom_type; // "soft", "mixed" or "hard"

    friend bool operator==(const BottomHardness&, const BottomHardness&) = default;
};

// None for fewer than 24 samples or a strongest early sample below 16.
std::optional<BottomHardness> estimate_bottom_hardness(std::span<const std::uint16_t> samples);

// The EsriJSON row of one ping, and of every ping in order (pings without a fix included, with
// the coordinates they hold).
ArcGisFeature arcgis_feature_row(const SonarPing& ping);
std::vector<ArcGisFeature> arcgis_feature_rows(std::span<const SonarPing> pings);

// A GeoJSON Point Feature tree: [longitude, latitude] (non-finite as null) and the properties.
nlohmann::json point_feature_json(double longitude, double latitude, nlohmann::json properties);

// round(value * 10^decimals) / 10^decimals in double, halves away from zero; non-finite as null.
nlohmann::json rounded_json(double value, int decimals);
nlohmann::json rounded_json(std::optional<double> value, int decimals);

// The viewer's point for one ping (depths rounded, hardness, channel, counts).
nlohmann::json viewer_ping_feature(const SonarPing& ping);

// The viewer's thinning step for a recording of `ping_count` pings: max(n / 2000, 1).
std::size_t viewer_ping_step(std::size_t ping_count);

// viewer_ping_feature of the pings at 0, step, 2 * step, ... that have a fix; a visited ping
// without one is skipped, not replaced. A step of 0 counts as 1.
std::vector<nlohmann::json> collect_viewer_ping_features(std::span<const SonarPing> pings,
                                                         std::size_t step);

// The fields a detected target's point is made of.
template <class D>
concept DetectionRecord = requires(const D& d) {
    { d.classification } -> std::convertible_to<std::string>;
    { d.size_class } -> std::convertible_to<std::string>;
    { d.channel_type } -> std::convertible_to<std::string>;
    { d.behavior } -> std::convertible_to<std::string>;
    { d.note } -> std::convertible_to<std::string>;
    { d.longitude } -> std::convertible_to<double>;
    { d.latitude } -> std::convertible_to<double>;
    { d.blob_area } -> std::convertible_to<double>;
    { d.width_m } -> std::convertible_to<double>;
    { d.length_m } -> std::convertible_to<double>;
    { d.avg_intensity } -> std::convertible_to<double>;
    { d.confidence } -> std::convertible_to<double>;
    { d.depth_m } -> std::convertible_to<double>;
    { d.range_m } -> std::convertible_to<double>;
    { d.height_m } -> std::convertible_to<std::optional<double>>;
    { d.shadow_m } -> std::convertible_to<std::optional<double>>;
    { d.channel } -> std::convertible_to<std::uint32_t>;
    { d.sightings } -> std::convertible_to<std::uint32_t>;
};

// The point of one detected target, computed in double; "experimental" is always true.
template <DetectionRecord D> nlohmann::json detection_point_feature(const D& d) {
    nlohmann::json properties = nlohmann::json::object();
    properties["classification"] = d.classification;
    properties["size_class"] = d.size_class;
    properties["blob_area"] = finite_json(d.blob_area);
    properties["width_m"] = rounded_json(d.width_m, 1);
    properties["length_m"] = rounded_json(d.length_m, 1);
    properties["avg_intensity"] = rounded_json(d.avg_intensity, 1);
    properties["confidence"] = rounded_json(d.confidence, 2);
    properties["depth_m"] = rounded_json(d.depth_m, 2);
    properties["range_m"] = rounded_json(d.range_m, 2);
    properties["channel"] = static_cast<std::uint32_t>(d.channel);
    properties["channel_type"] = d.channel_type;
    properties["height_m"] = rounded_json(std::optional<double>(d.height_m), 1);
    properties["shadow_m"] = rounded_json(std::optional<double>(d.shadow_m), 1);
    properties["behavior"] = d.behavior;
    properties["note"] = d.note;
    properties["sightings"] = static_cast<std::uint32_t>(d.sightings);
    properties["experimental"] = true;
    return point_feature_json(d.longitude, d.latitude, std::move(properties));
}

// One point per detection, in list order, none left out.
template <DetectionRecord D>
std::vector<nlohmann::json> detection_point_features(std::span<const D> detections) {
    std::vector<nlohmann::json> out;
    out.reserve(detections.size());
    for (const D& detection : detections) {
        out.push_back(detection_point_feature(detection));
    }
    return out;
}

} // namespace kestrune
