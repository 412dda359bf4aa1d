#include "pipeline/outputs/product_steps.hpp"

// The MBTiles tile set.
namespace kestrune {

void write_mbtiles_step(RunState& /*state*/) {}

} // namespace kestrune
