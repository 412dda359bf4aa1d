/*
 * Reads a multibeam file and builds a preview from it: a note with the sounding count and depth
 * range and, on request, a grey map with its geographic bounds. The survey is read once and serves
 * both. For the map it is gridded, coloured by depth, reduced to grey, encoded as PNG and stored
 * as a data URL. A failed read or encoding ends the call with that error and no partial preview.
 */
#include "pipeline/multibeam_preview.hpp"

#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

// The grid cap of a run without a grid option: the resolution a full export would reach.
constexpr std::uint64_t kExportGridCap = 4096;

// The steady clock is unaffected by changes to the system time, so the difference cannot be
// negative; parts of a millisecond are dropped.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Result<MultibeamPreviewMap> preview_map(const MultibeamSurvey& survey, std::uint32_t max_px) {
    // Requests outside 256 to 2400 are pulled to the nearer limit: 100 becomes 256 and 5000
    // becomes 2400.
    const std::uint32_t cap = std::clamp<std::uint32_t>(max_px, 256, 2400);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, cap);
    const GrayPicture grey =
        rgba_to_luma_nonzero(render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m));
    Result<std::vector<std::uint8_t>> png = encode_png_gray(grey);
    if (!png) {
        return fail(std::move(png.error()));
    }
    MultibeamPreviewMap map;
    map.png = png_data_url(*png);
    map.width = grey.width;
    map.height = grey.height;
    const double x0 = grid.origin_x;
    const double y0 = grid.origin_y;
    // The origin is the south-west corner in Web Mercator metres, and the opposite edges follow
    // from cell count times cell size: 400 columns of 2 m put the east edge 800 m from x0.
    map.west = web_mercator_longitude(x0);
    map.east = web_mercator_longitude(x0 + static_cast<double>(grid.cols) * grid.cell);
    map.south = web_mercator_latitude(y0);
    map.north = web_mercator_latitude(y0 + static_cast<double>(grid.rows) * grid.cell);
    // Mercator metres stretch with latitude, about two to one ground metre at 60 degrees, so the
    // ground size is reported here rather than the cell used for the bounds.
    map.resolution_m = grid.ground_cell_m;
    // Uses the export's cap instead of the preview's, so this figure does not depend on max_px.
    map.export_resolution_m = multibeam_ground_cell_m(survey, kExportGridCap);
    return map;
}

} // namespace

GrayPicture rgba_to_luma_nonzero(const RgbaPicture& picture) {
    GrayPicture grey;
    grey.width = picture.width;
    grey.height = picture.height;
    const std::size_t count = std::size_t{picture.width} * picture.height;
    grey.pixels.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* px = &picture.pixels[k * 4];
        // A fully transparent pixel keeps the 0 it was assigned, which marks it as empty.
        if (px[3] == 0) {
            continue;
        }
        const float luma =
            (0.299F * static_cast<float>(px[0]) + 0.587F * static_cast<float>(px[1])) +
            0.114F * static_cast<float>(px[2]);
        const std::uint8_t g = saturating_cast<std::uint8_t>(std::clamp(luma, 0.0F, 255.0F));
        // Raising the result to at least 1 keeps 0 for empty pixels: opaque black becomes 1 and
        // stays distinct from a gap.
        grey.pixels[k] = std::max<std::uint8_t>(g, 1);
    }
    return grey;
}

Result<MultibeamPreview> render_multibeam_preview(const std::filesystem::path& path, bool map,
                                                  std::uint32_t max_px, LengthUnit unit) {
    const auto start = std::chrono::steady_clock::now();
    Result<MultibeamSurvey> survey = read_kmall_file(path);
    if (!survey) {
        return fail(std::move(survey.error()));
    }
    MultibeamPreview preview;
    // The note needs just the survey, so gridding and encoding are skipped when no map is asked
    // for.
    if (map) {
        Result<MultibeamPreviewMap> picture = preview_map(*survey, max_px);
        if (!picture) {
            return fail(std::move(picture.error()));
        }
        preview.map = std::move(*picture);
    }
    // Metres as the file holds them, in their shortest 32-bit form; feet with the one decimal
    // the window gives every depth (the shortest form of a converted float reads "69.22572").
    const auto depth = [unit](float metres) {
        return unit == LengthUnit::metre ? plain_f32(metres) : length_figure(metres, unit, 1);
    };
    preview.notes.push_back(fmt::format(
        "Multibeam: {} soundings, depth {}–{} {}. The export colours the bathymetry by depth.",
        uint_text(survey->sounding_count), depth(survey->depth_min_m), depth(survey->depth_max_m),
        length_symbol(unit)));
    preview.elapsed_ms = elapsed_ms_since(start);
    return preview;
}

} // namespace kestrune
