#include "export/arcgis.hpp"

#include "export/feature_records.hpp"
#include "export/geo_records.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrune {
namespace {

struct FieldSpec {
    const char* name;
    const char* type;
    int length = 0; // text fields only
};

constexpr const char* kInteger = "esriFieldTypeInteger";
constexpr const char* kDouble = "esriFieldTypeDouble";
constexpr const char* kString = "esriFieldTypeString";

constexpr std::array<FieldSpec, 13> kFields = {{
    {"sequence", kInteger},
    {"timestamp_ms", kDouble},
    {"depth_m", kDouble},
    {"depth_ft", kDouble},
    {"water_temp_c", kDouble},
    {"altitude_m", kDouble},
    {"heading_deg", kDouble},
    {"pitch_deg", kDouble},
    {"roll_deg", kDouble},
    {"bottom_hardness", kDouble},
    {"bottom_type", kString, 16},
    {"channel", kInteger},
    {"sample_count", kInteger},
}};

} // namespace

nlohmann::json arcgis_layer_fields() {
    nlohmann::json fields = nlohmann::json::array();
    for (const FieldSpec& spec : kFields) {
        nlohmann::json field = {{"name", spec.name}, {"type", spec.type}};
        if (spec.length > 0) {
            field["length"] = spec.length;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

std::string arcgis_layer_text(std::span<const SonarPing> pings) {
    // The top-level members are written by hand, each feature as its own small tree, so the
    // document never exists twice in memory. They come in the order ArcGIS writes them, with
    // the features last: readers that detect the format from the first bytes of the file must
    // meet geometryType before megabytes of features.
    JsonWriter writer(JsonLayout::pretty);
    writer.begin_object();
    writer.key("displayFieldName").string("");
    writer.key("geometryType").string("esriGeometryPoint");
    writer.key("spatialReference").tree(arcgis_spatial_ref_json(ArcGisSpatialRef{}));
    writer.key("fields").tree(arcgis_layer_fields());
    writer.key("features").begin_array();
    for (const SonarPing& ping : pings) {
        writer.tree(arcgis_feature_json(arcgis_feature_row(ping)));
    }
    writer.end_array();
    writer.end_object();
    return writer.take();
}

Status write_arcgis_layer(std::span<const SonarPing> pings, const std::filesystem::path& path) {
    // Without any fix every feature would stand at 0, 0.
    if (std::none_of(pings.begin(), pings.end(), ping_has_fix)) {
        return fail("no ping has a geographic position: no feature to place");
    }
    return arcgis_sidecar_error(write_file_atomic(path, arcgis_layer_text(pings)), path);
}

} // namespace kestrune
