#include "export/text_utils.hpp"
#include "pipeline/outputs/product_steps.hpp"

// The video.
namespace kestrune {

void render_video_step(RunState& state) {
    // Until the video export exists a run that asks for the video says so, in the record the
    // export's own failures use.
    state.artifacts.push_back({"video_error", enhanced_video_path(state.folder),
                               "Skipped — the video export is not available in this build yet"});
}

} // namespace kestrune
