/*
 * Checks that a PNG or WebP file on disk becomes a PNG thumbnail, returned as a base64 data URL,
 * with the right size, colour layout and pixel values. Most tests write a small synthetic picture
 * into the fixture's folder, ask for its thumbnail, then unpack the URL and decode the PNG again,
 * so what is judged is the encoded result. The size arithmetic is tested by itself, without files.
 * Failures are told apart by their message: a wrong extension, a file that cannot be read or
 * decoded, and a picture with too large a side.
 */
#include "export/image_decode.hpp"
#include "export/vireon_files.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/session_record.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/encoding.hpp"
#include "raster/resample.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kestrune {
namespace {

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The PNG bytes behind a thumbnail's data URL.
std::vector<std::uint8_t> png_of(const std::string& url) {
    // A wrong prefix fails the test without stopping it, and text that is not valid base64 yields
    // an empty vector, for which the colour type below reads as -1.
    EXPECT_TRUE(url.starts_with(kPngDataUrlPrefix));
    const auto text =
        base64_decode_canonical(std::string_view(url).substr(kPngDataUrlPrefix.size()));
    EXPECT_TRUE(text.has_value());
    return text ? std::vector<std::uint8_t>(text->begin(), text->end())
                : std::vector<std::uint8_t>{};
}

// The colour type byte of the PNG header (0 grey, 2 RGB, 6 RGBA).
int png_colour_type(const std::vector<std::uint8_t>& png) {
    // Offset 25 is the 8-byte signature, the chunk's length and type (4 each), width and height (4
    // each) and the bit depth (1). Shorter input gives -1, which matches no colour type.
    return png.size() > 25 ? png[25] : -1;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Most significant byte first, as PNG stores its numbers: 30000 is written as 0, 0, 117, 48.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void put_chunk(std::vector<std::uint8_t>& png, std::vector<std::uint8_t> chunk) {
    // The chunk arrives as its four type letters followed by its data, and PNG's length counts the
    // data alone: the 17 bytes of IHDR are stated as 13. A chunk under four bytes would make the
    // subtraction wrap.
    put_be32(png, static_cast<std::uint32_t>(chunk.size() - 4));
    png.insert(png.end(), chunk.begin(), chunk.end());
    // The checksum covers type and data but not the length, so it is taken over the chunk as
    // passed in.
    put_be32(png, static_cast<std::uint32_t>(crc32(0, chunk.data(), chunk.size())));
}

// A grey PNG that states a size but holds no picture data: enough for its header to be read.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header = {'I', 'H', 'D', 'R'};
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8, colour type 0 (grey), then the compression, filter and interlace methods, all
    // 0.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    put_chunk(png, header);
    put_chunk(png, {'I', 'D', 'A', 'T'});
    put_chunk(png, {'I', 'E', 'N', 'D'});
    return png;
}

class Thumbnail : public ::testing::Test {
  protected:
    // Takes an encoder's result directly, so that a failed encoding is reported here and not in
    // each test. The folder belongs to the fixture object, which gtest makes anew for each test.
    std::filesystem::path write(const std::string& name,
                                const Result<std::vector<std::uint8_t>>& bytes) {
        EXPECT_TRUE(bytes.has_value());
        const std::filesystem::path path = dir_ / name;
        EXPECT_TRUE(write_file_atomic(path, *bytes).has_value());
        return path;
    }
    fixtures::TemporaryFolder dir_{"kestrune_thumbnail"};
};

TEST(ThumbnailSize, FitsTheBoxKeepingProportions) {
    struct Case {
        std::uint32_t width, height, box;
        ThumbnailSize size;
    };
    // The scale is the smaller of box/width and box/height: 4000 x 1000 in 400 gives 0.1, hence
    // 400 x 100. For 3 x 2000 in 64 the width would be 0.096 and is raised to 1.
    const Case cases[] = {
        {4000, 1000, 400, {400, 100}},
        {100, 50, 400, {400, 200}}, // a smaller picture is enlarged to touch the box
        {1000, 4000, 400, {100, 400}},
        {3, 2000, 64, {1, 64}}, // never below one pixel
        {333, 1000, 100, {33, 100}},
        {335, 1000, 100, {34, 100}}, // 33.5 rounds half away from zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_size(c.width, c.height, c.box), c.size)
            << c.width << "x" << c.height << " in " << c.box;
    }
    // The requested box is held between 64 and 2000, and a value inside that range passes
    // unchanged.
    EXPECT_EQ(thumbnail_box(10), 64U);
    EXPECT_EQ(thumbnail_box(0), 64U);
    EXPECT_EQ(thumbnail_box(5000), 2000U);
    EXPECT_EQ(thumbnail_box(400), 400U);
}

TEST_F(Thumbnail, ExtensionsOtherThanPngAndWebpAreNotImageOutputs) {
    // The files exist, so the refusal comes from the name; in mosaic.png.txt only the last
    // extension counts.
    for (const char* name : {"mosaic.jpg", "report.json", "mosaic", "mosaic.png.txt"}) {
        const std::filesystem::path path = dir_ / name;
        ASSERT_TRUE(write_file_atomic(path, std::string_view("x")).has_value());
        const auto thumbnail = encode_image_thumbnail(path, 400);
        ASSERT_FALSE(thumbnail.has_value()) << name;
        EXPECT_EQ(thumbnail.error().full_text(), "not an image output: " + path.string());
    }
}

TEST_F(Thumbnail, GreyPngBecomesAGreyThumbnailOfTheFittedSize) {
    GrayPicture picture{100, 50, std::vector<std::uint8_t>(100 * 50, 77)};
    // The upper-case extension is deliberate: it must be accepted like .png.
    const auto path = write("waterfall.PNG", encode_png_gray(picture));
    const auto thumbnail = encode_image_thumbnail(path, 400);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().full_text();
    const std::vector<std::uint8_t> png = png_of(*thumbnail);
    EXPECT_EQ(png_colour_type(png), 0);
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 400U);
    EXPECT_EQ(decoded->height, 200U);
    // The decoder returns four bytes a pixel whatever the PNG's layout, so a step of 4 looks at
    // the first channel of each pixel.
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
        ASSERT_EQ(decoded->pixels[i], 77) << i; // an even picture stays even
    }
}

