/*
 * Defines the records in which survey rows leave an opened backup, and declares the call that
 * returns them with helpers that look up, convert and print values. extract_mag_survey hands back
 * one MagSurveyExtract, whose vectors hold the different kinds of row side by side. Many columns
 * are std::optional, so a value the source lacks stays apart from a real zero. An absent optional
 * table is noted beside the data and does not count as an error.
 */
#pragma once

#include "mms-read/bob/position.hpp"
#include "mms-read/catalog/database.hpp"
#include "mms-read/catalog/table_scan.hpp"
#include "mms-read/value.hpp"
#include "model/civil_date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The magnetometer acquisition tables of an opened backup, joined per reading.
namespace kestrune::mms {

struct MagSensorSample {
    std::int64_t device_reading_id = 0;
    // Sort key within a group of samples. As a plain integer that starts at 0, it cannot tell an
    // unset slot from slot 0.
    std::int64_t slot_id = 0;
    std::optional<double> field;
    std::optional<std::int64_t> signal_strength;
    std::optional<std::int64_t> measurement_time_span;
    std::optional<std::int64_t> mag_flags;
    std::optional<bool> weak;
    std::optional<bool> poor;
    std::optional<bool> gradient_condition;
    std::optional<bool> mistuned;
};

// A reading with the columns of one sensor sample folded in: slot_id through mistuned repeat the
// MagSensorSample members of the same names. Readings sort by reading_time, then reading_id.
struct SurveyReading {
    std::int64_t reading_id = 0;
    DayTicks reading_time;
    std::optional<DayTicks> system_time;
    std::optional<DayTicks> mag_reading_time;
    std::optional<DayTicks> gps_time;
    std::optional<DayTicks> deleted;
    std::optional<std::int64_t> flag;
    std::optional<std::int64_t> leak_sensor;
    std::optional<std::int64_t> signal_quality;
    bool has_mag = false;
    std::int64_t slot_id = 0;
    std::optional<double> field;
    std::optional<std::int64_t> signal_strength;
    std::optional<std::int64_t> measurement_time_span;
    std::optional<std::int64_t> mag_flags;
    std::optional<bool> weak;
    std::optional<bool> poor;
    std::optional<bool> gradient_condition;
    std::optional<bool> mistuned;
    std::optional<double> depth;
    // join_gps_position answers nothing when no fixes fit the time. When a position is present,
    // its ship or fish point can still be missing, so test both levels.
    std::optional<ReadingPosition> position;
};

struct SurveyMarker {
    DayTicks marker_time;
    std::int64_t marker_id = 0;
    std::string group_name;
    std::string label;
    std::string marker_text;
    std::optional<bool> auto_label;
    // Latitude and longitude are optional separately, so test both before using them as a point.
    std::optional<double> latitude;
    std::optional<double> longitude;
};

struct LaybackChange {
    // The only member order_layback_changes looks at; applied, created and deleted leave the order
    // alone.
    std::optional<DayTicks> change_time;
    std::optional<double> distance;
    std::optional<double> offset;
    std::optional<DayTicks> applied;
    std::optional<DayTicks> created;
    std::optional<DayTicks> deleted;
    std::string notes;
};

struct StatusField {
    std::string name;
    ColumnValue value;
};

struct MagStatusEntry {
    std::optional<DayTicks> status_change_time;
    std::vector<StatusField> fields;
};

struct ExtractTableSummary {
    std::string table;
    ScanCounters counters;
    std::uint64_t missing_not_null = 0;
    std::uint64_t not_decoded = 0;
};

struct MagSurveyExtract {
    std::optional<DayTicks> start_date;
    std::optional<DayTicks> end_date;
    std::optional<std::int64_t> mag_type;
    std::optional<double> default_layback;
    std::string survey_name;
    std::string structure_name;
    std::string unit_number;
    std::string database_name;
    std::uint16_t database_version = 0;
    std::vector<SurveyReading> readings;
    std::vector<MagSensorSample> sensors;
    std::vector<std::int64_t> slots;
    // Must be in ascending reading_time before it goes to join_gps_position, which searches by
    // bisection; order_gps_fixes sorts it and drops repeated times.
    std::vector<GpsFix> gps_fixes;
    std::vector<SurveyMarker> markers;
    std::vector<LaybackChange> layback_changes;
    std::vector<MagStatusEntry> status_entries;
    std::vector<std::string> notes;
    std::vector<ExtractTableSummary> tables;
};

BackupResult<MagSurveyExtract> extract_mag_survey(const SqlServerBackup& database);

// The scan of an optional table, nothing when the database lacks it (noted), or its error.
BackupResult<std::optional<TableScan>>
open_optional_table(const SqlServerBackup& database, std::string_view name,
                    std::vector<std::string>& notes, std::vector<ExtractTableSummary>& tables);

// The value of the first column named `name` in a row of the scan; null when there is none.
const ColumnValue* find_column_value(const TableScan& scan, const TableRow& row,
                                     std::string_view name);

// The text of a value ("2019-06-03T14:05:09.1234567", "3.0", "0x0AFF", ...).
std::string sql_value_text(const ColumnValue& value);

// The proleptic Gregorian date of a day number (day 0 = 0001-01-01).
CivilDate civil_from_day_number(std::int64_t day_number);

// YYYY-MM-DDTHH:MM:SS.fffffff of a database date-time.
std::string day_ticks_text(const DayTicks& time);

} // namespace kestrune::mms
