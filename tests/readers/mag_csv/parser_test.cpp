/*
 * Runs parse_mag_log over whole texts and checks the log it returns, from the comment block and
 * the header to the readings and markers. A row that cannot be read is dropped and counted in qc,
 * with a few line numbers kept as examples; the readings that remain are ordered by time. Line
 * numbers and marker indexes still refer to the order of the text, so they can differ from a
 * reading's place in the result. Two short tests cover parse_marker_label and the JSON form of the
 * counts.
 */
#include "fixtures/mag_builder.hpp"
#include "model/json_writer.hpp"
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::MagLogSpec;
using fixtures::MagRowSpec;

const double kJan5 = static_cast<double>(days_from_civil(2024, 1, 5)) * 86400.0;

// Each line gets its own line end, the last one too, so element i of the vector is line i + 1 in
// the line numbers the tests expect.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The zone line is added to whatever keys a fresh spec already holds, which is why the survey and
// the datum come before it in the comments.
MagLogSpec maker_spec(const std::vector<MagRowSpec>& rows) {
    MagLogSpec spec;
    spec.keys.emplace_back("UTM Zone", "31N");
    for (const MagRowSpec& row : rows) {
        spec.rows.push_back(fixtures::mag_row_cells(row));
    }
    return spec;
}

TEST(ParseMagLog, MakerLogAndItsSpreadsheetResave) {
    // Row 1 has all its flags and a leak, row 2 no field and half a GPS position. The counts
    // further down follow from this: two readings with a field, two with a GPS position, three
    // with a layback position.
    std::vector<MagRowSpec> rows = fixtures::mag_line_rows(3, kJan5 + 43200.0);
    rows[1].flags = "GWPM";
    rows[1].leak = true;
    rows[2].field_nt.reset();
    rows[2].gps_latitude.reset();
    // The suffixes imitate a spreadsheet that pads comment lines with empty cells, the last one
    // with blanks and a carriage return as well. All of it has to be stripped, so the three texts
    // must give the same log.
    for (const std::string suffix : {"", ",,,,", " , ,\r"}) {
        MagLogSpec spec = maker_spec(rows);
        spec.comment_suffix = suffix;
        const MagLog log = parse_mag_log(fixtures::mag_log_text(spec));
        SCOPED_TRACE("comment suffix '" + suffix + "'");
        EXPECT_EQ(log.title, "Marine Magnetics Corp. Magnetometer Data Log");
        // The comment keeps the bracketed time that the title loses.
        EXPECT_EQ(log.comments,
                  (std::vector<std::string>{"Marine Magnetics Corp. Magnetometer Data Log "
                                            "[01/05/2024 12:00:00]",
                                            "Survey -- [Harbour]", "Datum -- [WGS-84]",
                                            "UTM Zone -- [31N]"}));
        EXPECT_EQ(log.survey, "Harbour");
        EXPECT_EQ(log.datum, "WGS-84");
        EXPECT_EQ(log.utm_zone, "31N");
        EXPECT_EQ(log.columns, fixtures::mag_log_columns());
        EXPECT_TRUE(log.extra_columns.empty());
        EXPECT_FALSE(log.time_repair);
        // Equality with a default MagLogQc covers every counter and the examples at once.
        EXPECT_EQ(log.qc, MagLogQc{});
        ASSERT_EQ(log.readings.size(), 3U);
        EXPECT_EQ(log.readings_with_field, 2U);
        EXPECT_EQ(log.readings_with_gps_position, 2U);
        EXPECT_EQ(log.readings_with_layback_position, 3U);
        // Row 2 still counts: without a GPS position it has its layback position.
        EXPECT_EQ(log.readings_with_position, 3U);

        const MagReading& first = log.readings[0];
        const double t0 = kJan5 + 43200.0;
        EXPECT_EQ(first.time, t0);
        EXPECT_EQ(first.line_number, 9U);
        EXPECT_EQ(first.field, 48000.0);
        EXPECT_EQ(first.signal_strength, 180.0);
        EXPECT_EQ(first.measurement_time, 99.0);
        EXPECT_EQ(first.depth, 12.5);
        EXPECT_EQ(first.reading_id, 1U);
        EXPECT_EQ(first.system_time, t0);
        EXPECT_EQ(first.mag_time, t0);
        EXPECT_EQ(first.gps_time, t0);
        EXPECT_EQ(first.gps_position, (MagPosition{50.0, -4.0}));
        ASSERT_TRUE(first.layback_position);
        EXPECT_DOUBLE_EQ(first.layback_position->latitude, 49.9998);
        EXPECT_EQ(first.layback_position->longitude, -4.0);
        // Both positions are present here, and the layback position is preferred to the GPS one at
        // latitude 50.
        EXPECT_EQ(first.position, first.layback_position);
        EXPECT_FALSE(first.line_name || first.error || first.target_name);
        EXPECT_FALSE(first.gradient_condition || first.weak_signal || first.poor_reading ||
                     first.instrument_mistuned || first.leak);
        const MagReading& flagged = log.readings[1];
        EXPECT_TRUE(flagged.gradient_condition && flagged.weak_signal && flagged.poor_reading &&
                    flagged.instrument_mistuned && flagged.leak);
        EXPECT_FALSE(log.readings[2].field);
        EXPECT_FALSE(log.readings[2].gps_position);
    }
}

