#include "export/detections_kml.hpp"
#include "export/geojson.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <filesystem>

// The detection exports: detections.json with its product line, then the best-effort
// detections.geojson and detections.kml.
namespace kestrune {
namespace {

std::string detections_details(const DetectionSummary& s) {
    return "EXPERIMENTAL \u00b7 " + uint_text(s.total_detections) + " candidate targets (" +
           uint_text(s.wreck_count) + " wreck, " + uint_text(s.structure_count) + " structure, " +
           uint_text(s.debris_count) + " debris, " + uint_text(s.fish_count) + " fish, " +
           uint_text(s.baitball_count) + " bait balls)";
}

} // namespace

void write_detection_exports_step(RunState& state) {
    const std::optional<DetectionSummary>& summary = state.run.detections;
    if (!summary || summary->detections.empty()) {
        return;
    }
    const std::filesystem::path json_path = state.folder / "detections.json";
    JsonWriter json(JsonLayout::pretty);
    serialize_detection_summary(*summary, json);
    const Status json_written = write_file_atomic(json_path, json.text());
    // Only the failure's own text: the user sees why, the path is on the line already.
    state.artifacts.push_back(
        json_written ? written_product(Product::detections, path_display_text(json_path),
                                       detections_details(*summary))
                     : failed_product(Product::detections, path_display_text(json_path),
                                      "ERROR: " + json_written.error().message()));

    // The map layers of the targets need positions: without any there would be pins at 0, 0.
    if (state.run.no_positions_skip) {
        state.artifacts.push_back(skipped_product(
            Product::detections_kml, path_display_text(state.folder / "detections.kml"),
            *state.run.no_positions_skip));
        return;
    }
    const std::string geojson =
        json_tree_text(write_detections_geojson(summary->detections), JsonLayout::pretty);
    // Best effort: no line of its own.
    if (Status written = write_file_atomic(state.folder / "detections.geojson", geojson);
        !written) {
        diagnostic_note("[detection] detections.geojson not written: " +
                        written.error().full_text());
    }

    const std::filesystem::path kml_path = state.folder / "detections.kml";
    if (Status kml = write_detections_kml(kml_path, *summary); kml) {
        state.artifacts.push_back(written_product(
            Product::detections_kml, path_display_text(kml_path),
            "EXPERIMENTAL \u00b7 Google Earth target pins by class \u00b7 " +
                uint_text(summary->total_detections) + " candidates (load beside track.kmz)"));
    } else {
        diagnostic_note("[detection] detections.kml not written: " + kml.error().full_text());
    }
}

} // namespace kestrune
