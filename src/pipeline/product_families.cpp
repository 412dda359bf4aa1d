#include "pipeline/product_families.hpp"

#include <utility>

namespace kestrune {

MultibeamOptions multibeam_options(const PipelineOptions& options) {
    MultibeamOptions family;
    family.output_dir = options.output_dir;
    family.max_grid_dim = options.mosaic_max_grid_dim;
    family.kmz = options.kmz;
    family.web_viewer = options.web_viewer;
    family.noaa_enc = options.noaa_enc;
    family.colormap = options.colormap;
    family.unit_system = options.unit_system;
    family.tuning = options.tuning;
    return family;
}

NmeaLogOptions nmea_log_options(const PipelineOptions& options) {
    return NmeaLogOptions{options.output_dir};
}

VideoOptions video_options(const PipelineOptions& options) {
    VideoOptions family;
    family.fps = options.video_fps;
    family.height = options.video_height;
    family.overlay_depth = options.overlay_depth;
    family.overlay_speed = options.overlay_speed;
    family.overlay_gps = options.overlay_gps;
    family.scientific = options.scientific_video;
    family.colormap = options.colormap;
    family.speed_mode = options.video_speed_mode;
    family.readable_pings_per_sec = options.video_readable_pings_per_sec;
    family.curvelet_denoise = options.curvelet_denoise;
    family.remove_water_column = options.remove_water_column;
    family.water_column = options.tuning.water_column;
    family.nadir_mode = options.nadir_mode;
    family.channel_alignments = options.channel_alignments;
    return family;
}

PipelineResult pipeline_result_from(ProductRun run) {
    PipelineResult result;
    result.outputs.output_dir = std::move(run.output_dir);
    result.outputs.artifacts = std::move(run.artifacts);
    return result;
}

} // namespace kestrune
