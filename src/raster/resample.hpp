#pragma once

#include "raster/picture.hpp"

#include <cstdint>
#include <vector>

// Resampling of pictures and the sizes of their thumbnails.
namespace kestrune {

// The picture scaled by a triangle (bilinear) filter to width x height.
RgbaPicture resize_rgba_triangle(const RgbaPicture& picture, std::uint32_t width,
                                 std::uint32_t height);
GrayPicture resize_gray_triangle(const GrayPicture& picture, std::uint32_t width,
                                 std::uint32_t height);
RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width,
                               std::uint32_t height);
// The first channel of an RGB picture (its grey, when the picture is grey) scaled as
// resize_gray_triangle scales it, without taking it out first.
GrayPicture resize_rgb_first_channel_triangle(const RgbPicture& picture, std::uint32_t width,
                                              std::uint32_t height);

// The source taps of one output axis of the triangle resize: a tent of radius
// max(1, from / to) source pixels around each output pixel's centre, its weights normalised in
// double precision. Output pixel i reads count[i] sources from first[i] on, with the weights
// from weights[offset[i]] on. Other resizers that must give the same bytes use these.
struct TriangleTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> offset;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::uint32_t widest = 0; // the largest count
};
TriangleTaps triangle_taps(std::uint32_t from, std::uint32_t to);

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