TEST(ParseMagLog, LeadingBlockKeysAndComments) {
    // Lines of slashes and dashes leave no comment, and the FILENAME line is left out too. A key
    // is matched whatever its case, with or without blanks and brackets, and the later survey line
    // replaces "A" with "B".
    const MagLog log = parse_mag_log(lines_text({
        "",
        "/----",
        "/ Survey -- [A]",
        "//survey--B",
        "/FILENAME -- [c:\\x.csv]",
        "/Operator -- [Kim]",
        "/Datum -- []",
        "/ free text ",
        "/Magnetometer Data Log -- [2024-01-05 10:00:00]",
        "///",
        "Reading_Date,Reading_Time,Field,Depth,Leak",
    }));
    EXPECT_EQ(log.survey, "B");
    // Empty brackets set the datum to empty text, which differs from the zone, whose key never
    // appears and which stays unset.
    EXPECT_EQ(log.datum, "");
    EXPECT_FALSE(log.utm_zone);
    // A banner written as a key line sets no title.
    EXPECT_EQ(log.title, "");
    EXPECT_EQ(log.comments, (std::vector<std::string>{
                                "Survey -- [A]", "survey--B", "Operator -- [Kim]", "Datum -- []",
                                "free text", "Magnetometer Data Log -- [2024-01-05 10:00:00]"}));
    EXPECT_FALSE(log.qc.header_missing);
    EXPECT_TRUE(log.readings.empty());
}

TEST(ParseMagLog, CsvWithoutCommentBlock) {
    const MagLog log = parse_mag_log("Field,Reading_Date,Reading_Time,Temp,Heading\r\n"
                                     "48100.5,2024-01-05,10:00:00,12.5\r\n"
                                     "48100.7,2024-01-05,10:00:01,12.6,271,extra\r\n");
    EXPECT_EQ(log.title, "");
    EXPECT_TRUE(log.comments.empty());
    EXPECT_FALSE(log.time_repair);
    EXPECT_EQ(log.extra_columns, (std::vector<std::string>{"Temp", "Heading"}));
    ASSERT_EQ(log.readings.size(), 2U);
    // A missing last cell is filled with empty text, and the surplus "extra" below is dropped.
    // Each reading thus has one value per extra column, and the two lists can be walked by the
    // same index.
    EXPECT_EQ(log.readings[0].extra_values, (std::vector<std::string>{"12.5", ""}));
    EXPECT_EQ(log.readings[1].extra_values, (std::vector<std::string>{"12.6", "271"}));
    EXPECT_EQ(log.readings[1].time, kJan5 + 36001.0);
    EXPECT_EQ(log.readings[1].line_number, 3U);
}

