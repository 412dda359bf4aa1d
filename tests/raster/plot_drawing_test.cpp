/*
 * Checks the bitmap label font, first as rows of bits and then as drawn pixels, and the rounding
 * of steps to 1, 2 or 5 times a power of ten. The drawing tests mostly compare whole pictures or
 * pixel sets, so a stray pixel outside the text fails too.
 */
#include "raster/plot_drawing.hpp"
#include "raster/rgb_test_pictures.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace kestrune {
namespace {

using rgb_test::blank;
using rgb_test::pixel;
using rgb_test::pixels_of;
using rgb_test::Rgb;

TEST(LabelFont, GlyphTableChecksum) {
    // FNV-1a over the seven rows of every glyph from space to 'Z', in code order.
    std::uint32_t hash = 0x811C9DC5U;
    for (char32_t c = U' '; c <= U'Z'; ++c) {
        // Characters without a drawing of their own, such as '/', add the box's rows, so giving
        // one a glyph also changes the hash.
        for (const std::uint8_t row : label_glyph(c)) {
            hash = (hash ^ row) * 0x01000193U;
        }
    }
    EXPECT_EQ(hash, 0xB5DD69E9U);
}

TEST(LabelFont, CapitalsAndTheBox) {
    // Bit 16 is the left column: 31 fills all five columns, 17 only the outer two.
    const LabelGlyph box = {31, 17, 17, 17, 17, 17, 31};
    for (char32_t c = U'a'; c <= U'z'; ++c) {
        EXPECT_EQ(label_glyph(c), label_glyph(c - U'a' + U'A'));
    }
    for (const char32_t c : {U'/', U'%', U'!', U'@', U'\u00B7', U'[', U'~', U'\0', U'\U0001F600'}) {
        EXPECT_EQ(label_glyph(c), box) << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(label_glyph(U'('), (LabelGlyph{2, 4, 8, 8, 8, 4, 2}));
    EXPECT_EQ(label_glyph(U' '), (LabelGlyph{0, 0, 0, 0, 0, 0, 0}));
}

TEST(LabelFont, DrawsEachBitAsATwoByTwoBlock) {
    RgbPicture picture = blank(40, 40);
    draw_label_text(picture, 10, 20, "T", 0x030201);
    // T: the top row whole, then the middle column.
    std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t x = 10; x < 20; ++x) {
        expected.insert({x, 20});
        expected.insert({x, 21});
    }
    // The middle column starts 4 pixels in, at x 14; the six rows below the top one span y 22 to
    // 33.
    for (std::uint32_t y = 22; y < 34; ++y) {
        expected.insert({14, y});
        expected.insert({15, y});
    }
    EXPECT_EQ(pixels_of(picture, {1, 2, 3}), expected) << "red in the lowest byte";

    // The second character starts 12 pixels to the right; lower case draws as capitals.
    RgbPicture upper = blank(60, 20);
    RgbPicture lower = blank(60, 20);
    draw_label_text(upper, 0, 0, "(NT)", 0xFFFFFF);
    draw_label_text(lower, 0, 0, "(nt)", 0xFFFFFF);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(pixel(upper, 12, 0), (Rgb{255, 255, 255})) << "N starts with its left column";
    EXPECT_EQ(pixel(upper, 11, 0), (Rgb{0, 0, 0}));
}

TEST(LabelFont, ClipsAtThePictureEdges) {
    // The odd shift cuts a two-pixel block in half, so clipping has to work per pixel, not per
    // block.
    RgbPicture shifted = blank(30, 20);
    RgbPicture whole = blank(35, 20);
    draw_label_text(shifted, -5, 0, "8A", 0xFFFFFF);
    draw_label_text(whole, 0, 0, "8A", 0xFFFFFF);
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 30; ++x) {
            ASSERT_EQ(pixel(shifted, x, y), pixel(whole, x + 5, y)) << x << "," << y;
        }
    }
    RgbPicture untouched = blank(10, 10);
    // Adding a row offset to this y would overflow a 32-bit signed integer.
    draw_label_text(untouched, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), "WWW", 0xFFFFFF);
    draw_label_text(untouched, 0, 0, "", 0xFFFFFF);
    EXPECT_EQ(untouched, blank(10, 10));

    // A middle dot, a slash and a stray byte each draw one box.
    RgbPicture boxes = blank(40, 14);
    RgbPicture expected = blank(40, 14);
    // C2 B7 is one character in UTF-8, so four bytes make three boxes; a fourth would start at x
    // 36, still inside the picture.
    draw_label_text(boxes, 0, 0, "\xC2\xB7/\xFF", 0xFFFFFF);
    draw_label_text(expected, 0, 0, "%%%", 0xFFFFFF);
    EXPECT_EQ(boxes, expected);
}

TEST(NiceStep, RoundSteps) {
    // Steps round up, so 600 becomes 1000 and 1 stays 1; zero and negative input give the smallest
    // step, 1e-12.
    const std::pair<double, double> cases[] = {
        {0.176, 0.2}, {44.0, 50.0}, {600.0, 1000.0}, {1.0, 1.0},
        {3.0, 5.0},   {7.0, 10.0},  {0.0, 1e-12},    {-5.0, 1e-12},
    };
    for (const auto& [raw, step] : cases) {
        EXPECT_DOUBLE_EQ(nice_step(raw), step) << raw;
    }
    EXPECT_EQ(nice_step(std::numeric_limits<double>::quiet_NaN()), 1e-12);
}

} // namespace
} // namespace kestrune
