/*
 * Reads a magnetometer survey's tables from a SQL Server backup and joins them into one
 * MagSurveyExtract. extract_mag_survey loads sensor, depth and GPS rows first, because the
 * DevReading rows are then completed from them: sensor and depth by reading id, position by time.
 * Markers, layback, status, survey and structure follow independently. A missing table or column
 * mostly becomes a note and leaves values empty, but without DevReading or its two key columns the
 * extraction fails. RowValues turns the typed column values into optional fields.
 */
#include "mms-read/bob/extract.hpp"

#include "mms-read/bob/orderings.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace kestrune::mms {
namespace {

// Says what to read from a table and what to report. A column that is in wanted but not in
// expected, such as MagFlags, may be missing without a note.
struct TablePlan {
    std::string_view name;
    std::optional<std::vector<std::string>> wanted; // none: every column
    std::vector<std::string_view> expected;         // noted when missing
};

const TablePlan kMagSensorPlan{"MagSensorReading",
                               std::vector<std::string>{"Field", "SignalStrength",
                                                        "MeasurementTimeSpan", "Weak", "Poor",
                                                        "GradientCondition", "Mistuned",
                                                        "DeviceReadingId", "SlotId", "MagFlags"},
                               {"Field", "SignalStrength", "MeasurementTimeSpan", "Weak", "Poor",
                                "GradientCondition", "Mistuned", "DeviceReadingId", "SlotId"}};
const TablePlan kDepthPlan{
    "DepthSensorReading", std::vector<std::string>{"Depth", "DeviceReadingId", "SlotId"}, {}};
const TablePlan kGpsPlan{"GPSReading",
                         std::vector<std::string>{"ReadingTime", "SystemTime", "Latitude",
                                                  "Longitude", "FishLatitude", "FishLongitude",
                                                  "FixQuality", "SatelliteCount",
                                                  "HorizontalDilution", "Flag"},
                         {"ReadingTime", "Latitude", "Longitude", "FishLatitude", "FishLongitude"}};
// ReadingID and ReadingTime are wanted but not listed as expected, because extract_mag_survey
// treats their absence as an error and not as an empty output column.
const TablePlan kDevReadingPlan{
    "DevReading",
    std::vector<std::string>{"ReadingID", "ReadingTime", "SystemTime", "MagReadingTime", "GPSTime",
                             "Deleted", "Flag", "LeakSensor", "SignalQuality"},
    {"SystemTime", "MagReadingTime", "GPSTime", "Flag", "LeakSensor", "SignalQuality", "Deleted"}};

// A table without a plan, such as Markers or MagStatus, gets all_columns, whose empty wanted asks
// for every column. The plans are static, so the returned reference stays valid after the call.
const TablePlan& plan_of(std::string_view name) {
    static const std::vector<TablePlan> plans = {kMagSensorPlan, kDepthPlan, kGpsPlan,
                                                 kDevReadingPlan};
    static const TablePlan all_columns{};
    const auto found = std::find_if(plans.begin(), plans.end(),
                                    [&](const TablePlan& p) { return p.name == name; });
    return found == plans.end() ? all_columns : *found;
}

bool has_column(const TableScan& scan, std::string_view name) {
    return std::any_of(scan.schema.columns.begin(), scan.schema.columns.end(),
                       [&](const TableColumn& c) { return c.name == name; });
}

void note_missing_columns(const TableScan& scan, const TablePlan& plan,
                          std::vector<std::string>& notes) {
    for (const std::string_view column : plan.expected) {
        if (!has_column(scan, column)) {
            notes.push_back(
                fmt::format("{}.{} is not in this database version; its output column is empty",
                            scan.schema.name, column));
        }
    }
}

ExtractTableSummary summary_of(std::string_view name, const TableScan& scan) {
    return ExtractTableSummary{std::string(name), scan.counters, scan.missing_not_null_values,
                               scan.values_not_decoded};
}

// The five readings of a column value; a value of another kind reads as absent (or empty text).
class RowValues {
  public:
    // Keeps references only, so the scan and the row must outlive this object, and the row must
    // come from that scan because values are found by column position.
    RowValues(const TableScan& scan, const TableRow& row) : scan_(scan), row_(row) {}

