/*
 * Pins the colour maps to exact bytes, from a single lookup up to whole pictures. A map name and a
 * value from 0 to 1 select a colour by blending between stops, and picture colouring is checked
 * against that same lookup, so it relies on the single-colour tests for its expected values. The
 * remaining tests cover the grey conversion and the encoded lookup tables. No state is shared, so
 * the tests can run in any order.
 */
#include "raster/palettes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace kestrune {
namespace {

struct StopCase {
    const char* name;
    float value;
    Rgb expected;
};

// Every stop of the nine tables and the fallback ramp lands exactly on its colour.
TEST(PaletteColor, EveryStopGivesItsColour) {
    // Truncation makes this strict: a channel that came out as 159.99 would be stored as 159 and
    // fail. The last seven rows use "sonar", which names no map, to reach the fallback ramp.
    const StopCase cases[] = {
        {"amber", 0.00F, {0, 0, 0}},        {"amber", 0.25F, {60, 24, 0}},
        {"amber", 0.50F, {140, 80, 10}},    {"amber", 0.75F, {220, 150, 30}},
        {"amber", 1.00F, {255, 210, 90}},   {"jet", 0.000F, {0, 0, 128}},
        {"jet", 0.125F, {0, 0, 255}},       {"jet", 0.375F, {0, 255, 255}},
        {"jet", 0.625F, {255, 255, 0}},     {"jet", 0.875F, {255, 0, 0}},
        {"jet", 1.000F, {128, 0, 0}},       {"magma", 0.00F, {0, 0, 4}},
        {"magma", 0.25F, {81, 18, 124}},    {"magma", 0.50F, {183, 55, 121}},
        {"magma", 0.75F, {252, 137, 97}},   {"magma", 1.00F, {252, 253, 191}},
        {"ocean", 0.00F, {0, 0, 80}},       {"ocean", 0.30F, {0, 40, 120}},
        {"ocean", 0.55F, {0, 100, 160}},    {"ocean", 0.75F, {30, 180, 200}},
        {"ocean", 0.90F, {160, 230, 240}},  {"ocean", 1.00F, {255, 255, 255}},
        {"iron", 0.00F, {0, 0, 0}},         {"iron", 0.25F, {0, 0, 200}},
        {"iron", 0.50F, {160, 0, 200}},     {"iron", 0.75F, {255, 160, 0}},
        {"iron", 1.00F, {255, 255, 200}},   {"plasma", 0.00F, {13, 8, 135}},
        {"plasma", 0.25F, {126, 3, 167}},   {"plasma", 0.50F, {204, 71, 120}},
        {"plasma", 0.75F, {248, 149, 64}},  {"plasma", 1.00F, {240, 249, 33}},
        {"viridis", 0.00F, {68, 1, 84}},    {"viridis", 0.25F, {59, 82, 139}},
        {"viridis", 0.50F, {33, 145, 140}}, {"viridis", 0.75F, {94, 201, 98}},
        {"viridis", 1.00F, {253, 231, 37}}, {"inferno", 0.0F, {0, 0, 4}},
        {"inferno", 0.2F, {40, 11, 84}},    {"inferno", 0.4F, {101, 21, 110}},
        {"inferno", 0.6F, {182, 55, 76}},   {"inferno", 0.8F, {237, 121, 18}},
        {"inferno", 1.0F, {252, 255, 164}}, {"rainbow", 0.00F, {0, 0, 255}},
        {"rainbow", 0.25F, {0, 255, 255}},  {"rainbow", 0.50F, {0, 255, 0}},
        {"rainbow", 0.75F, {255, 255, 0}},  {"rainbow", 1.00F, {255, 0, 0}},
        {"sonar", 0.00F, {0, 0, 0}},        {"sonar", 0.15F, {0, 0, 210}},
        {"sonar", 0.35F, {0, 160, 255}},    {"sonar", 0.55F, {0, 220, 80}},
        {"sonar", 0.70F, {230, 200, 0}},    {"sonar", 0.85F, {255, 55, 0}},
        {"sonar", 1.00F, {255, 255, 240}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(palette_color(c.name, c.value), c.expected) << c.name << " at " << c.value;
    }
}

TEST(PaletteColor, InterpolatesTruncatingAndClampsTheValue) {
    // In the fallback row, 0.5 lies three quarters of the way from the stop at 0.35 to the one at
    // 0.55: green is 160 + 0.75 * 60 = 205, and blue is 255 - 0.75 * 175 = 123.75, cut to 123.
    const StopCase cases[] = {
        {"jet", 0.5F, {127, 255, 127}},    // halfway: 127.5 truncated, not rounded
        {"fallback", 0.5F, {0, 205, 123}}, // unknown name: the seven-stop ramp
        {"amber", -3.0F, {0, 0, 0}},       // below 0: first stop
        {"amber", 2.0F, {255, 210, 90}},   // above 1: last stop
        {"grayscale", 0.5F, {127, 127, 127}}, {"grayscale", 1.0F, {255, 255, 255}},
        {"grayscale", -1.0F, {0, 0, 0}},      {"grayscale", 7.0F, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(palette_color(c.name, c.value), c.expected) << c.name << " at " << c.value;
    }
}

TEST(PaletteColor, NamesMatchWholeAndCaseSensitively) {
    // The reference colour is pinned before the loop uses it. A looser match would show: "Amber"
    // taken as amber would give 140, 80, 10 instead.
    const Rgb fallback = palette_color("no such map", 0.5F);
    ASSERT_EQ(fallback, (Rgb{0, 205, 123}));
    for (const char* name : {"sonar", "Amber", "JET", "amb", "ambers", "grayscale ", "gray"}) {
        EXPECT_EQ(palette_color(name, 0.5F), fallback) << name;
    }
    EXPECT_EQ(palette_color("", 0.5F), (Rgb{140, 80, 10})) << "empty name means amber";
}

TEST(PaletteColor, NotANumberIsBlackInEveryMap) {
    // Clamping NaN to 0 would not pass: jet starts at 0, 0, 128 and viridis at 68, 1, 84, not at
    // black.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* name : {"amber", "jet", "magma", "ocean", "iron", "plasma", "viridis",
                             "inferno", "rainbow", "grayscale", "sonar", ""}) {
        EXPECT_EQ(palette_color(name, nan), (Rgb{0, 0, 0})) << name;
    }
}

TEST(InterpolateColorStops, LooksUpACallersTable) {
    // Two stops share 0.5 to form a hard edge. On the edge the earlier stop wins; above it
    // blending starts from the later one, so 0.75 is halfway from 200, 0, 0 to white: 227.5 and
    // 127.5, truncated.
    const ColorStop stops[] = {
        {0.0F, 0, 0, 0}, {0.5F, 10, 10, 10}, {0.5F, 200, 0, 0}, {1.0F, 255, 255, 255}};
    EXPECT_EQ(interpolate_color_stops(0.5F, stops), (Rgb{10, 10, 10}));
    EXPECT_EQ(interpolate_color_stops(0.75F, stops), (Rgb{227, 127, 127}));
}

TEST(RgbToLuma, UsesIntegerWeights) {
    const RgbPicture picture{5, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0}};
    const GrayPicture luma = rgb_to_luma(picture);
    EXPECT_EQ(luma.width, 5U);
    EXPECT_EQ(luma.height, 1U);
    // Red, green and blue alone give 53, 182 and 18, which add up to 253, yet white gives 255: the
    // weighted channels are summed before the fraction is dropped.
    EXPECT_EQ(luma.pixels, (std::vector<std::uint8_t>{53, 182, 18, 255, 0}));
}

