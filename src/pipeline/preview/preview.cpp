/*
 * Draws a quick look at what a run would write: the stitched waterfall and the mosaic map with its
 * geographic bounds, both as grey PNG data. The options are settled first, then the channel
 * layout, then the water-column plan, and both pictures draw on those three. A PreviewPreparation
 * carries the costly answers from one call to the next. It must stay with one recording, because
 * the checks here compare options and channels but not the log. Missing positions or short wings
 * leave a note, while a failed encoding fails the whole call.
 */
#include "pipeline/preview/preview.hpp"

#include "imaging/denoise.hpp"
#include "imaging/preview_levels.hpp"
#include "imaging/probe_mosaic.hpp"
#include "imaging/water_column.hpp"
#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"
#include "mosaic/engine.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/format_defaults.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/encoding.hpp"
#include "raster/resample.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace kestrune {
namespace {

constexpr std::uint32_t kSmallestPreview = 256;
constexpr std::uint32_t kLargestPreview = 2400;
// Caps the rows of the preview waterfall, whatever width was asked for.
constexpr double kWaterfallRowLimit = 6000.0;
constexpr std::uint64_t kDefaultGridCap = 8192;
constexpr double kDefaultSpacingM = 0.01;
// Keeps the divisions by the cosine of the latitude bounded near the poles: lengths grow at most
// 20 times.
constexpr double kSmallestLatitudeFactor = 0.05;
// In metres on the ground, not in Web Mercator metres.
constexpr double kFinestExportResolutionM = 0.2;
constexpr float kAutoDenoiseThreshold = 0.05F;

// The pointer leads into the proposal's own candidates, so it is good only while that proposal
// lives unchanged. An unknown id gives null.
const StitchLayoutCandidate* candidate_with_id(const StitchLayoutProposal& proposal,
                                               std::string_view id) {
    const auto found = std::find_if(proposal.candidates.begin(), proposal.candidates.end(),
                                    [id](const StitchLayoutCandidate& c) { return c.id == id; });
    return found == proposal.candidates.end() ? nullptr : &*found;
}

// The stitched probe picture of the recording in grey, drawn from the resolved layout with
// the planned water-column handling; none when the wings are too short.
std::optional<RgbPicture>
stitched_probe_picture(const SonarLog& log, const ChannelDiscovery& discovery,
                       const ResolvedStitchLayout& layout, const PipelineOptions& options,
                       const WaterColumnReport& report, const ImageTuning& tuning,
                       CorrectedPingCache* corrected, RemovalCache* removal) {
    ProbeMosaicRequest request;
    request.colormap = "grayscale";
    // Goes by what the plan applied, not by what was requested: the two are separate fields of the
    // report.
    request.adaptive = report.applied != WaterColumn::keep;
    request.nadir = options.nadir_mode;
    request.alignments = layout.alignments;
    request.channels = SidescanPair{layout.port_channel, layout.star_channel};
    request.discovery = &discovery;
    request.corrected = corrected;
    request.removal = removal;
    return render_probe_mosaic(log, request, report, tuning).picture;
}

// cell_size is in Web Mercator metres, as plan_preview_map works it out.
MosaicSettings preview_mosaic_settings(const PipelineOptions& options,
                                       const ResolvedStitchLayout& layout,
                                       const WaterColumnReport& report, double cell_size) {
    MosaicSettings settings;
    settings.stitch_mode = layout.mode;
    settings.port_channel = layout.port_channel;
    settings.starboard_channel = layout.star_channel;
    settings.wing_offset_m = options.transducer_offset_m;
    settings.cell_size_m = cell_size;
    // The options hold the tuning as the caller gave it, so the trim is taken from a clamped copy.
    settings.centre_trim = clamp_output_tuning(options.tuning).centre_trim;
    settings.nadir_gap_skip = false;
    settings.skip_stationary = options.skip_stationary;
    settings.water_column_map = report.map;
    settings.side = -1;
    settings.nadir_mode = geographic_nadir_mode(options.nadir_mode, report);
    return settings;
}

// Has three outcomes. No usable extent gives an empty image and a note, a grid without a visible
// cell gives an empty image and no note, and only a failed encoding is an error.
Result<std::optional<GeoImage>>
render_preview_map(const SonarLog& log, const ChannelDiscovery& discovery,
                   const PipelineOptions& options, const ResolvedStitchLayout& layout,
                   const WaterColumnReport& report, const ImageTuning& tuning, std::uint32_t max_px,
                   CorrectedPingCache* corrected, std::vector<std::string>& notes) {
    const SidescanPair pair{layout.port_channel, layout.star_channel};
    const std::optional<PreviewMapPlan> plan =
        plan_preview_map(log, pair, options.mosaic_max_grid_dim, max_px);
    if (!plan) {
        notes.emplace_back(kNoPositionsNote);
        return std::optional<GeoImage>();
    }
    ChannelLevelLog levels;
    const MosaicBuild build = build_combined_mosaic(
        log, discovery, preview_mosaic_settings(options, layout, report, plan->cell_size),
        MosaicImageContext{tuning, levels, corrected});
    std::optional<PreviewMapRaster> raster = preview_map_raster(*build.grid);
    if (!raster) {
        return std::optional<GeoImage>();
    }
    equalize_preview_image(raster->picture, tuning);
    auto image = encode_preview_png(raster->picture);
    if (!image) {
        return fail(std::move(image.error()));
    }
    // The factor turns the cell from Web Mercator metres into metres on the ground: at latitude 60
    // a cell of 2 becomes about 1. The export resolution is in ground metres already.
    return std::optional<GeoImage>(
        GeoImage{std::move(*image), raster->west, raster->south, raster->east, raster->north,
                 build.grid->cell * plan->latitude_factor, plan->export_resolution});
}

ResolvedStitchLayout prepared_layout(const SonarLog& log, const ChannelDiscovery& discovery,
                                     const PipelineOptions& working, PreviewPreparation* prepared) {
    if (prepared == nullptr) {
        return resolve_stitch_layout(log, discovery, working);
    }
    auto& kept = prepared->layout;
    // These two options are all that resolve_stitch_layout reads from the options. Should it come
    // to read another, that one must join this comparison, or a change to it would still return
    // the old layout.
    if (!kept || kept->stitch_layout_id != working.stitch_layout_id ||
        kept->channel_alignments != working.channel_alignments) {
        kept = PreviewPreparation::Layout{working.stitch_layout_id, working.channel_alignments,
                                          resolve_stitch_layout(log, discovery, working)};
    }
    return kept->resolved;
}

WaterColumnReport prepared_water_column(const SonarLog& log, const ChannelDiscovery& discovery,
                                        const SidescanPair& pair, WaterColumn mode,
                                        PreviewPreparation* prepared) {
    // Kept as a lambda so that the planning runs only when no stored plan fits.
    const auto plan = [&] {
        return plan_water_column(log, std::span<const ChannelProfile>(discovery.profiles), pair,
                                 mode);
    };
    if (prepared == nullptr) {
        return plan();
    }
    auto& kept = prepared->water_column;
    // One plan is held at a time: another pair or mode replaces it, and going back to the earlier
    // choice plans again.
    if (!kept || kept->pair != pair || kept->mode != mode) {
        kept = PreviewPreparation::WaterColumnPlan{pair, mode, plan()};
    }
    return kept->report;
}

} // namespace

