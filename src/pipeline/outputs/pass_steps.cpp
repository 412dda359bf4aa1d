/*
 * Splits the track into segments, finds the shifts that bring overlapping passes together and
 * renders each segment's wings as cropped layers; a separate step plans a mosaic over several
 * input files. align_passes_step stores its shifts in state.mosaic_settings and
 * build_pass_layers_step renders with those settings, so alignment has to run first for the layers
 * to carry the shifts. Both steps cut the track by the same segment length rule, and both need
 * mosaic_settings to be set. Results go to state.artifacts, state.pass_layers and diagnostic
 * lines.
 */
#include "pipeline/outputs/pass_steps.hpp"

#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/multi_plan.hpp"
#include "mosaic/registration/registration.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <memory>

// Pass alignment, pass layers and the multi-file mosaic plan.
namespace kestrune {
namespace {

constexpr double kMovedPassMetres = 0.05;

// Compared with east and north separately: 0.8e-6 m on both axes counts as no shift, although the
// combined length is about 1.13e-6 m.
constexpr double kShiftThresholdM = 1e-6;
// Both limits are inclusive: 2 and 80 segments are drawn, 1 and 81 are not. With two wings, 80
// segments mean up to 160 grid builds.
constexpr std::size_t kMinimumLayerSegments = 2;
constexpr std::size_t kMaximumLayerSegments = 80;

void print_line(const std::string& line) {
    diagnostic_note(line);
}

// FIX(1) with a sign on every number that is not negative.
std::string signed_fixed(double value) {
    const std::string text = fixed_text(value, 1);
    // The sign comes from the value, not from the rounded text, so -0.04 gets no plus even though
    // it rounds to zero. NaN is left bare.
    return std::signbit(value) || std::isnan(value) ? text : "+" + text;
}

const ChannelDiscovery& run_discovery(const RunState& state) {
    // Static because the function returns a reference: the empty fallback has to outlive the call.
    static const ChannelDiscovery kNoDiscovery;
    return state.layout.discovery ? *state.layout.discovery : kNoDiscovery;
}

} // namespace

double run_segment_length(const SonarLog& log, double segment_length_m) {
    // Zero, negative and NaN lengths all fail this comparison and take the default.
    return segment_length_m > 0.0 ? segment_length_m : default_segment_length(log);
}

std::vector<std::string> pass_shift_lines(const PassAlignmentReport& report) {
    std::vector<std::string> lines;
    for (const PassShift& pass : report.passes) {
        if (pass.pairs != 0) {
            lines.push_back(fmt::format("[align]   {}: {} m east, {} m north ({} pairs)", pass.name,
                                        signed_fixed(pass.east_m), signed_fixed(pass.north_m),
                                        pass.pairs));
        }
    }
    return lines;
}

std::shared_ptr<const std::vector<ShiftAnchor>>
mosaic_shift_table(const PassAlignmentReport& report) {
    // One anchor at or over the threshold keeps the whole table, small anchors included. NaN fails
    // both comparisons, so it never counts as a move.
    const bool moves = std::any_of(report.shift_table.begin(), report.shift_table.end(),
                                   [](const ShiftAnchor& anchor) {
                                       return std::fabs(anchor.east_m) >= kShiftThresholdM ||
                                              std::fabs(anchor.north_m) >= kShiftThresholdM;
                                   });
    if (!moves) {
        return nullptr;
    }
    return std::make_shared<const std::vector<ShiftAnchor>>(report.shift_table);
}

std::optional<CroppedLayer> crop_to_content(const RgbaPicture& picture) {
    // The minimums start past the last column and row and the maximums at 0, so the first visible
    // pixel sets all four. They mean nothing until any is true, which also covers a picture of 0 x
    // 0.
    std::uint32_t x0 = picture.width;
    std::uint32_t x1 = 0;
    std::uint32_t y0 = picture.height;
    std::uint32_t y1 = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            // Byte 3 of each four-byte pixel is alpha: in a picture 10 wide, x = 3, y = 2 reads
            // byte (20 + 3) * 4 + 3 = 95. Widening y to size_t first keeps the product out of
            // 32-bit arithmetic.
            if (picture.pixels[(std::size_t{y} * picture.width + x) * 4 + 3] != 0) {
                any = true;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (!any) {
        return std::nullopt;
    }
    CroppedLayer layer;
    layer.x0 = x0;
    layer.bottom_row = y1;
    RgbaPicture& crop = layer.picture;
    // Both edges belong to the crop, hence the + 1: columns 3 to 7 make a width of 5.
    crop.width = x1 - x0 + 1;
    crop.height = y1 - y0 + 1;
    crop.pixels.reserve(std::size_t{crop.width} * crop.height * 4);
    for (std::uint32_t y = y0; y <= y1; ++y) {
        const auto row = picture.pixels.begin() +
                         static_cast<std::ptrdiff_t>((std::size_t{y} * picture.width + x0) * 4);
        crop.pixels.insert(crop.pixels.end(), row,
                           row + static_cast<std::ptrdiff_t>(std::size_t{crop.width} * 4));
    }
    return layer;
}

std::vector<PassLayer> render_pass_layers(const SonarLog& log, const ChannelDiscovery& discovery,
                                          const MosaicSettings& settings,
                                          std::span<const TrackSegment> segments,
                                          const SidescanPair& pair, std::string_view palette,
                                          const std::optional<LevelCurve>& level_curve,
                                          MosaicImageContext image) {
    struct Wing {
        std::optional<std::uint32_t> channel;
        std::int8_t side;
        const char* name;
    };
    // Port is 0 and starboard 1 here, unlike MbtilesSwath::side, where 0 stands for both wings.
    const Wing wings[] = {{pair.port, 0, "port"}, {pair.starboard, 1, "starboard"}};
    // Declared outside both loops so that one cache serves every build of this call.
    RowCache cache;
    std::vector<PassLayer> layers;
    for (const TrackSegment& segment : segments) {
        for (const Wing& wing : wings) {
            if (!wing.channel) {
                continue;
            }
            // A fresh copy for each wing keeps the time window and side out of the caller's
            // settings, while the rest, pass_shifts included, carries over.
            MosaicSettings layer_settings = settings;
            layer_settings.time_window = std::pair(segment.start_ms, segment.end_ms);
            layer_settings.side = wing.side;
            const MosaicBuild build =
                build_mosaic_grid(log, discovery, layer_settings, image, cache);
            const MosaicGrid& grid = *build.grid;
            RgbaPicture picture = render_mosaic_image(grid, palette);
            if (level_curve) {
                apply_level_curve(picture, palette, *level_curve);
            }
            // The crop follows the level curve, so its edges are those of the final pixels. A wing
            // that drew nothing gives no layer, so the result can hold fewer than segments times
            // wings.
            std::optional<CroppedLayer> cropped = crop_to_content(picture);
            if (!cropped) {
                continue;
            }
            PassLayer layer;
            layer.segment = segment;
            layer.picture.pixels = std::move(cropped->picture.pixels);
            layer.picture.width = cropped->picture.width;
            layer.picture.height = cropped->picture.height;
            layer.picture.min_x = grid.min_x + static_cast<double>(cropped->x0) * grid.cell;
            // Rows count down from the north while min_y is the south edge, so the rows below the
            // crop are what raise it. With a height of 100, bottom_row 89 and a cell of 0.5 m, 10
            // rows lie below and the edge moves up by 5 m. The height must be the uncropped
            // picture's.
            layer.picture.min_y =
                grid.min_y +
                static_cast<double>(picture.height - 1 - cropped->bottom_row) * grid.cell;
            layer.picture.cell = grid.cell;
            layer.side = wing.name;
            layers.push_back(std::move(layer));
        }
    }
    return layers;
}

void align_passes_step(RunState& state) {
    const SonarLog& working = state.working();
    const std::vector<TrackSegment> segments =
        split_passes(working, run_segment_length(working, state.options().segment_length_m));
    check_invariant(state.mosaic_settings.has_value(),
                    "pass alignment inside the geographic block");
    // A reference, so the shifts assigned at the end reach the settings held in the state.
    MosaicSettings& settings = *state.mosaic_settings;
    const std::optional<PassAlignmentReport> report =
        align_passes(working, run_discovery(state), settings, segments,
                     MosaicImageContext{state.run.image, state.levels});
    // Returning here leaves pass_shifts as it was and records no artifact.
    if (!report) {
        print_line("[align] no overlapping passes to align");
        return;
    }
    print_line("[align] " + pass_alignment_summary(*report, LengthUnit::metre));
    for (const std::string& line : pass_shift_lines(*report)) {
        print_line(line);
    }

    const std::filesystem::path path = state.folder / "pass_alignment.json";
    if (Status written = write_file_atomic(path, serialize_pass_alignment(*report)); !written) {
        state.artifacts.push_back(
            failed_product(Product::pass_alignment, path_display_text(path),
                           "ERROR writing pass_alignment.json: " + written.error().full_text()));
    } else {
        state.artifacts.push_back(written_product(
            Product::pass_alignment, path_display_text(path),
            "Pass alignment \u00b7 " +
                pass_alignment_summary(*report, length_unit_of(state.options().unit_system))));
    }

    // Runs whether or not the JSON was written, so a failed write still leaves the mosaic aligned.
    // A table that moves nothing sets the pointer to null.
    settings.pass_shifts = mosaic_shift_table(*report);
}

void build_pass_layers_step(RunState& state) {
    const SonarLog& working = state.working();
    const std::vector<TrackSegment> segments =
        split_passes(working, run_segment_length(working, state.options().segment_length_m));
    // Outside the limits the step ends before reporting a stage and leaves state.pass_layers
    // untouched.
    if (segments.size() < kMinimumLayerSegments || segments.size() > kMaximumLayerSegments) {
        return;
    }
    check_invariant(state.mosaic_settings.has_value(), "pass layers inside the geographic block");
    state.report(RunStage::pass_layers, "Rendering pass layers...");
    state.pass_layers =
        render_pass_layers(working, run_discovery(state), *state.mosaic_settings, segments,
                           state.layout.pair, state.options().colormap, state.mosaic_level_curve,
                           MosaicImageContext{state.run.image, state.levels});
    print_line(
        fmt::format("[passes] {} segments, {} layers", segments.size(), state.pass_layers.size()));
}

void write_multi_file_plan_step(RunState& state) {
    // The run's own input comes first, followed by the extra files in option order.
    std::vector<std::filesystem::path> inputs{std::filesystem::path(state.run.input_path)};
    for (const std::string& extra : state.options().extra_input_files) {
        inputs.emplace_back(extra);
    }
    const std::filesystem::path folder = state.folder / "multi_mosaic";
    std::string path = path_display_text(state.folder / "multi_mosaic/multi_mosaic_plan.json");
    const Result<MultiMosaicPlan> plan =
        write_multi_mosaic_plan(inputs, folder, state.options().colormap);
    // Only one branch of the conditional runs, so both may move path. The test on notes is needed
    // because front() on an empty vector is undefined.
    state.artifacts.push_back(
        plan ? written_product(
                   Product::multi_mosaic_plan, std::move(path),
                   fmt::format("Multi-run plan \u00b7 {} files \u00b7 {}", plan->input_files.size(),
                               plan->notes.empty() ? std::string() : plan->notes.front()))
             : failed_product(Product::multi_mosaic_plan, std::move(path),
                              "ERROR: " + plan.error().full_text()));
}

std::string pass_alignment_summary(const PassAlignmentReport& report, LengthUnit unit) {
    const auto locked = std::count_if(report.pairs.begin(), report.pairs.end(),
                                      [](const PassPairFit& fit) { return fit.used; });
    std::uint64_t moved = 0;
    double largest = 0.0;
    for (const PassShift& pass : report.passes) {
        const double length = std::sqrt(pass.east_m * pass.east_m + pass.north_m * pass.north_m);
        // A pass without pairs is not counted as moved but still enters the largest move: with 0
        // pairs, 3 m east and 4 m north, the summary can read 0 passes moved and a largest move of
        // 5.0 m. A NaN length adds to neither.
        if (pass.pairs > 0 && length > kMovedPassMetres) {
            ++moved;
        }
        if (!std::isnan(length)) {
            largest = std::max(largest, length);
        }
    }
    return fmt::format("{} of {} overlapping pass pairs locked \u00b7 {} passes moved \u00b7 "
                       "largest move {}",
                       locked, report.pairs.size(), moved, length_text(largest, unit, 1));
}

} // namespace kestrune
