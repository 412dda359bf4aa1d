/*
 * Checks how an input is told apart, first by one content test alone and then through the whole
 * order of tests. The first part writes small files on either side of the limits of the
 * magnetometer export test. The second builds inputs that could pass for more than one kind, so
 * that the answer shows which test comes first, and adds names that fall through to sonar.
 */
#include "app/app_api/input_kind.hpp"
#include "app_test_support.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "readers/input_probe.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

using fixtures::write_text_file;

// The head of a SQL Server backup: a tape header, then the product name in UTF-16LE.
std::string backup_head(std::size_t size) {
    // The name starts at byte 100 and takes 2 * 20 = 40 bytes, so a size below 140 would cut into
    // it at the last resize. Larger sizes are padded with zeros.
    std::string bytes = "TAPE";
    bytes.resize(100, '\x01');
    for (char c : std::string_view("Microsoft SQL Server")) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    bytes.resize(size, '\0');
    return bytes;
}

// Adds no separator, so the line must bring its own line break.
std::string repeated(std::string_view line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

TEST(MagExportSniff, Cases) {
    const std::string rows = "48123.1,2024-03-01,12:00:00,87,1\n48123.4,2024-03-01,12:00:01,87,1\n";
    struct Case {
        const char* name;
        std::string content;
        bool expected;
    };
    const Case cases[] = {
        {"csv header, case ignored", "FIELD,reading_time,Signal,Lat,Lon\n" + rows, true},
        {"four fields are not enough", "Field,Reading_Time,Signal,Lat\n" + rows, false},
        {"quoted names", "\"Field\",\"Reading_Date\",\"Signal\",\"Lat\",\"Lon\"\n" + rows, true},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "Field,Reading_Time,Signal,Lat,Lon\n" +
             rows,
         true},
        {"banner and tab-separated header",
         "/Marine Magnetics Magnetometer Data Log\r\n/ unit 7\r\n\r\n"
         "Reading_Date\tReading_Time\tField\tSignal\n" +
             rows,
         true},
        {"tab-separated header without banner",
         "/ unit 7\nReading_Date\tReading_Time\tField\tSignal\n" + rows, false},
        {"a blank before the slash makes the header line",
         " /Magnetometer Data Log\nField,Reading_Time,Signal,Lat,Lon\n" + rows, false},
        {"header after 60 comment and blank lines",
         repeated("/ comment\n", 40) + repeated("\n", 20) + "Field,Reading_Time,a,b,c\n" + rows,
         false},
        {"header on line 60", repeated("/ comment\n", 59) + "Field,Reading_Time,a,b,c\n" + rows,
         true},
        {"39 bytes", std::string("Field,Reading_Time,a,b,c\n12345678901234"), false},
        {"40 bytes", std::string("Field,Reading_Time,a,b,c\n123456789012345"), true},
        {"a zero byte", "Field,Reading_Time,a,b,c\n" + std::string(1, '\0') + rows, false},
        // Zero bytes after the text are the padding of a logger cut off while it wrote.
        {"zero padding", "Field,Reading_Time,a,b,c\n" + rows + std::string(1, '\0'), true},
        {"backup of 512 bytes", backup_head(512), true},
        {"backup head of 511 bytes", backup_head(511), false},
        {"NMEA log", test::gga_lines(20), false},
    };
    fixtures::TemporaryFolder folder;
    for (const Case& c : cases) {
        const auto path = folder / "input.dat";
        // The name is the same for every case, so only the content can change the answer.
        write_text_file(path, c.content);
        EXPECT_EQ(is_mag_export_file(path), c.expected) << c.name;
    }
    // A path that cannot be read as a file is answered with false.
    EXPECT_FALSE(is_mag_export_file(folder / "missing.csv"));
    EXPECT_FALSE(is_mag_export_file(folder.path()));
}

TEST(InputKind, TestsInOrder) {
    fixtures::TemporaryFolder folder;
    const auto mag_with_nmea = folder / "mag.txt";
    write_text_file(mag_with_nmea, test::mag_log_with_nmea());
    // Stops here if the log would not pass as NMEA, for then the magnetometer answer below would
    // prove nothing about the order.
    ASSERT_TRUE(probe_input_file(mag_with_nmea)) << "the log passes the NMEA test too";
    const auto kmall_named_csv = folder / "kmall.csv";
    fixtures::KmallPingSpec ping;
    ping.soundings = fixtures::kmall_swath(5, 10.0F);
    const auto mrz = fixtures::kmall_mrz_datagram(ping);
    // Built from iterators so that zero bytes inside the datagram are kept. Under a .csv name,
    // only the content can lead to multibeam.
    write_text_file(kmall_named_csv, std::string(mrz.begin(), mrz.end()));
    const auto nmea = folder / "track.log";
    write_text_file(nmea, test::gga_lines(40));
    // The opposite case: NMEA text under the multibeam extension in capitals, where the name wins
    // over the content.
    const auto text_named_kmall = folder / "notes.KMALL";
    write_text_file(text_named_kmall, test::gga_lines(40));
    const auto empty = folder / "empty.bin";
    write_text_file(empty, "");

    // Demo names must match exactly; a capital letter or a leading blank ends as sonar. A missing
    // .kmall file is multibeam by its name alone, while a missing .log file and an empty one give
    // no test anything to match and end as sonar.
    const std::pair<std::string, InputKind> cases[] = {
        {"demo:survey", InputKind::demo},
        {"demo:survey-downscan", InputKind::demo},
        {"demo:Survey", InputKind::sonar},
        {" demo:survey", InputKind::sonar},
        {mag_with_nmea.string(), InputKind::magnetometer},
        {kmall_named_csv.string(), InputKind::multibeam},
        {text_named_kmall.string(), InputKind::multibeam},
        {(folder / "missing.kmall").string(), InputKind::multibeam},
        {nmea.string(), InputKind::nmea_log},
        {empty.string(), InputKind::sonar},
        {(folder / "missing.log").string(), InputKind::sonar},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(input_kind(name), kind) << name;
    }
}

} // namespace
} // namespace kestrune
