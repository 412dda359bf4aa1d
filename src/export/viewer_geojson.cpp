/*
 * Builds the recording's track line and thinned ping points as GeoJSON collections and,
 * separately, prints such collections as indented text.
 */
#include "export/viewer_geojson.hpp"

#include "export/feature_records.hpp"
#include "export/output_paths.hpp"
#include "export/selections.hpp"
#include "model/json_writer.hpp"

namespace kestrune {

GeoJsonFeatureCollection viewer_track_collection(const SonarLog& log) {
    const std::vector<const SonarPing*> track = primary_track_pings(log);
    GeoJsonFeature line{
        "Feature", {"LineString", collect_track_points(track)}, {std::string(kViewerTrackName)}};
    return GeoJsonFeatureCollection{"FeatureCollection", {std::move(line)}};
}

nlohmann::json viewer_ping_collection(const SonarLog& log) {
    // The step comes from the full ping count, before pings without a fix drop out: 10,000 pings
    // give step 5 and at most 2,000 points, 3,999 give step 1.
    return feature_collection_json(
        collect_viewer_ping_features(log.pings, viewer_ping_step(log.pings.size())));
}

std::string track_geojson_file_text(const GeoJsonFeatureCollection& track) {
    return geojson_collection_text(track, JsonLayout::pretty);
}

std::string ping_geojson_file_text(const nlohmann::json& pings) {
    return json_tree_text(pings, JsonLayout::pretty);
}

} // namespace kestrune
