#pragma once

#include "model/bytes.hpp"
#include "model/sonar_log.hpp"

#include <filesystem>
#include <optional>

// A quick look at a file: does it look like a Garmin recording, and what does its first real
// record say. Every outcome is a report, never a failure.
namespace kestrune {

ProbeReport probe_garmin_file(const std::filesystem::path& path);
// `working_folder` stands for the process's working folder when the magic-variant list is
// looked for (empty: the working folder itself).
ProbeReport probe_garmin_file(const std::filesystem::path& path,
                              const std::filesystem::path& working_folder);

ProbeReport probe_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path);
ProbeReport probe_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path,
                             const std::filesystem::path& working_folder);

} // namespace kestrune
