#include "export/text_utils.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "video/video_enhanced/export_job.hpp"

// The video.
namespace kestrune {

void render_video_step(RunState& state) {
    // The export sees the run's resolved layout and settled water column; the water column is
    // already decided, so the removal switch is off.
    PipelineOptions options = state.options();
    options.channel_alignments = state.layout.alignments;
    options.tuning.water_column = state.water_column.applied;
    options.remove_water_column = false;
    const ChannelDiscovery* discovery = state.layout.discovery ? &*state.layout.discovery : nullptr;
    const VideoExportOutcome outcome = start_video_export(
        state.working(), state.folder, options, state.layout.pair, discovery, state.run.image);
    if (outcome.path) {
        state.artifacts.push_back(
            {"video", *outcome.path, outcome.message + " · " + *outcome.path});
    } else {
        state.artifacts.push_back(
            {"video_error", enhanced_video_path(state.folder), outcome.message});
    }
}

} // namespace kestrune
