#include "export/output_paths.hpp"
#include "imaging/water_column.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/product_families.hpp"
#include "video/video_enhanced/export_job.hpp"
#include "video/video_enhanced/schedule.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <vector>

// The video.
namespace kestrune {
namespace {

struct VideoChannel {
    std::uint64_t pings = 0;
    std::uint64_t widest = 0;
};

} // namespace

ExpectedVideo expected_video(const RunState& state) {
    std::map<std::uint32_t, VideoChannel> channels;
    for (const SonarPing& ping : state.working().pings) {
        VideoChannel& rows = channels[ping.channel_id];
        ++rows.pings;
        rows.widest = std::max<std::uint64_t>(rows.widest, ping.samples.size());
    }
    // The stitched picture: a row a ping of the busier wing, the wings' samples side by side;
    // without a pair, the busiest channel alone.
    std::uint64_t rows = 0;
    std::uint64_t width = 0;
    for (const std::optional<std::uint32_t> wing :
         {state.layout.pair.port, state.layout.pair.starboard}) {
        if (const auto found = wing ? channels.find(*wing) : channels.end();
            found != channels.end()) {
            rows = std::max(rows, found->second.pings);
            width += found->second.widest;
        }
    }
    if (rows == 0) {
        for (const auto& [id, channel] : channels) {
            if (channel.pings > rows) {
                rows = channel.pings;
                width = channel.widest;
            }
        }
    }
    const VideoOptions options = video_options(state.options());
    const std::uint64_t shareable = kStreamingWidth;
    if (!options.scientific && width > shareable) {
        rows = std::max<std::uint64_t>(rows * shareable / width, 1);
        width = shareable;
    }
    ExpectedVideo video;
    video.lossless = options.scientific;
    if (rows == 0 || width == 0) {
        return video;
    }
    const VideoConfig config = mosaic_video_config(
        options, static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX)));
    const CappedSchedule schedule =
        plan_capped_schedule(rows, std::span<const SonarPing>(), parse_video_speed_mode("readable"),
                             config.readable_rows_per_second, config.fps);
    video.frames = std::min<std::uint64_t>(schedule.planned_frames, kMaxVideoFrames);
    video.frame_pixels =
        width * std::min<std::uint64_t>(rows, std::max<std::uint32_t>(options.height, 1));
    return video;
}

void render_video_step(RunState& state) {
    // Pings that all hold no echo make frames of black only: no video of them.
    std::vector<const SonarPing*> pings;
    pings.reserve(state.working().pings.size());
    for (const SonarPing& ping : state.working().pings) {
        pings.push_back(&ping);
    }
    if (!pings_hold_echo(pings)) {
        state.artifacts.push_back(skipped_product(Product::video, enhanced_video_path(state.folder),
                                                  "Skipped — no echo in the pings"));
        return;
    }
    // The export sees the run's resolved layout and settled water column; the water column is
    // already decided, so the removal switch is off.
    VideoOptions options = video_options(state.options());
    options.channel_alignments = state.layout.alignments;
    options.water_column = state.water_column.applied;
    options.remove_water_column = false;
    options.encoder_memory_budget = video_encoder_budget(host_profile_snapshot());
    const ChannelDiscovery* discovery = state.layout.discovery ? &*state.layout.discovery : nullptr;
    // The chunks call this from their own threads, frame by frame: report a few times a second.
    std::mutex mutex;
    std::chrono::steady_clock::time_point last{};
    const ProgressFunction frames_done = [&](std::uint32_t done, std::uint32_t total) {
        const std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - last < std::chrono::milliseconds(250)) {
            return;
        }
        last = now;
        const double encoded =
            static_cast<double>(std::min(done, total)) / std::max<std::uint32_t>(total, 1);
        state.report_part(video_frames_part() * encoded,
                          fmt::format("{} {}/{} frames", kVideoReport, done, total));
    };
    const VideoExportOutcome outcome =
        start_video_export(state.working(), state.folder, options, state.layout.pair, discovery,
                           state.run.image, frames_done);
    if (outcome.path) {
        // The details travel with the run's report, which is made to be shared: they name the
        // file within the run folder, not this machine's folders.
        const std::filesystem::path written(*outcome.path);
        std::filesystem::path shown = written.lexically_relative(state.folder);
        if (shown.empty() || *shown.begin() == "..") {
            shown = written.filename();
        }
        state.artifacts.push_back(written_product(
            Product::video, *outcome.path, outcome.message + " · " + path_display_text(shown)));
    } else {
        // The encoder's own words, as the line has always carried them; the status says failed.
        state.artifacts.push_back(
            failed_product(Product::video, enhanced_video_path(state.folder), outcome.message));
    }
}

} // namespace kestrune
