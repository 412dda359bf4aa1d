#pragma once

#include "model/error.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

// Reading the run's pictures back and writing the report's reduced copies.
namespace kestrune {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size from the PNG header; none when the file cannot be read or is no PNG.
std::optional<PictureSize> png_file_size(const std::filesystem::path& path);

// The whole picture as 8-bit RGBA.
Result<RgbaPicture> read_png_rgba(const std::filesystem::path& path);

// Scaled by one factor to fit a limit x limit square (smaller pictures are enlarged), sides
// rounded and at least 1, with a triangle filter.
RgbaPicture reduce_to_limit(const RgbaPicture& picture, std::uint32_t limit);

RgbPicture drop_alpha(const RgbaPicture& picture);

// The parsed <base>.json of <folder>, only when <base>.png exists beside it.
std::optional<nlohmann::json> read_intensity_sidecar(const std::filesystem::path& folder,
                                                     const std::string& base);

} // namespace kestrune
