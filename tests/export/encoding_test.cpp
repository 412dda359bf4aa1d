/*
 * Encodes small generated RGBA pictures and decodes them again, to check that the PNG and WebP
 * encoders lose nothing. The PNG decoder then serves the mosaic tests, which check which tiles
 * come out, in what order, and with what names, sizes and geographic boxes. The script tests work
 * in a temporary folder, because write_intensity_script takes the path of a picture on disk and
 * puts its script beside it. Two kinds of failure are kept apart: an unusable picture or a missing
 * file comes back as an error value, while a pixel buffer that does not match width x height x 4
 * throws InvariantViolation.
 */
#include "export/overlay_tiles.hpp"
#include "image_decode.hpp"
#include "model/base64.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "raster/encoding.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <unistd.h>

namespace kestrune {
namespace {

// Half the side of the Web Mercator square in metres: x = kR is longitude 180, y = kR is latitude
// 85.0511.
constexpr double kR = 20037508.34;

// Every byte value in every channel, alpha 0 under coloured pixels included.
RgbaPicture varied_picture(std::uint32_t width, std::uint32_t height) {
    RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // The i / 7 term shifts the pattern every seven bytes, so neighbouring pixels and rows
        // differ and a swapped channel or row would show. Byte 1 is 131; byte 7 is 917 + 1 = 918,
        // which the mask cuts to 150.
        picture.pixels[i] = static_cast<std::uint8_t>((i * 131 + i / 7) & 0xFF);
    }
    return picture;
}

RgbaPicture transparent_picture(std::uint32_t width, std::uint32_t height) {
    // The vector starts zero-filled, so both colour and alpha are 0 until set_pixel changes a
    // pixel.
    return RgbaPicture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
}

void set_pixel(RgbaPicture& picture, std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
    // Rows are packed without padding, four bytes a pixel. y is widened before the multiplication
    // so that the offset is computed in size_t. The caller must keep x and y inside the picture.
    std::uint8_t* p = picture.pixels.data() + (std::size_t{y} * picture.width + x) * 4;
    p[0] = 10;
    p[1] = 20;
    p[2] = 30;
    p[3] = alpha;
}

// Owns a fresh directory for one test. Tests hold it as a local, so it is removed even when a
// failed ASSERT returns early.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kexport-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the buffer it is given, which is why the
        // pattern is a modifiable string and not a literal.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(EncodePng, RoundTripsEveryPixelWithoutExtraChunks) {
    const RgbaPicture picture = varied_picture(37, 23);
    const auto png = encode_png_rgba(picture);
    ASSERT_TRUE(png.has_value()) << png.error().full_text();
    const auto decoded = test::decode_png(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, picture);
    const auto chunks = test::png_chunk_types(*png);
    ASSERT_GE(chunks.size(), 3U);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    // Skips the first and last chunk, already checked above. The size check before it guarantees
    // that at least one chunk is left to look at.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i], "IDAT") << "no profile or metadata chunks";
    }
    // IHDR: 8 bits a channel, colour type 6 (RGBA).
    EXPECT_EQ((*png)[24], 8);
    // Offset 25 is 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width, 4 of height
    // and 1 of bit depth.
    EXPECT_EQ((*png)[25], 6);
}

TEST(EncodeWebp, RoundTripsLosslesslyIncludingColourUnderTransparency) {
    const RgbaPicture picture = varied_picture(41, 17);
    const auto webp = encode_webp_rgba(picture);
    ASSERT_TRUE(webp.has_value()) << webp.error().full_text();
    ASSERT_GE(webp->size(), 16U);
    // The first chunk's name follows the 12-byte RIFF header. VP8L is the lossless bitstream; a
    // lossy file would have another name here. The size check above keeps the iterators in range.
    EXPECT_EQ(std::string(webp->begin() + 12, webp->begin() + 16), "VP8L");
    const auto decoded = test::decode_webp(*webp);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, picture);
}

