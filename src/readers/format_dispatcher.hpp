#pragma once

#include "model/sonar_log.hpp"
#include "readers/input_formats.hpp" // format_display_name

#include <filesystem>

// The one entry that opens a sonar recording: the reader from the sonar rows of the format
// table (extension first, then content), and the format, in the result and in its log, from
// what the content shows. It never fails: an unrecognised or unreadable file gives the format
// Unknown and an empty log whose error says so.
namespace kestrune {

OpenedSonarLog open_sonar_log(const std::filesystem::path& path);

// "<size> bytes" from the file system's metadata (0 when unavailable).
ProbeReport describe_other_format(const std::filesystem::path& path);

} // namespace kestrune
