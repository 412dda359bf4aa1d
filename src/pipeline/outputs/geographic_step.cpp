/*
 * Builds the run's mosaic on a geographic grid, colours it, and leaves it in the run state for the
 * map products that follow. The run's layout and water column plan must already be in that state,
 * because the mosaic settings are derived from them together with the ping positions. The grid is
 * built and judged before anything is drawn from it: only a mosaic with covered pixels leads to
 * the grey intensity pictures, the pass layers and the PNG. Each build is handed the same channel
 * level log. A product that cannot be made ends as a line in the artifacts, not as an error to the
 * caller.
 */
#include "pipeline/outputs/geographic_step.hpp"

#include "export/kmz.hpp"
#include "export/overlay_tiles.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity_scale.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/length_unit.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/engine.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "raster/encoding.hpp"
#include "raster/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kBaseCellMetres = 0.2;
// Cells along the longer side when the options set no limit: at 0.2 m a cell this covers 1638.4 m.
constexpr std::uint64_t kDefaultGridCap = 8192;
constexpr double kVariantLongestSide = 1600.0;
constexpr std::array<std::uint32_t, 4> kSlantVariants = {0, 25, 50, 75};

MosaicBuild build_with(const RunState& state, const MosaicSettings& settings,
                       const ImageTuning& image, ChannelLevelLog& levels) {
    // Static, so that the reference below has an object to bind to when the layout carries no
    // discovery, and it outlives the call.
    static const ChannelDiscovery kNoDiscovery;
    const ChannelDiscovery& discovery =
        state.layout.discovery ? *state.layout.discovery : kNoDiscovery;
    return build_combined_mosaic(state.working(), discovery, settings,
                                 MosaicImageContext{image, levels});
}

// Best effort throughout: the report reads these pictures when they are there.
void write_intensity_pictures(RunState& state, const MosaicSettings& settings) {
    ImageTuning wide = state.run.image;
    wide.wide_levels = true;
    const MosaicBuild build = build_with(state, settings, wide, state.levels);
    std::vector<std::uint8_t> grey_levels;
    const RgbaPicture grey = grid_grey_picture(*build.grid, &grey_levels);
    // Taken before the slant variants are built: they are handed the same log, so nothing they add
    // can reach the scale of the main grey picture.
    const std::vector<RoleLevels> levels = state.levels.snapshot();
    const IntensityScale scale = plan_mosaic_enhancement(levels, grey_levels);

    write_intensity_picture(state.folder / "mosaic_geographic_i.png", encode_png_rgba(grey),
                            write_intensity_scale_json(scale));

    for (const std::uint32_t percent : kSlantVariants) {
        ImageTuning variant = state.run.image;
        variant.wide_levels = true;
        variant.ground_range_percent = percent;
        const MosaicBuild slant = build_with(state, settings, variant, state.levels);
        RgbaPicture picture = grid_grey_picture(*slant.grid, nullptr);
        const double longest = std::max(picture.width, picture.height);
        // Only ever shrinks: a 4000 x 1000 picture gets 0.4 and becomes 1600 x 400, while one of
        // 1600 or less keeps its size. The test on zero avoids a division by an empty picture's
        // side.
        const double scale_factor =
            longest > 0 ? std::min(kVariantLongestSide / longest, 1.0) : 1.0;
        if (scale_factor < 1.0) {
            picture = resize_rgba_triangle(
                picture, saturating_cast<std::uint32_t>(std::round(picture.width * scale_factor)),
                saturating_cast<std::uint32_t>(std::round(picture.height * scale_factor)));
        }
        // Two digits with a leading zero, so 0 percent gives "wc00" and 25 gives "wc25".
        const std::filesystem::path path =
            state.folder / fmt::format("mosaic_geographic_i_wc{:02}.png", percent);
        write_intensity_picture(path, encode_png_rgba(picture), std::nullopt);
    }
}

// Writes the PNG and turns the outcome into its product line. It dereferences the picture in the
// state, so call it only once that has been set.
OutputArtifact geographic_mosaic_line(const RunState& state) {
    const std::filesystem::path path = state.folder / "mosaic_geographic.png";
    const MosaicPicture& mosaic = *state.geographic;
    const RgbaPicture picture{mosaic.width, mosaic.height, mosaic.pixels};
    if (Status written = write_png_file(path, picture); !written) {
        return failed_product(Product::geographic_mosaic, path_display_text(path),
                              "ERROR writing geographic mosaic: " + written.error().full_text());
    }
    const LengthUnit unit = length_unit_of(state.options().unit_system);
    return written_product(
        Product::geographic_mosaic, path_display_text(path),
        fmt::format("Geographic Mosaic (engine) · {}x{} px · {}{}/px · TVG+EGN+SRC", mosaic.width,
                    mosaic.height, length_figure(mosaic.ground_cell(), unit, 2),
                    length_symbol(unit)));
}

