/*
 * Turns a PNG or WebP file on disk into a small PNG held in a data URL. encode_image_thumbnail
 * runs the whole chain: the extension picks the decoder, the decoder yields packed 8-bit rows,
 * resize_area averages them to the target size, and encode_png picks the encoder by channel count.
 * DecodedImage is the form passed between these steps, which rely on its pixels holding exactly
 * width x height x channels bytes. Both decoders read the size from the header and refuse an
 * oversized picture before allocating its pixels. A step that fails ends the chain and its error
 * goes to the caller.
 */
#include "pipeline/preview/thumbnail.hpp"

#include "export/vireon_files.hpp"
#include "model/base64.hpp"
#include "model/file_io.hpp"
#include "model/saturating_cast.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "raster/encoding.hpp"
#include "raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <png.h>
#include <vector>
#include <webp/decode.h>

namespace kestrune {
namespace {

enum class ImageFormat : std::uint8_t { png, webp };

// A decoded picture, 8 bits a channel: 1 (grey), 3 (RGB) or 4 (RGBA) channels.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    // Rows follow each other without padding, so the sample of column x, row y and channel c sits
    // at (y * width + x) * channels + c. resize_area indexes it that way.
    std::vector<std::uint8_t> pixels;
};

std::optional<ImageFormat> image_format_of(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // extension() keeps the leading dot, so fewer than 2 characters means no extension or a bare
    // dot, and the substr(1) below has something left to compare.
    if (extension.size() < 2 || !is_valid_utf8(extension)) {
        return std::nullopt;
    }
    const std::string lower = ascii_lowered(std::string_view(extension).substr(1));
    if (lower == "png") {
        return ImageFormat::png;
    }
    if (lower == "webp") {
        return ImageFormat::webp;
    }
    return std::nullopt;
}

Error too_large(std::uint64_t width, std::uint64_t height) {
    return Error(fmt::format("picture too large for a thumbnail: {} x {} pixels (at most {} x {})",
                             width, height, kThumbnailMaxSourceSide, kThumbnailMaxSourceSide));
}

// The limit is inclusive: a side of 20000 passes and 20001 does not. At the limit an RGBA picture
// takes 20000 x 20000 x 4 = 1,600,000,000 bytes, which still fits the 32-bit arithmetic of
// PNG_IMAGE_SIZE.
bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width <= kThumbnailMaxSourceSide && height <= kThumbnailMaxSourceSide;
}

// Uses libpng's simplified reader in two steps, begin for the header and finish for the pixels. In
// between, the image owns reader state, so an early return has to free it; a finish that succeeds
// frees it by itself.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const auto failure = [&image](const char* fallback) {
        Error error(image.message[0] != '\0' ? image.message : fallback);
        png_image_free(&image);
        return fail(std::move(error));
    };
    // The header alone gives the size; nothing is decoded before the limits are checked.
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return failure("not a PNG file");
    }
    if (!within_limits(image.width, image.height)) {
        png_image_free(&image);
        return fail(too_large(image.width, image.height));
    }
    DecodedImage decoded;
    // After the begin step the format describes the file; assigning it asks for the layout of the
    // output. None of the three layouts is linear or colour-mapped, so 16-bit and palette files
    // also arrive as plain 8-bit channels.
    if ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0) {
        image.format = PNG_FORMAT_RGBA; // grey with alpha too: the alpha is kept
        decoded.channels = 4;
    } else if ((image.format & PNG_FORMAT_FLAG_COLOR) != 0) {
        image.format = PNG_FORMAT_RGB;
        decoded.channels = 3;
    } else {
        image.format = PNG_FORMAT_GRAY;
        decoded.channels = 1;
    }
    decoded.width = image.width;
    decoded.height = image.height;
    // The size macro reads the format, so this must follow the choice above: a 100 x 50 picture
    // needs 20,000 bytes as RGBA but 5,000 as grey.
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows without gaps. No background is needed, because alpha is kept
    // wherever the file has it.
    if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
        return failure("PNG decode failed");
    }
    return decoded;
}

const char* webp_status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "WebP decode failed: out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "WebP decode failed: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "WebP decode failed: not a WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "WebP decode failed: unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "WebP decode failed: truncated data";
    default:
        return "WebP decode failed";
    }
}

Result<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        return fail(webp_status_text(status));
    }
    // The sizes are signed: a negative one would wrap in the casts below, and a zero would give
    // area_taps an empty axis.
    if (features.width <= 0 || features.height <= 0) {
        return fail(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
    }
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (!within_limits(width, height)) {
        return fail(too_large(width, height));
    }
    DecodedImage decoded{width, height, features.has_alpha != 0 ? 4U : 3U, {}};
    decoded.pixels.resize(std::size_t{width} * height * decoded.channels);
    // Bytes a row, at most 20000 x 4 = 80,000 within the limits, so the narrowing to int loses
    // nothing.
    const int stride = static_cast<int>(width * decoded.channels);
    const std::uint8_t* done =
        decoded.channels == 4
            ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), decoded.pixels.data(),
                                 decoded.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), decoded.pixels.data(),
                                decoded.pixels.size(), stride);
    if (done == nullptr) {
        return fail("WebP decode failed");
    }
    return decoded;
}

