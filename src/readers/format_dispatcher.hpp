#pragma once

#include "model/sonar_log.hpp"
#include "readers/input_formats.hpp" // format_display_name

#include <filesystem>

// The one entry that opens a sonar recording: the format from the sonar rows of the format
// table (extension first, then content), then that row's reader. It never fails: an
// unrecognised or unreadable file gives the format Unknown and an empty log whose error says so.
namespace kestrune {

OpenedSonarLog open_sonar_log(const std::filesystem::path& path);

// The format decided from the extension, or from the content when the extension says nothing.
SonarFormat detect_sonar_format(const std::filesystem::path& path);

// "<size> bytes" from the file system's metadata (0 when unavailable).
ProbeReport describe_other_format(const std::filesystem::path& path);

} // namespace kestrune
