#include "readers/format_dispatcher.hpp"

#include "garmin/garmin_rsd_parser/probe.hpp"
#include "readers/input_formats.hpp"

#include <string>

namespace kestrune {

ProbeReport describe_other_format(const std::filesystem::path& path) {
    ProbeReport probe;
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    probe.file_size = code ? 0 : size;
    probe.summary = std::to_string(probe.file_size) + " bytes";
    return probe;
}

SonarFormat detect_sonar_format(const std::filesystem::path& path) {
    const InputFormat* row = detect_input_format(path, true);
    return row != nullptr ? row->format : SonarFormat::Unknown;
}

OpenedSonarLog open_sonar_log(const std::filesystem::path& path) {
    OpenedSonarLog opened;
    const InputFormat* row = detect_input_format(path, true);
    if (row == nullptr) {
        opened.format = SonarFormat::Unknown;
        opened.probe = probe_garmin_file(path);
        opened.log = unknown_format_log(path);
        return opened;
    }
    opened.format = row->format;
    if (row->probe != nullptr) {
        opened.probe = row->probe(path);
        opened.log = row->read(path);
    } else {
        opened.log = row->read(path);
        opened.probe = describe_other_format(path);
    }
    return opened;
}

} // namespace kestrune
