#pragma once

#include "raster/picture.hpp"

#include <cstdint>
#include <span>

// Grey pictures made from the intermediate pictures of a preview, before they are equalised
// and encoded. Each reads only the pixels asked for; the source must cover them.
namespace kestrune {

// The first (red) byte of every pixel of the top-left width x height box of an RGB picture
// whose rows hold `width` pixels.
GrayPicture rgb_first_channel(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgb);

// Luma 0.299 R + 0.587 G + 0.114 B (single precision, truncated, at least 1) of every opaque
// pixel; 0 for a transparent one, so that 0 keeps meaning no data.
GrayPicture rgba_to_luma_nonzero(std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba);

// The box of width x height bytes whose left column is `left` and whose last row lies just
// before `end_row`, in a raster of `row_length` bytes a row whose rows run upward: the result's
// first row is the raster's row end_row - 1 (north up).
GrayPicture raster_rows_flipped(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> raster, std::uint64_t row_length,
                                std::uint64_t left, std::uint64_t end_row);

} // namespace kestrune
