#pragma once

#include "mms-read/bob/extract.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The extracted survey as text in the magnetometer maker's data-log layout.
namespace kestrune::mms {

struct MagLogWriteResult {
    // What the text could not carry (markers that found no free reading).
    std::vector<std::string> notes;
};

// Appends the whole layout (CR LF lines) to `out`.
MagLogWriteResult write_mag_log_text(const MagSurveyExtract& extract, std::string_view file_name,
                                     std::string& out);

// "03/07/2021 14:05:09" from the start date, else the first reading, else "unknown".
std::string log_header_time(const MagSurveyExtract& extract);

// "17N" for the first reading with a point; nothing when that point is not finite.
std::optional<std::string> utm_zone_label(const std::vector<SurveyReading>& readings);

// For every reading the index of its marker, if any; `unplaced` counts markers that found
// no free reading.
std::vector<std::optional<std::size_t>>
attach_markers_to_readings(const std::vector<SurveyReading>& readings,
                           const std::vector<SurveyMarker>& markers, std::size_t& unplaced);

// One row without its line end, written into `row` (cleared first).
void write_log_row(const SurveyReading& reading, const SurveyMarker* marker, std::string& row);

// `text` in double quotes with every double quote doubled.
std::string double_quotes(std::string_view text);

std::string integer_text(std::int64_t value);

// The 30 column names, each in double quotes, joined by ",".
std::string quoted_column_names();

// Control characters (C0, DEL, C1) as spaces, so a text cannot break a row.
std::string without_control_characters(std::string_view text);

} // namespace kestrune::mms
