#include "report/report_page/picture_io.hpp"

#include "model/file_io.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/preview/thumbnail.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace kestrune {
namespace {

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
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    out.pixels.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(&out.pixels[i * 3], &picture.pixels[i * 4], 3);
    }
    return out;
}

namespace {

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg would exit() on an error; jump back instead. Nothing with a destructor lives
// between the setjmp and the jump.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->text);
    std::longjmp(failure->jump, 1);
}

// Returns false with failure.text filled on an error; `buffer` is malloc'ed by libjpeg.
bool compress_rgb(const RgbPicture& picture, JpegFailure& failure, unsigned char** buffer,
                  unsigned long* size) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_failed;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{picture.width} * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rgb(const RgbPicture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 3) {
        return fail("JPEG encode failed: empty picture");
    }
    JpegFailure failure{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress_rgb(picture, failure, &buffer, &size);
    std::vector<std::uint8_t> bytes;
    if (ok) {
        bytes.assign(buffer, buffer + size);
    }
    std::free(buffer);
    if (!ok) {
        return fail(std::string("JPEG encode failed: ") + failure.text);
    }
    return bytes;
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
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace kestrune
