#pragma once

#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/palette.hpp"

#include <cstdint>
#include <span>

// Triangle-filter resampling of the video's frames.
namespace kestrune {

// The frame unchanged when it already has the size, else resampled to exactly that size.
ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height);

// The picture of `levels` (from_width x from_height, one level a pixel) coloured through the
// table and resampled to width x height: the bytes resize_processed_frame gives for the
// coloured picture, without building it at full size.
ProcessedFrame resize_coloured_levels(std::span<const std::uint8_t> levels,
                                      std::uint32_t from_width, std::uint32_t from_height,
                                      const ColorTable& palette, std::uint32_t width,
                                      std::uint32_t height);

} // namespace kestrune
