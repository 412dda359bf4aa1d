#include "pipeline/outputs/product_steps.hpp"

// The track KML and the Google Earth KMZ.
namespace kestrune {

void write_pending_layout_kml_step(RunState& /*state*/) {}
void write_track_kml_step(RunState& /*state*/) {}
void write_kmz_step(RunState& /*state*/) {}

} // namespace kestrune
