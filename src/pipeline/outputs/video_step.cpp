#include "pipeline/outputs/product_steps.hpp"

// The video.
namespace kestrune {

void render_video_step(RunState& /*state*/) {}

} // namespace kestrune
