#include "fixtures/vireon_builder.hpp"
#include "mosaic/vireon/features.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::flat_picture;
using fixtures::textured_picture;

// Radius-3 circle positions, clockwise from the top, as offsets from the centre.
constexpr int kCircle[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                                {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                                {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

void set_pixel(GrayPicture& p, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
    p.pixels[std::size_t{y} * p.width + x] = v;
}

// A 9 x 9 picture whose only candidate (4, 4) has `run` consecutive bright circle pixels
// starting at circle position `first`.
GrayPicture circle_run_picture(int first, int run) {
    GrayPicture p = flat_picture(9, 9, 100);
    for (int k = 0; k < run; ++k) {
        const auto& offset = kCircle[(first + k) % 16];
        set_pixel(p, static_cast<std::uint32_t>(4 + offset[0]),
                  static_cast<std::uint32_t>(4 + offset[1]), 200);
    }
    return p;
}

TEST(FastCorners, NoCornersInFlatOrTooSmallPictures) {
    struct Case {
        std::uint32_t width, height;
    };
    for (const Case c : {Case{32, 32}, Case{8, 40}, Case{40, 8}, Case{0, 0}}) {
        EXPECT_TRUE(detect_fast_corners(flat_picture(c.width, c.height, 90), 20).empty())
            << c.width << "x" << c.height;
    }
    // Texture too, once the picture is narrower than the 9-pixel scan window.
    EXPECT_TRUE(detect_fast_corners(textured_picture(8, 64, 3), 20).empty());
    EXPECT_FALSE(detect_fast_corners(textured_picture(64, 64, 3), 20).empty());
}

TEST(FastCorners, SingleBrightPixelIsACornerScoredByMeanDifference) {
    GrayPicture p = flat_picture(21, 21, 10);
    set_pixel(p, 10, 7, 200);
    const auto corners = detect_fast_corners(p, 20);
    ASSERT_EQ(corners.size(), 1U);
    EXPECT_EQ(corners[0], (Corner{10, 7, 190.0}));
}

TEST(FastCorners, NeedsTwelveConsecutiveCirclePixels) {
    struct Case {
        int first, run;
        bool corner;
    };
    const Case cases[] = {
        {0, 11, false}, // three compass pixels pass, the segment is one short
        {0, 12, true},
        {10, 12, true}, // run wraps from position 15 to 0
        {3, 12, true},
    };
    for (const Case& c : cases) {
        const auto corners = detect_fast_corners(circle_run_picture(c.first, c.run), 20);
        EXPECT_EQ(corners.size(), c.corner ? 1U : 0U) << c.first << "+" << c.run;
        if (c.corner && !corners.empty()) {
            EXPECT_EQ(corners[0].x, 4U);
            EXPECT_DOUBLE_EQ(corners[0].score, 100.0 * c.run / 16.0);
        }
    }
    // Brighter means strictly above centre + threshold.
    GrayPicture edge = circle_run_picture(0, 12);
    for (auto& v : edge.pixels) {
        v = v == 200 ? 120 : v;
    }
    EXPECT_TRUE(detect_fast_corners(edge, 20).empty());
}

TEST(StrongCorners, StableOrderSpacingAndBudget) {
    // Equal scores keep scan order.
    const std::vector<Corner> equal = {{5, 1, 3.0}, {9, 1, 7.0}, {1, 2, 7.0}, {40, 2, 7.0}};
    const auto kept = select_strong_corners(equal, 0, 10);
    EXPECT_EQ(kept, (std::vector<Corner>{{9, 1, 7.0}, {1, 2, 7.0}, {40, 2, 7.0}, {5, 1, 3.0}}));

    // Minimum distance 8: 7 px away is dropped, exactly 8 px kept.
    const std::vector<Corner> spaced = {{0, 0, 9.0}, {7, 0, 8.0}, {0, 8, 7.0}, {4, 4, 6.0}};
    EXPECT_EQ(select_strong_corners(spaced, 8, 10),
              (std::vector<Corner>{{0, 0, 9.0}, {0, 8, 7.0}}));

    // Only 4 x max_count candidates are looked at, even if few survive.
    std::vector<Corner> many;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        many.push_back({100, 100, 1000.0 - i * 0.01}); // one crowded spot
    }
    for (std::uint32_t i = 0; i < 3000; ++i) {
        many.push_back({(i % 60) * 20, (i / 60) * 20 + 200, 1.0}); // spread out, weaker
    }
    EXPECT_EQ(select_strong_corners(many, 8, 500).size(), 1U);
    EXPECT_EQ(select_strong_corners(many, 8, 501).size(), 5U);
    EXPECT_TRUE(select_strong_corners(many, 8, 0).empty());
    EXPECT_TRUE(select_strong_corners({}, 8, 500).empty());
}

TEST(Descriptor, OnlyCornersThirteenPixelsInsideAreDescribed) {
    const GrayPicture p = textured_picture(27, 27, 5);
    EXPECT_TRUE(describe_corner(p, {13, 13, 1.0}).has_value());
    for (const Corner c :
         {Corner{12, 13, 1.0}, Corner{13, 12, 1.0}, Corner{14, 13, 1.0}, Corner{13, 14, 1.0}}) {
        EXPECT_FALSE(describe_corner(p, c).has_value()) << c.x << "," << c.y;
    }
}

TEST(Descriptor, BitIsSetWhenFirstSampleIsStrictlyDarker) {
    // Flat: every comparison is between equal values, so every bit is 0.
    const auto flat = describe_corner(flat_picture(40, 40, 77), {20, 20, 4.5});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->descriptor, FeatureDescriptor{});
    EXPECT_EQ(flat->score, 4.5);
    EXPECT_EQ(flat->x, 20.0F);

    // One bright pixel at offset (3, 6): set exactly for the rows that sample it second,
    // stored least significant bit first.
    GrayPicture p = flat_picture(40, 40, 100);
    set_pixel(p, 23, 26, 200);
    const auto feature = describe_corner(p, {20, 20, 1.0});
    ASSERT_TRUE(feature);
    const auto pattern = descriptor_pattern();
    int set_bits = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool expected = pattern[i].dx2 == 3 && pattern[i].dy2 == 6;
        const bool bit = ((feature->descriptor[i / 8] >> (i % 8)) & 1U) != 0;
        EXPECT_EQ(bit, expected) << "row " << i;
        set_bits += bit ? 1 : 0;
    }
    EXPECT_EQ(feature->descriptor[0] & 1U, 1U); // row 0 is (-1, -8, 3, 6)
    EXPECT_GE(set_bits, 1);
}