TEST(ParseMagLog, HeaderMustBeTheFirstLineThatIsNotACommentOrBlank) {
    const std::string header = "Reading_Date,Reading_Time,Field,Depth,Leak\n";
    const std::string row = "2024-01-05,10:00:00,48000,5,0\n";
    // The search for the header ends at the first line that is neither blank nor a comment, so a
    // header further down does not help. A blank before the slash makes the line an ordinary one.
    const std::pair<const char*, std::string> missing[] = {
        {"empty text", ""},
        {"comments only", "/Magnetometer Data Log [x]\n/more\n"},
        {"data before the header", row + header + row},
        {"tab-separated header", "Reading_Date\tReading_Time\tField\tDepth\tLeak\n" + row},
        {"blank before the slash", " /comment\n" + header + row},
    };
    for (const auto& [name, text] : missing) {
        const MagLog log = parse_mag_log(text);
        EXPECT_TRUE(log.qc.header_missing) << name;
        EXPECT_TRUE(log.readings.empty() && log.columns.empty()) << name;
    }
    // Empty lines and lines of blanks are passed over, even between the comments and the header.
    const MagLog found = parse_mag_log("/Survey -- [S]\n\n  \t\n" + header + row);
    EXPECT_FALSE(found.qc.header_missing);
    EXPECT_EQ(found.survey, "S");
    EXPECT_EQ(found.readings.size(), 1U);
}

TEST(ParseMagLog, ByteOrderMarkIsIgnored) {
    const std::string maker = fixtures::mag_log_text(fixtures::mag_line_rows(2));
    const MagLog plain = parse_mag_log(maker);
    // Left in place, the mark would hide the slash of the first comment, which would then be taken
    // for a line of data.
    const MagLog marked = parse_mag_log("\xEF\xBB\xBF" + maker);
    EXPECT_EQ(marked.title, plain.title);
    EXPECT_EQ(marked.readings, plain.readings);
    // Without comments the mark sits right before Reading_Date and would spoil that column's name.
    const MagLog csv = parse_mag_log("\xEF\xBB\xBFReading_Date,Reading_Time,Field,a,b\n"
                                     "2024-01-05,10:00:00,48000,1,2\n");
    EXPECT_TRUE(csv.extra_columns == (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(csv.readings.size(), 1U);
}

TEST(ParseMagLog, RowLengthRule) {
    // Field sits at position 2: three fields reach it; half of five is two.
    const MagLog log = parse_mag_log(lines_text({
        "Reading_Date,Reading_Time,Field,Signal_Strength,Depth,,,",
        "2024-01-05,10:00:00,48000",
        "2024-01-05,10:00:01",
        "2024-01-05,10:00:02,48002,180,4,x,y,z,w",
    }));
    EXPECT_EQ(log.columns.size(), 5U);
    EXPECT_EQ(log.readings.size(), 2U);
    EXPECT_EQ(log.qc.bad_row_length, 1U);
    EXPECT_EQ(log.qc.examples, (QcExamples{{"bad_row_length", 3}}));

    // With the field at position 1 a long header still asks for half its length.
    std::string header = "Reading_Time,Field,Reading_Date";
    // Three names plus 27 make 30 columns, so a row needs 15 fields.
    for (int i = 0; i < 27; ++i) {
        header += ",c" + std::to_string(i);
    }
    const auto row = [](int fields) {
        std::string r = "10:00:00,48000,2024-01-05";
        for (int i = 3; i < fields; ++i) {
            r += ",1";
        }
        return r;
    };
    const MagLog wide = parse_mag_log(lines_text({header, row(14), row(15)}));
    EXPECT_EQ(wide.qc.bad_row_length, 1U);
    ASSERT_EQ(wide.readings.size(), 1U);
    EXPECT_EQ(wide.readings[0].line_number, 3U);
    EXPECT_EQ(wide.readings[0].extra_values.size(), 27U);
}

TEST(ParseMagLog, BadTimesKeepFiveExamples) {
    std::vector<std::string> lines = {"Reading_Date,Reading_Time,Field,a,b"};
    for (int i = 0; i < 12; ++i) {
        lines.push_back("2024-01-05,25:00:00,48000,1,2");
    }
    // A good row after the failures shows that parsing goes on.
    lines.push_back("2024-01-05,10:00:00,48000");
    const MagLog log = parse_mag_log(lines_text(lines));
    EXPECT_EQ(log.qc.bad_time, 12U);
    EXPECT_EQ(
        log.qc.examples,
        (QcExamples{
            {"bad_time", 2}, {"bad_time", 3}, {"bad_time", 4}, {"bad_time", 5}, {"bad_time", 6}}));
    EXPECT_EQ(log.readings.size(), 1U);
}

TEST(ParseMagLog, OutOfOrderRowsAreSortedStably) {
    const MagLog log = parse_mag_log(lines_text({
        "Reading_Date,Reading_Time,Field,Marker_Label,Depth",
        "2024-01-05,10:00:00,1,*,0",
        "2024-01-05,10:00:05,2,*,0",
        "2024-01-05,09:59:59,3,late,0",
        "2024-01-05,10:00:05,4,*,0",
        "2024-01-05,10:00:10,5,*,0",
    }));
    // Only the 09:59:59 row is earlier than the row before it. The repeated 10:00:05 is no step
    // back, and its two readings, fields 2 and 4, must keep their order in the text when sorted.
    EXPECT_EQ(log.qc.out_of_order_rows, 1U);
    std::vector<double> fields;
    std::vector<std::uint32_t> lines;
    for (const MagReading& r : log.readings) {
        fields.push_back(*r.field);
        lines.push_back(r.line_number);
    }
    EXPECT_EQ(fields, (std::vector<double>{3, 1, 2, 4, 5}));
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{4, 2, 3, 5, 6}));
    // The marker keeps the index its reading had when it was read.
    ASSERT_EQ(log.markers.size(), 1U);
    // After sorting, the marked reading is at index 0, so the marker's index does not lead to it;
    // the marker's own time does.
    EXPECT_EQ(log.markers[0].reading_index, 2U);
    EXPECT_EQ(log.markers[0].time, kJan5 + 9 * 3600 + 59 * 60 + 59);
}

