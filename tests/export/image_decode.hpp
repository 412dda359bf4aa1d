/*
 * Turns encoded PNG and WebP bytes back into RGBA pictures, and lists the chunks of a PNG without
 * decoding it. Both decoders read the header, check the size, allocate four bytes a pixel and then
 * decode into that buffer. A failure on the way gives an empty optional, so a caller never gets a
 * half-filled picture.
 */
#pragma once

#include "raster/picture.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <png.h>
#include <span>
#include <string>
#include <vector>
#include <webp/decode.h>

// Decoders for the encoder round trips. Like every decoder of outside pictures they read the
// size first and refuse anything above 20,000 x 20,000 before decoding.
namespace kestrune::test {

inline constexpr std::uint32_t kMaxDecodeSide = 20000;

inline std::optional<RgbaPicture> decode_png(std::span<const std::uint8_t> bytes,
                                             std::uint32_t max_side = kMaxDecodeSide) {
    png_image image;
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return std::nullopt;
    }
    if (image.width > max_side || image.height > max_side) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The format must be set after the header is read, which fills in the file's own format, and
    // before PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    RgbaPicture picture{image.width, image.height,
                        std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

inline std::optional<RgbaPicture> decode_webp(std::span<const std::uint8_t> bytes) {
    int width = 0;
    int height = 0;
    if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0 || width <= 0 ||
        height <= 0 || static_cast<std::uint32_t>(width) > kMaxDecodeSide ||
        static_cast<std::uint32_t>(height) > kMaxDecodeSide) {
        return std::nullopt;
    }
    RgbaPicture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.pixels.data(), picture.pixels.size(),
                           width * 4) == nullptr) {
        return std::nullopt;
    }
    return picture;
}

// The chunk types of a PNG file, in order ("IHDR", "IDAT", ..., "IEND").
inline std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> types;
    // The first chunk follows the 8 signature bytes.
    std::size_t pos = 8;
    // A chunk takes at least 12 bytes: length, type and checksum, 4 each. A cut-off tail shorter
    // than that ends the list.
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t length = (std::uint32_t{bytes[pos]} << 24) |
                                     (std::uint32_t{bytes[pos + 1]} << 16) |
                                     (std::uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
        // The length counts the data alone: an IHDR of 13 bytes at 8 puts the next chunk at 8 + 12
        // + 13 = 33.
        pos += 12 + std::size_t{length};
    }
    return types;
}

} // namespace kestrune::test
