/*
 * Turns pixel buffers in memory into PNG or WebP bytes, cuts a mosaic into georeferenced PNG
 * tiles, and wraps a PNG on disk in a script that carries it as a data URL. Both PNG encoders
 * describe their buffer as a raster and share one libpng routine, whose error callback leaves its
 * message in a context that becomes the returned error. The tile cutter sends each tile with
 * visible pixels through the RGBA encoder and converts its projected edges to degrees. Encoder and
 * file failures come back as results, while a buffer that does not match its dimensions trips an
 * invariant check.
 */
#include "export/encoding.hpp"

#include "export/export_utils.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fmt/format.h>
#include <numbers>
#include <png.h>
#include <webp/encode.h>

namespace kestrune {
namespace {

// Web Mercator metres from the central meridian to 180 degrees, so x * 180 / this value is a
// longitude.
constexpr double kHalfCircumference = 20037508.34;
// Pixels along a full tile's edge; the last column and row of tiles may be smaller.
constexpr std::uint32_t kTileSize = 1024;

void check_buffer_size(std::uint32_t width, std::uint32_t height, std::size_t channels,
                       std::size_t size, const char* what) {
    // Widening the first factor makes the whole product 64-bit: 40000 x 40000 x 4 is 6.4e9 and
    // would wrap in 32 bits.
    const std::uint64_t expected = std::uint64_t{width} * height * channels;
    check_invariant(size == expected, what);
}

void check_rgba_size(const RgbaPicture& picture) {
    check_buffer_size(picture.width, picture.height, 4, picture.pixels.size(), "RGBA buffer size");
}

// What one PNG encode writes: 8 bits a channel, `channels` channels of the colour type.
struct PngRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Must agree with `channels`: libpng takes its row length from the colour type, the row
    // stepping here from the channel count.
    int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    std::size_t channels = 4;
    // Borrowed, not owned; rows are tightly packed, top row first.
    const std::uint8_t* pixels = nullptr;
};

// Handed to libpng twice, as its I/O pointer and as its error pointer, so the write and error
// callbacks reach the same object. The message is a fixed array, so recording a failure allocates
// nothing, even when memory has run out.
struct PngWriteContext {
    std::vector<std::uint8_t>* out = nullptr;
    char message[256] = {};
};

void set_message(PngWriteContext& context, const char* text) {
    // Longer texts are cut to 255 characters and stay null-terminated.
    std::snprintf(context.message, sizeof context.message, "%s", text);
}

void png_write_bytes(png_structp png, png_bytep data, std::size_t length) {
    auto* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    bool failed = false;
    // Growing the vector may throw, and an exception must not unwind through libpng's C frames, so
    // it is turned into a flag here.
    try {
        context->out->insert(context->out->end(), data, data + length);
    } catch (...) {
        failed = true;
    }
    // Leave libpng by its own error path, outside the handler.
    if (failed) {
        png_error(png, "out of memory");
    }
}

// The bytes go straight into the vector, so there is nothing to flush. Without this callback
// libpng falls back on its stdio flush, which would take the I/O pointer for a FILE*.
void png_flush_bytes(png_structp /*png*/) {}

// libpng requires its error callback not to return. The text is copied into the context first,
// then control jumps to the setjmp in encode_png_into.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    set_message(*context, message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped and the encode goes on.
void png_warn(png_structp /*png*/, png_const_charp /*message*/) {}

// libpng reports failures by longjmp into this frame, so no object with a destructor may live
// here: the output vector belongs to the caller.
bool encode_png_into(const PngRaster& picture, PngWriteContext& context) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_warn);
    if (png == nullptr) {
        set_message(context, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        set_message(context, "cannot create the PNG header");
        return false;
    }
    // Returns 0 on the direct call and 1 when png_fail jumps back, with the message already
    // recorded. `png` and `info` are not changed between here and a jump, so their values are
    // still valid for the cleanup.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, png_write_bytes, png_flush_bytes);
    png_set_IHDR(png, info, picture.width, picture.height, 8, picture.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Computed in size_t so that neither the stride nor row * stride is limited to 32 bits.
    const std::size_t stride = std::size_t{picture.width} * picture.channels;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        png_write_row(png, picture.pixels + row * stride);
    }
    // A null info pointer means no further metadata chunks after the pixels, just the end of the
    // stream.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

const char* webp_error_text(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_OK:
        return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory for the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER:
        return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
        return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
        return "aborted";
    // The enum's end marker is no real error; it shares the fallback text with values outside the
    // enum.
    case VP8_ENC_ERROR_LAST:
        break;
    }
    return "unknown error";
}

