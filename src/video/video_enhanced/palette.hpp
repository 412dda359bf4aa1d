#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The video's own colour tables: 256 RGB entries per kind, chosen by the colour map name.
namespace kestrune {

enum class VideoPalette : std::uint8_t {
    grayscale = 0,
    amber = 1,
    viridis = 2,
    magma = 3,
    jet = 4,
    sonar = 5,
    plasma = 6,
    ocean = 7,
    inferno = 8,
    iron = 9,
    rainbow = 10,
};

using ColorTable = std::array<std::uint8_t, 768>; // entry k = R, G, B of level k

struct VideoColorStop {
    std::uint8_t position = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// Linear interpolation between stops in increasing position, the first at 0, the last at 255.
ColorTable ramp_from_stops(std::span<const VideoColorStop> stops);
ColorTable video_palette_table(VideoPalette kind);
// Case-insensitive; an unknown name (also "grey" and the empty name) gives amber.
VideoPalette video_palette_kind(std::string_view colormap);

} // namespace kestrune
