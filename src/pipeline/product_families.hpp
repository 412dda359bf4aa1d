#pragma once

#include "model/product_run.hpp"
#include "multibeam/multibeam_options.hpp"
#include "nmea_products/nmea_log_options.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"
#include "video/video_enhanced/config.hpp"

#include <cstdint>
#include <vector>

// The options record of each product family, taken from the run's options, and the run's
// answer made from a family's result.
namespace kestrune {

MultibeamOptions multibeam_options(const PipelineOptions& options);
NmeaLogOptions nmea_log_options(const PipelineOptions& options);
VideoOptions video_options(const PipelineOptions& options);

// Only the folder and the product lines: no stitch layout, no layout confirmation, no video.
PipelineResult pipeline_result_from(ProductRun run);

// The kinds of input whose runs make a product set of their own instead of the sonar products.
enum class ProductFamily : std::uint8_t { multibeam, magnetometer, nmea_log };

// A "Skipped — ..." line, naming no file, for every product the options ask for that a run of
// the family cannot make, in the order a sonar run lists them: a ticked box never goes without
// a word.
std::vector<OutputArtifact> products_beyond_family(ProductFamily family,
                                                   const PipelineOptions& options);

} // namespace kestrune
