#pragma once

#include "model/error.hpp"
#include "raster/resample.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// Small pictures of the image products a run wrote, for the page's results list.
namespace kestrune {

// Pictures larger than this on either side are refused before they are decoded.
inline constexpr std::uint32_t kThumbnailMaxSourceSide = 20000;

// "data:image/png;base64," and the standard Base64 of the PNG file.
std::string png_data_url(std::span<const std::uint8_t> png);

// Reads a PNG or WebP file (by its extension, any case), fits it into a square of max_px
// (held to 64..2000) keeping its proportions, enlarging a smaller one, and answers the PNG of
// the result, in the picture's colour layout, as a data URL. Fails with "not an image output:
// <path>" for other extensions, with the file system's text when it cannot be read and with
// the decoder's text when it cannot be decoded.
Result<std::string> encode_image_thumbnail(const std::filesystem::path& path, std::uint32_t max_px);

} // namespace kestrune
