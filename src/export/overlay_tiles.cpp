/*
 * Cuts a mosaic picture into georeferenced PNG tiles, and wraps PNG bytes in a script that a page
 * can load. cut_mosaic_tiles works in three passes: it lists the tiles that have visible pixels,
 * encodes them in parallel, then names and places them in list order. The script functions share
 * intensity_script_text, fed either from a PNG already on disk or from bytes still in memory.
 */
#include "export/overlay_tiles.hpp"

#include "model/base64.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/json_writer.hpp"
#include "model/parallel.hpp"
#include "model/text_utf8.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint32_t kTileSize = 1024;

void check_rgba_size(const RgbaPicture& picture) {
    // Widening to 64 bits before multiplying keeps large pictures from wrapping around. The row
    // copies below index the buffer without further checks and rely on this size.
    check_invariant(std::uint64_t{picture.width} * picture.height * 4 == picture.pixels.size(),
                    "RGBA buffer size");
}

bool tile_has_content(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, std::uint32_t rows) {
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = picture.pixels.data() + (y + r) * stride + std::size_t{x} * 4;
        for (std::uint32_t c = 0; c < columns; ++c) {
            // Byte 3 of each pixel is alpha; one value above 0 is enough to keep the tile,
            // whatever its colours.
            if (row[c * 4 + 3] != 0) {
                return true;
            }
        }
    }
    return false;
}

RgbaPicture copy_tile(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, std::uint32_t rows) {
    RgbaPicture tile{columns, rows, std::vector<std::uint8_t>(std::size_t{columns} * rows * 4)};
    const std::size_t stride = std::size_t{picture.width} * 4;
    const std::size_t tile_stride = std::size_t{columns} * 4;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* from = picture.pixels.data() + (y + r) * stride + std::size_t{x} * 4;
        // Source rows are a full picture width apart while tile rows are packed, so each row is
        // copied separately.
        std::memcpy(tile.pixels.data() + r * tile_stride, from, tile_stride);
    }
    return tile;
}

} // namespace

Result<std::vector<MosaicOverlayTile>> cut_mosaic_tiles(const RgbaPicture& picture, double min_x,
                                                        double min_y, double cell,
                                                        std::string_view prefix) {
    check_rgba_size(picture);
    struct Place {
        std::uint32_t x, y, columns, rows;
    };
    std::vector<Place> places;
    // Stepping by what is left, at most one tile, ends exactly on the picture's edge and cannot
    // overflow. A height of 1500 gives rows starting at 0 and 1024, the second 476 high. A picture
    // without pixels yields no tiles.
    for (std::uint32_t y = 0; y < picture.height; y += std::min(kTileSize, picture.height - y)) {
        const std::uint32_t rows = std::min(kTileSize, picture.height - y);
        for (std::uint32_t x = 0; x < picture.width; x += std::min(kTileSize, picture.width - x)) {
            const std::uint32_t columns = std::min(kTileSize, picture.width - x);
            if (tile_has_content(picture, x, y, columns, rows)) {
                places.push_back({x, y, columns, rows});
            }
        }
    }
    // Tiles encode on the pool; they are listed, and the first failure reported, in row order.
    std::vector<Result<std::vector<std::uint8_t>>> encoded(places.size(), fail("not encoded"));
    parallel_for_each_index(places.size(), [&](std::size_t i) {
        const Place& at = places[i];
        encoded[i] = encode_png_rgba(copy_tile(picture, at.x, at.y, at.columns, at.rows));
    });
    std::vector<MosaicOverlayTile> tiles;
    tiles.reserve(places.size());
    const double height = picture.height;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (!encoded[i]) {
            // One failed tile fails the whole cut, and the tiles already collected are discarded.
            return fail(std::move(encoded[i].error()));
        }
        const auto [x, y, columns, rows] = places[i];
        // Pixel rows count down from the north while min_y is the southern edge, hence the
        // subtraction from the height. With height 1500, cell 2 and min_y 100, the first tile runs
        // from 3100 down to 1052 and the next from 1052 to 100, so neighbours share an edge.
        const double top_y = (height - y) * cell + min_y;
        const double bottom_y = (height - y - rows) * cell + min_y;
        const double left_x = x * cell + min_x;
        // Adding in double avoids 32-bit wraparound at the right edge.
        const double right_x = (static_cast<double>(x) + columns) * cell + min_x;
        // The box is passed as north, south, east, west, so the right edge comes before the left.
        tiles.push_back({fmt::format("{}_{}_{}.png", prefix, x, y), std::move(*encoded[i]),
                         web_mercator_latitude(top_y), web_mercator_latitude(bottom_y),
                         web_mercator_longitude(right_x), web_mercator_longitude(left_x), x, y,
                         columns, rows});
    }
    return tiles;
}

std::string intensity_script_text(const std::filesystem::path& png_path,
                                  std::span<const std::uint8_t> png) {
    const std::string key =
        png_path.has_filename() ? path_display_text(png_path.filename()) : std::string();
    // The global is created only if absent, so several such scripts can load in any order on one
    // page without erasing each other's entries.
    std::string text = "window.KT_INTENSITY=window.KT_INTENSITY||{};window.KT_INTENSITY[";
    append_json_string(text, key, JsonEscape::script);
    text += "]=\"data:image/png;base64,";
    // Base64 text contains no quote or backslash, so unlike the key it needs no escaping.
    text += base64_encode(png);
    text += "\";\n";
    return text;
}

Status write_intensity_script(const std::filesystem::path& png_path) {
    auto bytes = read_file_bytes(png_path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    std::filesystem::path script_path = png_path;
    // Only the script's own path changes extension: a.png gives a.js, while the key inside stays
    // a.png.
    script_path.replace_extension("js");
    return write_file_atomic(script_path, intensity_script_text(png_path, *bytes));
}

Status write_picture_with_script(const std::filesystem::path& png_path,
                                 std::span<const std::uint8_t> png,
                                 std::optional<std::string_view> scale_json) {
    std::filesystem::path script_path = png_path;
    script_path.replace_extension("js");
    const std::string script = intensity_script_text(png_path, png);
    std::vector<FileContent> files;
    if (scale_json) {
        std::filesystem::path scale_path = png_path;
        scale_path.replace_extension("json");
        files.push_back({scale_path, text_bytes(*scale_json)});
    }
    files.push_back({script_path, text_bytes(script)});
    // The picture last: a reader that finds the PNG finds its side files too.
    files.push_back({png_path, png});
    return write_files_whole(files);
}

} // namespace kestrune
