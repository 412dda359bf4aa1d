/*
 * Checks how a file is recognised as a magnetometer log export and how it is then read into a
 * MagLog or refused with an error. Inputs are mostly built in memory, written to a temporary
 * folder and passed by path to sniff_mag_export, read_mag_export or both; one test instead reads a
 * real log found through an environment variable. The same two functions take delimited text and a
 * database backup, and tell them apart by content. A Result is asserted before it is dereferenced,
 * so a failed read ends the test with its error text.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/mag_builder.hpp"
#include "fixtures/mssql_backup_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/diagnostics.hpp"
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/export.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::write_text_file;

// "TAPE", filler, and the product name in UTF-16LE starting at `at`.
std::string backup_bytes(std::size_t size, std::size_t at) {
    std::string bytes = "TAPE";
    // The filler is 0x01 rather than zero, and the damaged-backup error in the Failures test
    // prints four of these bytes, so another filler would change that expected text.
    bytes.resize(size, '\x01');
    std::string name;
    for (const char c : std::string_view("Microsoft SQL Server")) {
        // Each ASCII character becomes its own byte followed by a zero, which is its UTF-16LE
        // form. The 20 characters of the name give 40 bytes.
        name.push_back(c);
        name.push_back('\0');
    }
    // The name overwrites as many filler bytes as it is long, so the size stays the same when `at`
    // + 40 fits. An `at` beyond `size` would make replace throw std::out_of_range.
    bytes.replace(at, name.size(), name);
    // Matters only if the name runs over the end: replace would then lengthen the string, and this
    // cuts it back to `size`.
    bytes.resize(size);
    return bytes;
}

// Many cases sit just on either side of a limit. The short header line is 25 bytes with its
// newline, so 14 spaces make a file of 39 bytes, which is refused, and 15 make 40, which is
// accepted. Likewise five comma-separated fields pass and four do not, while a tab-separated
// header passes with three fields if a banner stands above it.
TEST(SniffMagExport, BackupsByContentAndTextsByTheirFirstLines) {
    const std::string maker_header = "Reading_Date,Reading_Time,Magnetic_Field,Depth,Leak\n";
    const std::string row = "16-Apr-2016,17:15:13.500,48640.927,8.0,0\n";
    // The same text that is accepted as single bytes, here with a zero after each character and no
    // byte-order mark.
    std::string utf16;
    for (const char c : maker_header + row) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    struct Case {
        const char* name;
        std::string content;
        bool expected;
    };
    // The backup cases pin the searched range to the first 4096 bytes. The name takes 40 bytes, so
    // from 4056 it fills bytes 4056 to 4095 and is found, while from 4057 its last byte is 4096
    // and it is not. Position 101 shows that the two-byte characters need not start at an even
    // offset.
    const Case cases[] = {
        {"product name at an odd position", backup_bytes(5000, 101), true},
        {"product name ending at byte 4095", backup_bytes(5000, 4056), true},
        {"product name past the first 4 KiB", backup_bytes(5000, 4057), false},
        {"tape without the product name", std::string("TAPE") + std::string(600, 'x'), false},
        {"the maker's field column name", maker_header + row, true},
        {"UTF-16 text", utf16, false},
        {"a short file with a valid header (39 bytes)",
         "Reading_Time,Field,a,b,c\n" + std::string(14, ' '), false},
        {"40 bytes", "Reading_Time,Field,a,b,c\n" + std::string(15, ' '), true},
        {"case ignored, five fields", "FIELD,reading_time,a,b,c\n" + row, true},
        {"four fields", "FIELD,reading_time,a,b\n" + row, false},
        {"quoted names", "\"Reading_Date\",\"Reading_Time\",\"Field\",\"a\",\"b\"\n" + row, true},
        {"spreadsheet byte-order mark", "\xEF\xBB\xBF" + maker_header + row, true},
        {"tab header under a banner",
         "/ Magnetometer Data Log [x]\nReading_Date\tReading_Time\tField\n" + row, true},
        {"tab header without a banner", "Reading_Date\tReading_Time\tField\n" + row + row, false},
        {"header after 60 comment and blank lines",
         std::string("/ Magnetometer Data Log\n") + std::string(30, '\n') +
             [] {
                 std::string comments;
                 for (int i = 0; i < 29; ++i) {
                     comments += "/ note\n";
                 }
                 return comments;
             }() +
             maker_header + row,
         false},
        {"header as the 60th line", std::string(59, '\n') + maker_header + row, true},
        {"a space before the slash makes the header line",
         " / Magnetometer Data Log\n" + maker_header + row, false},
        {"ISO-8859-1 degree sign",
         "/ Depth in \xB0 -- [x]\nReading_Date,Reading_Time,Field,a,b\n" + row, true},
    };
    fixtures::TemporaryFolder folder;
    for (const Case& c : cases) {
        const fs::path path = folder / "input";
        // The path is reused, so the write has to replace the old content entirely: the 39-byte
        // case follows a longer one, and leftover bytes would take it over the size limit.
        write_text_file(path, c.content);
        EXPECT_EQ(sniff_mag_export(path), c.expected) << c.name;
    }
}

// The same survey and marker text is read twice, once as valid UTF-8 and once with a single stray
// byte, to show that the encoding is decided for the file and not for each line or cell.
TEST(ReadMagExport, DecodesUtf8OrWholeFileAsLatin1) {
    fixtures::TemporaryFolder folder;
    const std::string header = "Reading_Date,Reading_Time,Field,Marker_Label,Depth\n";
    const fs::path utf8 = folder / "utf8.csv";
    // A \x escape takes in every hex digit that follows it, so the character after one must not be
    // 0-9 or a-f. Here a slash, a bracket and a comma end them; keep that in mind when changing
    // the words.
    write_text_file(utf8, "\xEF\xBB\xBF/Survey -- [Bucht \xC2\xB0]\n" + header +
                              "2024-01-05,10:00:00,48000,Wrack \xC3\xA4,1\n");
    const Result<MagLog> a = read_mag_export(utf8);
    ASSERT_TRUE(a) << a.error().full_text();
    EXPECT_EQ(a->survey, "Bucht \xC2\xB0");
    ASSERT_EQ(a->markers.size(), 1U);
    EXPECT_EQ(a->markers[0].label, "Wrack \xC3\xA4");

    // One byte that is not UTF-8 sends the whole file, the valid sequences included, through
    // ISO-8859-1; the byte-order mark still goes.
    const fs::path latin1 = folder / "latin1.csv";
    write_text_file(latin1, "\xEF\xBB\xBF/Survey -- [Bucht \xB0]\n" + header +
                                "2024-01-05,10:00:00,48000,Wrack \xC3\xA4,1\n");
    const Result<MagLog> b = read_mag_export(latin1);
    ASSERT_TRUE(b) << b.error().full_text();
    // The lone byte B0 is U+00B0 in ISO-8859-1, which is C2 B0 in UTF-8, so the survey comes out
    // the same as in the first file.
    EXPECT_EQ(b->survey, "Bucht \xC2\xB0");
    ASSERT_EQ(b->markers.size(), 1U);
    // The two bytes of the valid sequence are now taken as two characters: C3 is U+00C3, written
    // C3 83, and A4 is U+00A4, written C2 A4.
    EXPECT_EQ(b->markers[0].label, "Wrack \xC3\x83\xC2\xA4");
    EXPECT_EQ(b->readings.size(), 1U);
}

TEST(ReadMagExport, Failures) {
    fixtures::TemporaryFolder folder;
    const std::string header = "Reading_Date,Reading_Time,Field,a,b\n";
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // In the damaged backup the name covers bytes 200 to 239, so the four bytes quoted from 257
    // are filler. Rejected rows are summed up by reason: one reason is named without a count,
    // several are listed with theirs. In the last case a row of one cell fails on length, while
    // rows with three of the five cells get as far as the time check, giving 2 and 1. Comment and
    // blank lines after the header do not count as rows.
    const Case cases[] = {
        {"damaged backup", backup_bytes(8192, 200),
         "bad structure: MTF block TAPE at byte 0: stream header at byte 257 has no valid id "
         "([01, 01, 01, 01])"},
        {"no header", "/Magnetometer Data Log [x]\nReading_Date;Reading_Time;Field\n",
         "no magnetometer readings: no reading header found"},
        {"empty file", "", "no magnetometer readings: no reading header found"},
        {"header only", header + "/ trailing comment\n\n",
         "no magnetometer readings: the log has a reading header but no data rows"},
        {"bad times", header + "2024-01-05,nine,1,2,3\n2024-13-05,10:00:00,1,2,3\n",
         "no magnetometer readings: all 2 rows rejected (bad time)"},
        {"short rows", header + "2024-01-05,10:00:00\n",
         "no magnetometer readings: all 1 rows rejected (bad row length)"},
        {"both", header + "2024-01-05\n2024-01-05,x,1\n2024-01-05,y,1\n",
         "no magnetometer readings: all 3 rows rejected (2 bad time, 1 bad row length)"},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / "input.csv";
        write_text_file(path, c.content);
        const Result<MagLog> log = read_mag_export(path);
        // An unexpected success ends the whole test here, since error() below needs a failed
        // Result; a wrong text only marks the case and the loop goes on.
        ASSERT_FALSE(log) << c.name;
        EXPECT_EQ(log.error().full_text(), c.error) << c.name;
    }
    const fs::path missing = folder / "gone.csv";
    const Result<MagLog> gone = read_mag_export(missing);
    ASSERT_FALSE(gone);
    // Only the outermost message is compared, as it is the part that names the path. The chain
    // must hold more than that one entry, so the underlying cause is kept as well.
    EXPECT_EQ(gone.error().message(), "read " + missing.string());
    EXPECT_GT(gone.error().chain().size(), 1U);
}

TEST(ReadMagExport, MakerLogOfManyRows) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "survey.txt";
    write_text_file(path, fixtures::mag_log_text(fixtures::mag_line_rows(5000)));
    ASSERT_TRUE(sniff_mag_export(path));
    const Result<MagLog> log = read_mag_export(path);
    ASSERT_TRUE(log) << log.error().full_text();
    EXPECT_EQ(log->readings.size(), 5000U);
    EXPECT_EQ(log->readings_with_layback_position, 5000U);
    // The last id equals the row count, so the final row was read and not just the right number of
    // rows.
    EXPECT_EQ(log->readings.back().reading_id, 5000U);
    EXPECT_EQ(log->qc.out_of_order_rows, 0U);
}

// The real SeaSPY data log: quoted blank flag columns, the maker's "Magnetic_Field" and
// position columns of its own.
TEST(ReadMagExport, RealSeaSpyDataLog) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    // A path must not be built from a null pointer, so an unset variable becomes an empty string.
    // The test for null below is still needed, because the file name alone would then be looked up
    // in the working directory.
    const fs::path path =
        fs::path(root == nullptr ? "" : root) / "magnetometrygui_snippetBob_SeaSPY.txt";
    if (root == nullptr || !fs::exists(path)) {
        GTEST_SKIP() << "real data log not present (KESTRUNE_REALDATA)";
    }
    ASSERT_TRUE(sniff_mag_export(path));
    const Result<MagLog> log = read_mag_export(path);
    ASSERT_TRUE(log) << log.error().full_text();
    // The title is the first comment without its bracketed time, and the datum is the bracketed
    // part of the second; the comments list keeps both lines whole.
    EXPECT_EQ(log->title, "Marine Magnetics Corp. Magnetometer Data Log");
    EXPECT_EQ(log->datum, "WGS-84");
    EXPECT_EQ(log->comments,
              (std::vector<std::string>{"Marine Magnetics Corp. Magnetometer Data Log "
                                        "[04/23/2016 01:28:16]",
                                        "Datum -- [WGS-84]"}));
    // 16-Apr-2016: the day, the month's name, the year.
    EXPECT_EQ(log->date_order, "day-month-year");
    EXPECT_FALSE(log->time_repair);
    EXPECT_EQ(log->qc, MagLogQc{});
    // Depth and Altitude are separate columns; the sensor's position is Mag_Latitude and
    // Mag_Longitude, and there are no layback or reported position columns.
    EXPECT_EQ(
        log->column_names,
        (MagColumnNames{.depth = "Depth",
                        .altitude = "Altitude",
                        .gps_position = MagPositionColumns{"GPS_Latitude", "GPS_Longitude"},
                        .layback_position = MagPositionColumns{"Mag_Latitude", "Mag_Longitude"},
                        .position = std::nullopt}));
    // Agrees with the position checked below: longitude -8.68 gives (180 - 8.68) / 6 = 28.55, so
    // the 29th six-degree zone, and latitude 51.4 is north. The zone columns themselves still
    // appear among the extra columns.
    EXPECT_EQ(log->utm_zone, "29N");
    EXPECT_EQ(log->extra_columns,
              (std::vector<std::string>{"Signal_Quality", "Mag_Easting", "Mag_Northing", "Mag_Zone",
                                        "GPS_Easting", "GPS_Northing", "GPS_Zone", "Marker"}));
    ASSERT_EQ(log->readings.size(), 5U);
    // A column called Marker is kept as an extra column and yields no markers, unlike Marker_Label
    // in the decoding test.
    EXPECT_TRUE(log->markers.empty());
    EXPECT_EQ(log->readings_with_field, 5U);
    EXPECT_EQ(log->readings_with_gps_position, 5U);
    // Mag_Latitude/Mag_Longitude: the sensor's own position, read as the layback position.
    EXPECT_EQ(log->readings_with_layback_position, 5U);

    // The time of day is 61200 + 900 + 13.5 = 62113.5 seconds. Readings are half a second apart,
    // and halves are exact in a double of this size, so the loop can compare times with plain
    // equality.
    const double start =
        static_cast<double>(days_from_civil(2016, 4, 16)) * 86400.0 + 17 * 3600 + 15 * 60 + 13.5;
    const double fields[] = {48640.927, 48640.847, 48640.546, 48639.929, 48639.620};
    const double depths[] = {8.0, 7.6, 8.0, 8.0, 7.6};
    const double altitudes[] = {34.6, 36.1, 33.9, 33.9, 36.1};
    const double strengths[] = {201, 197, 192, 190, 190};
    for (std::size_t i = 0; i < 5; ++i) {
        const MagReading& r = log->readings[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.time, start + 0.5 * static_cast<double>(i));
        EXPECT_EQ(r.line_number, 7U + i);
        EXPECT_EQ(r.field, fields[i]);
        EXPECT_EQ(r.depth, depths[i]);
        EXPECT_EQ(r.altitude, altitudes[i]);
        EXPECT_EQ(r.signal_strength, strengths[i]);
        EXPECT_EQ(r.measurement_time, 465.0);
        EXPECT_EQ(r.reading_id, i + 2);
        EXPECT_FALSE(r.gradient_condition || r.weak_signal || r.poor_reading ||
                     r.instrument_mistuned || r.leak);
        EXPECT_EQ(r.gps_position, (MagPosition{51.40192102, -8.67865835}));
        // System_Time holds date and time in one cell and the log has no System_Date.
        EXPECT_FALSE(r.system_time);
        EXPECT_FALSE(r.line_name);
        EXPECT_EQ(r.layback_position, (MagPosition{51.40192102, -8.67865835}));
        // Eight values match the eight names in extra_columns by position: index 0 is
        // Signal_Quality, 1 is Mag_Easting and 7 is Marker, whose blank cell is kept as an empty
        // string. The size is asserted first because the lines below index into the vector.
        ASSERT_EQ(r.extra_values.size(), 8U);
        EXPECT_EQ(r.extra_values[0], "99");
        EXPECT_EQ(r.extra_values[1], "522353.02");
        EXPECT_EQ(r.extra_values[7], "");
    }
}

// A logger cut off while it wrote leaves zero bytes after the text: the export is still one,
// read whole, with a note of the padding.
TEST(ReadMagExport, TrailingZeroBytesArePadding) {
    fixtures::TemporaryFolder folder;
    const std::string logs[] = {fixtures::mag_log_text(fixtures::mag_line_rows(20)),
                                fixtures::sealink_log_text(fixtures::sealink_line_readings(20))};
    for (const std::string& text : logs) {
        // Zero padding is the control case that must give no note. The largest, 1 << 20, is
        // 1,048,576 bytes, far longer than the text before it.
        for (const std::size_t padding : {std::size_t{0}, std::size_t{1}, std::size_t{16},
                                          std::size_t{4096}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << text.substr(0, 40) << " + " << padding);
            const fs::path path = folder / "padded.txt";
            write_text_file(path, text + std::string(padding, '\0'));
            EXPECT_TRUE(sniff_mag_export(path));
            // Has to exist before the read to catch what it reports, and is made anew in each
            // round so that lines from an earlier padding do not mix in.
            DiagnosticCapture notes;
            const Result<MagLog> log = read_mag_export(path);
            ASSERT_TRUE(log) << log.error().full_text();
            EXPECT_EQ(log->readings.size(), 20U);
            EXPECT_EQ(log->qc, MagLogQc{});
            const std::vector<std::string> expected =
                padding == 0 ? std::vector<std::string>{}
                             : std::vector<std::string>{fmt::format(
                                   "magnetometer log: the file ends in {} zero byte(s) after its "
                                   "text (a logger cut off while it wrote); they were not read",
                                   padding)};
            // The same line must reach the caller twice, in the log's own notes and through the
            // diagnostics.
            EXPECT_EQ(log->notes, expected);
            EXPECT_EQ(notes.lines(), expected);
        }
    }
    // Zero bytes inside the text still make it no text export.
    std::string inside = fixtures::mag_log_text(fixtures::mag_line_rows(20));
    // Overwriting a byte leaves the length alone, and text follows the zero, so it cannot be taken
    // for padding at the end.
    inside[100] = '\0';
    write_text_file(folder / "inside.txt", inside);
    EXPECT_FALSE(sniff_mag_export(folder / "inside.txt"));
}

TEST(ReadMagExport, BackupIsConvertedInMemory) {
    using namespace fixtures;
    FixtureDatabase database;
    // The tables refer to each other: a sensor row finds its reading through DeviceReadingId,
    // which matches ReadingID in DevReading, where the time is. The GPS rows at 36,000 and 36,003
    // enclose the three readings at 36,000 to 36,002. Cells are raw little-endian bytes, so each
    // must have the width of its column, such as eight bytes for the integers.
    database.tables = {
        make_table("DevReading", 2001, {int_column("ReadingID"), time_column("ReadingTime")},
                   {{le_bytes<std::int64_t>(1), dt2(36'000)},
                    {le_bytes<std::int64_t>(2), dt2(36'001)},
                    {le_bytes<std::int64_t>(3), dt2(36'002)}}),
        make_table("MagSensorReading", 2002,
                   {int_column("DeviceReadingId"), int_column("SlotId"), float_column("Field")},
                   {{le_bytes<std::int64_t>(1), le_bytes<std::int64_t>(1), le_bytes(51000.5)},
                    {le_bytes<std::int64_t>(2), le_bytes<std::int64_t>(1), le_bytes(51001.25)},
                    {le_bytes<std::int64_t>(3), le_bytes<std::int64_t>(1), le_bytes(51002.0)}}),
        make_table(
            "GPSReading", 2004,
            {time_column("ReadingTime"), float_column("Latitude"), float_column("Longitude")},
            {{dt2(36'000), le_bytes(50.0), le_bytes(-1.0)},
             {dt2(36'003), le_bytes(50.0003), le_bytes(-1.0)}}),
        make_table("Survey", 2009, {text_column("SurveyName"), time_column("StartDate")},
                   {{utf16le(u"Harbour"), dt2(0)}}),
    };
    TemporaryFolder folder;
    // Recognised by content, whatever the name.
    const std::filesystem::path path = folder / "acquisition.dat";
    write_file(path, build_database_backup(database));
    ASSERT_TRUE(sniff_mag_export(path));

    const Result<MagLog> log = read_mag_export(path);
    ASSERT_TRUE(log) << log.error().full_text();
    ASSERT_EQ(log->readings.size(), 3U);
    // The field is optional, so its presence is asserted before it is dereferenced. Index 1 is the
    // reading with id 2, whose sensor row holds 51001.25.
    ASSERT_TRUE(log->readings[1].field.has_value());
    EXPECT_DOUBLE_EQ(*log->readings[1].field, 51001.25);
    EXPECT_EQ(log->survey, "Harbour");
    // The converted text has the maker's columns: a Depth column and no Altitude one (the
    // backup's tables record none).
    EXPECT_EQ(log->column_names, MagColumnNames{});
    EXPECT_FALSE(log->readings[1].altitude);
    // Nothing is written beside the backup.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
} // namespace kestrune