TEST(Descriptor, PatternTableIsExact) {
    const auto pattern = descriptor_pattern();
    // FNV-1a 64 over the 1024 offsets as signed bytes, row by row.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const DescriptorPatternRow& row : pattern) {
        for (const std::int8_t v : {row.dx1, row.dy1, row.dx2, row.dy2}) {
            EXPECT_GE(v, -11);
            EXPECT_LE(v, 11);
            hash ^= static_cast<std::uint8_t>(v);
            hash *= 0x100000001B3ULL;
        }
    }
    EXPECT_EQ(hash, 0xC5F764781349564EULL);
    const auto same = [](const DescriptorPatternRow& r, std::array<int, 4> e) {
        return r.dx1 == e[0] && r.dy1 == e[1] && r.dx2 == e[2] && r.dy2 == e[3];
    };
    EXPECT_TRUE(same(pattern[0], {-1, -8, 3, 6}));
    EXPECT_TRUE(same(pattern[128], {-8, -8, 4, -5}));
    EXPECT_TRUE(same(pattern[255], {-5, 7, 3, -1}));
}

TEST(PictureFeatures, TexturedPictureGivesSpreadDescribedCorners) {
    const GrayPicture p = textured_picture(256, 64, 11);
    const auto features = picture_features(p, 20, 8, 500);
    ASSERT_GE(features.size(), 30U);
    for (std::size_t i = 0; i < features.size(); ++i) {
        EXPECT_GE(features[i].x, 13.0F);
        EXPECT_LT(features[i].y, 64.0F - 13.0F);
        if (i > 0) {
            EXPECT_GE(features[i - 1].score, features[i].score); // strongest first
        }
    }
    EXPECT_LE(picture_features(p, 20, 8, 5).size(), 5U); // the selection may keep edge corners
}

} // namespace
} // namespace kestrune
