#pragma once

#include "raster/picture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

// Small RGB pictures for drawing tests: a filled picture, the colour of a pixel and the set of
// pixels of one colour.
namespace kestrune::rgb_test {

using Rgb = std::array<std::uint8_t, 3>;

inline RgbPicture blank(std::uint32_t width, std::uint32_t height, Rgb fill = {0, 0, 0}) {
    RgbPicture picture{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        picture.pixels.insert(picture.pixels.end(), fill.begin(), fill.end());
    }
    return picture;
}

inline Rgb pixel(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * p.width + x) * 3;
    return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

inline std::set<std::pair<std::uint32_t, std::uint32_t>> pixels_of(const RgbPicture& p,
                                                                   Rgb colour) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (pixel(p, x, y) == colour) {
                found.insert({x, y});
            }
        }
    }
    return found;
}

} // namespace kestrune::rgb_test
