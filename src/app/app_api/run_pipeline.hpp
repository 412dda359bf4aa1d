#pragma once

#include "model/error.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"

#include <string_view>

// Floor 10, the application interface the programs call.
// One processing request of the page: any input (a sonar recording, a KMALL multibeam file, a
// magnetometer export, an NMEA log or a demo name) routed to the subsystem that processes it.
namespace kestrune {

// Blocks until the products are written or the run has failed. The error's message is the
// whole text the page shows: a prefix naming the failed stage ("Pipeline failed: ", "NMEA read
// failed: ", ...) and the cause with its own causes, or a plain message ("File not found: ",
// "No pings parsed from ", the demo's missing folder, the recording cache's texts).
Result<PipelineResult> api_run_pipeline(std::string_view input_name, const PipelineOptions& options,
                                        ProgressSink* progress);

} // namespace kestrune
