/*
 * Draws points, lines and small text labels into an RGB picture, and rounds step sizes to
 * even-looking numbers. put_pixel is the only function that writes to the picture, and it drops
 * points outside it, so lines and labels may cross the edges without checks of their own.
 * draw_label_text repairs the text, decodes it with next_scalar, fetches each bitmap through
 * label_glyph and paints it enlarged. nice_step stands apart and touches no picture.
 */
#include "raster/plot_drawing.hpp"

#include "model/text_utf8.hpp"

#include <cmath>
#include <string>

namespace kestrune {
namespace {

// A glyph is seven rows from top to bottom, each a 5-bit number whose bit 16 is the leftmost
// column. Here 31 is a full row and 17 has only its two ends set, which makes a hollow box.
constexpr LabelGlyph kBox = {31, 17, 17, 17, 17, 17, 31};
constexpr LabelGlyph B = kBox; // a character the font does not draw

// Codes 32 (space) to 90 ('Z'), in code order.
constexpr std::array<LabelGlyph, 59> kGlyphs = {{
    {0, 0, 0, 0, 0, 0, 0},        // space
    B,                            // !
    B,                            // "
    B,                            // #
    B,                            // $
    B,                            // %
    B,                            // &
    B,                            // '
    {2, 4, 8, 8, 8, 4, 2},        // (
    {8, 4, 2, 2, 2, 4, 8},        // )
    B,                            // *
    B,                            // +
    B,                            // ,
    {0, 0, 0, 31, 0, 0, 0},       // -
    {0, 0, 0, 0, 0, 12, 12},      // .
    B,                            // /
    {14, 17, 19, 21, 25, 17, 14}, // 0
    {4, 12, 4, 4, 4, 4, 14},      // 1
    {14, 17, 1, 6, 8, 16, 31},    // 2
    {31, 2, 4, 2, 1, 17, 14},     // 3
    {2, 6, 10, 18, 31, 2, 2},     // 4
    {31, 16, 30, 1, 1, 17, 14},   // 5
    {6, 8, 16, 30, 17, 17, 14},   // 6
    {31, 1, 2, 4, 8, 8, 8},       // 7
    {14, 17, 17, 14, 17, 17, 14}, // 8
    {14, 17, 17, 15, 1, 2, 12},   // 9
    {0, 12, 12, 0, 12, 12, 0},    // :
    B,                            // ;
    B,                            // <
    B,                            // =
    B,                            // >
    B,                            // ?
    B,                            // @
    {14, 17, 17, 31, 17, 17, 17}, // A
    {30, 17, 17, 30, 17, 17, 30}, // B
    {14, 17, 16, 16, 16, 17, 14}, // C
    {30, 17, 17, 17, 17, 17, 30}, // D
    {31, 16, 16, 30, 16, 16, 31}, // E
    {31, 16, 16, 30, 16, 16, 16}, // F
    {14, 17, 16, 23, 17, 17, 15}, // G
    {17, 17, 17, 31, 17, 17, 17}, // H
    {14, 4, 4, 4, 4, 4, 14},      // I
    {7, 2, 2, 2, 2, 18, 12},      // J
    {17, 18, 20, 24, 20, 18, 17}, // K
    {16, 16, 16, 16, 16, 16, 31}, // L
    {17, 27, 21, 21, 17, 17, 17}, // M
    {17, 17, 25, 21, 19, 17, 17}, // N
    {14, 17, 17, 17, 17, 17, 14}, // O
    {30, 17, 17, 30, 16, 16, 16}, // P
    {14, 17, 17, 17, 21, 18, 13}, // Q
    {30, 17, 17, 30, 20, 18, 17}, // R
    {15, 16, 16, 14, 1, 1, 30},   // S
    {31, 4, 4, 4, 4, 4, 4},       // T
    {17, 17, 17, 17, 17, 17, 14}, // U
    {17, 17, 17, 17, 17, 10, 4},  // V
    {17, 17, 17, 21, 21, 27, 17}, // W
    {17, 17, 10, 4, 10, 17, 17},  // X
    {17, 17, 10, 4, 4, 4, 4},     // Y
    {31, 1, 2, 4, 8, 16, 31},     // Z
}};

// A glyph is 5 columns at scale 2, or 10 pixels, which leaves a gap of 2.
constexpr int kAdvance = 12; // pixels from one character to the next
constexpr int kScale = 2;

// The next scalar value of valid UTF-8 text, advancing `at`.
char32_t next_scalar(std::string_view text, std::size_t& at) {
    // The lead byte gives the length and the top bits, and each further byte adds six: C3 A9 gives
    // 3, then 3 * 64 + 41 = 233. `at` must be inside the text and on a lead byte, since a stray
    // continuation byte would be taken for a two-byte lead.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    // The bound keeps a sequence cut short from being read past the end; `at` may then end up
    // beyond the size, which also stops the caller's loop.
    for (std::size_t k = 1; k < length && at + k < text.size(); ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    at += length;
    return value;
}

} // namespace

LabelGlyph label_glyph(char32_t c) {
    // The font has capitals only, so 'k' is drawn as 'K'.
    if (c >= U'a' && c <= U'z') {
        c = c - U'a' + U'A';
    }
    if (c >= U' ' && c <= U'Z') {
        return kGlyphs[c - U' '];
    }
    return kBox;
}

void put_pixel(RgbPicture& picture, std::int64_t x, std::int64_t y, LabelColour colour) {
    // Negative coordinates must be turned away before the cast to size_t below, where they would
    // become huge offsets.
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        return;
    }
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
    // The colour is packed with red in the lowest byte, so 0x0000FF is pure red.
    picture.pixels[at] = static_cast<std::uint8_t>(colour & 0xFF);
    picture.pixels[at + 1] = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    picture.pixels[at + 2] = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
}

void draw_line(RgbPicture& picture, std::int64_t x0, std::int64_t y0, std::int64_t x1,
               std::int64_t y1, LabelColour colour) {
    // Bresenham's line in whole numbers: `dy` is kept negative, and `err` tells which axis is due
    // a step. From (0,0) to (3,1) it plots (0,0), (1,0), (2,1), (3,1). Both ends are drawn, and
    // equal ends give a single pixel.
    const std::int64_t dx = std::llabs(x1 - x0);
    const std::int64_t dy = -std::llabs(y1 - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    while (true) {
        put_pixel(picture, x0, y0, colour);
        if (x0 == x1 && y0 == y1) {
            return;
        }
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void draw_label_text(RgbPicture& picture, std::int32_t x, std::int32_t y, std::string_view text,
                     LabelColour colour) {
    // next_scalar relies on valid UTF-8, so the text is repaired first.
    const std::string valid = utf8_lossy(text);
    std::size_t at = 0;
    for (std::int64_t n = 0; at < valid.size(); ++n) {
        const LabelGlyph glyph = label_glyph(next_scalar(valid, at));
        // Widened to 64 bits so that a long label cannot overflow the 32-bit `x`.
        const std::int64_t left = std::int64_t{x} + kAdvance * n;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                // Unset bits are skipped, so the picture shows through behind the letters.
                if ((glyph[r] & (16 >> c)) == 0) {
                    continue;
                }
                for (int dy = 0; dy < kScale; ++dy) {
                    for (int dx = 0; dx < kScale; ++dx) {
                        put_pixel(picture, left + kScale * c + dx,
                                  std::int64_t{y} + kScale * r + dy, colour);
                    }
                }
            }
        }
    }
}

double nice_step(double raw) {
    // Zero, negative values and NaN all fail the comparison and become 1e-12, so the logarithm
    // gets a positive number.
    const double s = raw >= 1e-12 ? raw : 1e-12;
    const double p = std::pow(10.0, std::floor(std::log10(s)));
    // The mantissa is rounded up to 1, 2, 5 or 10: 0.03 has p = 0.01 and m = 3, giving 0.05, while
    // 7 gives 10.
    const double m = s / p;
    if (m <= 1.0) {
        return p;
    }
    if (m <= 2.0) {
        return 2.0 * p;
    }
    if (m <= 5.0) {
        return 5.0 * p;
    }
    return 10.0 * p;
}

} // namespace kestrune
