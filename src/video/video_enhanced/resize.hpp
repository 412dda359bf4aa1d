#pragma once

#include "video/video_enhanced/config.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Separable triangle-filter resampling of RGB pictures and frames.
namespace kestrune {

std::vector<std::uint8_t> resize_rgb(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t new_width,
                                     std::uint32_t new_height);

// The frame unchanged when it already has the size, else resampled to exactly that size.
ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height);

} // namespace kestrune
