#include "export/vireon_files.hpp"

#include "model/file_io.hpp"
#include "raster/encoding.hpp"

namespace kestrune {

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
