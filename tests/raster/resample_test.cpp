#include "raster/resample.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// An RGB picture whose channels all differ, so a resize that read the wrong channel shows.
RgbPicture striped_rgb(std::uint32_t width, std::uint32_t height) {
    RgbPicture picture{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            picture.pixels.push_back(static_cast<std::uint8_t>((x * 37 + y * 11) % 256));
            picture.pixels.push_back(static_cast<std::uint8_t>(255 - x % 256));
            picture.pixels.push_back(static_cast<std::uint8_t>(y % 7 * 30));
        }
    }
    return picture;
}

GrayPicture first_channel(const RgbPicture& picture) {
    GrayPicture grey{picture.width, picture.height, {}};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        grey.pixels.push_back(picture.pixels[i]);
    }
    return grey;
}

// The first channel resized in place of the RGB picture gives the bytes the grey picture's
// resize gives, shrinking, growing and on one axis only.
TEST(ResizeRgbFirstChannel, SameBytesAsTheGreyResize) {
    struct Case {
        std::uint32_t from_width, from_height, width, height;
    };
    const Case cases[] = {
        {300, 200, 97, 41}, {64, 48, 128, 96}, {50, 400, 50, 123}, {1, 1, 3, 2}, {17, 5, 1, 1}};
    for (const Case& c : cases) {
        const RgbPicture rgb = striped_rgb(c.from_width, c.from_height);
        const GrayPicture expected = resize_gray_triangle(first_channel(rgb), c.width, c.height);
        const GrayPicture resized = resize_rgb_first_channel_triangle(rgb, c.width, c.height);
        EXPECT_EQ(resized.width, c.width);
        EXPECT_EQ(resized.height, c.height);
        EXPECT_EQ(resized.pixels, expected.pixels) << c.from_width << "x" << c.from_height;
    }
}

} // namespace
} // namespace kestrune
