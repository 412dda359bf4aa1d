#include "export/kml.hpp"
#include "export/kmz.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <fmt/format.h>

// The track KML and the Google Earth KMZ.
namespace kestrune {
namespace {

constexpr std::string_view kKmlName = "track.kml";
constexpr std::string_view kKmzName = "track.kmz";

Result<std::size_t> write_run_kml(RunState& state) {
    Result<std::size_t> written = write_track_kml(state.working(), state.folder / kKmlName);
    state.track_kml_written = written.has_value();
    return written;
}

} // namespace

void write_pending_layout_kml_step(RunState& state) {
    if (state.run.no_positions_skip) {
        return; // no track to draw; the run that follows the user's choice says so
    }
    // While the layout waits for the user's choice a failed KML leaves no line.
    if (const Result<std::size_t> written = write_run_kml(state); written) {
        state.artifacts.push_back(written_product(
            Product::track_kml, path_display_text(state.folder / kKmlName),
            fmt::format("Trackline + {} depth placemarks (layout pick pending)", *written)));
    }
}

void write_track_kml_step(RunState& state) {
    std::string path = path_display_text(state.folder / kKmlName);
    if (state.run.no_positions_skip) {
        state.artifacts.push_back(
            skipped_product(Product::track_kml, std::move(path), *state.run.no_positions_skip));
        return;
    }
    const Result<std::size_t> written = write_run_kml(state);
    state.artifacts.push_back(
        written
            ? written_product(
                  Product::track_kml, std::move(path),
                  fmt::format("Trackline + {} depth placemarks · styled · LookAt camera", *written))
            : failed_product(Product::track_kml, std::move(path),
                             "ERROR: " + written.error().full_text()));
}

void write_kmz_step(RunState& state) {
    const std::filesystem::path kmz_path = state.folder / kKmzName;
    const auto skipped = [&](std::string details) {
        state.artifacts.push_back(
            skipped_product(Product::track_kmz, path_display_text(kmz_path), std::move(details)));
    };
    if (state.run.no_positions_skip) {
        skipped(*state.run.no_positions_skip);
        return;
    }
    // Only a KML of this run may go into its KMZ: one left half-written or from elsewhere
    // never counts, so a missing or failed KML is written again first.
    if (!state.track_kml_written && !write_run_kml(state)) {
        skipped("Skipped — KML prerequisite failed");
        return;
    }
    // The tiled mosaic, the pass layers and the swath strips are all drawn from the same
    // pings: with no sonar landing on the maps the KMZ holds nothing but the track.
    if (const std::optional<std::string_view> skip = run_sonar_map(state).skip) {
        skipped(std::string(*skip));
        return;
    }
    std::vector<KmzPassLayer> pass_layers;
    pass_layers.reserve(state.pass_layers.size());
    for (const PassLayer& layer : state.pass_layers) {
        KmzPassLayer kmz;
        kmz.name = layer.segment.name;
        kmz.number = static_cast<std::uint32_t>(layer.segment.index);
        kmz.length_m = layer.segment.length_m;
        kmz.heading_deg = layer.segment.heading_deg;
        kmz.picture = RgbaPicture{layer.picture.width, layer.picture.height, layer.picture.pixels};
        kmz.west = layer.picture.min_x;
        kmz.south = layer.picture.min_y;
        kmz.cell = layer.picture.cell;
        kmz.side = layer.side;
        pass_layers.push_back(std::move(kmz));
    }
    const LayoutDecision& layout = state.layout;
    // A mosaic with nothing placed on it is no overlay.
    const MosaicPicture* mosaic = placed_geographic(state);
    const TrackKmzRequest request{
        state.folder / kKmlName,
        kmz_path,
        state.working(),
        state.options().colormap,
        layout.alignments,
        layout.pair,
        layout.discovery ? &*layout.discovery : nullptr,
        mosaic,
        pass_layers,
        state.run.image,
        state.options().noaa_enc,
    };
    const Result<bool> written = write_track_kmz(request);
    if (!written) {
        state.artifacts.push_back(failed_product(Product::track_kmz, path_display_text(kmz_path),
                                                 "ERROR: " + written.error().full_text()));
        return;
    }
    if (!*written) {
        skipped("Skipped — nothing to overlay");
        return;
    }
    std::string details = mosaic != nullptr
                              ? "Google Earth KMZ · seamless tiled mosaic (Region LOD) + trackline"
                              : "Google Earth KMZ · swath strips + trackline";
    if (!pass_layers.empty()) {
        details += fmt::format(" + {} pass layers (unticked: tick one to see it alone)",
                               pass_layers.size());
    }
    state.artifacts.push_back(
        written_product(Product::track_kmz, path_display_text(kmz_path), std::move(details)));
}

} // namespace kestrune