// Brings any request into 256 to 2400, so 0 becomes 256 and 5000 becomes 2400.
std::uint32_t preview_max_px(std::uint32_t max_px) {
    return std::clamp(max_px, kSmallestPreview, kLargestPreview);
}

ResolvedStitchLayout resolve_stitch_layout(const SonarLog& log, const ChannelDiscovery& discovery,
                                           const PipelineOptions& options) {
    ResolvedStitchLayout resolved;
    resolved.proposal = propose_stitch_layouts(log, discovery);
    std::optional<std::string_view> requested;
    // The words "recommended" and "auto" count as no request, which leaves the choice to the
    // proposal.
    if (const auto& id = options.stitch_layout_id; id && *id != "recommended" && *id != "auto") {
        requested = *id;
    }
    const StitchLayoutChoice choice = find_stitch_layout(resolved.proposal, requested);
    resolved.port_channel = choice.port_channel;
    resolved.star_channel = choice.star_channel;
    resolved.alignments = merge_alignments(options.channel_alignments, choice.alignments);
    // The mode comes from the candidate with the requested id, or from the recommended one when
    // nothing was requested. If no candidate bears that id, the label depends only on whether
    // there is a starboard channel.
    const StitchLayoutCandidate* named =
        candidate_with_id(resolved.proposal, requested.value_or(resolved.proposal.recommended_id));
    resolved.mode = named != nullptr
                        ? named->mode
                        : std::string(mosaic_layout_label(choice.star_channel.has_value()));
    return resolved;
}

