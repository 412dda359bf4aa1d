/*
 * Turns tiles of the mosaic pyramid into scripts and placement entries for the viewer. A tile's
 * position comes from its file name and its size from the PNG header; both are scaled to level 0,
 * shifted by the crop corner of the full picture and converted from Web Mercator metres to
 * degrees. The pyramid is either passed in or cut here, and in both cases it must belong to the
 * given mosaic, because the crop corner is worked out again from the mosaic's pixels. A tile's
 * path links its script to its entry.
 */
#include "export/viewer/mosaic_tiles.hpp"

#include "export/geo_records.hpp"
#include "export/kmz.hpp"
#include "model/base64.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <png.h>

namespace kestrune {
namespace {

constexpr std::string_view kTilePrefix = "mosaic/L";
constexpr std::string_view kPngSuffix = ".png";
constexpr std::string_view kMosaicFolder = "mosaic";

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Catches a lone "+" as well as empty text.
    if (text.empty()) {
        return std::nullopt;
    }
    // Wider than the result so that the limit can be tested after each digit: a value that passed
    // is below 2^32, and ten times that plus 9 still fits.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

struct TilePlace {
    std::uint32_t level = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// Level, x and y: the first three numbers among the "_"-separated pieces of the name without
// its prefixes and suffixes.
std::optional<TilePlace> tile_place_from_name(std::string_view name) {
    while (name.starts_with(kTilePrefix)) {
        name.remove_prefix(kTilePrefix.size());
    }
    while (name.ends_with(kPngSuffix)) {
        name.remove_suffix(kPngSuffix.size());
    }
    // Pieces that are not numbers are passed over without using a slot. "mosaic/L2_512_0.png"
    // leaves "2_512_0" and gives level 2, x 512, y 0.
    std::uint32_t numbers[3] = {};
    std::size_t found = 0;
    while (found < 3) {
        const std::size_t cut = name.find('_');
        // Without a further "_" the cut is npos and substr takes the whole rest, so the last piece
        // is read before the loop stops.
        if (const std::optional<std::uint32_t> n = parse_u32(name.substr(0, cut))) {
            numbers[found++] = *n;
        }
        if (cut == std::string_view::npos) {
            break;
        }
        name.remove_prefix(cut + 1);
    }
    if (found < 3) {
        return std::nullopt;
    }
    return TilePlace{numbers[0], numbers[1], numbers[2]};
}

// Searches just the text after the last match, so inserted text is not searched again. The search
// text must not be empty: it would match at 0 without moving forward and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    out.append(text);
    return out;
}

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads the size from the PNG header through libpng's simplified interface, without decoding
// pixels. The struct must be zeroed and carry the version before the call, and it is released on
// both paths.
Result<PngSize> png_size(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        Error cause(image.message[0] != '\0' ? image.message : "not a PNG picture");
        png_image_free(&image);
        return fail(std::move(cause));
    }
    const PngSize size{image.width, image.height};
    png_image_free(&image);
    return size;
}

// The crop corner of level 0 in the full picture: the smallest column and the smallest row
// that hold an opaque pixel; the largest value when nothing is opaque.
struct CropOrigin {
    std::uint32_t column = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t row = std::numeric_limits<std::uint32_t>::max();
};

// Column and row are minimized separately, so they may come from different pixels. Opaque pixels
// at column 5, row 9 and at column 8, row 2 give the corner 5, 2. Any alpha above 0 counts.
CropOrigin crop_origin(const MosaicPicture& mosaic) {
    CropOrigin origin;
    for (std::uint32_t y = 0; y < mosaic.height; ++y) {
        const std::uint8_t* pixels = mosaic.pixels.data() + std::size_t{y} * mosaic.width * 4;
        for (std::uint32_t x = 0; x < mosaic.width; ++x) {
            if (pixels[std::size_t{x} * 4 + 3] != 0) {
                origin.column = std::min(origin.column, x);
                origin.row = std::min(origin.row, y);
            }
        }
    }
    return origin;
}

// Rows count down from the top while projected y grows upward, hence height minus row. With height
// 100, cell 2 and min_y 1000, row 0 lies at 1200 and row 100 at 1000. Column and row name cell
// edges, not centres.
nlohmann::json corner(const MosaicPicture& mosaic, double column, double row) {
    const double x = column * mosaic.cell + mosaic.min_x;
    const double y = (static_cast<double>(mosaic.height) - row) * mosaic.cell + mosaic.min_y;
    return nlohmann::json::array(
        {finite_json(web_mercator_longitude(x)), finite_json(web_mercator_latitude(y))});
}

nlohmann::json tile_entry(const MosaicPicture& mosaic, const CropOrigin& origin,
                          const TilePlace& place, const PngSize& size) {
    // One pixel of level n spans 2^n level 0 pixels. At level 3, x 512 with crop column 10 becomes
    // 512 * 8 + 10 = 4106; the crop is added after scaling because it is counted in full-size
    // pixels. The cap keeps the cast to int in range and changes no result, as 2^1100 is already
    // infinite in a double.
    const double scale = std::ldexp(1.0, static_cast<int>(std::min(place.level, 1100U)));
    const auto column = [&](std::uint64_t px) {
        return static_cast<double>(px) * scale + origin.column;
    };
    const auto row = [&](std::uint64_t py) { return static_cast<double>(py) * scale + origin.row; };
    // Summed in 64 bits, as x plus width could wrap in 32.
    const std::uint64_t right = std::uint64_t{place.x} + size.width;
    const std::uint64_t bottom = std::uint64_t{place.y} + size.height;
    nlohmann::json entry = nlohmann::json::object();
    // Clockwise from the upper left, the corner order that MapLibre image sources take.
    entry["coordinates"] = nlohmann::json::array({
        corner(mosaic, column(place.x), row(place.y)),
        corner(mosaic, column(right), row(place.y)),
        corner(mosaic, column(right), row(bottom)),
        corner(mosaic, column(place.x), row(bottom)),
    });
    return entry;
}

} // namespace

