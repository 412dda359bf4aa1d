#pragma once

#include "imaging/tuning.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <span>

// The intensity levels of a preview's grey pictures, 0 meaning no data: the grey pictures made
// from its intermediate pictures (each reads only the pixels asked for; the source must cover
// them), the level of a mosaic cell, and the equalisation before they are encoded.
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

// The level of a mosaic cell of this weight and weighted sum: 0 without data; otherwise its
// mean held to 0..1, times 255, truncated, and at least 1.
std::uint8_t preview_cell_level(float weight, float sum);

// Partial equalisation with the context's equalize strength; 0 stays 0 ("no data"), and
// nothing changes when KESTRUNE_MOSAIC_ENHANCE is "0".
void equalize_preview_image(GrayPicture& picture, const ImageTuning& tuning);

} // namespace kestrune
