#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"
#include "readers/mag_csv/records.hpp"

#include <filesystem>
#include <string>

// Recognising a magnetometer export by its content (never by its name) and loading it.
namespace kestrune {

// True for a SQL Server backup, a maker's data log (banner and reading header) or a CSV export
// with a reading header, judged from the first 32 KiB. False when the file cannot be read.
bool sniff_mag_export(const std::filesystem::path& path);
// The same over a head already read (its first 32 KiB are judged).
bool sniff_mag_export(const FileHead& head);

// The whole export read into a MagLog: UTF-8 text as it is, any other text as ISO-8859-1, a
// SQL Server backup converted in memory to the maker's data-log text first.
// Fails with "read <path>" and the system's text, with the backup reader's error, and
// when the log yields no readings (with the reason from its quality record). No prefix of its
// own: the caller adds "Magnetometer read failed: ".
Result<MagLog> read_mag_export(const std::filesystem::path& path);

// The acquisition tables of a SQL Server backup as data-log text (markers and survey name as
// the log writer places them); nothing is written to disk.
Result<std::string> backup_to_mag_log(ByteSpan backup);

} // namespace kestrune
