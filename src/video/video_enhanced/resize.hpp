#pragma once

#include "video/video_enhanced/config.hpp"

#include <cstdint>

// Triangle-filter resampling of the video's frames.
namespace kestrune {

// The frame unchanged when it already has the size, else resampled to exactly that size.
ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height);

} // namespace kestrune
