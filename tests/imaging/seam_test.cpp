#include "imaging/seam.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Grey columns: left of `seam` the value `left`, from `seam` on the value `right`, with a
// vertical ripple of `ripple` on alternate rows of the right side (texture there only).
RgbPicture two_sided(std::uint32_t width, std::uint32_t height, std::uint32_t seam,
                     std::uint8_t left, std::uint8_t right, std::uint8_t ripple = 0) {
    RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t v =
                x < seam ? left : static_cast<std::uint8_t>(right + (y % 2 == 0 ? ripple : 0));
            for (int c = 0; c < 3; ++c) {
                picture.pixels[(std::size_t{y} * width + x) * 3 + c] = v;
            }
        }
    }
    return picture;
}

std::uint8_t grey(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    return picture.pixels[(std::size_t{y} * picture.width + x) * 3];
}

TEST(BlendStitchSeam, SeamOutsideThePictureChangesNothing) {
    for (const std::uint32_t seam : {0U, 80U, 81U, 500U}) {
        RgbPicture picture = two_sided(80, 6, 40, 40, 200);
        const RgbPicture before = picture;
        blend_stitch_seam(picture, seam, 28);
        EXPECT_EQ(picture, before) << seam;
    }
}

TEST(BlendStitchSeam, EvensBrightnessWithinTheClampAndLeavesTheRestAlone) {
    // Left luma 0.39, right 0.98: unclamped the left would be raised by 58 %, the right
    // lowered by 37 %; the factors stop at 1.5 and 0.7.
    RgbPicture picture = two_sided(120, 4, 60, 100, 250);
    blend_stitch_seam(picture, 60, 28);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // 27 columns out the mirror blend has faded out: only the gain remains,
        // 1 + 0.5 (1 - (27/28)^2) on the left, 1 - 0.3 (1 - (27/28)^2) on the right.
        EXPECT_EQ(grey(picture, 33, y), 103);
        EXPECT_EQ(grey(picture, 87, y), 244);
        // The band's edge and everything beyond keep their values.
        EXPECT_EQ(grey(picture, 32, y), 100);
        EXPECT_EQ(grey(picture, 88, y), 250);
        EXPECT_EQ(grey(picture, 0, y), 100);
        EXPECT_EQ(grey(picture, 119, y), 250);
        // Next to the seam the two sides move towards each other.
        EXPECT_GT(grey(picture, 59, y), 150);
        EXPECT_LT(grey(picture, 60, y), 250);
    }
}

TEST(BlendStitchSeam, MirrorBlendRunsWithoutBrightnessCorrection) {
    struct Case {
        const char* name;
        std::uint8_t left;
        std::uint8_t right; // rows alternate right + 40 and right
    };
    for (const Case& c : {Case{"equal means", 120, 100}, Case{"black side", 0, 180}}) {
        RgbPicture picture = two_sided(100, 6, 50, c.left, c.right, 40);
        const RgbPicture before = picture;
        blend_stitch_seam(picture, 50, 20);
        for (std::uint32_t y = 0; y < 6; ++y) {
            // The seam column is its own mirror, and no gain applies.
            EXPECT_EQ(grey(picture, 50, y), grey(before, 50, y)) << c.name;
            // Beside the seam each side moves towards its mirror image.
            const std::uint8_t mirror = grey(before, 51, y);
            EXPECT_GT(grey(picture, 49, y), std::min(c.left, mirror)) << c.name << " row " << y;
            EXPECT_LT(grey(picture, 49, y), std::max(c.left, mirror)) << c.name << " row " << y;
            // A band's width out nothing changes.
            EXPECT_EQ(grey(picture, 30, y), c.left) << c.name;
            EXPECT_EQ(grey(picture, 70, y), grey(before, 70, y)) << c.name;
        }
    }
}

TEST(BlendStitchSeam, BandCutAtTheLeftEdge) {
    // Seam 10 with a band of 28: columns 0..37 are in the band, but only those up to 20 have a
    // mirror; beyond that only the brightness gain applies, fading out towards column 38.
    RgbPicture picture = two_sided(60, 3, 10, 100, 100, 0);
    for (std::uint32_t x = 25; x < 60; ++x) {
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (int c = 0; c < 3; ++c) {
                picture.pixels[(std::size_t{y} * 60 + x) * 3 + c] = 200;
            }
        }
    }
    const RgbPicture before = picture;
    blend_stitch_seam(picture, 10, 28);
    // Means over 14 columns each side: the left has only 10 columns but is still divided by
    // 14, so it reads darker than the right and both sides get a gain.
    EXPECT_EQ(grey(picture, 38, 0), grey(before, 38, 0));
    EXPECT_EQ(grey(picture, 59, 0), 200);
    // Column 30 (no mirror) is only scaled by the right-side gain.
    const double left = 10.0 * 100.0 / 255.0 / 14.0;
    const double right = 100.0 / 255.0;
    const double gain = std::clamp(std::sqrt(left * right) / right, 0.7, 1.5) - 1.0;
    const double n = 20.0 / 28.0;
    EXPECT_EQ(grey(picture, 30, 0),
              static_cast<std::uint8_t>(200.0F * static_cast<float>(1.0 + gain * (1.0 - n * n))));
}

TEST(RowTextureEnergy, HorizontalAndVerticalSteps) {
    RgbPicture flat = two_sided(10, 2, 5, 100, 100);
    EXPECT_EQ(row_texture_energy(flat, 0, 0, 10), 0.0F);
    EXPECT_EQ(row_texture_energy(flat, 0, 3, 4), 0.0F); // fewer than two columns
    // One horizontal step of 0.4 between columns 4 and 5.
    RgbPicture step = two_sided(10, 2, 5, 0, 102);
    const float h = 102.0F / 255.0F;
    EXPECT_NEAR(row_texture_energy(step, 0, 0, 10), std::sqrt(h * h / 10.0F), 1e-6);
    // The last row has no row below it; the rows differ by the ripple on the right.
    RgbPicture ripple = two_sided(10, 2, 5, 0, 0, 51);
    const float v = 51.0F / 255.0F;
    EXPECT_NEAR(row_texture_energy(ripple, 0, 5, 10), std::sqrt(0.25F * v * v), 1e-6);
}

} // namespace
} // namespace kestrune
