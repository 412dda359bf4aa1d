/*
 * Builds small SQL Server backups in memory, opens them, and compares what extract_mag_survey
 * returns with exact values and exact note texts. Cells are encoded by i64, f64, text and dt2,
 * grouped into rows and tables, turned into backup bytes by open, and then read back through the
 * extraction. The rows are deliberately out of order and carry NULLs and duplicate keys, so their
 * position in a literal often decides the expected result. The value formatting and ordering
 * helpers are also tested directly, on hand-made values without a backup.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/bob/extract.hpp"
#include "mms-read/bob/orderings.hpp"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

// Day on which the extracted times are expected to fall: the Survey row's dt2(0) comes back as
// DayTicks{kDay, 0}.
constexpr std::int64_t kDay = kFixtureDay;

// The parameter type fixes the cell at 64 bits, so a plain literal such as i64(1) reaches le_bytes
// as an eight-byte integer and not as an int.
Bytes i64(std::int64_t v) {
    return le_bytes(v);
}
Bytes f64(double v) {
    return le_bytes(v);
}
Bytes text(std::u16string_view v) {
    return utf16le(v);
}

// Each row gives its cells in column order, ReadingID then ReadingTime, with std::nullopt for
// NULL. The table has just these two columns, which is why the expected notes report SystemTime,
// Flag and other DevReading columns as not in the database version.
FixtureTable dev_reading(const std::vector<Values>& rows) {
    return make_table("DevReading", 2001, {int_column("ReadingID"), time_column("ReadingTime")},
                      rows);
}

// Keeps the backup bytes together with the database opened from them. Members are destroyed in
// reverse order, so database goes before bytes; keep this declaration order.
struct Opened {
    Bytes bytes;
    SqlServerBackup database;
};

// Stores the bytes in the heap object first and opens the database from that stored buffer, so
// returning the pointer does not move the bytes. Only the tables of the fixture are set; its other
// settings keep their defaults.
std::unique_ptr<Opened> open(std::vector<FixtureTable> tables) {
    auto opened = std::make_unique<Opened>();
    FixtureDatabase spec;
    spec.tables = std::move(tables);
    opened->bytes = build_database_backup(spec);
    auto database = open_backup_database(opened->bytes);
    EXPECT_TRUE(database) << backup_error_text(database.error());
    opened->database = std::move(*database);
    return opened;
}

} // namespace

TEST(SqlValueText, EveryKind) {
    // Ticks are 100 ns units: 14 * 36,000,000,000 is 14 hours, 5 * 600,000,000 is 5 minutes and
    // 91,234,567 is 9.1234567 seconds, giving 14:05:09.1234567. Day 0 is 0001-01-01. Offsets are
    // in minutes, so -330 prints as -05:30, and the clock time is printed without shifting it. The
    // first three GUID groups are stored little-endian, so 33 22 11 00 prints as 00112233, while
    // the last eight bytes print in stored order.
    const struct {
        ColumnValue value;
        std::string text;
    } cases[] = {
        {NullValue{}, ""},
        {IntegerValue{-42}, "-42"},
        {RealValue{3.0}, "3.0"},
        {RealValue{0.25}, "0.25"},
        {RealValue{1e16}, "1e16"},
        {RealValue{1.5e-5}, "1.5e-5"},
        {BooleanValue{true}, "1"},
        {DateTimeValue{737'212, 14 * 36'000'000'000ULL + 5 * 600'000'000ULL + 91'234'567},
         "2019-06-03T14:05:09.1234567"},
        {DateTimeValue{0, 0}, "0001-01-01T00:00:00.0000000"},
        {DateTimeOffsetValue{737'212, 0, 120}, "2019-06-03T00:00:00.0000000+02:00"},
        {DateTimeOffsetValue{737'212, 0, -330}, "2019-06-03T00:00:00.0000000-05:30"},
        {GuidValue{{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                    0xDD, 0xEE, 0xFF}},
         "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {TextValue{"abc"}, "abc"},
        {BytesValue{{0x0A, 0xFF}}, "0x0AFF"},
        {NotDecodedValue{kStoredOffRow},
         "<not decoded: stored off-row (LOB or row-overflow pointer)>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_value_text(c.value), c.text);
    }
}

// Ticks 10, 0, 10, 11 sort to 0, 10, 10, 11, and the later of the two equal fixes is dropped.
// Latitude serves as a label: 1.0 came before 3.0 in the input, so 1.0 must survive, which means
// the sort may not swap equal times.
TEST(Orderings, GpsFixesKeepTheFirstOfEqualTimes) {
    auto fix = [](std::uint64_t ticks, double lat) {
        GpsFix f;
        f.reading_time = DayTicks{kDay, ticks};
        f.latitude = lat;
        return f;
    };
    std::vector<GpsFix> fixes = {fix(10, 1.0), fix(0, 2.0), fix(10, 3.0), fix(11, 4.0)};
    // The return value is the number of fixes dropped, not the number kept; the vector itself is
    // sorted and shortened in place.
    EXPECT_EQ(order_gps_fixes(fixes), 1U);
    ASSERT_EQ(fixes.size(), 3U);
    EXPECT_EQ(fixes[0].latitude, 2.0);
    EXPECT_EQ(fixes[1].latitude, 1.0);
    EXPECT_EQ(fixes[2].latitude, 4.0) << "one tick apart: both kept";
    std::vector<GpsFix> none;
    EXPECT_EQ(order_gps_fixes(none), 0U);
}

// A boolean can serve as an integer key, but a real gives none even when it is whole, as 2.0 is.
// The time key leaves the UTC offset out: day 5, tick 6 at +120 minutes equals the same day and
// tick without an offset.
TEST(Orderings, KeysOfColumnValues) {
    EXPECT_EQ(integer_key(BooleanValue{true}), 1);
    EXPECT_EQ(integer_key(RealValue{2.0}), std::nullopt);
    EXPECT_EQ(time_key(DateTimeOffsetValue{5, 6, 120}), time_key(DateTimeValue{5, 6}));
    EXPECT_EQ(time_key(TextValue{"x"}), std::nullopt);
}

// The result is an index into the scan's rows, not a position in the candidate list: candidates
// {3, 4} give 3.
TEST(Orderings, LowestSlotRow) {
    TableScan depth;
    TableColumn slot;
    slot.name = "SlotId";
    depth.schema.columns = {slot};
    // Among rows 0, 1 and 2 the slots are 3, NULL and 1, and the NULL row wins over slot 1. Rows 3
    // and 4 both have slot 1, so the earlier candidate wins.
    depth.rows = {
        {IntegerValue{3}}, {NullValue{}}, {IntegerValue{1}}, {IntegerValue{1}}, {IntegerValue{1}}};
    const std::vector<std::size_t> null_wins = {0, 1, 2};
    EXPECT_EQ(lowest_slot_row(depth, null_wins), 1U);
    const std::vector<std::size_t> equal = {3, 4};
    EXPECT_EQ(lowest_slot_row(depth, equal), 3U);
    // Without a SlotId column the values are not compared, so the first candidate wins although
    // its cell holds 5 and the other holds 1.
    TableScan no_column;
    no_column.rows = {{IntegerValue{5}}, {IntegerValue{1}}};
    const std::vector<std::size_t> both = {0, 1};
    EXPECT_EQ(lowest_slot_row(no_column, both), 0U);
}

TEST(ExtractMagSurvey, JoinsTheAcquisitionTables) {
    // Readings 2 and 1 share time 10, reading 3 has no time, and reading 4 at time 12 lies after
    // the last GPS fix at 11. The magnetometer rows give reading 1 slots 2, 1, 1 and reading 2 a
    // NULL slot, and one row has no DeviceReadingId. These cases drive the expectations below.
    const auto opened = open({
        dev_reading(
            {{i64(2), dt2(10)}, {i64(1), dt2(10)}, {i64(3), std::nullopt}, {i64(4), dt2(12)}}),
        make_table("MagSensorReading", 2002,
                   {int_column("DeviceReadingId"), int_column("SlotId"), float_column("Field")},
                   {{i64(1), i64(2), f64(51000.5)},
                    {i64(1), i64(1), f64(51001.5)},
                    {i64(1), i64(1), f64(51002.5)},
                    {i64(2), std::nullopt, f64(52000.0)},
                    {std::nullopt, i64(0), f64(1.0)}}),
        make_table("DepthSensorReading", 2003,
                   {int_column("DeviceReadingId"), int_column("SlotId"), float_column("Depth")},
                   {{i64(1), i64(3), f64(30.0)},
                    {i64(1), std::nullopt, f64(10.0)},
                    {i64(1), i64(1), f64(20.0)}}),
        make_table(
            "GPSReading", 2004,
            {time_column("ReadingTime"), float_column("Latitude"), float_column("Longitude")},
            {{dt2(11), f64(50.001), f64(-1.0)},
             {dt2(10), f64(50.0), f64(-1.0)},
             {dt2(11), f64(60.0), f64(-1.0)}}),
        make_table("MarkerGroup", 2005,
                   {int_column("MarkerGroupID"), text_column("MarkerGroupName")},
                   {{i64(1), text(u"old")}, {i64(1), text(u"new")}}),
        make_table("Markers", 2006,
                   {time_column("MarkerDateTime"), int_column("MarkerId"),
                    int_column("MarkerGroupID"), text_column("Label")},
                   {{dt2(10), i64(5), i64(1), text(u"B")},
                    {dt2(10), std::nullopt, i64(9), text(u"A")},
                    {std::nullopt, i64(1), i64(1), text(u"no time")}}),
        make_table("Layback", 2007, {time_column("ChangeTime"), float_column("Distance")},
                   {{dt2(5), f64(12.0)}, {std::nullopt, f64(10.0)}}),
        make_table("MagStatus", 2008, {time_column("StatusChangeTime"), int_column("UnitNumber")},
                   {{dt2(1), i64(111)}, {dt2(2), std::nullopt}, {std::nullopt, i64(333)}}),
        make_table("Survey", 2009, {text_column("SurveyName"), time_column("StartDate")},
                   {{text(u"Harbour"), dt2(0)}, {text(u"Second"), std::nullopt}}),
    });
    const auto extract = extract_mag_survey(opened->database);
    ASSERT_TRUE(extract) << backup_error_text(extract.error());

    // The whole vector is compared, so the order of the notes counts as well as their wording. A
    // new note, or a change in the order in which tables are read, has to be reflected here.
    EXPECT_EQ(extract->notes,
              (std::vector<std::string>{
                  "MagSensorReading.SignalStrength is not in this database version; its output "
                  "column is empty",
                  "MagSensorReading.MeasurementTimeSpan is not in this database version; its "
                  "output column is empty",
                  "MagSensorReading.Weak is not in this database version; its output column is "
                  "empty",
                  "MagSensorReading.Poor is not in this database version; its output column is "
                  "empty",
                  "MagSensorReading.GradientCondition is not in this database version; its output "
                  "column is empty",
                  "MagSensorReading.Mistuned is not in this database version; its output column is "
                  "empty",
                  "GPSReading.FishLatitude is not in this database version; its output column is "
                  "empty",
                  "GPSReading.FishLongitude is not in this database version; its output column is "
                  "empty",
                  "GPSReading: 1 fixes share a time with another fix; the first is used",
                  "DevReading.SystemTime is not in this database version; its output column is "
                  "empty",
                  "DevReading.MagReadingTime is not in this database version; its output column is "
                  "empty",
                  "DevReading.GPSTime is not in this database version; its output column is empty",
                  "DevReading.Flag is not in this database version; its output column is empty",
                  "DevReading.LeakSensor is not in this database version; its output column is "
                  "empty",
                  "DevReading.SignalQuality is not in this database version; its output column is "
                  "empty",
                  "DevReading.Deleted is not in this database version; its output column is empty",
                  "1 DevReading rows without ReadingID or ReadingTime skipped",
                  "1 readings have no MagSensorReading row",
                  "3 magnetometer slots ([0, 1, 2]); readings.csv carries the lowest slot, "
                  "sensors.csv carries all",
                  "Survey table has 2 rows; the first is used",
                  "table Structure is not in this database",
              }));

    // Equal times in ReadingID order; reading 1 takes the first slot-1 row and the null-slot depth.
    ASSERT_EQ(extract->readings.size(), 3U);
    const SurveyReading& first = extract->readings[0];
    EXPECT_EQ(first.reading_id, 1);
    EXPECT_TRUE(first.has_mag);
    EXPECT_EQ(first.slot_id, 1);
    EXPECT_EQ(first.field, 51001.5);
    EXPECT_EQ(first.depth, 10.0);
    // Both optionals are checked before the dereference below. Reading 1 at time 10 coincides with
    // the fix at latitude 50.0, although that fix is the second GPSReading row.
    ASSERT_TRUE(first.position && first.position->ship);
    EXPECT_EQ(first.position->ship->latitude, 50.0);
    const SurveyReading& second = extract->readings[1];
    EXPECT_EQ(second.reading_id, 2);
    EXPECT_EQ(second.slot_id, 0) << "a NULL SlotId counts as slot 0";
    EXPECT_EQ(second.field, 52000.0);
    // No DepthSensorReading row refers to reading 2, so its depth is absent and not zero.
    EXPECT_EQ(second.depth, std::nullopt);
    EXPECT_EQ(extract->readings[2].reading_id, 4);
    EXPECT_FALSE(extract->readings[2].has_mag);
    EXPECT_FALSE(extract->readings[2].position) << "after the last fix";

    // Distinct slots in ascending order; the 0 comes from reading 2's NULL SlotId.
    EXPECT_EQ(extract->slots, (std::vector<std::int64_t>{0, 1, 2}));
    // Five rows give four sensors, because the row with a NULL DeviceReadingId is left out. The
    // order is by reading, then slot, then row: 51001.5 and 51002.5 in slot 1, 51000.5 in slot 2,
    // then reading 2.
    ASSERT_EQ(extract->sensors.size(), 4U);
    EXPECT_EQ(extract->sensors[0].field, 51001.5);
    EXPECT_EQ(extract->sensors[1].field, 51002.5);
    EXPECT_EQ(extract->sensors[2].field, 51000.5);
    EXPECT_EQ(extract->sensors[3].device_reading_id, 2);

    ASSERT_EQ(extract->gps_fixes.size(), 2U);
    // Two fixes have time 11; the earlier row, 50.001, is kept and 60.0 is dropped.
    EXPECT_EQ(extract->gps_fixes[1].latitude, 50.001);

    // The marker without a time is left out. The other two share time 10, and the one whose NULL
    // id reads as 0 comes before id 5. Group 9 has no MarkerGroup row, so its name is empty; group
    // 1 has two rows, and the later one, "new", is used.
    ASSERT_EQ(extract->markers.size(), 2U);
    EXPECT_EQ(extract->markers[0].label, "A");
    EXPECT_EQ(extract->markers[0].marker_id, 0);
    EXPECT_EQ(extract->markers[0].group_name, "");
    EXPECT_EQ(extract->markers[1].group_name, "new");

    ASSERT_EQ(extract->layback_changes.size(), 2U);
    // A NULL ChangeTime sorts before the dated changes, although its row was stored last.
    EXPECT_EQ(extract->layback_changes[0].change_time, std::nullopt);
    EXPECT_EQ(extract->layback_changes[0].distance, 10.0);

    // In time order the undated 333 comes first, then 111, then a NULL. The last value that is not
    // NULL wins, so the later NULL does not erase 111.
    EXPECT_EQ(extract->unit_number, "111");
    ASSERT_EQ(extract->status_entries.size(), 3U);
    EXPECT_EQ(extract->status_entries[0].status_change_time, std::nullopt);
    // The time column has its own member and is not repeated among the fields.
    ASSERT_EQ(extract->status_entries[0].fields.size(), 1U);
    EXPECT_EQ(extract->status_entries[0].fields[0].name, "UnitNumber");

    EXPECT_EQ(extract->survey_name, "Harbour");
    EXPECT_EQ(extract->start_date, (DayTicks{kDay, 0}));
    EXPECT_EQ(extract->database_name, "Survey");
    EXPECT_EQ(extract->database_version, 957);
    ASSERT_FALSE(extract->tables.empty());
    // The table list does not follow the order in the backup, where DevReading was given first.
    EXPECT_EQ(extract->tables[0].table, "MagSensorReading");
}

// Only DevReading and MagStatus exist here. Absent sensor and GPS tables lead to notes, not to an
// error, and the readings are still extracted.
TEST(ExtractMagSurvey, MissingTablesAndUndatedStatusRows) {
    const auto opened = open({
        dev_reading({{i64(1), dt2(1)}, {i64(2), dt2(2)}}),
        make_table("MagStatus", 2008, {time_column("StatusChangeTime"), int_column("UnitNumber")},
                   {{std::nullopt, i64(7)}, {std::nullopt, i64(8)}, {std::nullopt, std::nullopt}}),
    });
    const auto extract = extract_mag_survey(opened->database);
    ASSERT_TRUE(extract) << backup_error_text(extract.error());
    const std::vector<std::string> expected_start = {
        "table MagSensorReading is not in this database",
        "table DepthSensorReading is not in this database",
        "table GPSReading is not in this database",
    };
    // The size check must come first: the std::equal form used below reads three notes without
    // knowing where the vector ends.
    ASSERT_GE(extract->notes.size(), expected_start.size());
    EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), extract->notes.begin()));
    EXPECT_NE(std::find(extract->notes.begin(), extract->notes.end(),
                        "2 readings have no MagSensorReading row"),
              extract->notes.end());
    // No Markers table: MarkerGroup is not even looked for.
    for (const std::string& note : extract->notes) {
        EXPECT_EQ(note.find("MarkerGroup"), std::string::npos) << note;
    }
    // With no dated status rows they stay in row order 7, 8, NULL, and the last value that is not
    // NULL is 8.
    EXPECT_EQ(extract->unit_number, "8");
    EXPECT_TRUE(extract->sensors.empty());
    EXPECT_TRUE(extract->slots.empty());
}

TEST(ExtractMagSurvey, Failures) {
    // Returns the error text, or "no error" on success, so that an unexpected success shows up as
    // a plain string mismatch. The opened backup lives until the lambda returns, past the last use
    // of the extract.
    auto error_of = [](std::vector<FixtureTable> tables) {
        const auto opened = open(std::move(tables));
        const auto extract = extract_mag_survey(opened->database);
        return extract ? std::string("no error") : backup_error_text(extract.error());
    };
    // DevReading is the one table whose absence is shown to stop the extraction, and both of its
    // key columns are needed: having ReadingID alone fails too.
    EXPECT_EQ(error_of({}), "table DevReading is not in this database");
    EXPECT_EQ(error_of({make_table("DevReading", 2001, {int_column("ReadingID")}, {})}),
              "not supported: DevReading has no ReadingID/ReadingTime columns");
    FixtureTable packed_gps =
        make_table("GPSReading", 2004, {time_column("ReadingTime")}, {{dt2(1)}});
    packed_gps.cmprlevel = 2;
    // DevReading has to be present, or its absence would be reported instead. GPSReading may be
    // absent, but when it exists in a compressed form the extraction fails and does not merely add
    // a note.
    EXPECT_EQ(error_of({dev_reading({}), packed_gps}),
              "not supported: table GPSReading uses data compression level 2 (row/page "
              "compression is not decoded)");
    // An empty DevReading: no readings and no notes about them.
    const auto opened = open({dev_reading({})});
    const auto empty = extract_mag_survey(opened->database);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->readings.empty());
    // Notes that count rows must be left out when the count is zero.
    for (const std::string& note : empty->notes) {
        EXPECT_EQ(note.find("DevReading rows"), std::string::npos) << note;
        EXPECT_EQ(note.find("readings have no"), std::string::npos) << note;
    }
}
