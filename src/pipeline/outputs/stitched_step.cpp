#include "pipeline/outputs/product_steps.hpp"

// The stitched channel and combined mosaics.
namespace kestrune {

void write_stitched_mosaics_step(RunState& /*state*/) {}

} // namespace kestrune
