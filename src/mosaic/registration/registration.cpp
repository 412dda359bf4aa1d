/*
 * Measures how far the passes of one sonar log are displaced against each other and reports a
 * shift for each. align_passes_with builds every pass into its own mosaic grid at one common cell
 * size, cuts it to its data as a raster in a shared pixel frame and filters it for texture.
 * Overlapping pairs then get a feature and a correlation estimate, from which the pass solve makes
 * the report. The first pass with data sets the origin of the frame, so passes are handled in
 * order.
 */
#include "mosaic/registration/registration.hpp"

#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"
#include "mosaic/registration/pass_solve.hpp"
#include "mosaic/registration/shift_search.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::size_t kMinimumPasses = 2;
constexpr std::size_t kMaximumPasses = 60;
constexpr double kMinimumCellM = 0.25;
constexpr std::uint64_t kLongestPassSide = 3000;
// Enlarging converges in a few rounds (each brings the longest side to about 3000); the bound
// only guards against a pathological plan.
constexpr int kMaxCellRounds = 32;
constexpr double kSearchRadiusM = 15.0;
constexpr std::int64_t kFineRadiusMinimum = 1;
constexpr std::int64_t kCoarseRadiusMinimum = 6;

void print_line(const std::string& line) {
    diagnostic_note(line);
}

std::int64_t filter_radius(double metres, double pixels_per_metre, std::int64_t minimum) {
    // The minimum takes over where a length rounds to less, as on coarse cells, and for negative
    // lengths: 0.1 m at 4 pixels per metre rounds to 0 and becomes 1 for the fine filter.
    return std::max(minimum, saturating_cast<std::int64_t>(std::round(metres * pixels_per_metre)));
}

MosaicSettings pass_settings(const MosaicSettings& base, const TrackSegment& pass, double cell) {
    MosaicSettings settings = base;
    settings.cell_size_m = cell;
    settings.time_window = std::pair(pass.start_ms, pass.end_ms);
    return settings;
}

PassRaster filtered_raster(const PassRaster& raster, const AlignSwitches& switches,
                           double pixels_per_metre) {
    const auto [fine, coarse] = band_pass_radii(switches, pixels_per_metre);
    if (switches.single_band_pass) {
        return band_pass_raster(raster, fine, coarse);
    }
    // The first filter gives signed texture around 128; folding turns it into strength, so bright
    // and dark detail count alike, and the second filter takes the texture of that strength.
    // Pixels zeroed by the first filter count as no data in the second, so the covered area can
    // shrink twice.
    return band_pass_raster(fold_detail(band_pass_raster(raster, fine, coarse)), fine, coarse);
}

void print_pass_line(const TrackSegment& pass, const MosaicGrid& grid, const PassRaster& raster) {
    const RasterRect rect = raster_rect(raster);
    print_line(fmt::format("[align] {} {}..{} ms len {} m hdg {}: grid {}x{} bbox ({}, {}, {}, {})",
                           pass.name, pass.start_ms % 10000000, pass.end_ms % 10000000,
                           fixed_text(pass.length_m, 0), fixed_text(pass.heading_deg, 0),
                           grid.width, grid.height, rect.x0, rect.y0, rect.x1, rect.y1));
}

std::string feature_text(const std::optional<FeatureShift>& f) {
    if (!f) {
        return "None";
    }
    return fmt::format("Some(({}, {}, {}))", plain_f64(f->fx), plain_f64(f->fy), f->inliers);
}

std::string correlation_text(const std::optional<CorrelationShift>& c) {
    if (!c) {
        return "None";
    }
    return fmt::format("Some(({}, {}, {}, {}))", c->cx, c->cy, plain_f64(c->score),
                       plain_f64(c->prominence));
}