    std::optional<std::int64_t> integer(std::string_view name) const {
        const ColumnValue* v = find_column_value(scan_, row_, name);
        return v == nullptr ? std::nullopt : integer_key(*v);
    }
    // Integers are widened, so a column declared as a whole number still gives a value here.
    // Beyond 2^53 the conversion to double can round.
    std::optional<double> number(std::string_view name) const {
        const ColumnValue* v = find_column_value(scan_, row_, name);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (const auto* real = std::get_if<RealValue>(v)) {
            return real->value;
        }
        if (const auto* integer = std::get_if<IntegerValue>(v)) {
            return static_cast<double>(integer->value);
        }
        return std::nullopt;
    }
    // A stored false or 0 gives false, while a missing column or a NULL gives no value, so callers
    // can tell "no" from "unknown". Integers other than 0 count as true.
    std::optional<bool> flag(std::string_view name) const {
        const ColumnValue* v = find_column_value(scan_, row_, name);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (const auto* boolean = std::get_if<BooleanValue>(v)) {
            return boolean->value;
        }
        if (const auto* integer = std::get_if<IntegerValue>(v)) {
            return integer->value != 0;
        }
        return std::nullopt;
    }
    std::optional<DayTicks> time(std::string_view name) const {
        const ColumnValue* v = find_column_value(scan_, row_, name);
        return v == nullptr ? std::nullopt : time_key(*v);
    }
    // Unlike the other readings, this one cannot tell a missing or NULL value from an empty text.
    std::string text(std::string_view name) const {
        const ColumnValue* v = find_column_value(scan_, row_, name);
        if (v == nullptr) {
            return {};
        }
        const auto* text = std::get_if<TextValue>(v);
        return text == nullptr ? std::string() : text->text;
    }

  private:
    const TableScan& scan_;
    const TableRow& row_;
};

std::string slot_list_text(const std::vector<std::int64_t>& slots) {
    return fmt::format("[{}]", fmt::join(slots, ", "));
}

} // namespace

// Day 0 is 0001-01-01, so day 719,162 is 1970-01-01 and smaller numbers give earlier dates.
CivilDate civil_from_day_number(std::int64_t day_number) {
    // 0001-01-01 is 719,162 days before 1970-01-01.
    return civil_from_days(day_number - 719'162);
}

// The position of the column in the schema is also the position of its value in the row. A null
// result means that the column is unknown or the row too short; a stored NULL is returned as a
// NullValue. The pointer points into row and is valid only as long as row is unchanged.
const ColumnValue* find_column_value(const TableScan& scan, const TableRow& row,
                                     std::string_view name) {
    const auto& columns = scan.schema.columns;
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&](const TableColumn& c) { return c.name == name; });
    if (found == columns.end()) {
        return nullptr;
    }
    const auto position = static_cast<std::size_t>(found - columns.begin());
    return position < row.size() ? &row[position] : nullptr;
}

// Ticks count 100 ns steps since midnight. 452,965,000,000 ticks give 12 hours, 754 % 60 = 34
// minutes, 45,296 % 60 = 56 seconds and a rest of 5,000,000, written as 12:34:56.5000000. Hours
// are not reduced, so ticks must be less than one day.
std::string day_ticks_text(const DayTicks& time) {
    const CivilDate date = civil_from_day_number(time.day);
    const std::uint64_t t = time.ticks;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}", date.year, date.month, date.day,
                       t / 36'000'000'000ULL, t / 600'000'000ULL % 60, t / kTicksPerSecond % 60,
                       t % kTicksPerSecond);
}

