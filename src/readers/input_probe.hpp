#pragma once

#include <filesystem>

// Whether a file is a text log of NMEA sentences or magnetometer readings rather than a binary
// recording, judged from its first 128 KiB.
namespace kestrune {

bool probe_input_file(const std::filesystem::path& path);

} // namespace kestrune
