#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/intensity.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column_fill.hpp"
#include "imaging/water_column_picture.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The straight (not georeferenced) stitched side-scan picture of a whole recording: port wing
// left, starboard wing right, one row a ping, the nadir optionally filled from a downscan
// channel, with the run's water-column handling applied.
namespace kestrune {

struct ProbeMosaicRequest {
    std::string_view colormap;
    // Adaptive start offsets; callers pass whether the run's water column is applied.
    bool adaptive = false;
    std::string_view nadir; // "raw" turns the seam blend and the pair's downscan fill off
    std::span<const ChannelAlignment> alignments;
    SidescanPair channels;                       // no port channel: no picture
    const ChannelDiscovery* discovery = nullptr; // may be null
    CorrectedPingCache* corrected = nullptr;     // the log's kept gain-corrected copies, if any
    RemovalCache* removal = nullptr;             // used only with kept copies of both wings
};

struct ProbeMosaic {
    std::optional<RgbPicture> picture; // none: no stitched picture can be made
    WaterColumnReport report;          // the run's, or the one the removal or fill drew
};

// Chooses and gain-corrects the wings (a single wing needs 200 pings; a pair 200 each and a
// count ratio of at least 0.12), applies the report's water-column mode and draws the picture.
// A mode that cannot be applied is printed, noted in the report, and the picture is drawn as
// recorded.
ProbeMosaic render_probe_mosaic(const SonarLog& log, const ProbeMosaicRequest& request,
                                const WaterColumnReport& report, const ImageTuning& tuning);

struct StitchedPictureInputs {
    std::span<const SonarPing* const> port; // gain-corrected wings; either may be empty
    std::span<const SonarPing* const> starboard;
    std::span<const SonarPing* const> downscan; // drawn over the nadir; may be empty
    std::uint32_t wing_width = 0;
    std::string_view colormap;
    bool adaptive = false;
    bool seam = false;
    std::span<const ChannelAlignment> alignments;
    std::uint32_t port_channel = 0;
    std::optional<std::uint32_t> starboard_channel;
};

// The picture 2 W wide and one row a ping of the longer wing (at most 8192); none when both
// wings are empty. `geometry`, when given, receives how each wing was drawn.
std::optional<RgbPicture> render_stitched_picture(const SonarLog& log,
                                                  const ChannelDiscovery* discovery,
                                                  const StitchedPictureInputs& inputs,
                                                  const ImageTuning& tuning,
                                                  StitchGeometry* geometry);

} // namespace kestrune