TEST(ParseMagLog, DayFirstDatesFoundInTheFirst200Rows) {
    // All 210 rows share one clock time and one date except the given row, counted from 1, so a
    // change in the date order can come from that row alone.
    const auto log_with = [](std::size_t row, std::string_view date) {
        std::vector<std::string> lines = {"Reading_Date,Reading_Time,Field,a,b"};
        for (std::size_t i = 1; i <= 210; ++i) {
            lines.push_back((i == row ? std::string(date) : std::string("01/05/2024")) +
                            ",10:00:00,48000,1,2");
        }
        return parse_mag_log(lines_text(lines));
    };
    // 13 cannot be a month, so one such row settles the order for the log, the rows before it
    // included.
    const MagLog third = log_with(3, "13/01/2024");
    EXPECT_EQ(third.date_order, "day-month-year");
    // Every date of the log is then day first: 01/05/2024 is 1 May.
    // (The 13 January row sorts first.)
    EXPECT_EQ(third.readings.back().time,
              static_cast<double>(days_from_civil(2024, 5, 1)) * 86400.0 + 36000.0);
    EXPECT_EQ(third.readings.size(), 210U);

    // Row 201 is just past the rows that are searched. The order stays month first, and that row
    // itself then fails for its month 13.
    const MagLog late = log_with(201, "13/01/2024");
    EXPECT_EQ(late.date_order, "month-day-year");
    EXPECT_EQ(late.readings.front().time, kJan5 + 36000.0);
    EXPECT_EQ(late.qc.bad_time, 1U);
    // Neither a date with hyphens nor one of two pieces turns the order round.
    EXPECT_EQ(log_with(3, "13-01-2024").date_order, "month-day-year");
    EXPECT_EQ(log_with(3, "13/01").date_order, "month-day-year");
}

TEST(ParseMagLog, GpsDateAndTimeWhenReadingDateIsMissing) {
    // Reading_Time says 09:00 but has no date of its own, so the reading takes 10:00 from the GPS
    // pair: 36000 s after midnight.
    const MagLog gps = parse_mag_log(lines_text({
        "Reading_Time,Field,GPS_Date,GPS_Time,GPS_Latitude,GPS_Longitude",
        "09:00:00,48000,2024-01-05,10:00:00,50.5,-4.25",
    }));
    ASSERT_EQ(gps.readings.size(), 1U);
    EXPECT_EQ(gps.readings[0].time, kJan5 + 36000.0);
    EXPECT_EQ(gps.readings[0].gps_time, kJan5 + 36000.0);
    EXPECT_EQ(gps.readings[0].gps_position, (MagPosition{50.5, -4.25}));

    // With no date column at all the header is still valid, but each row fails for its time.
    const MagLog none = parse_mag_log(lines_text({
        "Reading_Time,Field,Depth,Leak,Signal_Strength",
        "09:00:00,48000,1,0,100",
        "09:00:01,48000,1,0,100",
    }));
    EXPECT_TRUE(none.readings.empty());
    EXPECT_FALSE(none.qc.header_missing);
    EXPECT_EQ(none.qc.bad_time, 2U);
}