// Debug pictures of the filtered rasters over one window covering them all. Best effort.
void dump_rasters(const std::filesystem::path& folder, std::span<const PassRaster> rasters) {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max();
    std::int64_t y0 = std::numeric_limits<std::int64_t>::max();
    std::int64_t x1 = std::numeric_limits<std::int64_t>::min();
    std::int64_t y1 = std::numeric_limits<std::int64_t>::min();
    for (const PassRaster& raster : rasters) {
        const RasterRect rect = raster_rect(raster);
        x0 = std::min(x0, rect.x0);
        y0 = std::min(y0, rect.y0);
        x1 = std::max(x1, rect.x1);
        y1 = std::max(y1, rect.y1);
    }
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
    // The test for an empty list must come first: without rasters the bounds keep their starting
    // extremes and x1 - x0 would overflow. The side limit keeps the casts to 32 bits below exact.
    if (rasters.empty() || x1 - x0 > kMaxSide || y1 - y0 > kMaxSide) {
        return;
    }
    for (std::size_t p = 0; p < rasters.size(); ++p) {
        const GrayPicture window =
            crop_luma_window(static_cast<std::uint32_t>(x1 - x0),
                             static_cast<std::uint32_t>(y1 - y0), rasters[p], x0, y0);
        const std::string name = fmt::format("pass{}.png", p + 1);
        const auto png = encode_png_gray(window);
        // Encoding and write errors end in the same status; either is noted and the next picture
        // is still tried.
        Status written = png ? write_file_atomic(folder / name, *png) : Status(fail(png.error()));
        if (!written) {
            diagnostic_note(
                fmt::format("[align] {} not written: {}", name, written.error().full_text()));
        }
    }
}

} // namespace

std::pair<std::int64_t, std::int64_t> band_pass_radii(const AlignSwitches& switches,
                                                      double pixels_per_metre) {
    return {filter_radius(switches.fine_m, pixels_per_metre, kFineRadiusMinimum),
            filter_radius(switches.coarse_m, pixels_per_metre, kCoarseRadiusMinimum)};
}

// Looks for one cell size at which every pass plan stays within 3000 cells a side. An enlargement
// ends the round and the check starts again from the first pass with the new size; if the rounds
// run out, the last size is returned.
double registration_cell_size(const SonarLog& log, const ChannelDiscovery& discovery,
                              const MosaicSettings& settings,
                              std::span<const TrackSegment> passes) {
    double cell = settings.cell_size_m;
    for (int round = 0; round < kMaxCellRounds; ++round) {
        bool enlarged = false;
        for (const TrackSegment& pass : passes) {
            const MosaicGridPlan plan =
                plan_mosaic_grid(log, discovery, pass_settings(settings, pass, cell));
            const std::uint64_t longest = std::max(plan.width, plan.height);
            if (longest > kLongestPassSide) {
                // A plan 6000 cells long at 0.25 gives 0.25 * 6000 / 3000 = 0.5. The plan's own
                // cell counts when it is larger than the one asked for, so the size never falls.
                cell = std::max(cell, plan.cell) * static_cast<double>(longest) /
                       static_cast<double>(kLongestPassSide);
                enlarged = true;
                break;
            }
        }
        if (!enlarged) {
            break;
        }
    }
    return cell;
}

double parse_align_metres(const char* value, double fallback) {
    if (value == nullptr) {
        return fallback;
    }
    std::string_view text(value);
    // from_chars takes no leading plus, so one is removed. With a second sign behind it the plus
    // stays, so that +-3 fails to parse instead of being read as -3.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be a number: 2.5m stops before the end and gives the fallback, as does a
    // value out of range.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return fallback;
    }
    return parsed;
}

AlignSwitches align_switches(const TraceSwitches& trace) {
    // The pointer refers to the string inside trace, which outlives the parse calls below. An
    // unset switch becomes null and so keeps the default of AlignSwitches.
    const auto text = [](const std::optional<std::string>& value) {
        return value ? value->c_str() : nullptr;
    };
    AlignSwitches switches;
    switches.fine_m = parse_align_metres(text(trace.align_fine), switches.fine_m);
    switches.coarse_m = parse_align_metres(text(trace.align_coarse), switches.coarse_m);
    switches.single_band_pass = trace.align_signed;
    switches.debug = trace.align_debug;
    if (trace.align_dump) {
        switches.dump_folder = std::filesystem::path(*trace.align_dump);
    }
    return switches;
}

