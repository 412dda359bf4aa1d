#pragma once

#include "readers/mag_csv/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Cutting a magnetometer log line into fields, recognising its reading header, matching the
// column names and reading the cells of a row.
namespace kestrune {

// Commas outside double quotes separate the fields; a quote opens or closes quoting anywhere
// in a field, a doubled quote inside quotes stands for one; each field is trimmed of white
// space. An empty line gives one empty field.
std::vector<std::string> split_log_fields(std::string_view line);

// More than four fields, one of them "Field" (or the maker's "Magnetic_Field") and one
// "Reading_Time" or "Reading_Date", ASCII case ignored.
// A SeaLINK data log's header is one too: "Date", "Time" and a "Field_Mag..." column.
bool is_reading_header(std::span<const std::string> fields);
bool is_sealink_header(std::span<const std::string> fields);

// The fields of a comment line that holds the reading header (the SeaLINK logger writes its
// header row as a comment: "/Date,Time,Field_Mag1,..."); none for any other line.
std::optional<std::vector<std::string>> comment_header_fields(std::string_view line);

// Header names as the column lookup compares them: ASCII letters lowered, every space and "-"
// made "_"; nothing else changes.
std::vector<std::string> normalise_mag_header(std::span<const std::string> cells);

// The columns the reader knows, in the order of their normalised names below.
enum class MagColumn : std::uint8_t {
    reading_date,
    reading_time,
    field,
    signal_strength,
    measurement_time,
    gradient_condition,
    weak_signal,
    poor_reading,
    instrument_mistuned,
    leak,
    depth,
    reading_id,
    system_date,
    system_time,
    mag_date,
    mag_time,
    gps_date,
    gps_time,
    line_name,
    marker_label,
    marker_date,
    marker_time,
    error,
    target_name,
    gps_latitude,
    gps_longitude,
    layback_latitude,
    layback_longitude,
    latitude,
    longitude,
};

inline constexpr std::size_t kMagColumnCount = 30;

// Normalised name of a known column ("reading_date" ... "longitude").
std::string_view mag_column_name(MagColumn column);

// Where each known column sits in the header, and which header positions are extra columns.
struct MagColumnMap {
    std::array<std::optional<std::size_t>, kMagColumnCount> positions{};
    std::vector<std::size_t> extra_positions; // header order
    // The sensor's altitude: "Altitude" in any header, "Alt" or "Alt_Mag1" in a SeaLINK one.
    std::optional<std::size_t> altitude_position;
    // The UTM zone of the row's position ("UTM_Zone", else "Mag_Zone", else "GPS_Zone"); the
    // column stays an extra column as well.
    std::optional<std::size_t> utm_zone_position;

    std::optional<std::size_t> position(MagColumn column) const {
        return positions[static_cast<std::size_t>(column)];
    }
    bool has(MagColumn column) const { return position(column).has_value(); }
};

// The first header position of each known name wins; a later duplicate is neither known nor
// extra. Takes the normalised names.
MagColumnMap map_log_columns(std::span<const std::string> normalised_names);

// The row's cell of a column, or an empty text when the column is absent or the row too short.
std::string_view log_cell(std::span<const std::string> fields, std::optional<std::size_t> position);

// An empty cell and a cell of "*" hold no value.
bool is_missing_cell(std::string_view cell);

// A finite decimal number, else nothing.
std::optional<double> parse_log_number(std::string_view cell);
// The same, with an "m" unit after the number allowed ("41.25m", "5.8 m").
std::optional<double> parse_log_metres(std::string_view cell);
// Any value raises the flag: the maker writes a letter for a raised flag and a blank for a clear
// one.
bool parse_log_flag(std::string_view cell);
// A number raises the leak flag unless it is zero; any other value follows the flag rule.
bool parse_log_leak(std::string_view cell);
// Decimal digits with an optional leading "+", within 64 bits unsigned.
std::optional<std::uint64_t> parse_reading_id(std::string_view cell);
// Both cells finite numbers within +-90 and +-180 degrees, and not both zero (no fix).
std::optional<MagPosition> parse_lat_lon(std::string_view latitude, std::string_view longitude);

} // namespace kestrune
