#include "pipeline/outputs/product_steps.hpp"

// Pass alignment, pass layers and the multi-file mosaic plan.
namespace kestrune {

void align_passes_step(RunState& /*state*/) {}
void build_pass_layers_step(RunState& /*state*/) {}
void write_multi_file_plan_step(RunState& /*state*/) {}

} // namespace kestrune
