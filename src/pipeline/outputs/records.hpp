#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/water_column.hpp"
#include "model/output_artifact.hpp"
#include "model/progress.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one processing run hands back: the product lines and the result records.
namespace kestrune {

struct PipelineOutputs {
    std::string output_dir;
    std::vector<OutputArtifact> artifacts; // in the order the steps wrote them
    std::vector<ChannelAlignment> resolved_alignments;
    std::optional<StitchLayoutProposal> stitch_layout;
    SidescanPair resolved_sidescan_pair;
    bool layout_confirmation_required = false;
    std::optional<WaterColumnReport> water_column;

    friend bool operator==(const PipelineOutputs&, const PipelineOutputs&) = default;
};

struct PipelineResult {
    PipelineOutputs outputs;
    std::optional<StitchLayoutProposal> stitch_layout;
    bool layout_confirmation_required = false;
    bool video_rendering = false; // the video always finishes inside the run
    // What the reader noticed about the input (input_notes_for_user); the key "notes" is left
    // out when there are none.
    std::vector<std::string> notes;

    friend bool operator==(const PipelineResult&, const PipelineResult&) = default;
};

// The answer of a sonar processing request: the outputs with copies of their layout fields.
PipelineResult pipeline_result_from(PipelineOutputs outputs);

} // namespace kestrune
