#pragma once

#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/palette.hpp"

#include <cstdint>
#include <span>

// Triangle-filter resampling of the video's frames.
namespace kestrune {

// The frame unchanged when it already has the size, else resampled to exactly that size. The
// export builds frames at their size directly; this whole-frame form is the reference the
// frame builder is held to.
ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height);

// A picture of one level a pixel, rows top to bottom. Only rows data_first .. data_end - 1 are
// read; the others are level 0 throughout, whatever `levels` holds there.
struct LevelPicture {
    std::span<const std::uint8_t> levels; // width * height
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t data_first = 0;
    std::uint32_t data_end = 0;
};

// The picture coloured through the table and resampled to width x height: the bytes
// resize_processed_frame gives for the coloured picture, without building it at full size.
ProcessedFrame resize_coloured_levels(const LevelPicture& picture, const ColorTable& palette,
                                      std::uint32_t width, std::uint32_t height);

} // namespace kestrune
