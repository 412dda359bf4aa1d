#include "export/vireon_files.hpp"

#include "model/file_io.hpp"
#include "model/invariant.hpp"

#include <png.h>

namespace kestrune {

Result<std::vector<std::uint8_t>> encode_png_rgb(const RgbPicture& picture) {
    check_invariant(picture.pixels.size() == std::size_t{picture.width} * picture.height * 3,
                    "RGB buffer size");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    const auto fail_with = [&image] {
        const Error cause(image.message[0] != '\0' ? image.message : "unknown error");
        png_image_free(&image);
        return fail(cause.with_context("In-memory RGB PNG encode failed"));
    };
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr) ==
        0) {
        return fail_with();
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(), 0,
                                  nullptr) == 0) {
        return fail_with();
    }
    bytes.resize(size);
    return bytes;
}

Result<VireonReport> write_vireon_outputs(const std::filesystem::path& json_path,
                                          const std::filesystem::path& output_dir,
                                          VireonCheck check) {
    if (auto written = write_file_atomic(json_path, vireon_report_json(check.report)); !written) {
        return fail(std::move(written.error()));
    }
    RgbPicture sheet = std::move(check.contact_sheet);
    auto png = encode_png_rgb(sheet);
    if (!png) {
        return fail(std::move(png.error()));
    }
    sheet = RgbPicture{};
    if (auto written = write_file_atomic(output_dir / kVireonPngName, *png); !written) {
        return fail(std::move(written.error()));
    }
    return std::move(check.report);
}

} // namespace kestrune