TEST(Encoders, EmptyPictureIsAnErrorWithTheFixedText) {
    // A picture without pixels has a buffer that fits its size, so it passes the invariant and
    // fails as an ordinary error.
    const RgbaPicture empty{};
    const auto png = encode_png_rgba(empty);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().message(), "In-memory RGBA PNG encode failed");
    EXPECT_EQ(png.error().chain().size(), 2U) << "the encoder's cause is attached";
    const auto webp = encode_webp_rgba(empty);
    ASSERT_FALSE(webp.has_value());
    EXPECT_EQ(webp.error().message(), "In-memory WebP encode failed");
    EXPECT_EQ(webp.error().chain().size(), 2U);
    // Past the format's limit WebP refuses instead of encoding a wrong size.
    const auto wide = encode_webp_rgba(transparent_picture(16384, 1));
    // WebP allows at most 16383 pixels a side, so 16384 is the first refused width. The buffer has
    // the right size, which leaves the dimension as the cause.
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().full_text(), "In-memory WebP encode failed: bad picture dimension");
}

TEST(Encoders, BufferOfTheWrongSizeIsABrokenInvariant) {
    RgbaPicture picture = varied_picture(4, 4);
    // Leaves 63 bytes where 4 x 4 x 4 = 64 are required.
    picture.pixels.pop_back();
    EXPECT_THROW((void)encode_png_rgba(picture), InvariantViolation);
    EXPECT_THROW((void)encode_webp_rgba(picture), InvariantViolation);
    EXPECT_THROW((void)cut_mosaic_tiles(picture, 0, 0, 1, "m"), InvariantViolation);
}

TEST(CutMosaicTiles, WalksRowsThenColumnsAndSkipsEmptyTiles) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> visible; // pixels with alpha
        std::vector<std::string> names;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    };
    // Tiles are at most 1024 pixels a side and their names carry the pixel offset of their
    // top-left corner. In the 1025 x 1025 case the pixel at (1024, 0) lies in the top-right tile
    // and (3, 1024) in the bottom-left one; the other two tiles are empty, and the top row comes
    // first. A wholly transparent mosaic succeeds with no tiles.
    const Case cases[] = {
        {1024, 2, {{0, 0}, {1023, 1}}, {"m_0_0.png"}, {{1024, 2}}},
        {1025, 2, {{0, 0}, {1024, 1}}, {"m_0_0.png", "m_1024_0.png"}, {{1024, 2}, {1, 2}}},
        {1025,
         1025,
         {{1024, 0}, {3, 1024}},
         {"m_1024_0.png", "m_0_1024.png"},
         {{1, 1024}, {1024, 1}}},
        {2048, 3, {}, {}, {}},
        {1, 1, {{0, 0}}, {"m_0_0.png"}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        RgbaPicture picture = transparent_picture(c.width, c.height);
        for (const auto& [x, y] : c.visible) {
            // Alpha 1 is the smallest visible value, so a tile must count as filled at the
            // faintest pixel.
            set_pixel(picture, x, y, 1);
        }
        const auto tiles = cut_mosaic_tiles(picture, 0.0, 0.0, 1.0, "m");
        ASSERT_TRUE(tiles.has_value());
        ASSERT_EQ(tiles->size(), c.names.size()) << c.width << "x" << c.height;
        for (std::size_t i = 0; i < tiles->size(); ++i) {
            EXPECT_EQ((*tiles)[i].name, c.names[i]);
            const auto decoded = test::decode_png((*tiles)[i].png);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->width, c.sizes[i].first) << c.names[i];
            EXPECT_EQ(decoded->height, c.sizes[i].second) << c.names[i];
        }
    }
}

TEST(CutMosaicTiles, TileWithOnePixelIsEmittedWholeWithItsPixels) {
    RgbaPicture picture = transparent_picture(1030, 5);
    set_pixel(picture, 1029, 4, 255);
    const auto tiles = cut_mosaic_tiles(picture, 0.0, 0.0, 1.0, "p");
    ASSERT_TRUE(tiles.has_value());
    ASSERT_EQ(tiles->size(), 1U);
    const auto decoded = test::decode_png(tiles->front().png);
    ASSERT_TRUE(decoded.has_value());
    // The second tile spans columns 1024 to 1029, hence 6 wide, and mosaic column 1029 becomes its
    // column 5. Comparing whole pictures also proves that the transparent pixels were kept.
    RgbaPicture expected = transparent_picture(6, 5);
    set_pixel(expected, 5, 4, 255);
    EXPECT_EQ(*decoded, expected);
}