// Returns a pointer into the proposal, valid only as long as the proposal is, or null when no
// candidate has the id.
const StitchLayoutCandidate* candidate_with_id(const StitchLayoutProposal& proposal,
                                               std::string_view id) {
    const auto found = std::find_if(proposal.candidates.begin(), proposal.candidates.end(),
                                    [&](const StitchLayoutCandidate& c) { return c.id == id; });
    return found == proposal.candidates.end() ? nullptr : &*found;
}

} // namespace

// Cell size in metres that keeps the longer side of the survey's extent within the grid limit, and
// never finer than the base cell. Without a usable ping it is the base cell.
double geographic_cell_size(std::span<const SonarPing> pings,
                            std::optional<std::uint64_t> max_grid_dim) {
    double min_lat = std::numeric_limits<double>::infinity();
    double max_lat = -std::numeric_limits<double>::infinity();
    double min_lon = std::numeric_limits<double>::infinity();
    double max_lon = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const SonarPing& ping : pings) {
        // Only the pings the engine can place: a damaged fix at a pole or at infinity would
        // size the cells for a span the grid never covers.
        if (ping.latitude == 0.0 || !ping_is_mappable(ping)) {
            continue;
        }
        any = true;
        // NaN coordinates take no part in the extent (fmin/fmax skip them).
        min_lat = std::fmin(min_lat, ping.latitude);
        max_lat = std::fmax(max_lat, ping.latitude);
        min_lon = std::fmin(min_lon, ping.longitude);
        max_lon = std::fmax(max_lon, ping.longitude);
    }
    if (!any) {
        return kBaseCellMetres;
    }
    const double north_south = std::fabs(max_lat - min_lat) * kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude, here that of the southern
    // edge: at 60 degrees it counts for half its length at the equator.
    const double east_west =
        std::fabs(max_lon - min_lon) * kMetresPerDegree * std::cos(degrees_to_radians(min_lat));
    // std::max returns its first argument when the comparison involves NaN, so a NaN east_west
    // drops out by itself, but a NaN north_south has to be tested for.
    const double extent = std::isnan(north_south) ? east_west : std::max(north_south, east_west);
    const double cap = static_cast<double>(max_grid_dim.value_or(kDefaultGridCap));
    // With the default limit, an extent of 4096 m would need 20480 base cells, so the cell grows
    // to 4096 / 8192 = 0.5 m.
    if (extent / kBaseCellMetres > cap) {
        return extent / cap;
    }
    return kBaseCellMetres;
}

// The requested candidate wins, then the recommended one. An id that matches no candidate is not
// an error: it falls through to the next choice, and at the end to the label for one or two
// sidescan channels.
std::string geographic_stitch_mode(const std::optional<StitchLayoutProposal>& proposal,
                                   const std::optional<std::string>& requested_id,
                                   const SidescanPair& pair) {
    if (proposal) {
        const StitchLayoutCandidate* chosen =
            requested_id ? candidate_with_id(*proposal, *requested_id) : nullptr;
        if (chosen == nullptr) {
            chosen = candidate_with_id(*proposal, proposal->recommended_id);
        }
        if (chosen != nullptr) {
            return chosen->mode;
        }
    }
    return std::string(mosaic_layout_label(pair.starboard.has_value()));
}

// An applied water column treatment overrides the nadir option. Otherwise "raw" and "fill" are
// taken as they are, and any other text means stitch.
NadirMode geographic_nadir_mode(std::string_view nadir_mode, const WaterColumnReport& report) {
    if (report.applied != WaterColumn::keep) {
        return NadirMode::stitch;
    }
    if (nadir_mode == "raw") {
        return NadirMode::raw;
    }
    return nadir_mode == "fill" ? NadirMode::fill : NadirMode::stitch;
}

MosaicSettings geographic_mosaic_settings(const RunState& state) {
    const PipelineOptions& options = state.options();
    MosaicSettings settings;
    settings.output_folder = state.folder;
    settings.stitch_mode =
        geographic_stitch_mode(state.layout.proposal, options.stitch_layout_id, state.layout.pair);
    settings.port_channel = state.layout.pair.port;
    settings.starboard_channel = state.layout.pair.starboard;
    settings.wing_offset_m = options.transducer_offset_m;
    settings.cell_size_m = geographic_cell_size(state.working().pings, options.mosaic_max_grid_dim);
    settings.centre_trim = clamp_output_tuning(options.tuning).centre_trim;
    settings.nadir_gap_skip = false;
    settings.skip_stationary = options.skip_stationary;
    settings.nadir_mode = geographic_nadir_mode(options.nadir_mode, state.water_column);
    settings.water_column_map = state.water_column.map;
    settings.side = -1;
    return settings;
}

