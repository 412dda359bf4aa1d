#pragma once

#include "model/error.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The mosaic tile cutter of the map overlays and the intensity scripts of the pictures.
namespace kestrune {

struct MosaicOverlayTile {
    std::string name; // <prefix>_<left column>_<top row>.png
    std::vector<std::uint8_t> png;
    double north = 0.0; // degrees
    double south = 0.0;
    double east = 0.0;
    double west = 0.0;
    // The tile's place and size in the picture it was cut from, in pixels.
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Cuts a north-up mosaic picture whose south-west corner lies at (min_x, min_y) Web Mercator
// metres, `cell` metres a pixel, into 1024 x 1024 PNG tiles with their latitude/longitude
// boxes, top row first, left to right; fully transparent tiles are left out.
Result<std::vector<MosaicOverlayTile>> cut_mosaic_tiles(const RgbaPicture& picture, double min_x,
                                                        double min_y, double cell,
                                                        std::string_view prefix);

// Writes <png path with extension js> holding the PNG as a data URL in the page global
// KT_INTENSITY under the picture's file name. File-system errors come back unchanged.
Status write_intensity_script(const std::filesystem::path& png_path);
// That script's text for a PNG in memory that is to be written at `png_path`.
std::string intensity_script_text(const std::filesystem::path& png_path,
                                  std::span<const std::uint8_t> png);

// A picture with its side files, written together so that they appear whole or not at all:
// the PNG at `png_path`, its intensity script beside it (extension js) and, when given, its
// scale (extension json).
Status write_picture_with_script(const std::filesystem::path& png_path,
                                 std::span<const std::uint8_t> png,
                                 std::optional<std::string_view> scale_json);

} // namespace kestrune
