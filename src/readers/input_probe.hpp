#pragma once

#include "model/file_io.hpp"

#include <filesystem>

// Whether a file is a text log of NMEA sentences or magnetometer readings rather than a binary
// recording, judged from its first 128 KiB; a live session file (its first line the session
// header) always is.
namespace kestrune {

bool probe_input_file(const std::filesystem::path& path);
// The same over a head already read (its first 128 KiB are judged).
bool probe_input_head(const FileHead& head);

} // namespace kestrune