TEST_F(Thumbnail, ShrinkingAveragesAndKeepsTheAlpha) {
    // 4000 x 1000: left half opaque white, right half transparent.
    RgbaPicture picture{4000, 1000, std::vector<std::uint8_t>(std::size_t{4000} * 1000 * 4, 0)};
    for (std::size_t y = 0; y < 1000; ++y) {
        for (std::size_t x = 0; x < 2000; ++x) {
            // Sets all four channels to 255 in the left 2000 columns; the rest keeps the zeros it
            // was built with, alpha included.
            std::fill_n(&picture.pixels[(y * 4000 + x) * 4], 4, 255);
        }
    }
    const auto path = write("mosaic.png", encode_png_rgba(picture));
    const auto thumbnail = encode_image_thumbnail(path, 400);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().full_text();
    const std::vector<std::uint8_t> png = png_of(*thumbnail);
    EXPECT_EQ(png_colour_type(png), 6);
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 400U);
    ASSERT_EQ(decoded->height, 100U);
    const auto alpha = [&](std::size_t x, std::size_t y) {
        return decoded->pixels[(y * 400 + x) * 4 + 3];
    };
    // The edge at source column 2000 falls on thumbnail column 200, so columns 10 and 390 lie far
    // from any blending across it.
    EXPECT_EQ(alpha(10, 50), 255);
    EXPECT_EQ(alpha(390, 50), 0);
}

TEST_F(Thumbnail, WebpInAnyCaseIsDecoded) {
    RgbaPicture picture{60, 30, std::vector<std::uint8_t>(60 * 30 * 4, 200)};
    const auto path = write("map.WebP", encode_webp_rgba(picture));
    // A box of 10 is raised to 64, so 60 x 30 grows by 64/60 to 64 x 32.
    const auto thumbnail = encode_image_thumbnail(path, 10);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().full_text();
    const auto decoded = test::decode_png(png_of(*thumbnail));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 64U);
    EXPECT_EQ(decoded->height, 32U);
    EXPECT_EQ(decoded->pixels[0], 200);
}

TEST_F(Thumbnail, RgbPngKeepsItsLayout) {
    RgbPicture picture{20, 20, std::vector<std::uint8_t>(20 * 20 * 3, 9)};
    const auto path = write("sheet.png", encode_png_rgb(picture));
    const auto thumbnail = encode_image_thumbnail(path, 64);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(png_colour_type(png_of(*thumbnail)), 2);
}

TEST_F(Thumbnail, UnreadableUndecodableAndOversizedFilesFail) {
    const auto missing = encode_image_thumbnail(dir_ / "missing.png", 400);
    ASSERT_FALSE(missing.has_value());
    // The extension is accepted here, so the error must be about the file and not about its name.
    EXPECT_FALSE(missing.error().full_text().starts_with("not an image output"));

    for (const char* name : {"fake.png", "fake.webp"}) {
        const std::filesystem::path path = dir_ / name;
        ASSERT_TRUE(write_file_atomic(path, std::string_view("this is not a picture")).has_value());
        const auto thumbnail = encode_image_thumbnail(path, 400);
        ASSERT_FALSE(thumbnail.has_value()) << name;
        EXPECT_FALSE(thumbnail.error().full_text().empty());
        EXPECT_FALSE(thumbnail.error().full_text().starts_with("not an image output")) << name;
    }

    // One side over the limit is enough, though the picture is only 10 pixels high. The file holds
    // no pixel data, so this message can only come from the size in the header, before any
    // decoding.
    const auto huge = write("huge.png", png_header_only(30000, 10));
    const auto thumbnail = encode_image_thumbnail(huge, 400);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error().full_text(),
              "picture too large for a thumbnail: 30000 x 10 pixels (at most 20000 x 20000)");
}

} // namespace
} // namespace kestrune