Result<PreviewImage> encode_preview_png(const GrayPicture& picture) {
    auto png = encode_png_gray_quick(picture);
    if (!png) {
        return fail(std::move(png.error()));
    }
    return PreviewImage{png_data_url(*png), picture.width, picture.height};
}

// Takes the smaller of the width scale and the row scale for both sides, which keeps the
// proportions. For 4000 x 24000 and max_px 2000 the width asks for 0.5 and the row limit for 0.25,
// so the result is 1000 x 6000.
PreviewSize preview_waterfall_size(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t max_px) {
    double scale = static_cast<double>(max_px) / static_cast<double>(width);
    const double by_rows = kWaterfallRowLimit / static_cast<double>(height);
    if (!std::isnan(by_rows)) {
        scale = std::min(scale, by_rows);
    }
    // Small pictures are never enlarged. A width of 0 makes the first scale infinite, and the row
    // limit or this cap brings it back to a finite one.
    scale = std::min(scale, 1.0);
    const auto side = [scale](std::uint32_t n) {
        // Rounds down but keeps at least one pixel: 3 columns at 0.25 give 0.75, which truncates
        // to 0 and becomes 1.
        return std::max<std::uint32_t>(
            saturating_cast<std::uint32_t>(std::trunc(static_cast<double>(n) * scale)), 1);
    };
    return {side(width), side(height)};
}

Result<PreviewImage> finish_preview_waterfall(const RgbPicture& probe,
                                              const PipelineOptions& options,
                                              const ImageTuning& tuning, std::uint32_t max_px) {
    const PreviewSize size = preview_waterfall_size(probe.width, probe.height, max_px);
    // Reading the first channel is enough because the probe is drawn with the "grayscale"
    // colormap. A coloured probe would lose its other two channels here.
    GrayPicture grey = size.width != probe.width || size.height != probe.height
                           ? resize_rgb_first_channel_triangle(probe, size.width, size.height)
                           : rgb_first_channel(probe.width, probe.height, probe.pixels);
    // Denoising runs on the reduced picture and before the levels are equalised, so its threshold
    // meets preview pixels. With curvelet_auto set, the caller's curvelet_threshold is ignored.
    if (options.curvelet_denoise) {
        const float threshold =
            options.curvelet_auto ? kAutoDenoiseThreshold : options.curvelet_threshold;
        grey = curvelet_denoise_image(std::move(grey), threshold, "").picture;
    }
    equalize_preview_image(grey, tuning);
    return encode_preview_png(grey);
}