TEST(ParseMagLog, MarkersSetLaybackAndOffsetInForce) {
    std::vector<std::string> lines = {
        "Reading_Date,Reading_Time,Field,Marker_Label,Marker_Time,Depth"};
    // The row number is the second, so times rise with i and nothing is sorted; a marker's reading
    // index can then be used directly.
    const auto row = [](int i, std::string_view label, std::string_view marker_time) {
        return fmt::format("2024-01-05,10:00:{:02},48000,{},{},1", i, label, marker_time);
    };
    for (int i = 0; i < 30; ++i) {
        std::string_view label = "*";
        std::string_view marker_time = "*";
        if (i == 10) {
            label = "Layback 25";
            marker_time = "10:00:10";
        } else if (i >= 12 && i <= 14) {
            label = "\"Buoy, 4\"";
            marker_time = "10:00:12";
        } else if (i == 15) {
            label = "\"Buoy, 4\"";
            marker_time = "10:00:15";
        } else if (i == 20) {
            label = "Offset 3";
            // An empty marker time does not stop the row from giving a marker; nor does the "*" at
            // row 25.
            marker_time = "";
        } else if (i == 25) {
            label = "SAMPLING START";
        }
        lines.push_back(row(i, label, marker_time));
    }
    const MagLog log = parse_mag_log(lines_text(lines));
    ASSERT_EQ(log.readings.size(), 30U);
    for (int i = 0; i < 30; ++i) {
        const MagReading& r = log.readings[static_cast<std::size_t>(i)];
        // A setting holds from its marker's own row to the end of the log, and rows before it have
        // none. The offset set at row 20 leaves the layback of 25 in force.
        EXPECT_EQ(r.layback_in_force, i >= 10 ? std::optional<double>(25.0) : std::nullopt) << i;
        EXPECT_EQ(r.offset_in_force, i >= 20 ? std::optional<double>(3.0) : std::nullopt) << i;
    }
    struct Expected {
        std::string label;
        std::uint64_t index;
        MagMarkerKind kind;
        std::optional<double> layback;
        std::optional<double> offset;
    };
    // A marker shows the settings as they are once it has been applied, so "Layback 25" already
    // carries its own 25. Markers that set nothing carry the values from before them.
    const Expected expected[] = {
        {"Layback 25", 10, MagMarkerKind::layback, 25.0, std::nullopt},
        {"Buoy, 4", 12, MagMarkerKind::user, 25.0, std::nullopt},
        {"Buoy, 4", 15, MagMarkerKind::user, 25.0, std::nullopt},
        {"Offset 3", 20, MagMarkerKind::layback, 25.0, 3.0},
        {"SAMPLING START", 25, MagMarkerKind::setting, 25.0, 3.0},
    };
    ASSERT_EQ(log.markers.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const MagMarker& m = log.markers[i];
        EXPECT_EQ(m.label, expected[i].label) << i;
        EXPECT_EQ(m.reading_index, expected[i].index) << i;
        EXPECT_EQ(m.time, log.readings[m.reading_index].time) << i;
        EXPECT_EQ(m.kind, expected[i].kind) << i;
        EXPECT_EQ(m.layback_in_force, expected[i].layback) << i;
        EXPECT_EQ(m.offset_in_force, expected[i].offset) << i;
    }
    EXPECT_EQ(mag_marker_kind_text(MagMarkerKind::setting), "setting");
}

TEST(ParseMarkerLabel, NumbersAfterTheKeywords) {
    // The expected pair is layback, then offset, in whatever order the label names them. Blanks,
    // colons and equals signs may stand between the keyword and its number. "Layback 1-2" gives
    // nothing instead of a 1 cut from the front, the first of two laybacks wins, and a number
    // without a keyword is ignored.
    const std::pair<std::string_view, MarkerSettings> cases[] = {
        {"Layback 25.5 m", {25.5, std::nullopt}},
        {"layback=30 offset:-2", {30.0, -2.0}},
        {"LAYBACK :  = 12", {12.0, std::nullopt}},
        {"Layback: n/a", {std::nullopt, std::nullopt}},
        {"Layback 1-2", {std::nullopt, std::nullopt}},
        {"offset 2 layback 4", {4.0, 2.0}},
        {"Buoy 4", {std::nullopt, std::nullopt}},
        {"layback 7 layback 9", {7.0, std::nullopt}},
        {"layback", {std::nullopt, std::nullopt}},
    };
    for (const auto& [label, settings] : cases) {
        EXPECT_EQ(parse_marker_label(label), settings) << label;
    }
}