// NULL and an empty text both come out as an empty string. A new kind of ColumnValue needs its own
// overload in the visitor.
std::string sql_value_text(const ColumnValue& value) {
    struct Visitor {
        std::string operator()(const NullValue&) const { return {}; }
        std::string operator()(const IntegerValue& v) const { return int_text(v.value); }
        std::string operator()(const RealValue& v) const { return sql_real_text(v.value); }
        std::string operator()(const BooleanValue& v) const { return v.value ? "1" : "0"; }
        std::string operator()(const DateTimeValue& v) const {
            return day_ticks_text({v.day, v.ticks});
        }
        std::string operator()(const DateTimeOffsetValue& v) const {
            // The sign is written separately because the division would lose it for less than an
            // hour: -30 minutes give -00:30, and -330 give -05:30. The offset is only appended;
            // day and ticks are printed as they are held.
            const int minutes = v.offset_minutes;
            const int magnitude = minutes < 0 ? -minutes : minutes;
            return fmt::format("{}{}{:02}:{:02}", day_ticks_text({v.day, v.ticks}),
                               minutes >= 0 ? '+' : '-', magnitude / 60, magnitude % 60);
        }
        // The first three groups are stored with their lowest byte first and are turned round; the
        // last eight bytes keep their order. Stored bytes 00 11 22 33 44 55 66 77 88 99 begin the
        // text 33221100-5544-7766-8899.
        std::string operator()(const GuidValue& v) const {
            const auto& b = v.bytes;
            return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                               "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                               b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10],
                               b[11], b[12], b[13], b[14], b[15]);
        }
        std::string operator()(const TextValue& v) const { return v.text; }
        // The bytes 0A FF give "0x0AFF", and an empty value gives "0x", which keeps it distinct
        // from NULL.
        std::string operator()(const BytesValue& v) const {
            std::string out = "0x";
            for (const std::uint8_t byte : v.bytes) {
                out += fmt::format("{:02X}", byte);
            }
            return out;
        }
        std::string operator()(const NotDecodedValue& v) const {
            return fmt::format("<not decoded: {}>", v.reason);
        }
    };
    return std::visit(Visitor{}, value);
}

// Has three outcomes: an error for a failed scan, an empty optional plus a note for a missing
// table, or the scan itself. Callers therefore test twice, first the result and then the optional
// inside it. A summary is added only for a table that was found.
BackupResult<std::optional<TableScan>>
open_optional_table(const SqlServerBackup& database, std::string_view name,
                    std::vector<std::string>& notes, std::vector<ExtractTableSummary>& tables) {
    auto scan = scan_table(database, name, plan_of(name).wanted);
    if (!scan) {
        if (scan.error().kind == BackupErrorKind::TableMissing) {
            notes.push_back(fmt::format("table {} is not in this database", name));
            return std::optional<TableScan>{};
        }
        return std::unexpected(std::move(scan.error()));
    }
    // The summary is taken while the scan is still whole, because the return below moves it away.
    tables.push_back(summary_of(name, *scan));
    if (scan->missing_not_null_values != 0) {
        notes.push_back(fmt::format("{}: {} values of NOT NULL columns were added after the rows "
                                    "were written (a default applies; reported empty)",
                                    name, scan->missing_not_null_values));
    }
    if (scan->values_not_decoded != 0) {
        notes.push_back(fmt::format("{}: {} values not decoded (xml or off-row data)", name,
                                    scan->values_not_decoded));
    }
    return std::optional<TableScan>(std::move(*scan));
}

