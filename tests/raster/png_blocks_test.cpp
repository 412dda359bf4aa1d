#include "export/image_decode.hpp"
#include "raster/encoding.hpp"
#include "raster/png_blocks.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <png.h>
#include <random>
#include <string>
#include <tbb/task_arena.h>
#include <vector>

namespace kestrune {
namespace {

// Rows that repeat a stretch of noise (so matches reach back across block boundaries), with a
// gradient and a flat band: every filter gets chosen somewhere.
std::vector<std::uint8_t> varied_bytes(std::size_t width, std::size_t height,
                                       std::size_t channels) {
    const std::size_t row = width * channels;
    std::vector<std::uint8_t> pixels(row * height);
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(std::min<std::size_t>(row, 3000));
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < row; ++x) {
            std::uint8_t v = 0;
            switch ((y / 7) % 3) {
            case 0:
                v = noise[(x + y) % noise.size()];
                break;
            case 1:
                v = static_cast<std::uint8_t>(x / channels + 3 * y);
                break;
            default:
                v = 90;
                break;
            }
            pixels[y * row + x] = v;
        }
    }
    return pixels;
}

// The picture as RGBA, the decoder's output form.
RgbaPicture as_rgba(std::uint32_t width, std::uint32_t height, std::size_t channels,
                    const std::vector<std::uint8_t>& pixels) {
    RgbaPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const std::uint8_t* p = pixels.data() + i * channels;
        std::uint8_t* q = out.pixels.data() + i * 4;
        q[0] = p[0];
        q[1] = channels >= 3 ? p[1] : p[0];
        q[2] = channels >= 3 ? p[2] : p[0];
        q[3] = channels == 4 ? p[3] : 255;
    }
    return out;
}

Result<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height,
                                         std::size_t channels, std::vector<std::uint8_t> pixels) {
    switch (channels) {
    case 1:
        return encode_png_gray(GrayPicture{width, height, std::move(pixels)});
    case 3:
        return encode_png_rgb(RgbPicture{width, height, std::move(pixels)});
    default:
        return encode_png_rgba(RgbaPicture{width, height, std::move(pixels)});
    }
}

struct Shape {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t channels;
};

// Each large enough for the block encoder; the rows shorter than, longer than and far longer
// than the 32 KiB window, and one picture that is a single block.
constexpr Shape kShapes[] = {
    {"grey", 2000, 1300, 1},
    {"rgb", 1500, 700, 3},
    {"rgba", 1024, 640, 4},
    {"one pixel wide", 1, 600000, 4},
    {"rows longer than the window", 40000, 20, 4},
    {"one row, one block", 1000000, 1, 4},
};

TEST(PngBlocks, LargePicturesRoundTripWithTheLibraryChunks) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(png_rows_want_blocks(shape.width, shape.height, shape.channels));
        std::vector<std::uint8_t> pixels = varied_bytes(shape.width, shape.height, shape.channels);
        const RgbaPicture expected = as_rgba(shape.width, shape.height, shape.channels, pixels);
        const auto png = encode(shape.width, shape.height, shape.channels, std::move(pixels));
        ASSERT_TRUE(png.has_value()) << png.error().full_text();
        // The decoder checks every chunk's CRC and the stream's Adler-32.
        // Some shapes are one pixel wide and very tall, or the other way round.
        const auto decoded = test::decode_png(*png, std::numeric_limits<std::uint32_t>::max());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == expected);
        const std::vector<std::string> chunks = test::png_chunk_types(*png);
        ASSERT_GE(chunks.size(), 3U);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        const std::size_t first_idat = shape.channels == 3 ? 2 : 1;
        if (shape.channels == 3) {
            EXPECT_EQ(chunks[1], "sRGB"); // as the library's simple RGB writer has it
        }
        for (std::size_t i = first_idat; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i], "IDAT");
        }
    }
}

TEST(PngBlocks, SameBytesOnOneThreadAndOnThePool) {
    const Shape shape{"rgba", 1200, 900, 4};
    const std::vector<std::uint8_t> pixels = varied_bytes(shape.width, shape.height, 4);
    const auto pool = encode(shape.width, shape.height, 4, pixels);
    tbb::task_arena one(1);
    const auto single = one.execute([&] { return encode(shape.width, shape.height, 4, pixels); });
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE(single.has_value());
    EXPECT_GT(test::png_chunk_types(*pool).size(), 4U) << "several blocks";
    EXPECT_TRUE(*pool == *single);
}

// The dictionary carries the window across blocks: the file is hardly larger than the image
// library's one-stream encoding of the same pixels.
TEST(PngBlocks, CompressesAboutAsWellAsOneStream) {
    const Shape shape{"rgba", 1024, 1024, 4};
    const std::vector<std::uint8_t> pixels = varied_bytes(shape.width, shape.height, 4);
    const auto blocks = encode(shape.width, shape.height, 4, pixels);
    ASSERT_TRUE(blocks.has_value());

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = shape.width;
    image.height = shape.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
    EXPECT_LT(static_cast<double>(blocks->size()), 1.03 * static_cast<double>(size) + 2048.0)
        << "blocks " << blocks->size() << " bytes, one stream " << size;
}

// The quick grey encoding of pictures that are shown once: every size, from one pixel to many
// blocks, decodes to the same pixels, the same on one thread and on the pool.
TEST(PngBlocks, QuickGreyEncodingKeepsEveryPixel) {
    const Shape shapes[] = {
        {"one pixel", 1, 1, 1},         {"one row", 700, 1, 1},
        {"one column", 1, 900, 1},      {"a preview", 1021, 470, 1},
        {"many blocks", 2400, 2400, 1}, {"rows longer than a block", 70000, 3, 1},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const GrayPicture picture{shape.width, shape.height,
                                  varied_bytes(shape.width, shape.height, 1)};
        const auto png = encode_png_gray_quick(picture);
        ASSERT_TRUE(png.has_value()) << png.error().full_text();
        const auto decoded = test::decode_png(*png, std::numeric_limits<std::uint32_t>::max());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == as_rgba(shape.width, shape.height, 1, picture.pixels));
        tbb::task_arena one(1);
        const auto single = one.execute([&] { return encode_png_gray_quick(picture); });
        ASSERT_TRUE(single.has_value());
        EXPECT_TRUE(*single == *png);
    }
    const auto empty = encode_png_gray_quick(GrayPicture{0, 0, {}});
    EXPECT_FALSE(empty.has_value());
}

TEST(PngBlocks, SmallPicturesKeepTheOneStreamEncoder) {
    EXPECT_FALSE(png_rows_want_blocks(256, 256, 4)); // a map tile
    EXPECT_FALSE(png_rows_want_blocks(0, 100000, 4));
    EXPECT_FALSE(png_rows_want_blocks(100000, 0, 4));
    EXPECT_TRUE(png_rows_want_blocks(1024, 1024, 4));
}

} // namespace
} // namespace kestrune
