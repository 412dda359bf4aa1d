/*
 * Loads PNG pictures through libpng's simplified interface, resizes them, strips their alpha and
 * parses the JSON kept beside a picture. Both PNG functions read the whole file into memory and
 * run libpng's begin step; the size query stops there, while the full read goes on to decode the
 * pixels. Failures come back as an empty optional or an error value.
 */
#include "report/report_page/picture_io.hpp"

#include "model/file_io.hpp"
#include "raster/resample.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace kestrune {
namespace {

// Zeroed memory and the version must be in place before libpng's begin step. The destructor frees
// libpng's state on early returns too, and copying is deleted because two copies would free the
// same state.
struct PngReader {
    png_image image;
    PngReader() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    Error error(const char* fallback) const {
        return Error(image.message[0] != '\0' ? image.message : fallback);
    }
};

} // namespace

std::optional<PictureSize> png_file_size(const std::filesystem::path& path) {
    const Result<std::vector<std::uint8_t>> bytes = read_file_bytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    PngReader reader;
    if (png_image_begin_read_from_memory(&reader.image, bytes->data(), bytes->size()) == 0) {
        return std::nullopt;
    }
    return PictureSize{reader.image.width, reader.image.height};
}

Result<RgbaPicture> read_png_rgba(const std::filesystem::path& path) {
    Result<std::vector<std::uint8_t>> bytes = read_file_bytes(path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    PngReader reader;
    if (png_image_begin_read_from_memory(&reader.image, bytes->data(), bytes->size()) == 0) {
        return fail(reader.error("not a PNG picture"));
    }
    // Set between begin and finish: the finish step converts to this format, and PNG_IMAGE_SIZE
    // depends on it. At 4 bytes a pixel, 100 x 50 needs 20000 bytes.
    reader.image.format = PNG_FORMAT_RGBA;
    RgbaPicture picture;
    picture.width = reader.image.width;
    picture.height = reader.image.height;
    picture.pixels.resize(PNG_IMAGE_SIZE(reader.image));
    if (png_image_finish_read(&reader.image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
        return fail(reader.error("PNG decode failed"));
    }
    return picture;
}

RgbaPicture reduce_to_limit(const RgbaPicture& picture, std::uint32_t limit) {
    const ThumbnailSize size = thumbnail_size(picture.width, picture.height, limit);
    if (size.width == picture.width && size.height == picture.height) {
        return picture;
    }
    return resize_rgba_triangle(picture, size.width, size.height);
}

RgbPicture drop_alpha(const RgbaPicture& picture) {
    RgbPicture out;
    out.width = picture.width;
    out.height = picture.height;
    // Widened first, so the product is formed in size_t.
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    out.pixels.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Pixel 2 copies bytes 8 to 10 into bytes 6 to 8; colours are not blended with alpha.
        std::memcpy(&out.pixels[i * 3], &picture.pixels[i * 4], 3);
    }
    return out;
}

std::optional<nlohmann::json> read_intensity_sidecar(const std::filesystem::path& folder,
                                                     const std::string& base) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / (base + ".png"), ec)) {
        return std::nullopt;
    }
    const Result<std::string> text = read_file_text(folder / (base + ".json"));
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed text yields a discarded value.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace kestrune