// Cuts a pass grid to the box of its cells with a positive mean and places that box in the common
// frame. Grid rows count from the south but raster rows from the north, so row positions are
// measured from the top edge.
PassRaster grid_pass_raster(const MosaicGrid& grid, std::optional<RasterReference>& reference) {
    std::uint64_t min_col = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_col = 0;
    std::uint64_t min_row = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_row = 0;
    bool covered = false;
    for (std::uint64_t r = 0; r < grid.height; ++r) {
        for (std::uint64_t c = 0; c < grid.width; ++c) {
            const MosaicCell& cell = grid.cells[r * grid.width + c];
            if (cell.weight > 0.0F && cell.sum / cell.weight > 0.0F) {
                covered = true;
                min_col = std::min(min_col, c);
                max_col = std::max(max_col, c);
                min_row = std::min(min_row, r);
                max_row = std::max(max_row, r);
            }
        }
    }
    if (!covered) {
        // A pass without data still yields a raster, so that rasters and passes keep the same
        // indices. At 1 x 1 pixel it can never reach the 40-pixel overlap. Returning here also
        // leaves the reference to the first pass that has data.
        return PassRaster{{0}, 1, 1, 0, 0};
    }
    // A built grid has at most 32769 cells a side.
    const auto width = static_cast<std::uint32_t>(max_col - min_col + 1);
    const auto height = static_cast<std::uint32_t>(max_row - min_row + 1);
    // Rows cut off at the north edge: with 100 rows and data up to row 89 it is 10.
    const std::uint64_t from_north = grid.height - 1 - max_row;
    GrayPicture luma = grid_to_luma(width, height, grid, min_col, from_north);

    const double top_y = grid.min_y + static_cast<double>(grid.height - 1) * grid.cell;
    if (!reference) {
        reference = RasterReference{grid.min_x, top_y};
    }
    PassRaster raster;
    raster.pixels = std::move(luma.pixels);
    raster.width = width;
    raster.height = height;
    // Whole cells from the reference plus the columns cut off: a grid that starts 10 m east of it
    // at a cell of 0.5, with min_col 3, gets 20 + 3 = 23.
    raster.column_offset =
        saturating_cast<std::int64_t>(std::round((grid.min_x - reference->min_x) / grid.cell)) +
        static_cast<std::int64_t>(min_col);
    raster.row_offset =
        saturating_cast<std::int64_t>(std::round((reference->top_y - top_y) / grid.cell)) +
        static_cast<std::int64_t>(from_north);
    return raster;
}

std::optional<PassAlignmentReport>
align_passes(const SonarLog& log, const ChannelDiscovery& discovery, const MosaicSettings& settings,
             std::span<const TrackSegment> segments, MosaicImageContext image) {
    return align_passes_with(log, discovery, settings, segments, image,
                             align_switches(trace_switches()));
}

