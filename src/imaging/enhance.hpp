#pragma once

#include "imaging/tuning.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Partial histogram equalisation of palette pictures and grey layers: each level moves the
// tuning's equalize strength of the way towards its fully equalised position. Pixels without
// data (black, transparent, byte 0) are never counted and never changed.
namespace kestrune {

// Entry i is the new level of level i; entry 0 is always 0.
using LevelCurve = std::array<std::uint8_t, 256>;

// False only when KESTRUNE_MOSAIC_ENHANCE holds exactly "0"; read anew at every call.
bool mosaic_enhance_enabled();

// One histogram of palette levels over all the pictures, one curve, every picture recoloured
// through it (each recoloured pixel lands on a palette ramp colour). Returns the curve.
LevelCurve equalize_palette_image(std::span<RgbPicture> pictures, std::string_view palette,
                                  const ImageTuning& tuning);
LevelCurve equalize_palette_image(RgbPicture& picture, std::string_view palette,
                                  const ImageTuning& tuning);

// The same on one RGBA picture (transparent pixels skipped, alpha kept); returns the curve.
LevelCurve equalize_mosaic_curve(RgbaPicture& picture, std::string_view palette,
                                 const ImageTuning& tuning);

// Recolours the picture through a curve kept from another picture.
void apply_level_curve(RgbaPicture& picture, std::string_view palette, const LevelCurve& curve);

// One histogram over every byte of every layer, every byte mapped through one curve.
void equalize_gray_layers(std::span<const std::span<std::uint8_t>> layers,
                          const ImageTuning& tuning);

// Each value v becomes table[k], k = v * 255 limited to 0..255 and truncated (NaN: 0).
std::vector<float> apply_unit_lut(std::span<const float> values, std::span<const float, 256> table);

// Full equalisation of values in 0..1: each becomes the share of values at or below its level.
std::vector<float> equalize_unit_values(std::span<const float> values);

} // namespace kestrune
