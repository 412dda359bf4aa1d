#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"

#include <string_view>

// Floor 9, the run: options, presets, this driver and its steps, previews. The output driver:
// one parsed sonar recording into its own output folder, step by step.
namespace kestrune {

// Prepares the run, creates its folder and performs each product step its options ask for,
// reporting progress to the sink when one is given. A product that cannot be written becomes
// an "ERROR ..." or "Skipped ..." line and the run goes on; the run fails only when its
// folder cannot be made. A run whose layout needs the user's choice and whose options name
// none answers the proposal at once, before it makes a folder or writes a file.
// `input_path` names the recording ("DemoSurvey.RSD" for the demo).
Result<PipelineOutputs> run_output_pipeline(std::string_view input_path, const SonarLog& recording,
                                            const PipelineOptions& options, ProgressSink* progress);

} // namespace kestrune
