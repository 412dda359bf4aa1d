/*
 * Writes the map products of a multibeam survey into one folder: a KML track, a KMZ with the
 * bathymetry picture and a web viewer. write_bathymetry_exports runs them in that order and
 * collects one artifact record for each product attempted. Failures become records instead of
 * ending the run, and whether the KML succeeded is passed on to the KMZ step, which depends on it.
 * The picture and its placement arrive as an overlay built by bathymetry_overlay.
 */
#include "multibeam/bathymetry_exports.hpp"

#include "export/kml.hpp"
#include "export/kmz.hpp"
#include "export/viewer/viewer.hpp"
#include "imaging/tuning.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/grid.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

constexpr std::string_view kKmlName = "track.kml";
constexpr std::string_view kKmzName = "track.kmz";
constexpr std::string_view kViewerName = kViewerFolderName;

std::string error_details(const Error& error) {
    return "ERROR: " + error.full_text();
}

// The written flag is set on success and failure alike, and kmz_product relies on it. The
// placemark count is read only in the success branch, where the result holds a value.
OutputArtifact kml_product(const std::filesystem::path& path, const SonarLog& track,
                           bool& written) {
    const Result<std::size_t> placemarks = write_track_kml(track, path);
    written = placemarks.has_value();
    return placemarks ? written_product(Product::track_kml, path_display_text(path),
                                        fmt::format("Trackline + {} depth placemarks", *placemarks))
                      : failed_product(Product::track_kml, path_display_text(path),
                                       error_details(placemarks.error()));
}

OutputArtifact kmz_product(const std::filesystem::path& folder, const SonarLog& track,
                           const BathymetryOverlay& overlay, const MultibeamOptions& options,
                           bool kml_written) {
    const std::filesystem::path path = folder / kKmzName;
    // The KMZ is built from this run's KML only, never from one left behind by another run.
    if (!kml_written) {
        return skipped_product(Product::track_kmz, path_display_text(path),
                               "Skipped — KML prerequisite failed");
    }
    const ImageTuning tuning = capture_image_tuning(options.tuning);
    // A bathymetry picture without a covered cell is no overlay: the KMZ would claim tiles it
    // does not hold.
    const MosaicPicture* picture =
        mosaic_has_covered_pixel(overlay.picture) ? &overlay.picture : nullptr;
    // The fields are given by position, so their order must follow the declaration of
    // TrackKmzRequest. The first path is the KML that kml_product has just written, the second is
    // the KMZ to create.
    const TrackKmzRequest request{
        folder / kKmlName, path, track,  options.colormap, {}, {}, nullptr,
        picture,           {},   tuning, options.noaa_enc,
    };
    // The result has three outcomes: an error is a failed product, false means there was nothing
    // to overlay and counts as skipped, and true is a written file.
    const Result<bool> placed = write_track_kmz(request);
    if (!placed) {
        return failed_product(Product::track_kmz, path_display_text(path),
                              error_details(placed.error()));
    }
    if (!*placed) {
        return skipped_product(Product::track_kmz, path_display_text(path),
                               "Skipped: nothing to overlay");
    }
    return written_product(Product::track_kmz, path_display_text(path),
                           "Google Earth KMZ · tiled bathymetry (Region LOD) + trackline");
}

nlohmann::json viewer_survey_meta(const SonarLog& track, const BathymetryOverlay& overlay,
                                  std::string_view name, const MultibeamOptions& options) {
    nlohmann::json meta = nlohmann::json::object();
    meta["name"] = std::string(name);
    meta["units"] = options.unit_system;
    meta["pingCount"] = track.pings.size();
    // This is the grid's ground_cell_m, kept apart from the cell size that places the picture.
    meta["resolutionM"] = overlay.ground_resolution_m;
    meta["format"] = "multibeam";
    return meta;
}

// Takes nothing from the KML or KMZ, so the viewer is still attempted when either of them failed.
OutputArtifact viewer_product(const std::filesystem::path& folder, const SonarLog& track,
                              const BathymetryOverlay& overlay, std::string_view name,
                              const MultibeamOptions& options) {
    const std::filesystem::path path = folder / kViewerName;
    const ImageTuning tuning = capture_image_tuning(options.tuning);
    const WebViewerRequest request{
        .recording = track,
        .folder = path,
        .colormap = options.colormap,
        // Like the KMZ, no layer of a picture without a covered cell.
        .geographic = mosaic_has_covered_pixel(overlay.picture) ? &overlay.picture : nullptr,
        .survey_meta = viewer_survey_meta(track, overlay, name, options),
        .tuning = tuning,
    };
    const Result<ViewerContents> written = write_web_viewer(request);
    return written ? written_product(Product::viewer, path_display_text(path),
                                     "Survey viewer (offline-capable) · bathymetry · basemaps · "
                                     "measure · waypoints/GPX · depth profile")
                   : failed_product(Product::viewer, path_display_text(path),
                                    error_details(written.error()));
}

} // namespace

// The picture must have been drawn from this same grid, since origin and cell size are taken from
// the grid and the pixels from the picture. It is passed by value and its pixels are moved on, so
// a caller that moves it in avoids copying them.
BathymetryOverlay bathymetry_overlay(const MultibeamGrid& grid, RgbaPicture picture) {
    BathymetryOverlay overlay;
    overlay.picture.width = picture.width;
    overlay.picture.height = picture.height;
    overlay.picture.pixels = std::move(picture.pixels);
    overlay.picture.min_x = grid.origin_x;
    overlay.picture.min_y = grid.origin_y;
    overlay.picture.cell = grid.cell;
    overlay.ground_resolution_m = grid.ground_cell_m;
    return overlay;
}

std::vector<OutputArtifact> write_bathymetry_exports(const std::filesystem::path& folder,
                                                     const SonarLog& track,
                                                     const BathymetryOverlay& overlay,
                                                     std::string_view survey_name,
                                                     const MultibeamOptions& options) {
    std::vector<OutputArtifact> artifacts;
    bool kml_written = false;
    // The KML is written whatever the options say, and it must come first because the KMZ reads it
    // from the folder. With both options off the list holds this one record.
    artifacts.push_back(kml_product(folder / kKmlName, track, kml_written));
    if (options.kmz) {
        artifacts.push_back(kmz_product(folder, track, overlay, options, kml_written));
    }
    if (options.web_viewer) {
        artifacts.push_back(viewer_product(folder, track, overlay, survey_name, options));
    }
    return artifacts;
}

} // namespace kestrune