Error webp_failure(const char* cause) {
    return Error(cause).with_context("In-memory WebP encode failed");
}

// Inverse Web Mercator, from metres to degrees. y = 0 gives atan(1) = pi/4, doubled less pi/2, so
// 0 degrees; y = kHalfCircumference gives about 85.05 degrees, the edge of the square world map.
double mercator_latitude(double y) {
    return (2.0 * std::atan(std::exp(y * std::numbers::pi / kHalfCircumference)) -
            std::numbers::pi / 2.0) *
           180.0 / std::numbers::pi;
}

// Looks at the alpha byte alone and stops at the first pixel that is not fully transparent. The
// caller keeps the rectangle inside the picture; nothing is checked here.
bool tile_has_content(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, std::uint32_t rows) {
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = picture.pixels.data() + (y + r) * stride + std::size_t{x} * 4;
        for (std::uint32_t c = 0; c < columns; ++c) {
            if (row[c * 4 + 3] != 0) {
                return true;
            }
        }
    }
    return false;
}

// The encoder expects rows without gaps, while a tile's rows lie a full picture width apart in the
// source, so they are copied together row by row.
RgbaPicture copy_tile(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y,
                      std::uint32_t columns, std::uint32_t rows) {
    RgbaPicture tile{columns, rows, std::vector<std::uint8_t>(std::size_t{columns} * rows * 4)};
    const std::size_t stride = std::size_t{picture.width} * 4;
    const std::size_t tile_stride = std::size_t{columns} * 4;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* from = picture.pixels.data() + (y + r) * stride + std::size_t{x} * 4;
        std::memcpy(tile.pixels.data() + r * tile_stride, from, tile_stride);
    }
    return tile;
}

Result<std::vector<std::uint8_t>> encode_png_raster(const PngRaster& raster,
                                                    const char* failure_text) {
    // Lives in this frame, outside the one that longjmp re-enters, so its destructor runs normally
    // on failure and partly written bytes are discarded.
    std::vector<std::uint8_t> out;
    PngWriteContext context;
    context.out = &out;
    if (!encode_png_into(raster, context)) {
        return fail(Error(context.message).with_context(failure_text));
    }
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaPicture& picture) {
    check_rgba_size(picture);
    return encode_png_raster(
        {picture.width, picture.height, PNG_COLOR_TYPE_RGB_ALPHA, 4, picture.pixels.data()},
        "In-memory RGBA PNG encode failed");
}

Result<std::vector<std::uint8_t>> encode_png_gray(const GrayPicture& picture) {
    check_buffer_size(picture.width, picture.height, 1, picture.pixels.size(), "grey buffer size");
    return encode_png_raster(
        {picture.width, picture.height, PNG_COLOR_TYPE_GRAY, 1, picture.pixels.data()},
        "In-memory grey PNG encode failed");
}

