#pragma once

#include "raster/picture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Point features of small 8-bit grey pictures (row-major, pixel (x, y) at y * width + x): a
// segment-test corner detector, a greedy selection of strong, well-spread corners and a 256-bit
// binary descriptor per corner.
namespace kestrune {

struct Corner {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    double score = 0.0; // mean absolute difference of the circle to the centre

    friend bool operator==(const Corner&, const Corner&) = default;
};

inline constexpr std::size_t kDescriptorBytes = 32;
using FeatureDescriptor = std::array<std::uint8_t, kDescriptorBytes>;

struct TileFeature {
    FeatureDescriptor descriptor{};
    double score = 0.0;
    float x = 0.0F;
    float y = 0.0F;

    friend bool operator==(const TileFeature&, const TileFeature&) = default;
};

// One comparison of the descriptor: bit i is set when the pixel at (dx1, dy1) from the corner
// is darker than the one at (dx2, dy2).
struct DescriptorPatternRow {
    std::int8_t dx1;
    std::int8_t dy1;
    std::int8_t dx2;
    std::int8_t dy2;
};

inline constexpr std::size_t kDescriptorBits = 256;
std::span<const DescriptorPatternRow, kDescriptorBits> descriptor_pattern();

// Corners in scan order (rows top to bottom, each left to right). Pictures smaller than 9
// pixels in either direction have none.
std::vector<Corner> detect_fast_corners(const GrayPicture& picture, std::uint8_t threshold);

// The strongest corners, at least `min_distance` apart, strongest first; at most
// 4 * max_count candidates are examined.
std::vector<Corner> select_strong_corners(std::vector<Corner> corners, std::uint32_t min_distance,
                                          std::size_t max_count);

// Nothing for a corner closer than 14 pixels to the picture's edge.
std::optional<TileFeature> describe_corner(const GrayPicture& picture, const Corner& corner);

// Descriptors of the given corners, in their order, skipping those too close to the edge.
std::vector<TileFeature> describe_corners(const GrayPicture& picture,
                                          std::span<const Corner> corners);

// The feature list of a picture: detection, selection, descriptors.
std::vector<TileFeature> picture_features(const GrayPicture& picture, std::uint8_t threshold,
                                          std::uint32_t min_distance, std::size_t max_count);

} // namespace kestrune