TEST(MagLogQcToJson, KeysInByteOrder) {
    MagLogQc qc;
    qc.bad_time = 1;
    qc.examples = {{"bad_time", 7}};
    // The whole text is compared, so a change in the order of the keys fails too; "bad_row_length"
    // precedes "bad_time" because r sorts before t. An example becomes an array of its name and
    // line number.
    EXPECT_EQ(json_tree_text(mag_log_qc_to_json(qc)),
              "{\"bad_row_length\":0,\"bad_time\":1,\"examples\":[[\"bad_time\",7]],"
              "\"header_missing\":false,\"out_of_order_rows\":0}");
}

// The sensor's own position under the names other exports use, and the SeaLINK data log with
// its own short column names; both keep their readings' positions.
TEST(ParseMagLog, SensorPositionsUnderOtherNames) {
    // Two pairs of coordinates stand side by side: the Mag pair becomes the layback position and
    // the GPS pair the GPS position, a small distance apart, so a mix-up would show.
    const MagLog bob = parse_mag_log(lines_text({
        "/Marine Magnetics Corp. Magnetometer Data Log [04/23/2016 01:28:16]",
        "Reading_Date,Reading_Time,Magnetic_Field,Signal_Quality,Mag_Latitude,Mag_Longitude,"
        "GPS_Latitude,GPS_Longitude",
        "16-Apr-2016,17:15:13.500,48640.927,99,51.40192102,-8.67865835,51.40190000,-8.67860000",
    }));
    ASSERT_EQ(bob.readings.size(), 1U);
    ASSERT_TRUE(bob.readings[0].layback_position);
    EXPECT_DOUBLE_EQ(bob.readings[0].layback_position->latitude, 51.40192102);
    EXPECT_DOUBLE_EQ(bob.readings[0].layback_position->longitude, -8.67865835);
    ASSERT_TRUE(bob.readings[0].gps_position);
    EXPECT_DOUBLE_EQ(bob.readings[0].gps_position->latitude, 51.4019);

    // Longitude comes before latitude in this header, so the pair has to be found by name and not
    // by order. The time 01:28:17.5 is 3600 + 28 * 60 + 17.5 = 5297.5 s.
    const MagLog sealink = parse_mag_log(lines_text({
        "/ Marine Magnetics Corp. SeaLINK Magnetometer Data Log [ 2016-04-23 01:28:16 ]",
        "/ Sensor 1: SeaSPY",
        "Date,Time,Field_Mag1(nT),Alt,Depth,Lon,Lat,UTM",
        "2016-04-23,01:28:17.5,48640.927,34.6,8.0,-8.67865835,51.40192102,29N",
        "2016-04-23,01:28:18.0,48640.847,36.1,7.6,-8.67860000,51.40195000,29N",
    }));
    EXPECT_FALSE(sealink.qc.header_missing);
    ASSERT_EQ(sealink.readings.size(), 2U);
    const MagReading& first = sealink.readings[0];
    EXPECT_DOUBLE_EQ(first.time,
                     static_cast<double>(days_from_civil(2016, 4, 23)) * 86400.0 + 5297.5);
    EXPECT_EQ(first.field, 48640.927);
    EXPECT_EQ(first.depth, 8.0);
    ASSERT_TRUE(first.position);
    EXPECT_DOUBLE_EQ(first.position->latitude, 51.40192102);
    EXPECT_DOUBLE_EQ(first.position->longitude, -8.67865835);
    EXPECT_EQ(first.altitude, 34.6);
    EXPECT_EQ(sealink.extra_columns, (std::vector<std::string>{"UTM"}));

    // "Date" and "Time" mean the reading only in a SeaLINK header.
    const MagLog other = parse_mag_log(lines_text({
        "Field,Reading_Time,Date,Lat,Lon",
        "48123.1,12:00:00,2024-01-05,1,2",
    }));
    EXPECT_EQ(other.extra_columns, (std::vector<std::string>{"Date", "Lat", "Lon"}));
}