// Chooses the map's cell size from the track's extent and the reach of the wings, without building
// a grid. Positions of every channel count towards the extent, but only pings of the pair count
// towards the reach.
std::optional<PreviewMapPlan> plan_preview_map(const SonarLog& log, const SidescanPair& pair,
                                               std::optional<std::uint64_t> max_grid_dim,
                                               std::uint32_t max_px) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    double min_x = kInfinity;
    double max_x = -kInfinity;
    double min_y = kInfinity;
    double max_y = -kInfinity;
    std::uint64_t longest_ping = 0;
    const SonarPing* first_latitude = nullptr;
    for (const SonarPing& ping : log.pings) {
        if (!ping_is_mappable(ping)) {
            continue;
        }
        // A latitude of exactly 0 is passed over. If no mappable ping has another one, the plan
        // keeps its default factor.
        if (first_latitude == nullptr && ping.latitude != 0.0) {
            first_latitude = &ping;
        }
        const double x = web_mercator_x(ping.longitude);
        const double y = web_mercator_y(ping.latitude);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        if (ping.channel_id == pair.port || ping.channel_id == pair.starboard) {
            longest_ping = std::max<std::uint64_t>(longest_ping, ping.samples.size());
        }
    }
    const double x_span = max_x - min_x;
    const double y_span = max_y - min_y;
    // With no mappable ping the spans are minus infinity, and with a single position they are 0,
    // so both cases end here. One positive span is enough, which lets a track due north through.
    if (!(x_span > 0.0) && !(y_span > 0.0)) {
        return std::nullopt;
    }
    double spacing = kDefaultSpacingM;
    // Only the first ping that states a spacing is looked at. If its value is not positive, the
    // default holds even when later pings state a usable one.
    const auto spaced = std::find_if(log.pings.begin(), log.pings.end(),
                                     [](const SonarPing& p) { return p.sample_spacing_m; });
    if (spaced != log.pings.end() && *spaced->sample_spacing_m > 0.0F) {
        spacing = *spaced->sample_spacing_m;
    }
    PreviewMapPlan plan;
    if (first_latitude != nullptr) {
        plan.latitude_factor = std::max(std::cos(degrees_to_radians(first_latitude->latitude)),
                                        kSmallestLatitudeFactor);
    }
    const double c = plan.latitude_factor;
    // A cap of 0 would make every cell infinite; one cell is the least a grid can hold.
    const double cap =
        static_cast<double>(std::max<std::uint64_t>(max_grid_dim.value_or(kDefaultGridCap), 1));
    const double extent = std::isnan(y_span) ? x_span : std::max(x_span, y_span);
    const double range = spacing * static_cast<double>(longest_ping);
    // Take an extent of 10000, c = 0.5, a cap of 8192, a range of 100 m and max_px 1000. The
    // export resolution is 5000 / 8192, about 0.61 m. The cell is (10000 + 400) / 1000 = 10.4,
    // well above the floor of about 1.22. The range is added on both sides and divided by c
    // because it is a ground length.
    plan.export_resolution = std::max(extent * c / cap, kFinestExportResolutionM);
    // The floor is the export resolution in Web Mercator metres, like the cell itself.
    plan.cell_size = std::max(std::max(extent + 2.0 * range / c, 1.0) / static_cast<double>(max_px),
                              plan.export_resolution / c);
    return plan;
}

std::optional<PreviewMapRaster> preview_map_raster(const MosaicGrid& grid) {
    const std::uint64_t width = grid.width;
    const std::uint64_t height = grid.height;
    std::vector<std::uint8_t> bytes(width * height, 0);
    // The bounds are half-open and start inverted, so the first visible cell sets all four.
    // Visible columns 10 to 19 end as c1 = 10 and c2 = 20, a width of 10.
    std::uint64_t c1 = width;
    std::uint64_t c2 = 0;
    std::uint64_t r1 = height;
    std::uint64_t r2 = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const MosaicCell& cell = grid.cells[y * width + x];
            const std::uint8_t level = preview_cell_level(cell.weight, cell.sum);
            if (level == 0) {
                continue;
            }
            bytes[y * width + x] = level;
            c1 = std::min(c1, x);
            c2 = std::max(c2, x + 1);
            r1 = std::min(r1, y);
            r2 = std::max(r2, y + 1);
        }
    }
    // Any visible cell raises c2 to at least 1, so 0 means that nothing was drawn. Without this
    // return the inverted bounds would underflow in the subtractions below.
    if (c2 == 0) {
        return std::nullopt;
    }
    PreviewMapRaster raster;
    // A built grid has at most 32769 cells a side.
    raster.picture = raster_rows_flipped(static_cast<std::uint32_t>(c2 - c1),
                                         static_cast<std::uint32_t>(r2 - r1), bytes, width, c1, r2);
    const double s = grid.cell;
    // The exclusive bounds give the outer edges of the last cells. With min_x 1000 and cells of 2,
    // columns 10 to 19 reach from 1020 to 1040.
    raster.west = web_mercator_longitude(grid.min_x + static_cast<double>(c1) * s);
    raster.east = web_mercator_longitude(grid.min_x + static_cast<double>(c2) * s);
    raster.south = web_mercator_latitude(grid.min_y + static_cast<double>(r1) * s);
    raster.north = web_mercator_latitude(grid.min_y + static_cast<double>(r2) * s);
    return raster;
}