// Stricter about the prefix than the full name parser, which also takes names without it, but
// needs no x and y. "mosaic/L3.png" has no "_", so "3.png" is tried as the number and gives none.
std::optional<std::uint32_t> tile_level_from_name(std::string_view name) {
    if (!name.starts_with(kTilePrefix)) {
        return std::nullopt;
    }
    name.remove_prefix(kTilePrefix.size());
    return parse_u32(name.substr(0, name.find('_')));
}

std::string tile_picture_script(std::string_view name, std::span<const std::uint8_t> png) {
    // Reuses an existing KT_IMG, so tile scripts can load in any order without dropping pictures
    // stored earlier.
    std::string text = "(window.KT_IMG=window.KT_IMG||{})[";
    append_json_string(text, name, JsonEscape::script);
    text += "]=\"data:image/png;base64,";
    text += base64_encode(png);
    text += "\";\n";
    return text;
}

Result<std::vector<nlohmann::json>>
write_viewer_mosaic_tiles(const MosaicPicture& mosaic, const std::filesystem::path& viewer_folder,
                          const std::vector<ArchiveEntry>* pyramid) {
    // Holds the tiles when they are cut here; the pyramid pointer then refers to it, so it must
    // live until the loops are done.
    std::vector<ArchiveEntry> own;
    if (pyramid == nullptr) {
        Result<std::optional<KmzMosaicFolder>> cut = write_kmz_mosaic_folder(mosaic);
        if (!cut) {
            return fail(std::move(cut.error()));
        }
        if (!*cut) {
            return std::vector<nlohmann::json>{};
        }
        own = std::move((*cut)->tiles);
        pyramid = &own;
    } else if (pyramid->empty()) {
        return std::vector<nlohmann::json>{};
    }
    const Status folder = kestrune::create_directories(viewer_folder / kMosaicFolder);
    if (!folder) {
        return fail(folder.error().with_context("Failed to create viewer mosaic dir"));
    }
    const CropOrigin origin = crop_origin(mosaic);
    // The top level must be known before any tile is written, hence a pass of its own. Names
    // without a level count as 0.
    std::uint32_t top = 0;
    for (const ArchiveEntry& tile : *pyramid) {
        top = std::max(top, tile_level_from_name(tile.path).value_or(0));
    }

    std::vector<nlohmann::json> entries;
    for (const ArchiveEntry& tile : *pyramid) {
        const std::optional<TilePlace> place = tile_place_from_name(tile.path);
        // Of levels 0 to 3 just 0 and 3 pass; tiles between them and names without three numbers
        // are skipped without an error.
        if (!place || (place->level != 0 && place->level != top)) {
            continue;
        }
        const Result<PngSize> size = png_size(tile.contents);
        if (!size) {
            return fail(size.error().with_context("mosaic tile decode"));
        }
        const std::string script = replace_all(tile.path, kPngSuffix, ".js");
        Status written =
            viewer_write_error(write_file_atomic(viewer_folder / script,
                                                 tile_picture_script(tile.path, tile.contents)),
                               script);
        if (!written) {
            return fail(std::move(written.error()));
        }
        nlohmann::json entry = tile_entry(mosaic, origin, *place, *size);
        // The same string that the script uses as its KT_IMG key, so the two must stay equal. No
        // PNG is written under this path here.
        entry["url"] = tile.path;
        entry["js"] = script;
        // With a single level, top is 0 and the entry gets no zoom limit. Otherwise level 0 starts
        // at the switch zoom and the top level ends there.
        if (top != 0) {
            entry[place->level == 0 ? "minzoom" : "maxzoom"] = kViewerZoomSwitch;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace kestrune
