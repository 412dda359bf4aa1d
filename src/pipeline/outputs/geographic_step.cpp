#include "pipeline/outputs/geographic_step.hpp"

#include "export/encoding.hpp"
#include "export/intensity_scale.hpp"
#include "export/text_utils.hpp"
#include "imaging/enhance.hpp"
#include "imaging/tuning.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/engine.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kBaseCellMetres = 0.2;
constexpr std::uint64_t kDefaultGridCap = 8192;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kVariantLongestSide = 1600.0;
constexpr std::array<std::uint32_t, 4> kSlantVariants = {0, 25, 50, 75};

MosaicBuild build_with(const RunState& state, const MosaicSettings& settings,
                       const ImageTuning& image, ChannelLevelLog& levels) {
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
    const std::vector<RoleLevels> levels = state.levels.snapshot();
    const IntensityScale scale = plan_mosaic_enhancement(levels, grey_levels);

    const std::filesystem::path png = state.folder / "mosaic_geographic_i.png";
    if (write_png_file(png, grey)) {
        (void)write_file_atomic(state.folder / "mosaic_geographic_i.json",
                                write_intensity_scale_json(scale));
        (void)write_intensity_script(png);
    }

    for (const std::uint32_t percent : kSlantVariants) {
        ImageTuning variant = state.run.image;
        variant.wide_levels = true;
        variant.ground_range_percent = percent;
        const MosaicBuild slant = build_with(state, settings, variant, state.levels);
        RgbaPicture picture = grid_grey_picture(*slant.grid, nullptr);
        const double longest = std::max(picture.width, picture.height);
        const double scale_factor =
            longest > 0 ? std::min(kVariantLongestSide / longest, 1.0) : 1.0;
        if (scale_factor < 1.0) {
            picture = resize_rgba_triangle(
                picture, saturating_cast<std::uint32_t>(std::round(picture.width * scale_factor)),
                saturating_cast<std::uint32_t>(std::round(picture.height * scale_factor)));
        }
        const std::filesystem::path path =
            state.folder / fmt::format("mosaic_geographic_i_wc{:02}.png", percent);
        if (write_png_file(path, picture)) {
            (void)write_intensity_script(path);
        }
    }
}

OutputArtifact geographic_mosaic_line(const RunState& state, double cell_size) {
    const std::filesystem::path path = state.folder / "mosaic_geographic.png";
    const MosaicPicture& mosaic = *state.geographic;
    const RgbaPicture picture{mosaic.width, mosaic.height, mosaic.pixels};
    OutputArtifact line{"mosaic", path_display_text(path), {}};
    if (Status written = write_png_file(path, picture); written) {
        line.details = fmt::format("Geographic Mosaic (engine) · {}x{} px · {}m/px · TVG+EGN+SRC",
                                   mosaic.width, mosaic.height, fixed_text(cell_size, 2));
    } else {
        line.details = "ERROR writing geographic mosaic: " + written.error().full_text();
    }
    return line;
}

const StitchLayoutCandidate* candidate_with_id(const StitchLayoutProposal& proposal,
                                               std::string_view id) {
    const auto found = std::find_if(proposal.candidates.begin(), proposal.candidates.end(),
                                    [&](const StitchLayoutCandidate& c) { return c.id == id; });
    return found == proposal.candidates.end() ? nullptr : &*found;
}

} // namespace

