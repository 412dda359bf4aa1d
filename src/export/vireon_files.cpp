/*
 * Encodes the contact sheet in memory before touching the disk, then hands report and picture to
 * one joint write, so an encoding failure leaves earlier files as they were.
 */
#include "export/vireon_files.hpp"

#include "model/file_io.hpp"
#include "raster/encoding.hpp"

namespace kestrune {

Result<VireonReport> write_vireon_outputs(const std::filesystem::path& json_path,
                                          const std::filesystem::path& output_dir,
                                          VireonCheck check) {
    RgbPicture sheet = std::move(check.contact_sheet);
    auto png = encode_png_rgb(sheet);
    if (!png) {
        return fail(std::move(png.error()));
    }
    // The raw pixels are released here, since only the encoded PNG is needed from now on.
    sheet = RgbPicture{};
    // The report and its contact sheet appear together or not at all.
    const std::string json = vireon_report_json(check.report);
    const FileContent files[] = {{json_path, text_bytes(json)},
                                 {output_dir / kVireonPngName, *png}};
    if (Status written = write_files_whole(files); !written) {
        return fail(std::move(written.error()));
    }
    return std::move(check.report);
}

} // namespace kestrune
