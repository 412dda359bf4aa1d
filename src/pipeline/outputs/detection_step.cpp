#include "pipeline/outputs/product_steps.hpp"

// The detection exports.
namespace kestrune {

void write_detection_exports_step(RunState& /*state*/) {}

} // namespace kestrune
