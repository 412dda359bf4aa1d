#pragma once

#include "export/text_utils.hpp"
#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/outputs/step_routines.hpp"
#include "pipeline/presets.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The waterfall pictures of a run: one picture a channel, with its intensity picture, scale
// and script beside it.
namespace kestrune {

struct WaterfallStepInputs {
    const SonarLog& working;
    const PipelineOptions& options;
    const ImageTuning& image;
    const std::map<std::uint32_t, DenoisedPicture>& denoised;
    const std::filesystem::path& folder;
};

// Writes waterfall_ch<n>.png for every channel with pings, ascending channel id, and returns
// one "waterfall" line per channel (an "ERROR writing" line when its picture could not be
// written). The intensity files are best effort and leave no line.
std::vector<OutputArtifact> write_waterfall_images(const WaterfallStepInputs& inputs);

// Paints, from the first column at the stated sample count on, every row of the picture whose
// ping holds more samples than it states, magenta. Returns the largest surplus and the number
// of rows painted.
struct PayloadOverlay {
    std::uint64_t largest_delta = 0;
    std::uint64_t marked_rows = 0;
};
PayloadOverlay paint_payload_overlay(RgbPicture& picture, std::span<const SonarPing* const> pings);

} // namespace kestrune
