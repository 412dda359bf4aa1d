#pragma once

#include "model/json_writer.hpp"
#include "model/sonar_log.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The fixed records of the map layers: the EsriJSON point feature of the ArcGIS layer, which
// becomes a generic tree (members in byte order of their names), and the GeoJSON line
// collection of the track, written member by member in declaration order.
namespace kestrune {

inline constexpr std::uint32_t kWgs84Wkid = 4326;

struct ArcGisSpatialRef {
    std::uint32_t wkid = kWgs84Wkid;

    friend bool operator==(const ArcGisSpatialRef&, const ArcGisSpatialRef&) = default;
};

struct ArcGisPoint {
    double x = 0.0; // longitude, degrees
    double y = 0.0; // latitude, degrees
    ArcGisSpatialRef spatial_reference;

    friend bool operator==(const ArcGisPoint&, const ArcGisPoint&) = default;
};

// One ping's attributes. The rounded values are held as the doubles they were rounded to, so
// that they print as 12.346 rather than as the float nearest to it; the measured angles and
// the altitude keep the recorder's float.
struct ArcGisAttributes {
    std::uint32_t sequence = 0;
    std::uint64_t timestamp_ms = 0;
    double depth_m = 0.0;
    double depth_ft = 0.0;
    std::optional<double> water_temp_c;
    float altitude_m = 0.0F;
    std::optional<float> heading_deg;
    std::optional<float> pitch_deg;
    std::optional<float> roll_deg;
    std::optional<double> bottom_hardness;
    std::string bottom_type;
    std::uint32_t channel = 0;
    std::uint64_t sample_count = 0;

    friend bool operator==(const ArcGisAttributes&, const ArcGisAttributes&) = default;
};

struct ArcGisFeature {
    ArcGisPoint geometry;
    ArcGisAttributes attributes;

    friend bool operator==(const ArcGisFeature&, const ArcGisFeature&) = default;
};

// The records as generic trees: one object a record, every member under its own name, floats
// widened to double, non-finite numbers and empty optionals as null.
nlohmann::json arcgis_spatial_ref_json(const ArcGisSpatialRef& ref);
nlohmann::json arcgis_feature_json(const ArcGisFeature& feature);
nlohmann::json arcgis_features_json(std::span<const ArcGisFeature> features);

using LonLat = std::array<double, 2>; // [longitude, latitude]

struct GeoJsonGeometry {
    std::string type; // "LineString"
    std::vector<LonLat> coordinates;

    friend bool operator==(const GeoJsonGeometry&, const GeoJsonGeometry&) = default;
};

struct GeoJsonProperties {
    std::string name;

    friend bool operator==(const GeoJsonProperties&, const GeoJsonProperties&) = default;
};

struct GeoJsonFeature {
    std::string type; // "Feature"
    GeoJsonGeometry geometry;
    GeoJsonProperties properties;

    friend bool operator==(const GeoJsonFeature&, const GeoJsonFeature&) = default;
};

struct GeoJsonFeatureCollection {
    std::string type; // "FeatureCollection"
    std::vector<GeoJsonFeature> features;

    friend bool operator==(const GeoJsonFeatureCollection&,
                           const GeoJsonFeatureCollection&) = default;
};

// Writes the collection in declaration order; coordinates in their shortest form, non-finite
// ones as null.
void write_geojson_collection(const GeoJsonFeatureCollection& collection, JsonWriter& writer);
std::string geojson_collection_text(const GeoJsonFeatureCollection& collection, JsonLayout layout,
                                    JsonEscape escape = JsonEscape::standard);

// {"features": [...], "type": "FeatureCollection"} as a tree, the features in their order.
nlohmann::json feature_collection_json(std::vector<nlohmann::json> features);
// The same with no features.
nlohmann::json empty_feature_collection();

// A finite number as a tree value, anything else as null.
nlohmann::json finite_json(double value);

struct PositionBounds {
    double min_latitude = 0.0;
    double max_latitude = 0.0;
    double min_longitude = 0.0;
    double max_longitude = 0.0;

    friend bool operator==(const PositionBounds&, const PositionBounds&) = default;
};

// Extent of the pings with a fix (both finite, not both 0); none without one.
std::optional<PositionBounds> position_bounds(std::span<const SonarPing> pings);

// The first object whose member "index" is a non-negative integer equal to `index`.
const nlohmann::json* find_by_index(std::span<const nlohmann::json> values, std::uint64_t index);

} // namespace kestrune
