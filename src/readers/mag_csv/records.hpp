#pragma once

#include "nav/nmea_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parsed form of one magnetometer export: its readings, markers, the quality record of the
// read and what the leading comment block says about the survey.
namespace kestrune {

// Seconds since 1970-01-01 00:00:00 of the written date and clock time, taken as UTC.
using MagLogTime = double;

struct MagPosition {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const MagPosition&, const MagPosition&) = default;
};

struct MagReading {
    std::optional<double> field; // nT as logged
    std::optional<double> signal_strength;
    std::optional<double> measurement_time;
    std::optional<double> depth;
    std::optional<double> altitude; // the sensor's height above the bottom, metres
    std::optional<std::uint64_t> reading_id;
    std::optional<MagLogTime> system_time;
    std::optional<MagLogTime> mag_time;
    std::optional<MagLogTime> gps_time;
    std::optional<MagPosition> gps_position;     // the GPS antenna on the vessel
    std::optional<MagPosition> layback_position; // the logger's estimate of the sensor
    std::optional<MagPosition> position;         // the position the logger reports
    std::optional<double> layback_in_force;      // metres, as the latest marker stated
    std::optional<double> offset_in_force;
    std::vector<std::string> extra_values; // cells of the log's extra columns, in their order
    std::optional<std::string> error;
    std::optional<std::string> line_name;
    std::optional<std::string> target_name;
    MagLogTime time = 0.0;
    std::uint32_t line_number = 0; // 1-based line of the row in the text
    bool gradient_condition = false;
    bool weak_signal = false;
    bool poor_reading = false;
    bool instrument_mistuned = false;
    bool leak = false;

    friend bool operator==(const MagReading&, const MagReading&) = default;
};

enum class MagMarkerKind : std::uint8_t {
    layback = 0, // the label states a layback or an offset
    setting = 1, // it states neither and begins with "sampling"
    user = 2,
};

// "layback", "setting", "user".
std::string_view mag_marker_kind_text(MagMarkerKind kind);

struct MagMarker {
    std::optional<double> layback_in_force;
    std::optional<double> offset_in_force;
    std::string label;
    // Position of the marker's reading when it was read; not updated by the final time sort.
    std::uint64_t reading_index = 0;
    MagLogTime time = 0.0;
    MagMarkerKind kind = MagMarkerKind::user;

    friend bool operator==(const MagMarker&, const MagMarker&) = default;
};

inline constexpr std::string_view kQcBadRowLength = "bad_row_length";
inline constexpr std::string_view kQcBadTime = "bad_time";

struct MagLogQc {
    QcExamples examples; // up to five per problem text, in file order
    std::uint64_t bad_row_length = 0;
    std::uint64_t bad_time = 0;
    std::uint64_t out_of_order_rows = 0;
    bool header_missing = false;

    friend bool operator==(const MagLogQc&, const MagLogQc&) = default;
};

// How the hours of a time column without hours were rebuilt.
struct MagTimeRepair {
    std::string note;
    std::string anchor; // "banner" or "zero"
    std::string caveat;
    std::optional<std::string> banner;
    std::uint64_t rows = 0;
    std::uint32_t start_hour = 0;
    std::uint32_t hour_rollovers = 0;

    friend bool operator==(const MagTimeRepair&, const MagTimeRepair&) = default;
};

inline constexpr std::string_view kDateOrderMonthFirst = "month-day-year";
inline constexpr std::string_view kDateOrderDayFirst = "day-month-year";
inline constexpr std::string_view kDateOrderYearFirst = "year-month-day";

// The latitude and longitude columns of one position pair, named as the header writes them.
struct MagPositionColumns {
    std::string latitude;
    std::string longitude;

    friend bool operator==(const MagPositionColumns&, const MagPositionColumns&) = default;
};

// The columns the survey's texts speak of, named as the header writes them; absent when the log
// has no such column. The defaults are the maker's data-log layout, which the backup converter
// writes too.
struct MagColumnNames {
    std::optional<std::string> depth = "Depth";
    std::optional<std::string> altitude;
    std::optional<MagPositionColumns> gps_position =
        MagPositionColumns{"GPS_Latitude", "GPS_Longitude"};
    std::optional<MagPositionColumns> layback_position =
        MagPositionColumns{"Layback_Latitude", "Layback_Longitude"};
    std::optional<MagPositionColumns> position = MagPositionColumns{"Latitude", "Longitude"};

    friend bool operator==(const MagColumnNames&, const MagColumnNames&) = default;
};

struct MagLog {
    std::string title;
    std::vector<std::string> comments;
    std::vector<std::string> columns;
    std::vector<std::string> extra_columns;
    std::vector<MagReading> readings; // file order, or by time when rows were out of order
    std::vector<MagMarker> markers;
    MagLogQc qc;
    // The order the dates are written in: month-day-year, day-month-year or year-month-day.
    std::string date_order{kDateOrderMonthFirst};
    std::optional<std::string> survey;
    std::optional<std::string> datum;
    // The "UTM Zone" key line, else the first zone a UTM_Zone (or Mag_Zone, GPS_Zone) cell holds.
    std::optional<std::string> utm_zone;
    MagColumnNames column_names;
    std::optional<MagTimeRepair> time_repair;
    std::uint64_t readings_with_field = 0;
    std::uint64_t readings_with_gps_position = 0;
    std::uint64_t readings_with_layback_position = 0;
    std::uint64_t readings_with_position = 0;
    // What the loader noticed about the file itself (zero bytes after the text, say).
    std::vector<std::string> notes;
};

} // namespace kestrune
