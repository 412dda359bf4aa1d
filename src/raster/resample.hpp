#pragma once

#include "raster/picture.hpp"

#include <cstdint>

// Resampling of pictures and the sizes of their thumbnails.
namespace kestrune {

// The picture scaled by a triangle (bilinear) filter to width x height.
RgbaPicture resize_rgba_triangle(const RgbaPicture& picture, std::uint32_t width,
                                 std::uint32_t height);
GrayPicture resize_gray_triangle(const GrayPicture& picture, std::uint32_t width,
                                 std::uint32_t height);
RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width,
                               std::uint32_t height);

// The thumbnail size of a width x height picture in a box of `box` pixels: both sides scaled
// by min(box / width, box / height), rounded half away from zero, at least 1.
struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// max_px held to 64..2000.
std::uint32_t thumbnail_box(std::uint32_t max_px);

} // namespace kestrune
