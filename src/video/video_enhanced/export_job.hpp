#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/encode.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Floor 8, the videos. The video step of a run: the scrolling mosaic video of the stitched picture
// when one can be had, else the scrolling waterfall of the processed pings; one MP4 file either
// way.
namespace kestrune {

// The shareable (AV1) video scales a wider picture down to this width.
inline constexpr std::uint32_t kStreamingWidth = 1280;

struct VideoExportOutcome {
    std::string message;
    std::optional<std::string> path; // none: no video was written
};

// Never fails: every failure comes back as a message without a path.
VideoExportOutcome start_video_export(const SonarLog& log, const std::filesystem::path& folder,
                                      const VideoOptions& options, const SidescanPair& pair,
                                      const ChannelDiscovery* discovery, const ImageTuning& tuning,
                                      const ProgressFunction& progress = {});

VideoExportOutcome export_waterfall_video(const SonarLog& log, const std::filesystem::path& folder,
                                          const ProgressFunction& progress,
                                          const VideoOptions& options, const SidescanPair& pair,
                                          const ChannelDiscovery* discovery,
                                          const ImageTuning& tuning);

// The mosaic scroll of an RGB picture.
VideoExportOutcome export_mosaic_scroll(RgbPicture picture, const SonarLog& log,
                                        const std::filesystem::path& folder,
                                        const ProgressFunction& progress,
                                        const VideoOptions& options, const SidescanPair& pair);

// The waterfall scroll of the pings.
VideoExportOutcome export_waterfall_scroll(const SonarLog& log, const std::filesystem::path& folder,
                                           const ProgressFunction& progress,
                                           const VideoOptions& options);

// A PNG file as 8-bit RGB; none when it is missing or does not decode.
std::optional<RgbPicture> read_png_rgb(const std::filesystem::path& path);

} // namespace kestrune
