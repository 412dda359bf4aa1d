#pragma once

#include "model/product_run.hpp"
#include "multibeam/multibeam_options.hpp"
#include "nmea_products/nmea_log_options.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"
#include "video/video_enhanced/config.hpp"

// The options record of each product family, taken from the run's options, and the run's
// answer made from a family's result.
namespace kestrune {

MultibeamOptions multibeam_options(const PipelineOptions& options);
NmeaLogOptions nmea_log_options(const PipelineOptions& options);
VideoOptions video_options(const PipelineOptions& options);

// Only the folder and the product lines: no stitch layout, no layout confirmation, no video.
PipelineResult pipeline_result_from(ProductRun run);

} // namespace kestrune
