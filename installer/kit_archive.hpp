#pragma once

#include "model/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// The install kit: a ZIP archive read in place from memory and streamed out entry by entry.
namespace kestrune::installer {

// The entry's name as a relative path inside the staging folder, with "\" taken as "/".
// Refused: empty names, absolute names, drive prefixes ("C:") and ".." components.
Result<std::filesystem::path> kit_entry_path(std::string_view name);

// Extracts every entry, in central-directory order, into `staging`; stops at the first
// failure (an unreadable archive or entry, a refused name, a CRC mismatch, a write error) and
// leaves what was extracted until then. Files are created without following links; a file
// marked executable in the archive gets mode 0755, any other 0644.
Status extract_kit(std::span<const std::uint8_t> kit, const std::filesystem::path& staging);

} // namespace kestrune::installer
