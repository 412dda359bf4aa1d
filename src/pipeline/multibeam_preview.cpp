#include "pipeline/multibeam_preview.hpp"

#include "export/kml.hpp"
#include "export/kmz.hpp"
#include "export/viewer/viewer.hpp"
#include "imaging/tuning.hpp"
#include "model/base64.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "raster/encoding.hpp"
#include "readers/multibeam.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// The grid cap of a run without a grid option: the resolution a full export would reach.
constexpr std::uint64_t kExportGridCap = 4096;

constexpr std::string_view kKmlName = "track.kml";
constexpr std::string_view kKmzName = "track.kmz";
constexpr std::string_view kViewerName = kViewerFolderName;

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Result<MultibeamPreviewMap> preview_map(const MultibeamSurvey& survey, std::uint32_t max_px) {
    const std::uint32_t cap = std::clamp<std::uint32_t>(max_px, 256, 2400);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, cap);
    const GrayPicture grey =
        rgba_to_luma_nonzero(render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m));
    Result<std::vector<std::uint8_t>> png = encode_png_gray(grey);
    if (!png) {
        return fail(std::move(png.error()));
    }
    MultibeamPreviewMap map;
    map.png = "data:image/png;base64," + base64_encode(*png);
    map.width = grey.width;
    map.height = grey.height;
    const double x0 = grid.origin_x;
    const double y0 = grid.origin_y;
    map.west = web_mercator_longitude(x0);
    map.east = web_mercator_longitude(x0 + static_cast<double>(grid.cols) * grid.cell);
    map.south = web_mercator_latitude(y0);
    map.north = web_mercator_latitude(y0 + static_cast<double>(grid.rows) * grid.cell);
    map.resolution_m = grid.ground_cell_m;
    map.export_resolution_m = multibeam_ground_cell_m(survey, kExportGridCap);
    return map;
}

std::string error_details(const Error& error) {
    return "ERROR: " + error.full_text();
}

OutputArtifact kml_product(const std::filesystem::path& path, const SonarLog& track,
                           bool& written) {
    const Result<std::size_t> placemarks = write_track_kml(track, path);
    written = placemarks.has_value();
    return {"kml", path_display_text(path),
            placemarks ? fmt::format("Trackline + {} depth placemarks", *placemarks)
                       : error_details(placemarks.error())};
}

OutputArtifact kmz_product(const std::filesystem::path& folder, const SonarLog& track,
                           const BathymetryOverlay& overlay, const PipelineOptions& options,
                           bool kml_written) {
    const std::filesystem::path path = folder / kKmzName;
    OutputArtifact line{"kmz", path_display_text(path), {}};
    // The KMZ is built from this run's KML only, never from one left behind by another run.
    if (!kml_written) {
        line.details = "Skipped — KML prerequisite failed";
        return line;
    }
    const ImageTuning tuning = capture_image_tuning(options.tuning);
    // A bathymetry picture without a covered cell is no overlay: the KMZ would claim tiles it
    // does not hold.
    const MosaicPicture* picture =
        mosaic_has_covered_pixel(overlay.picture) ? &overlay.picture : nullptr;
    const TrackKmzRequest request{
        folder / kKmlName, path, track,  options.colormap, {}, {}, nullptr,
        picture,           {},   tuning, options.noaa_enc,
    };
    const Result<bool> placed = write_track_kmz(request);
    if (!placed) {
        line.details = error_details(placed.error());
    } else if (*placed) {
        line.details = "Google Earth KMZ · tiled bathymetry (Region LOD) + trackline";
    } else {
        line.details = "Skipped: nothing to overlay";
    }
    return line;
}

nlohmann::json viewer_survey_meta(const SonarLog& track, const BathymetryOverlay& overlay,
                                  std::string_view name, const PipelineOptions& options) {
    nlohmann::json meta = nlohmann::json::object();
    meta["name"] = std::string(name);
    meta["units"] = options.unit_system;
    meta["pingCount"] = track.pings.size();
    meta["resolutionM"] = overlay.ground_resolution_m;
    meta["format"] = "multibeam";
    return meta;
}

OutputArtifact viewer_product(const std::filesystem::path& folder, const SonarLog& track,
                              const BathymetryOverlay& overlay, std::string_view name,
                              const PipelineOptions& options) {
    const std::filesystem::path path = folder / kViewerName;
    const ImageTuning tuning = capture_image_tuning(options.tuning);
    const WebViewerRequest request{
        .recording = track,
        .folder = path,
        .colormap = options.colormap,
        .geographic = &overlay.picture,
        .survey_meta = viewer_survey_meta(track, overlay, name, options),
        .tuning = tuning,
    };
    const Status written = write_web_viewer(request);
    return {"viewer", path_display_text(path),
            written ? "Survey viewer (offline-capable) · bathymetry · basemaps · measure · "
                      "waypoints/GPX · depth profile"
                    : error_details(written.error())};
}

} // namespace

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

GrayPicture rgba_to_luma_nonzero(const RgbaPicture& picture) {
    GrayPicture grey;
    grey.width = picture.width;
    grey.height = picture.height;
    const std::size_t count = std::size_t{picture.width} * picture.height;
    grey.pixels.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* px = &picture.pixels[k * 4];
        if (px[3] == 0) {
            continue;
        }
        const float luma =
            (0.299F * static_cast<float>(px[0]) + 0.587F * static_cast<float>(px[1])) +
            0.114F * static_cast<float>(px[2]);
        const std::uint8_t g = saturating_cast<std::uint8_t>(std::clamp(luma, 0.0F, 255.0F));
        grey.pixels[k] = std::max<std::uint8_t>(g, 1);
    }
    return grey;
}

Result<MultibeamPreview> render_multibeam_preview(const std::filesystem::path& path, bool map,
                                                  std::uint32_t max_px) {
    const auto start = std::chrono::steady_clock::now();
    Result<MultibeamSurvey> survey = read_kmall_file(path);
    if (!survey) {
        return fail(std::move(survey.error()));
    }
    MultibeamPreview preview;
    if (map) {
        Result<MultibeamPreviewMap> picture = preview_map(*survey, max_px);
        if (!picture) {
            return fail(std::move(picture.error()));
        }
        preview.map = std::move(*picture);
    }
    preview.notes.push_back(fmt::format(
        "Multibeam: {} soundings, depth {}–{} m. The export colours the bathymetry by depth.",
        uint_text(survey->sounding_count), plain_f32(survey->depth_min_m),
        plain_f32(survey->depth_max_m)));
    preview.elapsed_ms = elapsed_ms_since(start);
    return preview;
}

std::vector<OutputArtifact> write_bathymetry_exports(const std::filesystem::path& folder,
                                                     const SonarLog& track,
                                                     const BathymetryOverlay& overlay,
                                                     std::string_view survey_name,
                                                     const PipelineOptions& options) {
    std::vector<OutputArtifact> artifacts;
    bool kml_written = false;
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
