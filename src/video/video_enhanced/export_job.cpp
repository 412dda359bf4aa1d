/*
 * Turns a sonar recording into a scrolling video and reports the outcome as a message plus, when a
 * file was written, its path. Three picture sources are tried in turn: a combined mosaic PNG
 * already in the output folder, a mosaic rendered from the recording, and a waterfall built
 * straight from the pings. Both mosaic routes meet in one scroll exporter, which plans the frame
 * rows and composes frames over the finished picture; the waterfall route first computes
 * statistics, then processes the pings with them. Each route ends in encode_video_files, which
 * pulls frames by index through a callback, so frames are built on demand. Failures come back as
 * message text without a path.
 */
#include "video/video_enhanced/export_job.hpp"

#include "export/output_paths.hpp"
#include "imaging/enhance.hpp"
#include "imaging/probe_mosaic.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "raster/resample.hpp"
#include "video/video_enhanced/frame_builder.hpp"
#include "video/video_enhanced/processing.hpp"
#include "video/video_enhanced/schedule.hpp"
#include "video/video_enhanced/statistics.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>
#include <png.h>

namespace kestrune {

namespace {

// Lower bound for the height of a downscaled waterfall frame, itself lowered when the requested
// height is smaller.
constexpr std::uint32_t kLeastStreamingHeight = 360;

std::string failure_text(std::string_view kind, std::string_view context, const Error& error) {
    return fmt::format("{}: {}", kind, error.with_context(std::string(context)).full_text());
}

// The message is passed on whether or not a file was written, so a skipped encode still gives its
// reason; the path is copied only for a written file.
VideoExportOutcome outcome_of(const VideoEncodeResult& result, std::string suffix = {}) {
    VideoExportOutcome outcome;
    outcome.message = result.message + suffix;
    if (result.written) {
        outcome.path = result.path;
    }
    return outcome;
}

// An explicit setting other than keep wins. The remove_water_column switch counts only when the
// setting is keep, so keep with the switch on gives remove.
WaterColumn video_water_column(const VideoOptions& options) {
    if (options.water_column != WaterColumn::keep) {
        return options.water_column;
    }
    return options.remove_water_column ? WaterColumn::remove : WaterColumn::keep;
}

// The spread of the primary channel's samples in the scale its recording wrote them in: 8-bit
// echo levels whether the reader kept the bytes as they were or widened them by 257 (as the
// Humminbird, StarFish and 8-bit XTF readers do), else 16-bit levels.
std::string sample_spread_text(std::span<const SonarPing> pings, const VideoStatistics& stats) {
    // Widening by 257 maps 0 to 255 onto 0 to 65535, as 255 * 257 = 65535, so a widened sample is
    // a multiple of 257: 200 becomes 51400.
    constexpr float kByteTop = 255.0F;
    constexpr std::uint16_t kWidening = 257;
    if (stats.max <= kByteTop) {
        return fixed_text(stats.stdev, 1) + " (0\u2013255 scale)";
    }
    // One sample of the primary channel that is not a multiple of 257 is enough to rule out
    // widened bytes. Pings of other channels pass unchecked, because the statistics describe the
    // primary channel.
    const bool widened_bytes = std::ranges::all_of(pings, [&](const SonarPing& ping) {
        return ping.channel_id != stats.primary_channel ||
               std::ranges::all_of(ping.samples,
                                   [](std::uint16_t v) { return v % kWidening == 0; });
    });
    if (widened_bytes) {
        // A standard deviation scales with its samples, so dividing by the widening factor
        // restores echo levels: 2570 reads as 10.0.
        return fixed_text(stats.stdev / kWidening, 1) + " (0\u2013255 scale)";
    }
    return fixed_text(stats.stdev, 1) + " (0\u201365535 scale)";
}

} // namespace

// Gives no picture, rather than an error, when the file is absent, unreadable or not decodable, so
// the caller can move on to another source.
std::optional<RgbPicture> read_png_rgb(const std::filesystem::path& path) {
    std::error_code code;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_regular_file(path, code)) {
        return std::nullopt;
    }
    Result<std::vector<std::uint8_t>> bytes = read_file_bytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    png_image image{};
    // libpng's simplified reader checks the version field, so it must be set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    // This reads the header and fills in width and height. The decoder keeps reading from the byte
    // buffer, which must therefore outlive the finishing call.
    if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The format must be chosen before PNG_IMAGE_SIZE is evaluated, since the size depends on the
    // channels per pixel: a 100x50 picture takes 15000 bytes as RGB.
    image.format = PNG_FORMAT_RGB;
    RgbPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. The call releases libpng's reading state
    // itself, so the success path needs no png_image_free.
    if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

VideoExportOutcome export_mosaic_scroll(RgbPicture picture, const SonarLog& log,
                                        const std::filesystem::path& folder,
                                        const ProgressFunction& progress,
                                        const VideoOptions& options, const SidescanPair& pair) {
    // At least one frame per second, because the duration in the note below divides by this value.
    const std::uint32_t fps = std::max<std::uint32_t>(options.fps, 1);
    const std::uint32_t height_limit = std::max<std::uint32_t>(options.height, 1);
    HudFlags flags{options.overlay_depth, options.overlay_speed, options.overlay_gps};
    // Only the head-up display reads these pings (the readable schedule does not).
    const std::vector<SonarPing> hud_pings =
        flags.any() ? pings_for_channel_pair(log, pair) : std::vector<SonarPing>{};
    flags.recorded_speed = flags.speed && hud_reads_recorded_speed(hud_pings);

    if (picture.width >= kStreamingWidth + 1 && !options.scientific) {
        // The product is taken in 64 bits, as height times width can exceed 32 bits, then rounded
        // down: a picture of twice the streaming width and 1001 rows becomes 500 rows. The lower
        // bound of 1 keeps a very flat picture from losing its last row.
        const std::uint32_t new_height =
            std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{picture.height} *
                                                               kStreamingWidth / picture.width),
                                    1);
        diagnostic_note(fmt::format("[video] downscaling mosaic {}x{} → {}x{} for streaming encode",
                                    picture.width, picture.height, kStreamingWidth, new_height));
        picture = resize_rgb_triangle(picture, kStreamingWidth, new_height);
    }
    if (picture.width == 0 || picture.height == 0) {
        return {"Empty mosaic for video", std::nullopt};
    }
    // Planning follows the resize, so the configuration and the scheduled rows refer to the
    // picture that is actually scrolled.
    const VideoConfig config = mosaic_video_config(options, picture.height);
    CappedSchedule capped = plan_capped_schedule(
        picture.height, std::span<const SonarPing>(hud_pings), parse_video_speed_mode("readable"),
        config.readable_rows_per_second, fps);
    ScrollSchedule& schedule = capped.schedule;
    if (capped.planned_frames > kMaxVideoFrames) {
        diagnostic_note(fmt::format("[video] subsampled frames {} → {} (cap {})",
                                    capped.planned_frames, schedule.frame_rows.size(),
                                    kMaxVideoFrames));
    }
    // Counted before the row list is moved into the frame source; the schedule's list must not be
    // read after that move.
    const std::size_t frames = schedule.frame_rows.size();
    diagnostic_note(
        fmt::format("[video] mosaic scroll rate {} rows/s · {} frames (~{}s @ {}fps)",
                    fixed_text(config.readable_rows_per_second, 1), frames,
                    fixed_text(static_cast<double>(frames) / static_cast<double>(fps), 0), fps));

    ScrollFrameSource source;
    source.frame_rows = std::move(schedule.frame_rows);
    source.frame_width = picture.width;
    // The visible window never exceeds the picture: 800 rows under a limit of 1080 give frames 800
    // high.
    source.frame_height = std::min(picture.height, height_limit);
    source.source_rows = picture.pixels;
    source.hud = flags.any();
    source.pings = hud_pings;
    source.hud_source_rows = picture.height;
    source.flags = flags;
    const Result<VideoEncodeResult> encoded = encode_video_files(
        source.frame_width, static_cast<std::uint32_t>(source.frame_height),
        static_cast<std::uint32_t>(frames), folder, config,
        [&source](std::size_t i) { return compose_scroll_frame(source, i); }, progress);
    if (!encoded) {
        return {failure_text("Mosaic video export failed", "Failed to encode mosaic video",
                             encoded.error()),
                std::nullopt};
    }
    return outcome_of(*encoded);
}

