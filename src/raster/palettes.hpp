#pragma once

#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The shared colour maps and the two picture converters that go with them.
namespace kestrune {

struct ColorStop {
    float position = 0.0F; // 0..1
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of `value` (0..1) in the named map. Names match exactly and case-sensitively;
// "" means "amber"; any other unknown name (the page's "sonar" among them) gives the fallback
// ramp. NaN gives black in every map. Allocation-free.
Rgb palette_color(std::string_view name, float value);

// The colour of each byte level k (at k / 255) in the named map: what a picture of bytes needs.
std::array<Rgb, 256> palette_levels(std::string_view name);

// Piecewise-linear lookup in one table of 2 or more stops, in single precision.
Rgb interpolate_color_stops(float value, std::span<const ColorStop> stops);

// Luma (54 R + 183 G + 19 B) >> 8 of every pixel.
GrayPicture rgb_to_luma(const RgbPicture& picture);

// Each pixel becomes the colour of level / 255 in the named map.
RgbPicture colorize_luma(const GrayPicture& picture, std::string_view name);

// 256 colours of each palette (entry k at k / 255) as Base64 of their RGB bytes, in order.
std::vector<std::pair<std::string, std::string>>
palette_lut_texts(std::span<const std::string> palettes);

} // namespace kestrune
