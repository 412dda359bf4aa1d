#pragma once

#include "mag/mag_csv/records.hpp"
#include "model/error.hpp"

#include <filesystem>

// Recognising a magnetometer export by its content (never by its name) and loading it.
namespace kestrune {

// True for a SQL Server backup, a maker's data log (banner and reading header) or a CSV export
// with a reading header, judged from the first 32 KiB. False when the file cannot be read.
bool sniff_mag_export(const std::filesystem::path& path);

// The whole export read into a MagLog: UTF-8 text as it is, any other text as ISO-8859-1.
// Fails with "read <path>" and the system's text, with a refusal for a SQL Server backup, and
// when the log yields no readings (with the reason from its quality record). No prefix of its
// own: the caller adds "Magnetometer read failed: ".
Result<MagLog> read_mag_export(const std::filesystem::path& path);

} // namespace kestrune
