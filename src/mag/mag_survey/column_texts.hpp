#pragma once

#include "readers/mag_csv/records.hpp"

#include <string>
#include <string_view>

// What the survey's texts say about the export's depth, altitude and position columns: each
// text names the columns the file has, under the names its header gives them.
namespace kestrune {

// The data note for these columns: a Depth column beside an Altitude column is the sensor's
// depth; a Depth column alone may be either.
std::string mag_data_note(const MagColumnNames& columns);

// The "meaning" of the depth and the altitude statistics.
std::string depth_column_meaning(const MagColumnNames& columns);
std::string altitude_column_meaning(const MagColumnNames& columns);

// Where the file's own sample positions come from: its layback (or sensor) position columns,
// its reported position columns, or the first and, where a reading lacks it, the second.
std::string file_position_source_text(const MagColumnNames& columns, bool from_layback,
                                      bool from_reported);

// What each of the file's position columns holds.
std::string position_columns_meaning(const MagColumnNames& columns);

} // namespace kestrune