TEST(CutMosaicTiles, BoxesFollowTheWebMercatorGrid) {
    // 1025 x 1025 cells spanning x 0..R and y 0..R (plus one cell): the top-left tile's top edge
    // is the Web Mercator limit, its west edge the prime meridian.
    const double cell = kR / 1025.0;
    RgbaPicture picture = transparent_picture(1025, 1025);
    set_pixel(picture, 0, 0, 255);
    set_pixel(picture, 1024, 1024, 255);
    // The two zeros are the lower-left corner of the mosaic in metres, while pixel rows run down
    // from the top. Row 0 therefore starts at y = 1025 x cell = kR, and the top tile ends 1024
    // rows lower, at y = cell.
    const auto tiles = cut_mosaic_tiles(picture, 0.0, 0.0, cell, "m");
    ASSERT_TRUE(tiles.has_value());
    ASSERT_EQ(tiles->size(), 2U);
    // Inverse Web Mercator, in degrees. At y = 0, atan(1) is a quarter of pi and the result is 0.
    const auto latitude = [](double y) {
        return (2.0 * std::atan(std::exp(y * std::numbers::pi / kR)) - std::numbers::pi / 2.0) *
               180.0 / std::numbers::pi;
    };
    const MosaicOverlayTile& top = (*tiles)[0];
    EXPECT_NEAR(top.north, 85.0511287798, 1e-9);
    EXPECT_NEAR(top.south, latitude(cell), 1e-12);
    EXPECT_DOUBLE_EQ(top.west, 0.0);
    EXPECT_NEAR(top.east, 180.0 * 1024.0 / 1025.0, 1e-9);
    const MosaicOverlayTile& bottom = (*tiles)[1];
    EXPECT_EQ(bottom.name, "m_1024_1024.png");
    EXPECT_NEAR(bottom.north, latitude(cell), 1e-12);
    EXPECT_DOUBLE_EQ(bottom.south, 0.0);
    EXPECT_NEAR(bottom.west, 180.0 * 1024.0 / 1025.0, 1e-9);
    EXPECT_NEAR(bottom.east, 180.0, 1e-9);
}

TEST(WriteIntensityScript, StoresThePictureUnderItsFileName) {
    const TempFolder folder;
    const std::filesystem::path png_path = folder.path() / "mosaic_geographic_i.png";
    const auto png = encode_png_rgba(varied_picture(3, 2));
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(write_file_atomic(png_path, *png).has_value());
    // An older script is already in place, so the call has to replace it.
    ASSERT_TRUE(write_file_atomic(folder.path() / "mosaic_geographic_i.js", "old").has_value());

    ASSERT_TRUE(write_intensity_script(png_path).has_value());
    const auto script = read_file_text(folder.path() / "mosaic_geographic_i.js");
    ASSERT_TRUE(script.has_value());
    // The `||{}` keeps entries that other scripts have put in the same object, so several can be
    // loaded on one page in any order.
    EXPECT_EQ(*script, "window.KT_INTENSITY=window.KT_INTENSITY||{};window.KT_INTENSITY["
                       "\"mosaic_geographic_i.png\"]=\"data:image/png;base64," +
                           base64_encode(*png) + "\";\n");
}

TEST(WriteIntensityScript, KeyIsAScriptSafeStringLiteral) {
    const TempFolder folder;
    const std::filesystem::path png_path = folder.path() / "a\"<\\b.png";
    // The content is a single "x", not a PNG: the bytes are embedded without being decoded. Its
    // base64 form is the eA== expected below.
    ASSERT_TRUE(write_file_atomic(png_path, "x").has_value());
    ASSERT_TRUE(write_intensity_script(png_path).has_value());
    const auto script = read_file_text(folder.path() / "a\"<\\b.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_NE(
        script->find("KT_INTENSITY[\"a\\\"\\u003c\\\\b.png\"]=\"data:image/png;base64,eA==\""),
        std::string::npos)
        << *script;
}

TEST(WriteIntensityScript, MissingPictureIsTheFileSystemErrorAndWritesNothing) {
    const TempFolder folder;
    const auto status = write_intensity_script(folder.path() / "absent.png");
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().message().find("No such file"), std::string::npos)
        << status.error().full_text();
    // A failed read must not leave an empty or partial script behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent.js"));
}

} // namespace
} // namespace kestrune
