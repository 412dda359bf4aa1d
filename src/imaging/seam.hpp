#pragma once

#include "raster/picture.hpp"

#include <cstdint>

// Hiding the seam between the two wings of a stitched side-scan picture.
namespace kestrune {

// Evens the brightness of the two sides of the seam column `seam` within `band` columns, then
// mixes each pixel near the seam with its mirror image across it, weighted by the texture of
// each side and fading out towards the band's edge. A seam at column 0 or at or beyond the
// width leaves the picture unchanged.
void blend_stitch_seam(RgbPicture& picture, std::uint32_t seam, std::uint32_t band);

// The texture of columns first .. end - 1 of one row: the root mean of the squared horizontal
// luma steps plus a quarter of the squared vertical ones; 0 for fewer than two columns.
float row_texture_energy(const RgbPicture& picture, std::uint32_t row, std::uint32_t first,
                         std::uint32_t end);

} // namespace kestrune