// Returns either the whole extract or the first error; parts already read are dropped on failure.
// The blocks fill one shared result, so notes and summaries appear in the order in which the
// tables are opened here.
BackupResult<MagSurveyExtract> extract_mag_survey(const SqlServerBackup& database) {
    MagSurveyExtract out;
    auto open = [&](std::string_view name) {
        return open_optional_table(database, name, out.notes, out.tables);
    };

    // Keyed by DeviceReadingId, which is matched with DevReading's ReadingID further down. The
    // map's order also decides the order of out.sensors.
    std::map<std::int64_t, std::vector<MagSensorSample>> samples;
    {
        // The braces limit the life of the scan: its rows are freed before the next table is read,
        // and only the copied samples remain.
        auto scan = open("MagSensorReading");
        if (!scan) {
            return std::unexpected(std::move(scan.error()));
        }
        if (*scan) {
            const TableScan& table = **scan;
            note_missing_columns(table, kMagSensorPlan, out.notes);
            for (const TableRow& row : table.rows) {
                const RowValues v(table, row);
                const auto device_reading = v.integer("DeviceReadingId");
                // Without this id the sample cannot be joined to a reading, so the row is left
                // out.
                if (!device_reading) {
                    continue;
                }
                MagSensorSample sample;
                sample.device_reading_id = *device_reading;
                sample.slot_id = v.integer("SlotId").value_or(0);
                // Each slot is listed once, in the order met, and the list is sorted after the
                // loop. Rows with slots 1, 0, 1 give {0, 1}. A missing SlotId counts as slot 0.
                if (std::find(out.slots.begin(), out.slots.end(), sample.slot_id) ==
                    out.slots.end()) {
                    out.slots.push_back(sample.slot_id);
                }
                sample.field = v.number("Field");
                sample.signal_strength = v.integer("SignalStrength");
                sample.measurement_time_span = v.integer("MeasurementTimeSpan");
                sample.mag_flags = v.integer("MagFlags");
                sample.weak = v.flag("Weak");
                sample.poor = v.flag("Poor");
                sample.gradient_condition = v.flag("GradientCondition");
                sample.mistuned = v.flag("Mistuned");
                samples[*device_reading].push_back(sample);
            }
            std::sort(out.slots.begin(), out.slots.end());
            // The groups must be in order before DevReading is read, because the first sample of a
            // group supplies the reading's magnetometer values.
            for (auto& [id, group] : samples) {
                order_sensor_group(group);
            }
        }
    }

    // Kept outside a block, unlike the other scans: depth_rows stores row numbers of this scan, so
    // its rows must live until the readings have been joined.
    auto depth_scan = open("DepthSensorReading");
    if (!depth_scan) {
        return std::unexpected(std::move(depth_scan.error()));
    }
    std::map<std::int64_t, std::vector<std::size_t>> depth_rows;
    if (*depth_scan) {
        const TableScan& table = **depth_scan;
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
            // One reading can have several depth rows, one per slot for instance, so row numbers
            // are collected and the choice between them is made later. Rows without an id are left
            // out.
            if (const auto id = RowValues(table, table.rows[i]).integer("DeviceReadingId")) {
                depth_rows[*id].push_back(i);
            }
        }
    }

    {
        auto scan = open("GPSReading");
        if (!scan) {
            return std::unexpected(std::move(scan.error()));
        }
        if (*scan) {
            const TableScan& table = **scan;
            note_missing_columns(table, kGpsPlan, out.notes);
            for (const TableRow& row : table.rows) {
                const RowValues v(table, row);
                const auto time = v.time("ReadingTime");
                // The time is what a fix is joined by, so a fix without one is of no use. Missing
                // coordinates do not drop it.
                if (!time) {
                    continue;
                }
                GpsFix fix;
                fix.reading_time = *time;
                fix.system_time = v.time("SystemTime");
                fix.latitude = v.number("Latitude");
                fix.longitude = v.number("Longitude");
                fix.fish_latitude = v.number("FishLatitude");
                fix.fish_longitude = v.number("FishLongitude");
                fix.fix_quality = v.integer("FixQuality");
                fix.satellite_count = v.integer("SatelliteCount");
                fix.horizontal_dilution = v.number("HorizontalDilution");
                fix.flag = v.integer("Flag");
                out.gps_fixes.push_back(fix);
            }
            // Has to run before the DevReading loop, which hands this list to join_gps_position
            // for each reading. The return value is the number of fixes dropped because another
            // has the same time.
            const std::size_t removed = order_gps_fixes(out.gps_fixes);
            if (removed != 0) {
                out.notes.push_back(fmt::format(
                    "GPSReading: {} fixes share a time with another fix; the first is used",
                    removed));
            }
        }
    }

    {
        // Scanned directly and not through open, so that a missing DevReading table is an error
        // and not just a note. The summary that open would have added is therefore added by hand.
        auto scan = scan_table(database, "DevReading", kDevReadingPlan.wanted);
        if (!scan) {
            return std::unexpected(std::move(scan.error()));
        }
        const TableScan& table = *scan;
        out.tables.push_back(summary_of("DevReading", table));
        // Tested on the schema, so a table that lacks the columns fails at once instead of having
        // all its rows skipped one by one.
        if (!has_column(table, "ReadingID") || !has_column(table, "ReadingTime")) {
            return backup_fail(
                BackupError::not_supported("DevReading has no ReadingID/ReadingTime columns"));
        }
        note_missing_columns(table, kDevReadingPlan, out.notes);
        out.readings.reserve(table.rows.size());
        std::size_t skipped = 0;
        for (const TableRow& row : table.rows) {
            const RowValues v(table, row);
            const auto id = v.integer("ReadingID");
            const auto time = v.time("ReadingTime");
            // Both values are needed, the id for the sensor and depth joins and the time for the
            // position. The number of skipped rows goes into a note after the loop.
            if (!id || !time) {
                ++skipped;
                continue;
            }
            SurveyReading reading;
            reading.reading_id = *id;
            reading.reading_time = *time;
            // A reading without samples is kept, with has_mag left unset and its magnetometer
            // fields empty; a note below gives the number of such readings.
            const auto group = samples.find(*id);
            if (group != samples.end() && !group->second.empty()) {
                const MagSensorSample& first = group->second.front();
                reading.has_mag = true;
                reading.slot_id = first.slot_id;
                reading.field = first.field;
                reading.signal_strength = first.signal_strength;
                reading.measurement_time_span = first.measurement_time_span;
                reading.mag_flags = first.mag_flags;
                reading.weak = first.weak;
                reading.poor = first.poor;
                reading.gradient_condition = first.gradient_condition;
                reading.mistuned = first.mistuned;
            }
            if (*depth_scan) {
                const auto rows = depth_rows.find(*id);
                if (rows != depth_rows.end()) {
                    const TableScan& depth_table = **depth_scan;
                    // lowest_slot_row picks one of the collected row numbers, and the result is
                    // used directly as an index into the depth rows.
                    const std::size_t chosen = lowest_slot_row(depth_table, rows->second);
                    reading.depth =
                        RowValues(depth_table, depth_table.rows[chosen]).number("Depth");
                }
            }
            reading.system_time = v.time("SystemTime");
            reading.mag_reading_time = v.time("MagReadingTime");
            reading.gps_time = v.time("GPSTime");
            reading.deleted = v.time("Deleted");
            reading.flag = v.integer("Flag");
            reading.leak_sensor = v.integer("LeakSensor");
            reading.signal_quality = v.integer("SignalQuality");
            // The position is looked up by the reading's own ReadingTime; the GPSTime column is
            // only carried along.
            reading.position = join_gps_position(out.gps_fixes, *time);
            out.readings.push_back(std::move(reading));
        }
        if (skipped != 0) {
            out.notes.push_back(fmt::format(
                "{} DevReading rows without ReadingID or ReadingTime skipped", skipped));
        }
        // Sorting comes after the loop, so the readings may arrive from the scan in any order.
        order_readings(out.readings);
        const auto without_mag = std::count_if(out.readings.begin(), out.readings.end(),
                                               [](const SurveyReading& r) { return !r.has_mag; });
        if (without_mag != 0) {
            out.notes.push_back(
                fmt::format("{} readings have no MagSensorReading row", without_mag));
        }
        // With a single slot the readings already carry the chosen sample, and out.sensors stays
        // empty. With slots {0, 1} the note begins "2 magnetometer slots ([0, 1])".
        if (out.slots.size() >= 2) {
            out.notes.push_back(fmt::format("{} magnetometer slots ({}); readings.csv carries the "
                                            "lowest slot, sensors.csv carries all",
                                            out.slots.size(), slot_list_text(out.slots)));
            // Copies whole groups in ascending id order, including samples whose id matches no
            // reading.
            for (const auto& [id, group] : samples) {
                out.sensors.insert(out.sensors.end(), group.begin(), group.end());
            }
        }
    }
    // Frees the depth rows once the joins are done. The row numbers in depth_rows must not be used
    // from here on.
    depth_scan->reset();

    {
        auto markers = open("Markers");
        if (!markers) {
            return std::unexpected(std::move(markers.error()));
        }
        if (*markers) {
            std::map<std::int64_t, std::string> group_names;
            // MarkerGroup is opened only when Markers exists; otherwise it gets neither a note nor
            // a summary.
            auto groups = open("MarkerGroup");
            if (!groups) {
                return std::unexpected(std::move(groups.error()));
            }
            if (*groups) {
                for (const TableRow& row : (*groups)->rows) {
                    const RowValues v(**groups, row);
                    if (const auto id = v.integer("MarkerGroupID")) {
                        // If an id occurs twice, the later row's name replaces the earlier one.
                        group_names[*id] = v.text("MarkerGroupName");
                    }
                }
            }
            const TableScan& table = **markers;
            for (const TableRow& row : table.rows) {
                const RowValues v(table, row);
                const auto time = v.time("MarkerDateTime");
                if (!time) {
                    continue;
                }
                SurveyMarker marker;
                marker.marker_time = *time;
                marker.marker_id = v.integer("MarkerId").value_or(0);
                // A marker whose group id is missing or unknown is kept, with an empty group name.
                if (const auto group = v.integer("MarkerGroupID")) {
                    const auto name = group_names.find(*group);
                    if (name != group_names.end()) {
                        marker.group_name = name->second;
                    }
                }
                marker.label = v.text("Label");
                marker.marker_text = v.text("MarkerText");
                marker.auto_label = v.flag("AutoLabel");
                marker.latitude = v.number("Latitude");
                marker.longitude = v.number("Longitude");
                out.markers.push_back(std::move(marker));
            }
            order_markers(out.markers);
        }
    }

    {
        auto layback = open("Layback");
        if (!layback) {
            return std::unexpected(std::move(layback.error()));
        }
        if (*layback) {
            const TableScan& table = **layback;
            for (const TableRow& row : table.rows) {
                const RowValues v(table, row);
                // No column is required here, so each row gives a change, even one without times.
                // The initializer is positional: its order must match the members of
                // LaybackChange, and several neighbours share a type, so a swap would still
                // compile.
                out.layback_changes.push_back(LaybackChange{
                    v.time("ChangeTime"), v.number("Distance"), v.number("Offset"),
                    v.time("Applied"), v.time("Created"), v.time("Deleted"), v.text("Notes")});
            }
            order_layback_changes(out.layback_changes);
        }
    }

    {
        auto status = open("MagStatus");
        if (!status) {
            return std::unexpected(std::move(status.error()));
        }
        if (*status) {
            const TableScan& table = **status;
            const auto& columns = table.schema.columns;
            for (const TableRow& row : table.rows) {
                MagStatusEntry entry;
                entry.status_change_time = RowValues(table, row).time("StatusChangeTime");
                // The smaller of the two sizes keeps both indexes in range when a row has fewer
                // values than the schema has columns.
                const std::size_t count = std::min(columns.size(), row.size());
                for (std::size_t i = 0; i < count; ++i) {
                    // The time is already held in its own field; the other columns are kept under
                    // their names with their typed values, so columns unknown to this code are
                    // carried along too.
                    if (columns[i].name != "StatusChangeTime") {
                        entry.fields.push_back(StatusField{columns[i].name, row[i]});
                    }
                }
                out.status_entries.push_back(std::move(entry));
            }
            order_status_entries(out.status_entries);
            // Walks backwards from the last entry in the order just set and stops at the first
            // UnitNumber that is not NULL. If the last entry holds NULL and the one before it 7,
            // the unit number is "7". Without such a value it stays unset.
            for (auto entry = out.status_entries.rbegin(); entry != out.status_entries.rend();
                 ++entry) {
                const auto unit = std::find_if(
                    entry->fields.begin(), entry->fields.end(), [](const StatusField& f) {
                        return f.name == "UnitNumber" &&
                               !std::holds_alternative<NullValue>(f.value);
                    });
                if (unit != entry->fields.end()) {
                    out.unit_number = sql_value_text(unit->value);
                    break;
                }
            }
        }
    }

    out.database_name = database.database_name;
    out.database_version = database.dbi_version;

    {
        auto survey = open("Survey");
        if (!survey) {
            return std::unexpected(std::move(survey.error()));
        }
        if (*survey) {
            const TableScan& table = **survey;
            if (table.rows.size() > 1) {
                out.notes.push_back(
                    fmt::format("Survey table has {} rows; the first is used", table.rows.size()));
            }
            // An empty Survey table is no error: the name and dates keep their defaults. The first
            // row is the first one the scan returned, since no sorting takes place here.
            if (!table.rows.empty()) {
                const RowValues v(table, table.rows.front());
                out.survey_name = v.text("SurveyName");
                out.start_date = v.time("StartDate");
                out.end_date = v.time("EndDate");
            }
        }
    }

    {
        auto structure = open("Structure");
        if (!structure) {
            return std::unexpected(std::move(structure.error()));
        }
        // The row test comes after the table test because the optional may be empty. Further rows
        // are ignored without a note, unlike in Survey.
        if (*structure && !(*structure)->rows.empty()) {
            const RowValues v(**structure, (*structure)->rows.front());
            out.structure_name = v.text("Name");
            out.mag_type = v.integer("MagType");
            out.default_layback = v.number("DefaultLayback");
        }
    }
    return out;
}

} // namespace kestrune::mms
