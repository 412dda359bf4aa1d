#pragma once

#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/processing.hpp"

#include <cstdint>

// One frame of the waterfall video: the window of processed rows ending at the frame's
// scheduled row, equalised on its own (whole window, then tile by tile) and coloured.
namespace kestrune {

// Level 0..255 of a value in 0..1 (NaN and below 0 give 0, above 1 gives 255).
std::uint8_t video_level(float value);

// Reads the waterfall only, so frames may be built on several threads at once.
ProcessedFrame frame_window_pixels(const ProcessedWaterfall& waterfall, std::size_t frame_index);

} // namespace kestrune
