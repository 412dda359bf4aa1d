/*
 * Checks histogram equalisation of finished pictures, gray layers and unit values. Palette
 * pictures carry only colours, so each pixel is first matched to its nearest palette level; the
 * levels are counted, a level curve is built from their cumulative share, and the pixels are
 * redrawn through that curve. The pictures are changed in place and the curve is returned, so that
 * it can be applied to another picture later. Empty pixels neither count nor change. Several
 * pictures or layers passed together share one curve.
 */
#include "imaging/enhance.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace kestrune {
namespace {

constexpr const char* kPalette = "viridis";

// The palette colour of a level from 0 to 255. Expected pixels are written with it, so the tests
// hold no colour values of their own.
Rgb ramp(int level) {
    return palette_color(kPalette, static_cast<float>(level) / 255.0F);
}

ImageTuning strength(float s) {
    ImageTuning tuning;
    tuning.equalize = s;
    return tuning;
}

struct Pixel {
    Rgb colour;
    std::uint8_t alpha = 255;
};

// One row, as wide as the list is long, so a pixel's index is also its column.
RgbaPicture rgba(const std::vector<Pixel>& pixels) {
    RgbaPicture picture{static_cast<std::uint32_t>(pixels.size()), 1, {}};
    for (const Pixel& p : pixels) {
        picture.pixels.insert(picture.pixels.end(),
                              {p.colour.red, p.colour.green, p.colour.blue, p.alpha});
    }
    return picture;
}

RgbPicture rgb(const std::vector<Rgb>& pixels) {
    RgbPicture picture{static_cast<std::uint32_t>(pixels.size()), 1, {}};
    for (const Rgb& c : pixels) {
        picture.pixels.insert(picture.pixels.end(), {c.red, c.green, c.blue});
    }
    return picture;
}

Rgb rgb_at(const RgbPicture& picture, std::size_t i) {
    return {picture.pixels[3 * i], picture.pixels[3 * i + 1], picture.pixels[3 * i + 2]};
}

Pixel rgba_at(const RgbaPicture& picture, std::size_t i) {
    const auto* p = &picture.pixels[4 * i];
    return {{p[0], p[1], p[2]}, p[3]};
}

TEST(MosaicEnhanceEnabled, OffOnlyForExactlyZero) {
    struct Case {
        const char* value;
        bool enabled;
    };
    // The text is compared as it stands, neither trimmed nor read as a number: "00" and " 0" leave
    // the feature on, and so does an empty value.
    const Case cases[] = {{nullptr, true}, {"0", false}, {"00", true},  {" 0", true},
                          {"0 ", true},    {"", true},   {"off", true}, {"\xff\xfe", true}};
    for (const Case& c : cases) {
        const ScopedTraceSwitches env({{"KESTRUNE_MOSAIC_ENHANCE", c.value}});
        EXPECT_EQ(mosaic_enhance_enabled(), c.enabled) << (c.value ? c.value : "(unset)");
    }
}

TEST(EqualizeMosaicCurve, MovesLevelsPartOfTheWayAndKeepsEmptyPixels) {
    // Counted: levels 100 and 200, one pixel each (cdf 0.5 at 100, 1 from 200 on). Not
    // counted: a transparent pixel, a black one, and one nearest to level 0.
    const Rgb near_zero{static_cast<std::uint8_t>(ramp(0).red + 1), ramp(0).green, ramp(0).blue};
    const std::vector<Pixel> pixels{
        {ramp(100)}, {ramp(200), 90}, {ramp(100), 0}, {{0, 0, 0}}, {near_zero, 255}};
    struct Case {
        float s;
        int at50, at100, at150, at200, at250;
    };
    const Case cases[] = {
        {1.0F, 1, 128, 128, 255, 255},  // below the lowest level: 1; above the highest: 255
        {0.5F, 25, 114, 139, 228, 253}, // 50 * 0.5; 100 + 27.5 / 2 = 113.75; 200 + 27.5
        {0.0F, 50, 100, 150, 200, 250}, // identity
    };
    for (const Case& c : cases) {
        // A fresh picture for each strength, since the call below redraws it in place.
        RgbaPicture picture = rgba(pixels);
        // The curve moves level L to L + s * (255 * cdf - L). For L = 150 and s = 0.5 the cdf is
        // still 0.5, which gives 150 - 22.5 / 2 = 138.75, rounded to 139.
        const LevelCurve curve = equalize_mosaic_curve(picture, kPalette, strength(c.s));
        EXPECT_EQ(curve[0], 0);
        EXPECT_EQ(curve[50], c.at50) << c.s;
        EXPECT_EQ(curve[100], c.at100) << c.s;
        EXPECT_EQ(curve[150], c.at150) << c.s;
        EXPECT_EQ(curve[200], c.at200) << c.s;
        EXPECT_EQ(curve[250], c.at250) << c.s;

        EXPECT_EQ(rgba_at(picture, 0).colour, ramp(c.at100));
        EXPECT_EQ(rgba_at(picture, 1).colour, ramp(c.at200));
        EXPECT_EQ(rgba_at(picture, 1).alpha, 90) << "alpha kept";
        EXPECT_EQ(rgba_at(picture, 2).colour, ramp(100)) << "transparent pixel untouched";
        EXPECT_EQ(rgba_at(picture, 3).colour, (Rgb{0, 0, 0}));
        EXPECT_EQ(rgba_at(picture, 4).colour, ramp(0)) << "redrawn on the ramp at level 0";

        // A kept curve redraws another picture without looking at its histogram.
        RgbaPicture other = rgba({{ramp(50)}, {ramp(150)}, {ramp(250), 7}, {ramp(50), 0}});
        apply_level_curve(other, kPalette, curve);
        EXPECT_EQ(rgba_at(other, 0).colour, ramp(c.at50)) << c.s;
        EXPECT_EQ(rgba_at(other, 1).colour, ramp(c.at150)) << c.s;
        EXPECT_EQ(rgba_at(other, 2).colour, ramp(c.at250)) << c.s;
        EXPECT_EQ(rgba_at(other, 2).alpha, 7);
        EXPECT_EQ(rgba_at(other, 3).colour, ramp(50)) << "transparent pixel untouched";
    }
}

// A black and a transparent pixel leave nothing to count, so there is no share to divide by; the
// curve stays the identity and the picture is not redrawn.
TEST(EqualizeMosaicCurve, EmptyPictureGivesTheIdentity) {
    RgbaPicture picture = rgba({{{0, 0, 0}}, {ramp(80), 0}});
    const RgbaPicture before = picture;
    const LevelCurve curve = equalize_mosaic_curve(picture, kPalette, strength(1.0F));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(curve[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(picture, before);
}

TEST(EqualizePaletteImage, OneCurveForAllPicturesTogether) {
    // Alone, a picture all at level 100 would map to the top; together with one at 200, 100
    // sits at cdf 0.5.
    std::vector<RgbPicture> pictures{rgb({ramp(100), ramp(100), {0, 0, 0}}),
                                     rgb({ramp(200), ramp(200)})};
    // Two of the four counted pixels are at or below level 100, so it maps to 255 * 0.5 = 127.5,
    // rounded to 128.
    const LevelCurve curve = equalize_palette_image(pictures, kPalette, strength(1.0F));
    EXPECT_EQ(curve[100], 128);
    EXPECT_EQ(curve[200], 255);
    EXPECT_EQ(rgb_at(pictures[0], 0), ramp(128));
    EXPECT_EQ(rgb_at(pictures[0], 2), (Rgb{0, 0, 0}));
    EXPECT_EQ(rgb_at(pictures[1], 1), ramp(255));

    RgbPicture alone = rgb({ramp(100)});
    EXPECT_EQ(equalize_palette_image(alone, kPalette, strength(1.0F))[100], 255);
    EXPECT_EQ(rgb_at(alone, 0), ramp(255));
}

TEST(EqualizePaletteImage, StrengthZeroStillSnapsToTheRamp) {
    Rgb between = ramp(120);
    between.green = static_cast<std::uint8_t>(between.green + 1);
    // The shifted colour must not coincide with a neighbouring level, or it would have no reason
    // to snap back to 120.
    ASSERT_NE(between, ramp(119));
    ASSERT_NE(between, ramp(121));
    RgbPicture picture = rgb({between, ramp(30)});
    (void)equalize_palette_image(picture, kPalette, strength(0.0F));
    EXPECT_EQ(rgb_at(picture, 0), ramp(120));
    EXPECT_EQ(rgb_at(picture, 1), ramp(30));
}

TEST(EqualizeGrayLayers, JointCurveOverAllLayersAndZeroStays) {
    std::vector<std::uint8_t> a{0, 100, 100, 0};
    std::vector<std::uint8_t> b{200, 200, 50};
    // The spans point into both vectors, so the results appear in a and b themselves. The layers
    // may differ in length.
    const std::span<std::uint8_t> layers[] = {a, b};
    equalize_gray_layers(layers, strength(1.0F));
    // Counted 100, 100, 200, 200, 50: cdf 0.2 at 50, 0.6 at 100, 1 at 200.
    EXPECT_EQ(a, (std::vector<std::uint8_t>{0, 153, 153, 0}));
    EXPECT_EQ(b, (std::vector<std::uint8_t>{255, 255, 51}));

    std::vector<std::uint8_t> blank(5, 0);
    const std::span<std::uint8_t> blank_layers[] = {blank};
    equalize_gray_layers(blank_layers, strength(1.0F));
    EXPECT_EQ(blank, std::vector<std::uint8_t>(5, 0));
}

TEST(UnitValues, LookupAndFullEqualisation) {
    std::array<float, 256> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        // Each entry holds its own index, so the output shows which entry was looked up. The index
        // is the value times 255, cut to a whole number and kept within 0 to 255: 0.999 gives
        // 254.7 and so 254, and NaN goes to 0.
        table[k] = static_cast<float>(k);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(apply_unit_lut(std::vector<float>{1.0F, 1.5F, 0.999F, -0.2F, nan, 0.5F}, table),
              (std::vector<float>{255.0F, 255.0F, 254.0F, 0.0F, 0.0F, 127.0F}));

    // Indexes 0, 127, 127, 255 (NaN at 0): shares 2/5, 4/5, 4/5, 1 and 2/5 for the NaN.
    EXPECT_EQ(equalize_unit_values(std::vector<float>{0.0F, 0.5F, 0.5F, 1.0F, nan}),
              (std::vector<float>{0.4F, 0.8F, 0.8F, 1.0F, 0.4F}));
    // Unlike the pictures and layers above, index 0 counts here like any other, and the shares are
    // returned directly, without a strength or a scale to 255.
    EXPECT_TRUE(equalize_unit_values({}).empty());
}

} // namespace
} // namespace kestrune
