#include "pipeline/outputs/product_steps.hpp"

// The Vireon check, the ArcGIS layer and the web viewer.
namespace kestrune {

void run_vireon_step(RunState& /*state*/) {}
void write_arcgis_step(RunState& /*state*/) {}
void write_web_viewer_step(RunState& /*state*/) {}

} // namespace kestrune
