#pragma once

#include "pipeline/outputs/run_state.hpp"

// The product steps of a run, each called by the driver exactly where its product belongs and,
// unless its comment says otherwise, after the driver made the step's progress report. A step
// adds the lines of what it wrote to the run's artifacts; a product it cannot write becomes an
// "ERROR ..." or "Skipped ..." line and the run goes on.
namespace kestrune {

// The video's start report; its frames then count within the video's share of the bar.
inline constexpr std::string_view kVideoReport = "Rendering scrolling waterfall video...";

// The run's verdict on its sonar maps, worked out on the first call.
const SonarMapRows& run_sonar_map(RunState& state);
// The geographic mosaic when sonar landed on it, else null: what the map layers draw.
const MosaicPicture* placed_geographic(const RunState& state);

// track.kml of the early return while the layout waits for the user's choice.
void write_pending_layout_kml_step(RunState& state);
// The stitched mosaics mosaic_ch<n>.png and mosaic_combined.png, inside the geographic block;
// may replace the run's water-column report with the one the combined picture drew.
void write_stitched_mosaics_step(RunState& state);
// pass_alignment.json and the pass shift table, inside the geographic block.
void align_passes_step(RunState& state);
// The pass layers of the KMZ and the web viewer, inside the geographic block; reports its own
// progress, and only when the track has layers to draw.
void build_pass_layers_step(RunState& state);
void write_mbtiles_step(RunState& state);
void write_track_kml_step(RunState& state);
void write_kmz_step(RunState& state);
void run_vireon_step(RunState& state);
void write_arcgis_step(RunState& state);
void write_web_viewer_step(RunState& state);
void render_video_step(RunState& state);

// The video the run's options and recording will give, as the export plans it (the stitched
// pair scrolled at its readable pace, at most 1,080 frames), without drawing it: what its share
// of the progress bar is made of.
struct ExpectedVideo {
    std::uint64_t frames = 0;
    std::uint64_t frame_pixels = 0;
    bool lossless = false;
};
ExpectedVideo expected_video(const RunState& state);
// detections.json, detections.geojson and detections.kml, when detection found targets.
void write_detection_exports_step(RunState& state);
void write_multi_file_plan_step(RunState& state);
void build_survey_report_step(RunState& state);

} // namespace kestrune
