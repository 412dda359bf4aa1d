#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <filesystem>
#include <optional>

// The Garmin .RSD reader: one recording file into a SonarLog, walking it from record magic
// to record magic and resynchronising over damaged stretches. It never fails: a file it
// cannot use gives a log with `error` set.
// Floor 4, the inputs: the Garmin reader and its helpers (header, records, healing cache).
namespace kestrune {

struct GarminReaderOptions {
    // Stands for the process's working folder, where "garmin_magic_variants.txt" is looked
    // for and "healing_cache.json" is written; empty means the working folder itself.
    std::filesystem::path working_folder;
};

// A record magic 0xB7E9DA86 or 0xB7E9DA87 at the start of the file. A renamed recording
// whose first bytes are not a record magic is not recognised here.
bool sniff_garmin_rsd(const FileHead& head);
SonarLog read_garmin_file(const std::filesystem::path& path);
SonarLog read_garmin_file(const std::filesystem::path& path, const GarminReaderOptions& options);

// The reader proper, over the recording's bytes; the path (when known) is used only to find
// the magic-variant list beside the recording.
SonarLog read_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path);
SonarLog read_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path,
                         const GarminReaderOptions& options);

} // namespace kestrune
