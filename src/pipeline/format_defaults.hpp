#pragma once

#include "model/sonar_log.hpp"
#include "pipeline/presets.hpp"

#include <functional>

// The format defaults' one question to the recording, for callers that ask it of one log again
// and again (the previews of one recording) and keep the answer.
namespace kestrune {

// Whether the recording's water column can be tracked once its ranges are normalised. It
// normalises a copy of the whole recording.
bool trackable_after_normalising(const SonarLog& log);

// effective_run_options with the answer of trackable_after_normalising for this log given by
// the caller, asked only when the defaults need it.
EffectiveRunOptions effective_run_options(const PipelineOptions& options, const SonarLog& log,
                                          const std::function<bool()>& trackable);

} // namespace kestrune