// The source span of each output position of one axis, with the share of every source pixel
// it covers (area averaging; an enlarged axis covers parts of one or two source pixels).
struct AreaTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<float>> weights;
};

// Needs from to be at least 1, or from - 1 wraps. Shrinking 5 pixels to 2 gives a scale of 2.5:
// output 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2 from pixel 0, and output 1 covers 2.5 to 5
// with 0.2, 0.4, 0.4 from pixel 2. Dividing by the scale makes the weights add up to about 1,
// which keeps the brightness.
AreaTaps area_taps(std::uint32_t from, std::uint32_t to) {
    AreaTaps taps;
    taps.first.resize(to);
    taps.weights.resize(to);
    const double scale = static_cast<double>(from) / static_cast<double>(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        const double begin = static_cast<double>(i) * scale;
        const double end = std::min(static_cast<double>(i + 1) * scale, static_cast<double>(from));
        const auto first = std::min(static_cast<std::uint32_t>(begin), from - 1);
        taps.first[i] = first;
        for (std::uint32_t s = first; s < from && static_cast<double>(s) < end; ++s) {
            const double covered = std::min(end, static_cast<double>(s) + 1.0) -
                                   std::max(begin, static_cast<double>(s));
            if (covered > 0.0) {
                taps.weights[i].push_back(static_cast<float>(covered / scale));
            } else {
                // A zero is stored rather than skipped because weight k belongs to source pixel
                // first + k; a gap would shift the weights after it.
                taps.weights[i].push_back(0.0F);
            }
        }
    }
    return taps;
}

// Area-averaging resize, one output row at a time (a weighted sum of source rows, then of
// source columns), so only one row of sums is held besides the two pictures.
DecodedImage resize_area(const DecodedImage& source, ThumbnailSize size) {
    const std::uint32_t c = source.channels;
    DecodedImage out{size.width, size.height, c,
                     std::vector<std::uint8_t>(std::size_t{size.width} * size.height * c)};
    const AreaTaps columns = area_taps(source.width, size.width);
    const AreaTaps rows = area_taps(source.height, size.height);
    const std::size_t source_stride = std::size_t{source.width} * c;
    // One vertically averaged row at full source width. It stays in floats so that rounding
    // happens once, after the horizontal pass.
    std::vector<float> row_sum(source_stride);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        // The buffer is reused, so the sums of the previous output row have to go first.
        std::fill(row_sum.begin(), row_sum.end(), 0.0F);
        const std::vector<float>& row_weights = rows.weights[y];
        for (std::size_t k = 0; k < row_weights.size(); ++k) {
            const std::uint8_t* source_row = &source.pixels[(rows.first[y] + k) * source_stride];
            for (std::size_t i = 0; i < source_stride; ++i) {
                row_sum[i] += row_weights[k] * static_cast<float>(source_row[i]);
            }
        }
        std::uint8_t* target = &out.pixels[std::size_t{y} * size.width * c];
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const std::vector<float>& column_weights = columns.weights[x];
            for (std::uint32_t channel = 0; channel < c; ++channel) {
                float sum = 0.0F;
                for (std::size_t k = 0; k < column_weights.size(); ++k) {
                    sum += column_weights[k] * row_sum[(columns.first[x] + k) * c + channel];
                }
                // Float weights can add up to slightly more than 1, so the rounded sum is held to
                // 0..255 before it is narrowed.
                target[std::size_t{x} * c + channel] =
                    saturating_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

// Takes the picture by value so that its pixels can be moved into the encoder's type instead of
// copied. The default case stands for 4 channels.
Result<std::vector<std::uint8_t>> encode_png(DecodedImage image) {
    switch (image.channels) {
    case 1:
        return encode_png_gray(GrayPicture{image.width, image.height, std::move(image.pixels)});
    case 3:
        return encode_png_rgb(RgbPicture{image.width, image.height, std::move(image.pixels)});
    default:
        return encode_png_rgba(RgbaPicture{image.width, image.height, std::move(image.pixels)});
    }
}

} // namespace

std::string png_data_url(std::span<const std::uint8_t> png) {
    return prefixed_base64("data:image/png;base64,", png);
}

Result<std::string> encode_image_thumbnail(const std::filesystem::path& path,
                                           std::uint32_t max_px) {
    const std::optional<ImageFormat> format = image_format_of(path);
    if (!format) {
        return fail("not an image output: " + path_display_text(path));
    }
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    auto decoded = *format == ImageFormat::png ? decode_png(*bytes) : decode_webp(*bytes);
    if (!decoded) {
        return fail(std::move(decoded.error()));
    }
    // The compressed bytes are no longer needed, so their memory is given up before the resized
    // picture is allocated; clear() alone would keep the capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    const ThumbnailSize size =
        thumbnail_size(decoded->width, decoded->height, thumbnail_box(max_px));
    // The full-size pixels are dropped as soon as the small copy exists, so they are not held
    // during encoding.
    DecodedImage resized = resize_area(*decoded, size);
    *decoded = DecodedImage{};
    auto png = encode_png(std::move(resized));
    if (!png) {
        return fail(std::move(png.error()));
    }
    return png_data_url(*png);
}

} // namespace kestrune
