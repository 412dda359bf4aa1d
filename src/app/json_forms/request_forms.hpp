#pragma once

#include "channels/channel_alignment.hpp"
#include "imaging/tuning.hpp"
#include "mag/mag_survey/options_json.hpp"
#include "model/error.hpp"
#include "model/json_table.hpp"
#include "model/json_writer.hpp"
#include "pipeline/presets.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// JSON forms of the request records the page sends: read from a parsed value (object or
// positional array), written compact with keys in declaration order. The magnetometer
// options' form is mag's own (mag/mag_survey/options_json.hpp).
namespace kestrune {

Result<OutputTuning> deserialize_output_tuning(const nlohmann::json& value);
void serialize_output_tuning(const OutputTuning& tuning, JsonWriter& out);
std::string output_tuning_to_json(const OutputTuning& tuning);

Result<ChannelAlignment> deserialize_channel_alignment(const nlohmann::json& value);
Result<std::vector<ChannelAlignment>> deserialize_channel_alignments(const nlohmann::json& value);
void serialize_channel_alignment(const ChannelAlignment& alignment, JsonWriter& out);
void serialize_channel_alignments(const std::vector<ChannelAlignment>& list, JsonWriter& out);

Result<PipelineOptions> deserialize_pipeline_options(const nlohmann::json& value);
void serialize_pipeline_options(const PipelineOptions& options, JsonWriter& out);
std::string pipeline_options_to_json(const PipelineOptions& options);

// The forms other answers share.
inline constexpr std::array<std::string_view, 3> kWaterColumnNames = {"keep", "remove",
                                                                      "downscanFill"};
inline constexpr JsonCodec<WaterColumn> kWaterColumn = kEnum<WaterColumn, kWaterColumnNames>;
inline constexpr JsonCodec<ChannelAlignment> kChannelAlignment{deserialize_channel_alignment,
                                                               serialize_channel_alignment};
inline constexpr auto kChannelAlignments = kList<kChannelAlignment>;

} // namespace kestrune