// Without a preparation everything is worked out anew for this call. With one, the layout, the
// plan, the trackability answer and the caches are filled on first need and left for the next
// call.
Result<PreviewResult> render_sonar_preview(const SonarLog& log, const ChannelDiscovery& discovery,
                                           const PipelineOptions& options, bool waterfall, bool map,
                                           std::uint32_t max_px, PreviewPreparation* prepared) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t px = preview_max_px(max_px);

    const EffectiveRunOptions effective = effective_run_options(options, log, [&] {
        if (prepared == nullptr) {
            return trackable_after_normalising(log);
        }
        // The answer is stored without a key and is not renewed here. When judged_on is set, that
        // log is judged in place of the one being drawn.
        if (!prepared->trackable) {
            prepared->trackable = trackable_after_normalising(
                prepared->judged_on != nullptr ? *prepared->judged_on : log);
        }
        return *prepared->trackable;
    });
    const OutputTuning& chosen = effective.with_format_defaults.tuning;
    // The image tuning is captured first because the next two steps complete this copy, and both
    // pictures then use it.
    ImageTuning tuning = capture_image_tuning(chosen);
    tuning.consumer_fishfinder = sonar_format_row(log.format).consumer_fishfinder;
    set_recorded_gain_levels(log, chosen, tuning);

    const PipelineOptions& working = effective.with_preset;

    PreviewResult result;
    const ResolvedStitchLayout layout = prepared_layout(log, discovery, working, prepared);
    const SidescanPair pair{layout.port_channel, layout.star_channel};
    // Without either wing the map is skipped further down, but a requested waterfall is still
    // tried.
    if (!pair.port && !pair.starboard) {
        result.notes.emplace_back(kNoSidescanNote);
    }

    // Uses the options after the preset, so a preset that removes the water column takes effect in
    // the plan and in both pictures.
    const WaterColumnReport report =
        prepared_water_column(log, discovery, pair, requested_water_column(working), prepared);
    if (report.requested != WaterColumn::keep) {
        result.notes.push_back(water_column_summary(report));
    }

    // These stay null without a preparation. Otherwise the preparation owns the caches and these
    // pointers only borrow them; the corrected pings serve the waterfall and the map, the removal
    // cache the waterfall alone.
    CorrectedPingCache* corrected = nullptr;
    RemovalCache* removal = nullptr;
    if (prepared != nullptr) {
        if (!prepared->corrected) {
            prepared->corrected = std::make_shared<CorrectedPingCache>();
        }
        if (!prepared->removal) {
            prepared->removal = std::make_shared<RemovalCache>();
        }
        corrected = prepared->corrected.get();
        removal = prepared->removal.get();
    }

    if (waterfall) {
        const std::optional<RgbPicture> probe = stitched_probe_picture(
            log, discovery, layout, working, report, tuning, corrected, removal);
        if (!probe) {
            result.notes.emplace_back(kShortWaterfallNote);
        } else {
            auto image = finish_preview_waterfall(*probe, working, tuning, px);
            if (!image) {
                return fail(std::move(image.error()));
            }
            result.waterfall = std::move(*image);
        }
    }

    if (map && (pair.port || pair.starboard)) {
        auto geo = render_preview_map(log, discovery, working, layout, report, tuning, px,
                                      corrected, result.notes);
        if (!geo) {
            return fail(std::move(geo.error()));
        }
        result.map = std::move(*geo);
    }

    // Any stated id counts as the user's answer, even "auto" or "recommended", although the layout
    // treats those two as no request.
    result.layout_confirmation_required =
        layout_choice_needed(layout.proposal) && !working.stitch_layout_id.has_value();
    result.stitch_layout = layout.proposal;
    result.resolved_sidescan_pair = pair;
    result.resolved_alignments = layout.alignments;
    result.water_column = report;
    // Covers the whole call, including the settling of the options. Calls that fail return earlier
    // and report no time.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return result;
}

} // namespace kestrune