std::optional<PassAlignmentReport>
align_passes_with(const SonarLog& log, const ChannelDiscovery& discovery,
                  const MosaicSettings& settings, std::span<const TrackSegment> segments,
                  MosaicImageContext image, const AlignSwitches& switches) {
    // Pair indices refer to this filtered copy, not to the segments passed in.
    std::vector<TrackSegment> passes;
    for (const TrackSegment& segment : segments) {
        if (segment.kind == "pass") {
            passes.push_back(segment);
        }
    }
    if (passes.size() < kMinimumPasses || passes.size() > kMaximumPasses) {
        return std::nullopt;
    }

    MosaicSettings base = settings;
    // The comparison is written so that a size that is not a number also becomes the minimum.
    base.cell_size_m = settings.cell_size_m >= kMinimumCellM ? settings.cell_size_m : kMinimumCellM;
    // Shifts already in the settings are cleared so that they do not reach the builds being
    // measured.
    base.pass_shifts.reset();
    base.side = -1;
    const double cell = registration_cell_size(log, discovery, base, passes);

    RowCache cache;
    std::optional<RasterReference> reference;
    std::vector<PassRaster> rasters;
    double ppm = 1.0;
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const MosaicBuild build =
            build_mosaic_grid(log, discovery, pass_settings(base, passes[p], cell), image, cache);
        const MosaicGrid& grid = *build.grid;
        check_invariant(grid.cell == cell, "every pass grid is built at the working cell");
        // Web Mercator stretches lengths by about 1 / cos(latitude), so a pixel covers cell *
        // cos(latitude) metres of ground: at 60 degrees a cell of 0.25 covers 0.125 m, which gives
        // 8 pixels per metre. The floor of 0.05 bounds the value near the poles. The first pass
        // sets it for all, before its own raster is filtered.
        if (p == 0) {
            const double latitude = web_mercator_latitude((grid.min_y + grid.max_y) / 2.0);
            const double k = std::max(std::cos(degrees_to_radians(latitude)), 0.05);
            ppm = 1.0 / (cell * k);
        }
        rasters.push_back(filtered_raster(grid_pass_raster(grid, reference), switches, ppm));
        if (switches.debug) {
            print_pass_line(passes[p], grid, rasters.back());
        }
    }
    // Debug pictures belong beside a run's products; previews and tests write none.
    if (switches.dump_folder && !switches.dump_folder->empty() && !settings.output_folder.empty()) {
        dump_rasters(*switches.dump_folder, rasters);
    }

    const std::int64_t radius = saturating_cast<std::int64_t>(std::ceil(kSearchRadiusM * ppm));
    // The step follows the radius: at 2 pixels per metre the radius is 30 and the step 30 / 12 =
    // 2. From a radius of 48 on it stays at 4, below 24 at 1.
    const std::int64_t step = std::clamp<std::int64_t>(radius / 12, 1, 4);
    const std::vector<OverlapPair> pairs = overlapping_pairs(rasters, ppm);
    // Without overlap nothing can be measured and there is no report. Pairs that overlap but are
    // all refused do give one, with an empty shift table.
    if (pairs.empty()) {
        return std::nullopt;
    }

    std::vector<PairOutcome> outcomes;
    for (const OverlapPair& pair : pairs) {
        const PassRaster& a = rasters[pair.i];
        const PassRaster& b = rasters[pair.k];
        PairEstimates estimates;
        // Without a correlation at no shift the baseline is 0, so in decide_pair a score that
        // reaches the minimum of 0.25 also shows enough gain.
        estimates.corr_before = overlap_correlation(a, b, pair.rect, 0, 0, 1).value_or(0.0);
        estimates.features = feature_shift_estimate(a, b, pair.rect, radius, switches.debug);
        estimates.correlation = correlation_shift_search(a, b, pair.rect, radius, step);
        if (switches.debug) {
            print_line(fmt::format(
                "[align] {} vs {}: before {} \u00b7 features {} \u00b7 correlation {} (px, {} "
                "px/m)",
                passes[pair.i].name, passes[pair.k].name, fixed_text(estimates.corr_before, 3),
                feature_text(estimates.features), correlation_text(estimates.correlation),
                fixed_text(ppm, 2)));
        }
        const double tolerance =
            pair_tolerance_px(passes[pair.i].heading_deg, passes[pair.k].heading_deg, ppm);
        const PairDecision decision = decide_pair(a, b, pair.rect, estimates, tolerance);
        outcomes.push_back(pair_outcome(pair, passes, estimates, decision, ppm));
    }
    return finish_pass_alignment(passes, std::move(outcomes));
}

} // namespace kestrune