Result<std::vector<std::uint8_t>> encode_webp_rgba(const RgbaPicture& picture) {
    check_rgba_size(picture);
    // Past this the library refuses the picture anyway, and the stride no longer fits an int.
    if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION) {
        return fail(webp_failure(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
    }
    WebPConfig config;
    WebPPicture pic;
    // Both calls return 0 when header and library versions disagree, and the structs must not be
    // used then. With lossless coding the 70 governs compression effort, not picture quality.
    if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.0F) == 0 || WebPPictureInit(&pic) == 0) {
        return fail(webp_failure("library version mismatch"));
    }
    config.lossless = 1;
    // Keeps the colour values under fully transparent pixels, which the encoder may otherwise
    // alter.
    config.exact = 1;
    // Set before the import so that it fills the ARGB plane; going through YUV would already lose
    // colour precision.
    pic.use_argb = 1;
    pic.width = static_cast<int>(picture.width);
    pic.height = static_cast<int>(picture.height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    // A failed import skips the encode. The stride is at most 16383 * 4 = 65532 bytes after the
    // dimension check, so the cast to int holds.
    const bool ok = WebPPictureImportRGBA(&pic, picture.pixels.data(),
                                          static_cast<int>(picture.width * 4)) != 0 &&
                    WebPEncode(&config, &pic) != 0;
    const WebPEncodingError code = pic.error_code;
    WebPPictureFree(&pic);
    if (!ok) {
        // A failed encode may have written part of its output, so the writer's memory is released
        // on this path too.
        WebPMemoryWriterClear(&writer);
        return fail(webp_failure(webp_error_text(code)));
    }
    // The bytes are copied out before the writer's own buffer is cleared.
    std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

Result<std::vector<MosaicOverlayTile>> cut_mosaic_tiles(const RgbaPicture& picture, double min_x,
                                                        double min_y, double cell,
                                                        std::string_view prefix) {
    check_rgba_size(picture);
    std::vector<MosaicOverlayTile> tiles;
    const double height = picture.height;
    // Stepping by the clamped size ends exactly at the height and cannot wrap the unsigned
    // counter. A height of 2500 gives tiles at 0, 1024 and 2048 with 1024, 1024 and 452 rows; the
    // columns work likewise.
    for (std::uint32_t y = 0; y < picture.height; y += std::min(kTileSize, picture.height - y)) {
        const std::uint32_t rows = std::min(kTileSize, picture.height - y);
        for (std::uint32_t x = 0; x < picture.width; x += std::min(kTileSize, picture.width - x)) {
            const std::uint32_t columns = std::min(kTileSize, picture.width - x);
            // Fully transparent tiles are left out, so the list can have gaps; each tile carries
            // its own pixel offset.
            if (!tile_has_content(picture, x, y, columns, rows)) {
                continue;
            }
            auto png = encode_png_rgba(copy_tile(picture, x, y, columns, rows));
            // One failed tile fails the whole cut, and the tiles made so far are dropped.
            if (!png) {
                return fail(std::move(png.error()));
            }
            // Row 0 is the top edge, so y is measured down from the picture's height. With height
            // 2500, cell 0.5 and min_y 100, the tile at y = 1024 spans from 838 down to 326.
            const double top_y = (height - y) * cell + min_y;
            const double bottom_y = (height - y - rows) * cell + min_y;
            const double left_x = x * cell + min_x;
            // The cast keeps the sum out of 32-bit arithmetic.
            const double right_x = (static_cast<double>(x) + columns) * cell + min_x;
            // The edges go in as top, bottom, right, left. Longitude is linear in x, so only the
            // latitudes need the inverse projection.
            tiles.push_back({fmt::format("{}_{}_{}.png", prefix, x, y), std::move(*png),
                             mercator_latitude(top_y), mercator_latitude(bottom_y),
                             right_x * 180.0 / kHalfCircumference,
                             left_x * 180.0 / kHalfCircumference, x, y, columns, rows});
        }
    }
    return tiles;
}

Status write_intensity_script(const std::filesystem::path& png_path) {
    auto bytes = read_file_bytes(png_path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // The key is the bare file name without its directory.
    const std::string key =
        png_path.has_filename() ? path_display_text(png_path.filename()) : std::string();
    // Creates the table only if it is absent, so several such scripts can load on one page in any
    // order and each adds its own entry.
    std::string text = "window.KT_INTENSITY=window.KT_INTENSITY||{};window.KT_INTENSITY[";
    // A file name may hold quotes or other special characters, so it is escaped; the Base64 text
    // has none and is appended as it is.
    append_json_string(text, key, JsonEscape::script);
    text += "]=\"data:image/png;base64,";
    text += base64_encode(*bytes);
    text += "\";\n";
    std::filesystem::path script_path = png_path;
    // Changes the copy alone: a.png yields a.js beside it.
    script_path.replace_extension("js");
    return write_file_atomic(script_path, text);
}

} // namespace kestrune
