#pragma once

#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/processing.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// One frame of the waterfall video: the window of processed rows ending at the frame's
// scheduled row, equalised on its own (whole window, then tile by tile) and coloured.
namespace kestrune {

// Level 0..255 of a value in 0..1 (NaN and below 0 give 0, above 1 gives 255).
std::uint8_t video_level(float value);

// Reads the waterfall only, so frames may be built on several threads at once.
ProcessedFrame frame_window_pixels(const ProcessedWaterfall& waterfall, std::size_t frame_index);
ProcessedFrame frame_window_pixels_at(const ProcessedWaterfall& waterfall, std::size_t frame_index,
                                      std::uint32_t width, std::uint32_t height);

// Frames of one scheduled row are identical, and a slow scroll asks for each several times in
// a row: the most recent frames are kept, keyed by their row. Safe to use from several threads;
// two threads asking for the same new row may both build it.
class RecentFrames {
  public:
    explicit RecentFrames(std::size_t capacity);
    // The frame of `row`: a kept copy, or what `build` makes (then kept).
    ProcessedFrame frame(std::uint64_t row, const std::function<ProcessedFrame()>& build);
    // Frames built so far.
    std::size_t built() const;

  private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::size_t built_ = 0;
    std::deque<std::pair<std::uint64_t, std::shared_ptr<const ProcessedFrame>>> frames_;
};

} // namespace kestrune