// A SeaLINK data log as the logger writes it: the header row is a comment line, the columns
// carry the sensor's name ("_Mag1"), altitude and depth their unit, dates the year first.
TEST(ParseMagLog, SeaLinkLogAsTheLoggerWritesIt) {
    const MagLog log =
        parse_mag_log(fixtures::sealink_log_text(fixtures::sealink_line_readings(3)));
    // The header row starts with a slash here, yet it must be found as the header and leave no
    // problem in the counts.
    EXPECT_EQ(log.qc, MagLogQc{});
    EXPECT_EQ(log.title, "SeaLINK Magnetometer Data Log");
    EXPECT_EQ(log.date_order, kDateOrderYearFirst);
    ASSERT_EQ(log.columns.size(), 10U);
    EXPECT_EQ(log.columns.front(), "Date");
    EXPECT_EQ(log.extra_columns,
              (std::vector<std::string>{"UTM_Easting", "UTM_Northing", "UTM_Zone"}));
    ASSERT_EQ(log.readings.size(), 3U);
    EXPECT_EQ(log.readings_with_position, 3U);
    const double start =
        static_cast<double>(days_from_civil(2016, 3, 22)) * 86400.0 + 15 * 3600 + 21 * 60 + 38.7;
    // Written out instead of computed, because these values are compared exactly and a sum such as
    // 5.8 + 0.1 * i could differ in its last bit.
    const double depths[] = {5.8, 5.9, 6.0};
    const double altitudes[] = {30.58, 30.59, 30.6};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MagReading& r = log.readings[i];
        // Readings are half a second apart. The start has a fraction of .7, which a double cannot
        // hold exactly, hence the tolerance.
        EXPECT_NEAR(r.time, start + 0.5 * static_cast<double>(i), 1e-6);
        EXPECT_EQ(r.line_number, 7U + i);
        ASSERT_TRUE(r.field);
        EXPECT_DOUBLE_EQ(*r.field, 48487.41 + 0.125 * static_cast<double>(i));
        EXPECT_EQ(r.depth, depths[i]);
        EXPECT_EQ(r.altitude, altitudes[i]);
        ASSERT_TRUE(r.position);
        EXPECT_DOUBLE_EQ(r.position->latitude, 51.564855 + 1e-5 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(r.position->longitude, -8.23892);
    }
}

// The date order names how the dates are written: a numeric date beyond the 12th shows the day
// first, otherwise the first readable date's form decides.
TEST(ParseMagLog, DateOrderIsTheOrderTheDatesAreWrittenIn) {
    struct Case {
        std::vector<std::string> dates; // of the rows, in order
        std::string_view order;
    };
    // A named month after the day counts as day first. In the mixed case the 13 on the second row
    // overrules the first date, which alone would read as month first. Month first is also what
    // remains when no date can be read.
    const Case cases[] = {
        {{"16-Apr-2016", "16-Apr-2016"}, kDateOrderDayFirst},
        {{"2016/03/22", "2016/03/22"}, kDateOrderYearFirst},
        {{"2016-03-22"}, kDateOrderYearFirst},
        {{"01/05/2024", "01/05/2024"}, kDateOrderMonthFirst},
        {{"01/05/2024", "13/05/2024"}, kDateOrderDayFirst},
        // An unreadable first date says nothing; the next readable one decides.
        {{"n/a", "2016.03.22"}, kDateOrderYearFirst},
        {{"n/a"}, kDateOrderMonthFirst},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"Reading_Date,Reading_Time,Field,a,b"};
        for (const std::string& date : c.dates) {
            lines.push_back(date + ",10:00:00,48000,1,2");
        }
        EXPECT_EQ(parse_mag_log(lines_text(lines)).date_order, c.order) << c.dates.front();
    }
    // Without Reading_Date the times come from GPS_Date, and so does the order.
    EXPECT_EQ(parse_mag_log(lines_text({"Reading_Time,Field,GPS_Date,GPS_Time,x",
                                        "09:00:00,48000,2024/01/05,10:00:00,1"}))
                  .date_order,
              kDateOrderYearFirst);
}

