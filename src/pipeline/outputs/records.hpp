#pragma once

#include "garmin/channel_alignment.hpp"
#include "garmin/channel_discovery.hpp"
#include "imaging/water_column.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one processing run hands back: the progress sink it reports to, the product lines and
// the result records.
namespace kestrune {

// Receives the run's step reports on the thread that runs the driver.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // A short step label and a percentage from 0 to 100.
    virtual void report(std::string_view text, std::uint8_t percent) = 0;
};

// One written product, or one that was asked for and could not be written: then `details`
// begins with "ERROR" or "Skipped".
struct OutputArtifact {
    std::string kind;
    std::string path; // as the platform displays it
    std::string details;

    friend bool operator==(const OutputArtifact&, const OutputArtifact&) = default;
};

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

    friend bool operator==(const PipelineResult&, const PipelineResult&) = default;
};

// The answer of a sonar processing request: the outputs with copies of their layout fields.
PipelineResult pipeline_result_from(PipelineOutputs outputs);

} // namespace kestrune