// Cells without data stay fully transparent, and drawn cells have a grey of at least 1. When
// `levels` is given, the grey of each drawn cell is appended to what it already holds.
RgbaPicture grid_grey_picture(const MosaicGrid& grid, std::vector<std::uint8_t>* levels) {
    // A built grid has at most 32769 cells a side.
    RgbaPicture picture{static_cast<std::uint32_t>(grid.width),
                        static_cast<std::uint32_t>(grid.height),
                        std::vector<std::uint8_t>(grid.width * grid.height * 4, 0)};
    // Rows in blocks on the pool; each block keeps its own levels, joined in row order.
    constexpr std::size_t kRowsPerTask = 32;
    // Rounded up so that a short last block has its own list: 70 rows make 3 blocks, of 32, 32 and
    // 6 rows.
    std::vector<std::vector<std::uint8_t>> block_levels((grid.height + kRowsPerTask - 1) /
                                                        kRowsPerTask);
    parallel_for_blocks(grid.height, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
        // Each block starts at a multiple of 32, so the division gives it a list no other task
        // touches, and no lock is needed.
        std::vector<std::uint8_t>& own = block_levels[begin / kRowsPerTask];
        for (std::uint64_t y = begin; y < end; ++y) {
            for (std::uint64_t x = 0; x < grid.width; ++x) {
                const MosaicCell& cell = grid.cells[y * grid.width + x];
                // Written as a negated comparison so that a NaN weight is skipped as well as zero;
                // the mean below is tested the same way.
                if (!(cell.weight > 0.0F)) {
                    continue;
                }
                const float mean = cell.sum / cell.weight;
                if (!(mean > 0.0F)) {
                    continue;
                }
                // A mean of 0.5 gives 127.5 and rounds to 128. A mean of 0.001 would round to 0
                // and is lifted to 1, and anything above 1.0 stops at 255.
                const auto v = static_cast<std::uint8_t>(
                    std::clamp(saturating_cast<int>(std::round(255.0F * mean)), 1, 255));
                // Grid row 0 goes to the bottom row of the picture. Each grid row maps to a
                // different picture row, so the tasks never write the same pixel.
                std::uint8_t* pixel = &picture.pixels[((grid.height - 1 - y) * grid.width + x) * 4];
                pixel[0] = v;
                pixel[1] = v;
                pixel[2] = v;
                pixel[3] = 255;
                if (levels != nullptr) {
                    own.push_back(v);
                }
            }
        }
    });
    if (levels != nullptr) {
        // Joining by block index makes the order independent of which task finished first.
        for (const std::vector<std::uint8_t>& own : block_levels) {
            levels->insert(levels->end(), own.begin(), own.end());
        }
    }
    return picture;
}

void run_geographic_block(RunState& state) {
    const PipelineOptions& options = state.options();
    // Comes before the position check, so the stitched mosaics are attempted even for a recording
    // that cannot be placed on a map.
    if (options.mosaic) {
        write_stitched_mosaics_step(state);
    }
    // Nothing of the rest can be placed: no grid on made-up bounds, no pass alignment.
    if (state.run.no_positions_skip) {
        if (options.mosaic) {
            state.artifacts.push_back(
                skipped_product(Product::geographic_mosaic,
                                path_display_text(state.folder / "mosaic_geographic.png"),
                                *state.run.no_positions_skip));
        }
        return;
    }
    state.mosaic_settings = geographic_mosaic_settings(state);
    if (options.align_passes) {
        state.report(RunStage::pass_alignment, "Aligning overlapping passes...");
        align_passes_step(state);
    }
    // Bound after the alignment step, which receives the whole state, so the build uses the
    // settings as that step left them.
    const MosaicSettings& settings = *state.mosaic_settings;
    const MosaicBuild build = build_with(state, settings, state.run.image, state.levels);
    for (const std::string& note : build.notes) {
        diagnostic_note("[engine::build_mosaic] " + note);
    }
    RgbaPicture picture = render_mosaic_image(*build.grid, options.colormap);
    // Works on the coloured picture in place, so it must come before the picture is moved into the
    // state. The curve is kept in the state beside it.
    if (mosaic_enhance_enabled()) {
        state.mosaic_level_curve =
            equalize_mosaic_curve(picture, options.colormap, state.run.image);
    }
    state.geographic = mosaic_picture(*build.grid, std::move(picture));
    // No sonar on the maps, or nothing placed on this one (fully transparent): no picture, no
    // variants, no pass layers, with the reason the other map products give.
    const SonarMapRows& map = run_sonar_map(state);
    // Rows that already carry a reason keep it; only a map that promised sonar is overruled.
    if (!map.skip && !mosaic_has_covered_pixel(*state.geographic)) {
        // The rows said sonar lands, yet the mosaic placed none of it: the map products that
        // follow take the mosaic's verdict, so that all of them say the same.
        state.sonar_map =
            std::make_shared<const SonarMapRows>(SonarMapRows{map.swath, kNoSonarPixelSkip});
    }
    // Asks for the rows again, because the branch above may have replaced them.
    const std::string_view skip = run_sonar_map(state).skip.value_or(kNoSonarPixelSkip);
    const bool placed = placed_geographic(state) != nullptr;

    if (placed && options.report_page && options.mosaic) {
        write_intensity_pictures(state, settings);
    }
    if (placed && options.segments && (options.kmz || options.web_viewer)) {
        build_pass_layers_step(state);
    }
    if (options.mosaic) {
        state.artifacts.push_back(
            placed ? geographic_mosaic_line(state)
                   : skipped_product(Product::geographic_mosaic,
                                     path_display_text(state.folder / "mosaic_geographic.png"),
                                     std::string(skip)));
    }
}

} // namespace kestrune
