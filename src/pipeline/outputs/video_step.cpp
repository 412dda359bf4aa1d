#include "export/output_paths.hpp"
#include "imaging/water_column.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/product_families.hpp"
#include "video/video_enhanced/export_job.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <vector>

// The video.
namespace kestrune {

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
        const auto span = std::uint64_t{kVideoLastPercent - kVideoPercent};
        const auto percent = static_cast<std::uint8_t>(
            kVideoPercent + span * std::min(done, total) / std::max<std::uint32_t>(total, 1));
        state.report(fmt::format("{} {}/{} frames", kVideoReport, done, total), percent);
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
