/*
 * Turns feature structs into EsriJSON and GeoJSON, either as JSON trees or streamed through a
 * writer, and offers two lookups over pings and parsed values. The tree builders nest: a feature
 * list calls the single-feature builder, which calls those for the point and the attributes.
 * Floating-point values in the trees built here pass through one check that replaces non-finite
 * numbers with null.
 */
#include "export/geo_records.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// The value is widened to double first, so an absent value and a NaN or infinite one look the same
// in the output.
template <class T> nlohmann::json optional_json(const std::optional<T>& value) {
    return value ? finite_json(static_cast<double>(*value)) : nlohmann::json(nullptr);
}

nlohmann::json point_json(const ArcGisPoint& point) {
    nlohmann::json out = nlohmann::json::object();
    out["x"] = finite_json(point.x);
    out["y"] = finite_json(point.y);
    out["spatialReference"] = arcgis_spatial_ref_json(point.spatial_reference);
    return out;
}

// Every key is written even when its value is null, so all rows have the same set of columns.
nlohmann::json attributes_json(const ArcGisAttributes& a) {
    nlohmann::json out = nlohmann::json::object();
    out["sequence"] = a.sequence;
    out["timestamp_ms"] = a.timestamp_ms;
    out["depth_m"] = finite_json(a.depth_m);
    out["depth_ft"] = finite_json(a.depth_ft);
    out["water_temp_c"] = optional_json(a.water_temp_c);
    out["altitude_m"] = finite_json(static_cast<double>(a.altitude_m));
    out["heading_deg"] = optional_json(a.heading_deg);
    out["pitch_deg"] = optional_json(a.pitch_deg);
    out["roll_deg"] = optional_json(a.roll_deg);
    out["bottom_hardness"] = optional_json(a.bottom_hardness);
    out["bottom_type"] = a.bottom_type;
    out["channel"] = a.channel;
    out["sample_count"] = a.sample_count;
    return out;
}

} // namespace

// JSON has no notation for NaN or infinity, so they are mapped to null explicitly.
nlohmann::json finite_json(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json arcgis_spatial_ref_json(const ArcGisSpatialRef& ref) {
    // The nested braces matter: a list of pairs that each start with a string becomes an object,
    // here {"wkid": ...}, not an array.
    return nlohmann::json{{"wkid", ref.wkid}};
}

nlohmann::json arcgis_feature_json(const ArcGisFeature& feature) {
    nlohmann::json out = nlohmann::json::object();
    out["geometry"] = point_json(feature.geometry);
    out["attributes"] = attributes_json(feature.attributes);
    return out;
}

nlohmann::json arcgis_features_json(std::span<const ArcGisFeature> features) {
    nlohmann::json out = nlohmann::json::array();
    for (const ArcGisFeature& feature : features) {
        out.push_back(arcgis_feature_json(feature));
    }
    return out;
}

// Emits one complete object, and each begin call must be matched by its end call in reverse order.
// Coordinates are written as an array of pairs whatever geometry type the feature names, the shape
// a LineString has.
void write_geojson_collection(const GeoJsonFeatureCollection& collection, JsonWriter& writer) {
    writer.begin_object().key("type").string(collection.type).key("features").begin_array();
    for (const GeoJsonFeature& feature : collection.features) {
        writer.begin_object().key("type").string(feature.type).key("geometry").begin_object();
        writer.key("type").string(feature.geometry.type).key("coordinates").begin_array();
        for (const LonLat& pair : feature.geometry.coordinates) {
            // J64 writes a non-finite coordinate as null.
            writer.begin_array().f64(pair[0]).f64(pair[1]).end_array();
        }
        writer.end_array().end_object();
        writer.key("properties").begin_object().key("name").string(feature.properties.name);
        writer.end_object().end_object();
    }
    writer.end_array().end_object();
}

std::string geojson_collection_text(const GeoJsonFeatureCollection& collection, JsonLayout layout,
                                    JsonEscape escape) {
    JsonWriter writer(layout, escape);
    write_geojson_collection(collection, writer);
    return writer.take();
}

// Owns its argument, so each feature tree is moved into the collection instead of copied.
nlohmann::json feature_collection_json(std::vector<nlohmann::json> features) {
    nlohmann::json collection = nlohmann::json::object();
    collection["type"] = "FeatureCollection";
    // Set before the loop so that an empty input yields [] rather than null.
    collection["features"] = nlohmann::json::array();
    for (nlohmann::json& feature : features) {
        collection["features"].push_back(std::move(feature));
    }
    return collection;
}

nlohmann::json empty_feature_collection() {
    return feature_collection_json({});
}

std::optional<PositionBounds> position_bounds(std::span<const SonarPing> pings) {
    std::optional<PositionBounds> bounds;
    for (const SonarPing& ping : pings) {
        if (!ping_has_fix(ping)) {
            continue;
        }
        if (!bounds) {
            // The first ping with a fix seeds all four bounds, so no artificial start value can
            // leak into the result; without such a ping the result stays empty.
            bounds = PositionBounds{ping.latitude, ping.latitude, ping.longitude, ping.longitude};
            continue;
        }
        bounds->min_latitude = std::min(bounds->min_latitude, ping.latitude);
        bounds->max_latitude = std::max(bounds->max_latitude, ping.latitude);
        bounds->min_longitude = std::min(bounds->min_longitude, ping.longitude);
        bounds->max_longitude = std::max(bounds->max_longitude, ping.longitude);
    }
    return bounds;
}

// Scans linearly and returns the first match. The pointer refers into the caller's values, so it
// is valid only as long as they are.
const nlohmann::json* find_by_index(std::span<const nlohmann::json> values, std::uint64_t index) {
    for (const nlohmann::json& value : values) {
        if (!value.is_object()) {
            continue;
        }
        const auto member = value.find("index");
        if (member == value.end()) {
            continue;
        }
        // The library stores unsigned and signed integers as different kinds: parsed text such as
        // 5 is unsigned, a value built from a C++ int is signed. Both are accepted; a
        // floating-point 5.0 is not.
        if (member->is_number_unsigned() && member->get<std::uint64_t>() == index) {
            return &value;
        }
        // is_number_integer is also true for unsigned values, which the test above has already
        // dealt with.
        if (member->is_number_integer() && !member->is_number_unsigned()) {
            const auto signed_value = member->get<std::int64_t>();
            // The sign is tested before the cast, since -1 would otherwise turn into the largest
            // 64-bit index and could match it.
            if (signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == index) {
                return &value;
            }
        }
    }
    return nullptr;
}

} // namespace kestrune
