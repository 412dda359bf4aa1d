#pragma once

#include "channels/channel_alignment.hpp"
#include "imaging/tuning.hpp"
#include "mag/mag_survey/options_json.hpp"
#include "model/error.hpp"
#include "model/json_writer.hpp"
#include "pipeline/presets.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// JSON forms of the request records the page sends: read from a parsed value (object or
// positional array), written compact with keys in declaration order.
namespace kestrune {

Result<OutputTuning> deserialize_output_tuning(const nlohmann::json& value);
void serialize_output_tuning(const OutputTuning& tuning, JsonWriter& out);
std::string output_tuning_to_json(const OutputTuning& tuning);

// The written form is mag's own (mag/mag_survey/options_json.hpp).
Result<MagOptions> mag_options_from_json(const nlohmann::json& value);

Result<ChannelAlignment> deserialize_channel_alignment(const nlohmann::json& value);
Result<std::vector<ChannelAlignment>> deserialize_channel_alignments(const nlohmann::json& value);
void serialize_channel_alignment(const ChannelAlignment& alignment, JsonWriter& out);
void serialize_channel_alignments(const std::vector<ChannelAlignment>& list, JsonWriter& out);

Result<PipelineOptions> deserialize_pipeline_options(const nlohmann::json& value);
void serialize_pipeline_options(const PipelineOptions& options, JsonWriter& out);
std::string pipeline_options_to_json(const PipelineOptions& options);

} // namespace kestrune
