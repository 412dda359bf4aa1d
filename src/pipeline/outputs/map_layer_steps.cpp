/*
 * Produces three run outputs: a tile-pair check of one sonar channel, a map layer of the pings,
 * and a browser viewer of the survey. Each step reads the shared RunState, writes below the run
 * folder and appends its outcome to state.artifacts as written, skipped or failed, so an error
 * result becomes a product line instead of ending the run. The viewer step also draws on the pass
 * layers, the placed mosaic and the detections in the state, so those must be filled in before it
 * runs if they are to appear.
 */
#include "export/arcgis.hpp"
#include "export/geojson.hpp"
#include "export/kmz.hpp"
#include "export/survey_figures.hpp"
#include "export/viewer/viewer.hpp"
#include "export/vireon_files.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "pipeline/channel_picks.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <fmt/format.h>

// The Vireon check, the ArcGIS layer and the web viewer.
namespace kestrune {
namespace {

// What the check gives: its report, or why the channel cannot be checked (a skip, not a
// failure), or an error.
struct VireonOutcome {
    // Holds an error in the skipped case too, so a reader must look at skipped before reading this
    // as a failure.
    Result<VireonReport> report;
    std::optional<std::string> skipped;
};

// Picks a channel, checks that it is long enough, runs the check and writes the files, stopping at
// the first step that cannot go on. Just the length test gives a skip; a recording without a
// usable channel, a failed check and a failed write come back as errors in the report.
VireonOutcome vireon_check_and_files(const RunState& state,
                                     const std::filesystem::path& json_path) {
    const SidescanPair& pair = state.layout.pair;
    // The port channel is asked for first and starboard stands in when there is none. With
    // neither, the request is empty and the pick is left to pick_primary_channel.
    const std::optional<std::uint32_t> requested = pair.port ? pair.port : pair.starboard;
    const std::optional<std::uint32_t> channel = pick_primary_channel(state.working(), requested);
    if (!channel) {
        return {fail("no channel with sonar samples"), std::nullopt};
    }
    // A channel too short for one tile pair is no fault of the run.
    if (std::optional<std::string> shortfall =
            vireon_channel_shortfall(state.working(), *channel)) {
        // Braced initialisers run from left to right, so the text is read for the error before it
        // is moved into skipped. Swapping the two would read a moved-from string.
        return {fail(*shortfall), std::move(shortfall)};
    }
    Result<VireonCheck> check =
        run_vireon_check(state.working(), *channel, state.options().vireon_tiles);
    if (!check) {
        return {fail(std::move(check.error())), std::nullopt};
    }
    // The result of the write becomes the report, so a check that went well but could not be saved
    // still shows as a failure.
    return {write_vireon_outputs(json_path, state.folder, std::move(*check)), std::nullopt};
}

std::string vireon_details(const VireonReport& report) {
    // No verified pair recovered the shift: the line must not claim it was.
    return fmt::format("Vireon ch{} \u00b7 score {}/100 \u00b7 {}/{} tile pairs verified (known "
                       "{}-ping shift {}) \u00b7 avg {} features",
                       report.channel, report.score, report.verified_pairs, report.pairs.size(),
                       report.tile_step, report.verified_pairs > 0 ? "recovered" : "not recovered",
                       fixed_text(report.avg_features, 0));
}

} // namespace

// Success adds two lines under the same product, one for the JSON and one for the contact sheet. A
// skip or a failure adds a single line that carries the JSON path.
void run_vireon_step(RunState& state) {
    const std::filesystem::path json_path = state.folder / kVireonJsonName;
    const VireonOutcome outcome = vireon_check_and_files(state, json_path);
    const Result<VireonReport>& report = outcome.report;
    // Must come before the error test: a skipped outcome also has an error in its report and would
    // otherwise be listed as failed.
    if (outcome.skipped) {
        state.artifacts.push_back(skipped_product(Product::vireon, path_display_text(json_path),
                                                  "Skipped \u2014 " + *outcome.skipped));
        return;
    }
    if (!report) {
        state.artifacts.push_back(failed_product(Product::vireon, path_display_text(json_path),
                                                 "ERROR: " + report.error().full_text()));
        return;
    }
    state.artifacts.push_back(
        written_product(Product::vireon, path_display_text(json_path), vireon_details(*report)));
    state.artifacts.push_back(written_product(
        Product::vireon, path_display_text(state.folder / kVireonPngName),
        "Vireon contact sheet \u00b7 tile pairs, green = verified, amber = unverified, red = "
        "failed"));
}

void write_arcgis_step(RunState& state) {
    const std::filesystem::path path = state.folder / kArcGisLayerName;
    // The reason is stored with the run and becomes the text of the line; the layer is not written
    // at all.
    if (state.run.no_positions_skip) {
        state.artifacts.push_back(skipped_product(Product::arcgis, path_display_text(path),
                                                  *state.run.no_positions_skip));
        return;
    }
    const Status written = write_arcgis_layer(state.working().pings, path);
    state.artifacts.push_back(
        written ? written_product(Product::arcgis, path_display_text(path),
                                  "ArcGIS EsriJSON FeatureCollection with all ping attributes")
                : failed_product(Product::arcgis, path_display_text(path),
                                 "ERROR: " + written.error().full_text()));
}

// Gathers the run's name and display options, the mosaic detail and the survey figures into one
// JSON object for the viewer. It reads the state without changing it.
nlohmann::json viewer_survey_meta(const RunState& state) {
    nlohmann::json meta = nlohmann::json::object();
    meta["name"] = state.run.run_name;
    meta["colormap"] = state.options().colormap;
    meta["units"] = state.options().unit_system;
    // No mosaic detail for a mosaic with nothing placed on it: the viewer shows none. The
    // detail is on the ground, as the mosaic's own product line gives it.
    const MosaicPicture* placed = placed_geographic(state);
    // Both branches are made JSON values so that the conditional has one type. Without a placed
    // mosaic the key is still present, with null as its value.
    meta["resolutionM"] =
        placed != nullptr ? nlohmann::json(placed->ground_cell()) : nlohmann::json(nullptr);
    const SonarLog& recording = state.working();
    // The sides come from the pair the layout settled on, so the figures describe the same
    // channels as the stitched products.
    const std::vector<SurveySide> sides =
        survey_sides(recording, state.layout.pair.port, state.layout.pair.starboard);
    add_viewer_figures(meta, survey_figures(recording, sides));
    return meta;
}

// Copies each pass layer, pixels included, into the viewer's own type, in the same order. The
// result does not depend on the state's layers afterwards, at the cost of holding the pictures
// twice while the viewer is written.
std::vector<ViewerPassLayer> viewer_pass_layers(std::span<const PassLayer> layers) {
    std::vector<ViewerPassLayer> out;
    out.reserve(layers.size());
    for (const PassLayer& layer : layers) {
        const TrackSegment& s = layer.segment;
        ViewerPassLayer viewer;
        // The values are matched to the fields by position, so their order here must follow the
        // declaration of the viewer's segment type. Two swapped numbers could still compile.
        viewer.segment = {s.index,    s.kind,        s.name,  s.start_ms, s.end_ms,
                          s.length_m, s.heading_deg, s.start, s.end};
        viewer.picture =
            RgbaPicture{layer.picture.width, layer.picture.height, layer.picture.pixels};
        // The picture is placed by its minimum corner and its cell size, so the smallest x is its
        // west edge and the smallest y its south edge.
        viewer.west = layer.picture.min_x;
        viewer.south = layer.picture.min_y;
        viewer.cell = layer.picture.cell;
        viewer.side = layer.side;
        out.push_back(std::move(viewer));
    }
    return out;
}

// Unlike the ArcGIS step, this one goes on without positions: the viewer is still written, and the
// product line explains why it has no map.
void write_web_viewer_step(RunState& state) {
    const std::filesystem::path folder = state.folder / kViewerFolderName;
    // Targets without positions would be pins at 0, 0.
    const DetectionSummary* summary =
        state.run.detections && !state.run.no_positions_skip ? &*state.run.detections : nullptr;
    // Kept in a named local so that the layers live until write_web_viewer has returned.
    const std::vector<ViewerPassLayer> pass_layers = viewer_pass_layers(state.pass_layers);
    // Discovery and the mosaic are handed over as pointers into the state, null when there is
    // none, so the state must stay unchanged until the write is done. Detections are left unset,
    // not sent as an empty collection, when there is no summary to show.
    const WebViewerRequest request{
        .recording = state.working(),
        .folder = folder,
        .colormap = state.options().colormap,
        .detections = summary != nullptr
                          ? std::optional(write_detections_geojson(summary->detections))
                          : std::nullopt,
        .alignments = state.layout.alignments,
        .pair = state.layout.pair,
        .discovery = state.layout.discovery ? &*state.layout.discovery : nullptr,
        .geographic = placed_geographic(state),
        .pass_layers = pass_layers,
        .survey_meta = viewer_survey_meta(state),
        .tuning = state.run.image,
    };
    const Result<ViewerContents> written = write_web_viewer(request);
    if (!written) {
        state.artifacts.push_back(failed_product(Product::viewer, path_display_text(folder),
                                                 "ERROR: " + written.error().full_text()));
        return;
    }
    std::string details;
    // Asks the recording itself for the reason, which is then quoted in brackets in the product
    // line. With positions present, the line is built from what the writer reports it has put in
    // the viewer.
    if (const std::optional<std::string> why = missing_positions_reason(state.working())) {
        details =
            "Survey viewer (offline-capable) \u00b7 survey figures, no map: the recording has "
            "no geographic positions (" +
            *why + ")";
    } else {
        details = viewer_product_details(*written);
    }
    state.artifacts.push_back(
        written_product(Product::viewer, path_display_text(folder), std::move(details)));
}

} // namespace kestrune
