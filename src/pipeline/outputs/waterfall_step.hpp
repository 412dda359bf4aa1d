#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The waterfall pictures of a run: one picture a channel, with its intensity picture, scale
// and script beside it.
namespace kestrune {

// A channel's waterfall picture after the denoiser, with the threshold it reported.
struct DenoisedPicture {
    GrayPicture picture;
    float threshold = 0.0F;
};

// Denoises one channel's picture under the label the denoiser's console lines carry, with the
// threshold the denoiser reports. Always holds a picture (the optional stays for the callers
// written before there was a denoiser).
std::optional<DenoisedPicture> denoise_channel_picture(const GrayPicture& picture, float threshold,
                                                       std::string_view label);

// The denoise step: each channel's waterfall (as recorded, 4096 x 8192 at most) through the
// denoiser under the label "ch<id>", ascending channel id, one after the other.
std::map<std::uint32_t, DenoisedPicture>
denoise_channel_pictures(const PingsByChannel& groups, float threshold, const ImageTuning& tuning);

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