TEST(ColorizeLuma, ColoursEachLevelThroughTheMap) {
    const GrayPicture gray{3, 2, {0, 128, 255, 64, 1, 200}};
    const RgbPicture rgb = colorize_luma(gray, "jet");
    ASSERT_EQ(rgb.width, 3U);
    ASSERT_EQ(rgb.height, 2U);
    // Must stop the test on failure, because the loop reads three bytes for each of the 6 grey
    // pixels.
    ASSERT_EQ(rgb.pixels.size(), 18U);
    for (std::size_t i = 0; i < gray.pixels.size(); ++i) {
        const Rgb expected = palette_color("jet", static_cast<float>(gray.pixels[i]) / 255.0F);
        EXPECT_EQ((Rgb{rgb.pixels[3 * i], rgb.pixels[3 * i + 1], rgb.pixels[3 * i + 2]}), expected)
            << i;
    }
    const RgbPicture empty = colorize_luma(GrayPicture{}, "amber");
    EXPECT_EQ(empty.width, 0U);
    EXPECT_EQ(empty.height, 0U);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(PaletteLutTexts, OneBase64TableOfAllLevelsPerPalette) {
    const std::vector<std::string> names{"grayscale", "amber"};
    const auto tables = palette_lut_texts(names);
    ASSERT_EQ(tables.size(), 2U);
    EXPECT_EQ(tables[0].first, "grayscale");
    for (const auto& [name, text] : tables) {
        // 256 levels of 3 bytes make 768 bytes, and Base64 writes 4 characters for every 3 bytes,
        // so 1024 without padding.
        EXPECT_EQ(text.size(), 1024U) << name;
    }
    // Grey levels 0, 1 and 2 as RGB triplets: 00 00 00 01 01 01 02 02 02.
    EXPECT_TRUE(tables[0].second.starts_with("AAAAAQEBAgIC"));
}

} // namespace
} // namespace kestrune