double geographic_cell_size(std::span<const SonarPing> pings,
                            std::optional<std::uint64_t> max_grid_dim) {
    double min_lat = std::numeric_limits<double>::infinity();
    double max_lat = -std::numeric_limits<double>::infinity();
    double min_lon = std::numeric_limits<double>::infinity();
    double max_lon = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const SonarPing& ping : pings) {
        if (ping.latitude == 0.0) {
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
    const double east_west = std::fabs(max_lon - min_lon) * kMetresPerDegree *
                             std::cos(min_lat * std::numbers::pi / 180.0);
    const double extent = std::isnan(north_south) ? east_west : std::max(north_south, east_west);
    const double cap = static_cast<double>(max_grid_dim.value_or(kDefaultGridCap));
    if (extent / kBaseCellMetres > cap) {
        return extent / cap;
    }
    return kBaseCellMetres;
}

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

RgbaPicture grid_grey_picture(const MosaicGrid& grid, std::vector<std::uint8_t>* levels) {
    // A built grid has at most 32769 cells a side.
    RgbaPicture picture{static_cast<std::uint32_t>(grid.width),
                        static_cast<std::uint32_t>(grid.height),
                        std::vector<std::uint8_t>(grid.width * grid.height * 4, 0)};
    for (std::uint64_t y = 0; y < grid.height; ++y) {
        for (std::uint64_t x = 0; x < grid.width; ++x) {
            const MosaicCell& cell = grid.cells[y * grid.width + x];
            if (!(cell.weight > 0.0F)) {
                continue;
            }
            const float mean = cell.sum / cell.weight;
            if (!(mean > 0.0F)) {
                continue;
            }
            const auto v = static_cast<std::uint8_t>(
                std::clamp(saturating_cast<int>(std::round(255.0F * mean)), 1, 255));
            std::uint8_t* pixel = &picture.pixels[((grid.height - 1 - y) * grid.width + x) * 4];
            pixel[0] = v;
            pixel[1] = v;
            pixel[2] = v;
            pixel[3] = 255;
            if (levels != nullptr) {
                levels->push_back(v);
            }
        }
    }
    return picture;
}

namespace {

// Source positions and weights of one output axis: a tent of radius max(1, 1 / scale) source
// pixels around each output pixel's centre, normalised.
struct AxisTaps {
    std::vector<std::size_t> first;
    std::vector<std::vector<float>> weights;
};

AxisTaps triangle_taps(std::uint32_t from, std::uint32_t to) {
    AxisTaps taps;
    taps.first.resize(to);
    taps.weights.resize(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const double support = std::max(1.0, ratio);
    for (std::uint32_t i = 0; i < to; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t begin = std::max<std::int64_t>(lo, 0);
        const std::int64_t end = std::min<std::int64_t>(hi, from);
        std::vector<float> w;
        double total = 0.0;
        for (std::int64_t s = begin; s < end; ++s) {
            const double distance = std::fabs(static_cast<double>(s) + 0.5 - centre) / support;
            const double weight = std::max(0.0, 1.0 - distance);
            w.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total > 0.0) {
            for (float& value : w) {
                value = static_cast<float>(value / total);
            }
        }
        taps.first[i] = static_cast<std::size_t>(begin);
        taps.weights[i] = std::move(w);
    }
    return taps;
}

} // namespace

namespace {

// Both passes of the triangle resize on pictures of `channels` bytes a pixel.
std::vector<std::uint8_t> resize_triangle(std::span<const std::uint8_t> pixels,
                                          std::uint32_t from_width, std::uint32_t from_height,
                                          std::uint32_t width, std::uint32_t height,
                                          std::size_t channels) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * channels, 0);
    if (width == 0 || height == 0 || from_width == 0 || from_height == 0) {
        return out;
    }
    const AxisTaps columns = triangle_taps(from_width, width);
    const AxisTaps rows = triangle_taps(from_height, height);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> wide(std::size_t{width} * from_height * channels, 0.0F);
    for (std::uint32_t y = 0; y < from_height; ++y) {
        const std::uint8_t* source = &pixels[std::size_t{y} * from_width * channels];
        for (std::uint32_t x = 0; x < width; ++x) {
            float* target = &wide[(std::size_t{y} * width + x) * channels];
            const auto& w = columns.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const std::uint8_t* pixel = source + (columns.first[x] + k) * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    target[c] += w[k] * static_cast<float>(pixel[c]);
                }
            }
        }
    }
    std::vector<float> sum(channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto& w = rows.weights[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0F);
            for (std::size_t k = 0; k < w.size(); ++k) {
                const float* pixel = &wide[((rows.first[y] + k) * width + x) * channels];
                for (std::size_t c = 0; c < channels; ++c) {
                    sum[c] += w[k] * pixel[c];
                }
            }
            std::uint8_t* target = &out[(std::size_t{y} * width + x) * channels];
            for (std::size_t c = 0; c < channels; ++c) {
                target[c] = static_cast<std::uint8_t>(std::clamp(std::round(sum[c]), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

} // namespace

RgbaPicture resize_rgba_triangle(const RgbaPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return RgbaPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 4)};
}

GrayPicture resize_gray_triangle(const GrayPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return GrayPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 1)};
}

RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width,
                               std::uint32_t height) {
    return RgbPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 3)};
}

void run_geographic_block(RunState& state) {
    const PipelineOptions& options = state.options();
    if (options.mosaic) {
        write_stitched_mosaics_step(state);
    }
    state.mosaic_settings = geographic_mosaic_settings(state);
    if (options.align_passes) {
        state.report("Aligning overlapping passes...", 72);
        align_passes_step(state);
    }
    const MosaicSettings& settings = *state.mosaic_settings;
    const MosaicBuild build = build_with(state, settings, state.run.image, state.levels);
    for (const std::string& note : build.notes) {
        std::fputs(("[engine::build_mosaic] " + note + "\n").c_str(), stderr);
    }
    RgbaPicture picture = render_mosaic_image(*build.grid, options.colormap);
    if (mosaic_enhance_enabled()) {
        state.mosaic_level_curve =
            equalize_mosaic_curve(picture, options.colormap, state.run.image);
    }
    state.geographic = mosaic_picture(*build.grid, std::move(picture));

    if (options.report_page && options.mosaic) {
        write_intensity_pictures(state, settings);
    }
    if (options.segments && (options.kmz || options.web_viewer)) {
        build_pass_layers_step(state);
    }
    if (options.mosaic) {
        state.artifacts.push_back(geographic_mosaic_line(state, settings.cell_size_m));
    }
}

} // namespace kestrune