VideoExportOutcome export_waterfall_scroll(const SonarLog& log, const std::filesystem::path& folder,
                                           const ProgressFunction& progress,
                                           const VideoOptions& options) {
    const std::span<const SonarPing> pings = log.pings;
    if (pings.empty()) {
        return {"No pings available for video export", std::nullopt};
    }
    // Order matters from here: the configuration feeds the statistics, and both feed the
    // processing.
    const VideoConfig config = waterfall_video_config(options, is_deep_water(pings));
    const Result<VideoStatistics> stats = compute_video_statistics(pings, config);
    if (!stats) {
        return {failure_text("Video export failed", "Failed to compute dataset statistics",
                             stats.error()),
                std::nullopt};
    }
    const Result<ProcessedWaterfall> processed = process_video_frames(pings, config, *stats);
    if (!processed) {
        return {failure_text("Video export failed", "Failed to apply processing pipeline",
                             processed.error()),
                std::nullopt};
    }
    const ProcessedWaterfall& waterfall = *processed;
    // Sizes beyond 32 bits are clamped to the largest value instead of wrapping round to a small
    // one.
    const auto w = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(waterfall.width, std::numeric_limits<std::uint32_t>::max()));
    const auto f = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(waterfall.frame_height, std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t out_w = w;
    std::uint32_t out_h = f;
    if (w >= kStreamingWidth + 1 && !options.scientific) {
        out_w = kStreamingWidth;
        const auto scaled = static_cast<std::uint32_t>(std::uint64_t{f} * kStreamingWidth / w);
        // Two down-looking channels of a few thousand samples side by side, with few pings,
        // would scale to a ribbon a few dozen rows high: the rows stretch to a watchable height
        // instead, never beyond the height asked for.
        const std::uint32_t floor =
            std::min(kLeastStreamingHeight, std::max<std::uint32_t>(options.height, 1));
        // Rounds down to an even height of at least 2. With a floor of 360, a scaled height of 37
        // becomes 360 and one of 541 becomes 540.
        out_h = std::max<std::uint32_t>(2, std::max(scaled, floor) / 2 * 2);
        diagnostic_note(fmt::format("[video] downscaling waterfall frames {}x{} → {}x{} for encode",
                                    w, f, out_w, out_h));
    }
    // The 64-bit start value sets the type of the running sum, so large bin counts do not overflow
    // a narrower one.
    const auto histogram_samples =
        std::accumulate(stats->histogram.begin(), stats->histogram.end(), std::uint64_t{0});
    const std::string suffix =
        fmt::format(" · gaps={}, stdev={}, histogram_samples={}", stats->gaps.size(),
                    sample_spread_text(pings, *stats), histogram_samples);
    // Each encoder thread asks for its frames in order; a slow scroll repeats a row for several
    // frames, which are then built once.
    RecentFrames recent(2 * std::max<std::size_t>(worker_pool_threads(), 1));
    const Result<VideoEncodeResult> encoded = encode_video_files(
        out_w, out_h, static_cast<std::uint32_t>(waterfall.frame_rows.size()), folder, config,
        [&waterfall, &recent, out_w, out_h](std::size_t i) {
            // Frames are cached by their scheduled row, not their index, so if frames 10 and 11
            // both show row 5 the second can reuse the first's pixels. This holds because the
            // output size is fixed for the whole export.
            return recent.frame(checked_at(waterfall.frame_rows, i),
                                [&] { return frame_window_pixels_at(waterfall, i, out_w, out_h); });
        },
        progress);
    if (!encoded) {
        return {failure_text("Video export failed", "Failed to encode video", encoded.error()),
                std::nullopt};
    }
    return outcome_of(*encoded, suffix);
}

