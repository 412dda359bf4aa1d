#pragma once

#include "export/text_utils.hpp"
#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/registration/report.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small fixed pieces of the driver's steps: the detection level, the pass-alignment line, the
// rows of one- and two-wing ping pictures, the denoise seam and the palette tables.
namespace kestrune {

enum class DetectionMode : std::uint8_t { off = 0, basic = 1, advanced = 2 };

// "", "off" and "none" (any case) are off, "advanced" is advanced, anything else basic.
DetectionMode parse_detection_mode(std::string_view text);

// "2 of 3 overlapping pass pairs locked · 1 passes moved · largest move 5.0 m": passes with
// pairs count as moved above 0.05 m; the largest move is over every pass.
std::string pass_alignment_summary(const PassAlignmentReport& report);

// One wing of a ping picture.
struct WingRows {
    std::span<const SonarPing* const> pings;
    std::span<const std::uint64_t> starts; // per ping; a missing entry counts as 0
    std::span<const float> gains;
    float black = 0.0F;
    float white = 1.0F;
    float level_scale = 1.0F; // the wing's gain on both display levels
    bool mirror = false;      // reverse each rendered row
};

// Rows first_row .. first_row + count - 1 of a k-row two-wing picture of `width` pixels: the
// port wing in pixels 0 .. half - 1, the starboard wing in half .. width - 1, each row drawn
// from the ping at floor(r * pings / max(k, 1)) of its wing; a wing without pings stays black.
std::vector<std::vector<std::uint8_t>>
combine_wing_rows(std::uint64_t first_row, std::uint64_t count, std::uint64_t total_rows,
                  const WingRows& port, const WingRows& starboard, std::uint32_t half,
                  std::uint32_t width, const ImageTuning& tuning);

// One row per ping of a one-wing picture, from the ping at `first` on (the start offsets are
// indexed from there too), with the levels as given.
std::vector<std::vector<std::uint8_t>>
channel_ping_rows(std::span<const SonarPing* const> pings, std::size_t first,
                  std::span<const std::uint64_t> starts, std::uint32_t width, float black,
                  float white, std::span<const float> gains, const ImageTuning& tuning);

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

// 256 colours of each palette (entry k at k / 255) as Base64 of their RGB bytes, in order.
std::vector<std::pair<std::string, std::string>>
palette_lut_texts(std::span<const std::string> palettes);

} // namespace kestrune
