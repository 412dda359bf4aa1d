#pragma once

#include "model/error.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

// vireon.json and vireon.png: the tile-pair check's report and contact sheet, written the
// same way by a processing run and by the console tool.
namespace kestrune {

inline constexpr const char* kVireonJsonName = "vireon.json";
inline constexpr const char* kVireonPngName = "vireon.png";

// Writes the report to `json_path` and the contact sheet to `output_dir`/vireon.png, each
// replacing an earlier file, both or neither; errors carry the file system's or the encoder's
// text without added context.
Result<VireonReport> write_vireon_outputs(const std::filesystem::path& json_path,
                                          const std::filesystem::path& output_dir,
                                          VireonCheck check);

} // namespace kestrune
