#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "nav/feed.hpp"
#include "readers/input_formats.hpp"
#include "readers/multibeam.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What kind of input a command was given: the two demo names, or a file told apart by its
// head. Processing and inspection ask the same tests in the same order.
namespace kestrune {

// "demo:survey" or "demo:survey-downscan", byte for byte.
bool is_demo_name(std::string_view name);

// A SQL Server backup (by content), a magnetometer data log (banner and reading header) or a
// CSV export of one, judged from the first 32 KiB. False when the file cannot be read.
bool is_mag_export_file(const std::filesystem::path& path);

// The demo names first (no file is touched for them), then the format table's walk: KMALL,
// magnetometer export, NMEA log; a file that passes none of those, or cannot be read, is a
// sonar recording.
InputKind input_kind(std::string_view name);

// "No pings parsed from <name> (<format>)", followed by ": " and the reader's own error when the
// reader gave one (what the file holds instead, or why it could not be read). A file that no
// reader claims gets not_a_recording_message.
std::string no_pings_message(std::string_view name, const OpenedSonarLog& opened);

// "<name> is not a recording this program reads. It reads <the formats of the table>."
std::string not_a_recording_message(std::string_view name);

// The readers of the kinds that bypass the sonar readers, with the failure prefixes the page
// shows ("Multibeam read failed: ", "NMEA read failed: ", "Magnetometer read failed: ").
Result<MultibeamSurvey> read_multibeam_input(const std::filesystem::path& path);
// The whole file through a feed decoder with no magnetometer rule and no date hint.
Result<FeedDecoder> read_nmea_log_input(const std::filesystem::path& path);

} // namespace kestrune
