#pragma once

#include "model/error.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

// PNG, lossless WebP and JPEG encoding in memory, and whole PNG files.
namespace kestrune {

// 8-bit RGBA PNG with the library's default compression and adaptive filters, no metadata.
// The buffer must hold exactly width * height * 4 bytes (a broken invariant otherwise).
Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaPicture& picture);
// The same for an 8-bit grey picture (width * height bytes).
Result<std::vector<std::uint8_t>> encode_png_gray(const GrayPicture& picture);
// An 8-bit grey PNG for a picture shown at once and not kept: encoded on every core at the
// compressor's fastest level, so the file is larger and its bytes are not encode_png_gray's.
Result<std::vector<std::uint8_t>> encode_png_gray_quick(const GrayPicture& picture);

// Lossless WebP (VP8L); the colour under transparent pixels is kept as given.
Result<std::vector<std::uint8_t>> encode_webp_rgba(const RgbaPicture& picture);

// An 8-bit RGB PNG of the picture.
Result<std::vector<std::uint8_t>> encode_png_rgb(const RgbPicture& picture);

// Baseline JPEG at quality 75.
Result<std::vector<std::uint8_t>> encode_jpeg_rgb(const RgbPicture& picture);

// Pictures written as whole PNG files (encoded in memory, then written under a temporary name
// and renamed).
Status write_png_file(const std::filesystem::path& path, const GrayPicture& picture);
Status write_png_file(const std::filesystem::path& path, const RgbPicture& picture);
Status write_png_file(const std::filesystem::path& path, const RgbaPicture& picture);

} // namespace kestrune
