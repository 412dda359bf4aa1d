#include "pipeline/outputs/product_steps.hpp"

namespace kestrune {

void write_pending_layout_kml_step(RunState& /*state*/) {}
void write_stitched_mosaics_step(RunState& /*state*/) {}
void align_passes_step(RunState& /*state*/) {}
void build_pass_layers_step(RunState& /*state*/) {}
void write_mbtiles_step(RunState& /*state*/) {}
void write_track_kml_step(RunState& /*state*/) {}
void write_kmz_step(RunState& /*state*/) {}
void run_vireon_step(RunState& /*state*/) {}
void write_arcgis_step(RunState& /*state*/) {}
void write_web_viewer_step(RunState& /*state*/) {}
void render_video_step(RunState& /*state*/) {}
void write_detection_exports_step(RunState& /*state*/) {}
void write_multi_file_plan_step(RunState& /*state*/) {}
void build_survey_report_step(RunState& /*state*/) {}

} // namespace kestrune