// Picks the picture source, falling through from the best available to the raw waterfall.
VideoExportOutcome export_waterfall_video(const SonarLog& log, const std::filesystem::path& folder,
                                          const ProgressFunction& progress,
                                          const VideoOptions& options, const SidescanPair& pair,
                                          const ChannelDiscovery* discovery,
                                          const ImageTuning& tuning) {
    // An existing mosaic is scrolled as it stands: the water column planning, rendering and
    // equalizing below are skipped, so the options behind them do not affect it.
    if (std::optional<RgbPicture> combined = read_png_rgb(folder / "mosaic_combined.png")) {
        return export_mosaic_scroll(std::move(*combined), log, folder, progress, options, pair);
    }
    // Stays empty without a discovery, which tells the planner that no profiles were supplied, as
    // distinct from an empty list of them.
    std::optional<std::span<const ChannelProfile>> profiles;
    if (discovery != nullptr) {
        profiles = discovery->profiles;
    }
    const WaterColumnReport report =
        plan_water_column(log, profiles, pair, video_water_column(options));
    ProbeMosaicRequest request;
    request.colormap = options.colormap;
    request.adaptive = options.remove_water_column;
    request.nadir = options.nadir_mode;
    request.alignments = options.channel_alignments;
    request.channels = pair;
    request.discovery = discovery;
    ProbeMosaic probe = render_probe_mosaic(log, request, report, tuning);
    if (probe.picture) {
        // Equalizing applies only to the mosaic rendered here and must precede the move of the
        // picture into the exporter.
        if (mosaic_enhance_enabled()) {
            equalize_palette_image(*probe.picture, options.colormap, tuning);
        }
        return export_mosaic_scroll(std::move(*probe.picture), log, folder, progress, options,
                                    pair);
    }
    return export_waterfall_scroll(log, folder, progress, options);
}

// Starts no thread of its own: it returns the outcome once the whole export has finished. Note
// that progress is the last parameter here but the third of the function it forwards to.
VideoExportOutcome start_video_export(const SonarLog& log, const std::filesystem::path& folder,
                                      const VideoOptions& options, const SidescanPair& pair,
                                      const ChannelDiscovery* discovery, const ImageTuning& tuning,
                                      const ProgressFunction& progress) {
    // The export only reads the recording, so it works on the caller's pings directly.
    return export_waterfall_video(log, folder, progress, options, pair, discovery, tuning);
}

} // namespace kestrune