// What each kind of export has: its depth and altitude columns, the names of its position
// pairs, and the UTM zone of its header or of its zone column.
TEST(ParseMagLog, AltitudeZoneAndColumnNamesOfEachExport) {
    using Pair = MagPositionColumns;
    struct Case {
        std::string_view what;
        std::string text;
        MagColumnNames columns;
        std::optional<double> first_altitude;
        std::optional<std::string> utm_zone;
    };
    // Every name is emptied explicitly. A default MagColumnNames would not do, since the first
    // case expects exactly that for the maker's log, which does have position columns.
    const MagColumnNames none{.depth = std::nullopt,
                              .altitude = std::nullopt,
                              .gps_position = std::nullopt,
                              .layback_position = std::nullopt,
                              .position = std::nullopt};
    // Each export starts from the empty set and gets just the names its header has, spelled as in
    // the header and not in normalised form.
    MagColumnNames bob = none;
    bob.depth = "Depth";
    bob.altitude = "Altitude";
    bob.gps_position = Pair{"GPS_Latitude", "GPS_Longitude"};
    bob.layback_position = Pair{"Mag_Latitude", "Mag_Longitude"};
    MagColumnNames sealink = none;
    sealink.depth = "Depth_Mag1";
    sealink.altitude = "Alt_Mag1";
    sealink.position = Pair{"Latitude", "Longitude"};
    MagColumnNames sealink_csv = none;
    sealink_csv.depth = "Depth";
    sealink_csv.altitude = "Alt";
    sealink_csv.position = Pair{"Lat", "Lon"};
    MagColumnNames plain = none;
    plain.altitude = "altitude";
    plain.position = Pair{"Latitude", "Longitude"};
    // A zone key line wins over a zone column: 31N stays although the row says 30U. Without one,
    // the first zone cell with a value is taken, so "*" is passed over for 30U. An altitude may
    // carry its unit, "12.5m" giving 12.5, and in that same case the 9 under "Alt" must not be
    // taken for it.
    const Case cases[] = {
        {"maker's data log, zone key line", fixtures::mag_log_text(maker_spec({MagRowSpec{}})),
         MagColumnNames{}, std::nullopt, "31N"},
        {"BOB export: zone from Mag_Zone",
         fixtures::bob_export_text(fixtures::bob_line_readings(2)), bob, 34.6, "29N"},
        {"SeaLINK logger: zone from UTM_Zone",
         fixtures::sealink_log_text(fixtures::sealink_line_readings(2)), sealink, 30.58, "29U"},
        {"SeaLINK CSV: its UTM column is no zone",
         lines_text({"Date,Time,Field_Mag1(nT),Alt,Depth,Lon,Lat,UTM",
                     "2016-04-23,01:28:17.5,48640.927,34.6,8.0,-8.67865835,51.40192102,29N"}),
         sealink_csv, 34.6, std::nullopt},
        // "Alt" means the altitude only in a SeaLINK header; "Altitude" in any.
        {"CSV: Altitude, no depth; first zone cell empty",
         lines_text({"Reading_Date,Reading_Time,Field,altitude,Alt,Latitude,Longitude,UTM Zone",
                     "2024-01-05,10:00:00,48000,12.5m,9,50,-4,*",
                     "2024-01-05,10:00:01,48000,*,9,50,-4,30U"}),
         plain, 12.5, "30U"},
        {"key line before the zone column",
         lines_text({"/UTM Zone -- [31N]", "Reading_Date,Reading_Time,Field,UTM_Zone,x",
                     "2024-01-05,10:00:00,48000,30U,1"}),
         none, std::nullopt, "31N"},
        {"no reading header", lines_text({"Time,Value", "10:00,1"}), none, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MagLog log = parse_mag_log(c.text);
        EXPECT_EQ(log.column_names, c.columns);
        EXPECT_EQ(log.utm_zone, c.utm_zone);
        // The case without a header has no readings, and front() on an empty vector is undefined.
        if (!log.readings.empty()) {
            EXPECT_EQ(log.readings.front().altitude, c.first_altitude);
        }
        // A column read into the readings is no extra column; a zone column stays one.
        EXPECT_EQ(std::ranges::count(log.extra_columns, c.columns.altitude.value_or("")), 0);
    }
}

} // namespace
} // namespace kestrune
