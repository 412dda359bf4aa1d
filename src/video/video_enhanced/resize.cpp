#include "video/video_enhanced/resize.hpp"

#include "raster/resample.hpp"

#include <utility>

namespace kestrune {

ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height) {
    check_frame_invariant(frame);
    if (frame.width == width && frame.height == height) {
        return frame;
    }
    const RgbPicture scaled = resize_rgb_triangle(
        RgbPicture{frame.width, frame.height, std::move(frame.pixels)}, width, height);
    return ProcessedFrame{scaled.pixels, width, height};
}

} // namespace kestrune
