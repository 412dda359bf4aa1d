/*
 * Checks the conversions of packed colour and single-channel rasters to one grey byte per pixel,
 * on sources small enough to work out by hand. In the luma conversion 0 is kept for pixels without
 * data, so visible black becomes 1. The raster conversion also crops and turns the rows over.
 */
#include "imaging/preview_levels.hpp"
#include "model/invariant.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(RgbaToLumaNonzero, OnePixelCases) {
    struct Case {
        std::array<std::uint8_t, 4> rgba;
        std::uint8_t grey;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0},                                // transparent: no data
        {{255, 255, 255, 0}, 0},                          // transparent whatever its colour
        {{0, 0, 0, 255}, 1},                              // opaque black still holds data
        {{255, 255, 255, 255}, 255}, {{1, 0, 0, 255}, 1}, // 0.299 truncates to 0, raised to 1
        {{100, 150, 200, 1}, 140},                        // 29.9 + 88.05 + 22.8 = 140.75
        {{0, 0, 255, 255}, 29},                           // 29.07
    };
    for (const Case& c : cases) {
        const GrayPicture grey = rgba_to_luma_nonzero(1, 1, c.rgba);
        ASSERT_EQ(grey.pixels.size(), 1U);
        // The casts make a failure print numbers; a byte would be streamed as a character.
        EXPECT_EQ(grey.pixels[0], c.grey) << int(c.rgba[0]) << "," << int(c.rgba[1]) << ","
                                          << int(c.rgba[2]) << "," << int(c.rgba[3]);
    }
}

TEST(RgbFirstChannel, KeepsTheRedByteRowByRow) {
    // Red bytes are the multiples of ten, so a wrong offset or stride shows up at once.
    const std::vector<std::uint8_t> rgb = {10, 1, 2, 20, 3, 4, 30, 5, 6, 40, 7, 8};
    const GrayPicture grey = rgb_first_channel(2, 2, rgb);
    EXPECT_EQ(grey.width, 2U);
    EXPECT_EQ(grey.height, 2U);
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(RasterRowsFlipped, CropsTheBoxAndPutsItsTopRowFirst) {
    // 4 columns x 3 rows, rows running upward: row r holds 10 r + column.
    std::vector<std::uint8_t> raster;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            raster.push_back(static_cast<std::uint8_t>(10 * r + c));
        }
    }
    // The arguments after the raster are the row stride 4, first column 1 and the row just past
    // the top, 3: rows 2 and 1 are read, columns 1 and 2.
    const GrayPicture box = raster_rows_flipped(2, 2, raster, 4, 1, 3);
    EXPECT_EQ(box.pixels, (std::vector<std::uint8_t>{21, 22, 11, 12}));

    const GrayPicture one_row = raster_rows_flipped(3, 1, raster, 4, 0, 2);
    EXPECT_EQ(one_row.pixels, (std::vector<std::uint8_t>{10, 11, 12}));
}

TEST(PictureConversions, EmptySizesGiveEmptyPicturesAndShortSourcesAreRefused) {
    EXPECT_TRUE(rgb_first_channel(0, 5, {}).pixels.empty());
    EXPECT_TRUE(rgba_to_luma_nonzero(3, 0, {}).pixels.empty());
    EXPECT_TRUE(raster_rows_flipped(0, 0, {}, 0, 0, 0).pixels.empty());
    // Five bytes are one short in both calls: two RGB pixels need 6, and the box ends at index 2 x
    // 2 + 1 = 5.
    const std::vector<std::uint8_t> short_source(5, 1);
    EXPECT_THROW((void)rgb_first_channel(2, 1, short_source), InvariantViolation);
    EXPECT_THROW((void)raster_rows_flipped(2, 2, short_source, 2, 0, 3), InvariantViolation);
}

} // namespace
} // namespace kestrune
