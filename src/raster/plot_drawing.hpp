#pragma once

#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <string_view>

// The drawing kit of the plots and maps: the built-in 5 by 7 bitmap font, drawn at twice its
// size so pictures need no font files and look the same everywhere, pixels, lines and the round
// steps of an axis.
namespace kestrune {

// Seven rows, top first; in a row the bit of value 16 is the leftmost column.
using LabelGlyph = std::array<std::uint8_t, 7>;

// The glyph of a character: lower-case letters as capitals, space to 'Z' from the table, the
// hollow box for everything the table lacks.
LabelGlyph label_glyph(char32_t c);

// Red in the lowest byte, green in the next, blue in the third: 0x3C3C3C is (60, 60, 60).
using LabelColour = std::uint32_t;

// The colour of an (r, g, b) triple.
constexpr LabelColour label_colour(const std::array<std::uint8_t, 3>& rgb) {
    return LabelColour{rgb[0]} | (LabelColour{rgb[1]} << 8) | (LabelColour{rgb[2]} << 16);
}

// Sets one pixel when (x, y) lies inside the picture.
void put_pixel(RgbPicture& picture, std::int64_t x, std::int64_t y, LabelColour colour);

// Integer line stepping from (x0, y0) to (x1, y1), both ends included; pixels outside the
// picture are left out.
void draw_line(RgbPicture& picture, std::int64_t x0, std::int64_t y0, std::int64_t x1,
               std::int64_t y1, LabelColour colour);

// Draws UTF-8 text with its top-left corner at (x, y), 12 pixels a character (each 10 by 14);
// pixels outside the picture are left out.
void draw_label_text(RgbPicture& picture, std::int32_t x, std::int32_t y, std::string_view text,
                     LabelColour colour);

// The round step (1, 2 or 5 times a power of ten) for a raw step.
double nice_step(double raw);

} // namespace kestrune
