#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/water_column.hpp"
#include "model/json_table.hpp"
#include "model/json_writer.hpp"
#include "pipeline/outputs/records.hpp"

#include <string>

// JSON forms of what a processing run answers: the result, its outputs and products, the
// stitch-layout proposal and the water-column report. Compact, keys in the order the page
// reads them; a value that is not finite is written as null.
namespace kestrune {

void serialize_output_artifact(const OutputArtifact& artifact, JsonWriter& out);
void serialize_stitch_layout_candidate(const StitchLayoutCandidate& candidate, JsonWriter& out);
void serialize_stitch_layout_proposal(const StitchLayoutProposal& proposal, JsonWriter& out);
void serialize_water_column_report(const WaterColumnReport& report, JsonWriter& out);
// Always a two-element array: port, then starboard; null for a missing side.
void serialize_sidescan_pair(const SidescanPair& pair, JsonWriter& out);
void serialize_pipeline_outputs(const PipelineOutputs& outputs, JsonWriter& out);
void serialize_pipeline_result(const PipelineResult& result, JsonWriter& out);

// The answer of a processing request.
std::string pipeline_result_to_json(const PipelineResult& result);

// The forms of records that other answers hold too.
inline constexpr JsonCodec<StitchLayoutProposal> kStitchLayoutProposal{
    nullptr, serialize_stitch_layout_proposal};
inline constexpr JsonCodec<WaterColumnReport> kWaterColumnReport{nullptr,
                                                                 serialize_water_column_report};
inline constexpr JsonCodec<SidescanPair> kSidescanPair{nullptr, serialize_sidescan_pair};

} // namespace kestrune
