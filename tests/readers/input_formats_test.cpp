/*
 * Checks the table of input formats and the functions built on it: what each row holds, which row
 * a file gets, and what a reader reports when it finds nothing to read. The detection and failure
 * tests write small files or broken links into a temporary folder and go through the real file
 * system, while the XTF test hands its bytes straight to the parser. detect_input_format picks a
 * row, and row.read then decodes the file; the two are tested apart, so a reader here also gets
 * files that detection would not have given it.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/mag_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "readers/input_formats.hpp"
#include "readers/xtf_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Repeats one fixed sentence, so the lines do not differ even in their time. The tests use this
// text to tell formats apart, not to check decoded positions.
std::string gga_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fixtures::nmea_sentence(
                    "GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
                "\r\n";
    }
    return text;
}

// Two slash lines stand before the column names here, against one in the `mag` text of
// OneWalkDecidesTheKind, so detection has to cope with both layouts.
std::string sealink_log() {
    return "/ Marine Magnetics Corp. SeaLINK Magnetometer Data Log [ 2016-04-23 01:28:16 ]\n"
           "/ Sensor 1: SeaSPY\n"
           "Date,Time,Field_Mag1(nT),Alt,Depth,Lon,Lat,UTM\n"
           "2016-04-23,01:28:17.0,48640.927,34.6,8.0,-8.67865835,51.40192102,29N\n"
           "2016-04-23,01:28:18.0,48640.847,36.1,7.6,-8.67860000,51.40195000,29N\n";
}

// What follows from a format is in its row: the name users see, whether it comes from a
// consumer fishfinder (whose depths are the echo sounder's), where its heights come from, what
// the format defaults change and what sets its pings' sides.
TEST(SonarFormat, EachFormatsRowHoldsItsTraits) {
    struct Case {
        SonarFormat format;
        const char* name;
        bool consumer_fishfinder;
        HeightSource height;
        bool recorded_gain;
        const char* side_source;
    };
    using enum HeightSource;
    // Unknown has an entry too: sonar_format_row returns a reference, so it needs a row to give
    // back even for a format without a reader.
    const Case cases[] = {
        {SonarFormat::GarminRsd, "Garmin RSD", true, depth_sounder, false, "RSD beam field"},
        {SonarFormat::LowranceSl2, "Lowrance SL2", true, depth_sounder, false,
         "Lowrance channel type"},
        {SonarFormat::LowranceSl3, "Lowrance SL3", true, depth_sounder, false,
         "Lowrance channel type"},
        {SonarFormat::Humminbird, "Humminbird DAT/SON", true, depth_sounder, false,
         "Humminbird channel"},
        {SonarFormat::Xtf, "Triton XTF", false, altimeter, false, "XTF channel info"},
        {SonarFormat::Jsf, "EdgeTech JSF", false, depth_sounder, false, "beam field"},
        {SonarFormat::Dvs, "DeepVision DVS", false, first_return, false, "DVS channel"},
        {SonarFormat::StarFish, "Tritech StarFish logdoc", false, first_return, true,
         "StarFish channel"},
        {SonarFormat::Imagenex, "Imagenex SportScan 81S", false, first_return, false,
         "81S channel"},
        {SonarFormat::Cerulean, "Blue Robotics / Cerulean", false, depth_sounder, false,
         "beam field"},
        {SonarFormat::Unknown, "Unknown", false, depth_sounder, false, "beam field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputFormat& row = sonar_format_row(c.format);
        EXPECT_EQ(row.format, c.format);
        EXPECT_EQ(format_display_name(c.format), c.name);
        EXPECT_EQ(row.consumer_fishfinder, c.consumer_fishfinder);
        EXPECT_EQ(row.height_source, c.height);
        EXPECT_EQ(row.defaults.recorded_gain, c.recorded_gain);
        // Checked against the same expected value as recorded_gain: a format has both defaults on
        // or both off. StarFish is the one entry with them on.
        EXPECT_EQ(row.defaults.water_column_without_mosaic, c.recorded_gain);
        EXPECT_EQ(row.sides.source, c.side_source);
    }
}

// One row per format, each named once, each sonar row under the name the rest of the program
// shows for its format, and no extension claimed twice.
TEST(InputFormats, OneRowPerFormat) {
    // Each set catches repeats through insert().second, which is false when the value is already
    // there.
    std::set<SonarFormat> formats;
    std::set<std::string_view> extensions;
    std::set<InputKind> other_kinds;
    for (const InputFormat& row : input_formats()) {
        SCOPED_TRACE(std::string(row.display_name));
        EXPECT_NE(row.content_test, nullptr);
        EXPECT_FALSE(row.display_name.empty());
        for (const std::string_view extension : row.extensions) {
            EXPECT_TRUE(extensions.insert(extension).second) << extension;
            for (const char c : extension) {
                // Extensions in the table must be lower case. A file name may still use capitals:
                // named.KMALL in the next test is matched by its extension alone.
                EXPECT_FALSE(c >= 'A' && c <= 'Z') << extension;
            }
        }
        if (row.kind == InputKind::sonar) {
            EXPECT_NE(row.read, nullptr);
            EXPECT_TRUE(formats.insert(row.format).second);
            EXPECT_EQ(row.display_name, format_display_name(row.format));
        } else {
            // Rows outside the sonar kind carry Unknown as their format, so code must look at
            // `kind` before it uses `format`. Their `read` is not checked here, as only sonar rows
            // must have one.
            EXPECT_EQ(row.format, SonarFormat::Unknown);
            EXPECT_TRUE(other_kinds.insert(row.kind).second);
        }
    }
    // Uses the numeric value of Unknown as the number of real formats. That holds only while
    // Unknown is the last enumerator and the others count up from 0 without gaps, so a format
    // added after it would break this check.
    EXPECT_EQ(formats.size(), static_cast<std::size_t>(SonarFormat::Unknown));
    EXPECT_EQ(formats.count(SonarFormat::Unknown), 0U);
    EXPECT_EQ(other_kinds, (std::set<InputKind>{InputKind::multibeam, InputKind::magnetometer,
                                                InputKind::nmea_log}));
}

// The one walk: the kinds outside the sonar readers first (KMALL by its extension or content,
// then magnetometer logs, then NMEA logs, by content), then the sonar formats. A sonar
// extension does not hide a text log, and the sonar-only walk never names another kind.
TEST(InputFormats, OneWalkDecidesTheKind) {
    fixtures::TemporaryFolder folder;
    fixtures::KmallPingSpec ping;
    ping.soundings = fixtures::kmall_swath(5, 10.0F);
    // Stored below under a .bin name, which no row claims, so the content alone has to identify
    // it.
    const Bytes kmall = fixtures::kmall_mrz_datagram(ping);
    const std::string nmea = gga_lines(20);
    const std::string mag = "/Marine Magnetics Magnetometer Data Log\n"
                            "Reading_Date,Reading_Time,Field,Signal,Lat,Lon\n"
                            "2024-03-01,12:00:00,48123.1,87,1,2\n";
    struct Case {
        const char* name;
        std::string content;
        std::optional<InputKind> kind; // none: no row claims it
        std::optional<SonarFormat> sonar_only;
    };
    // The names are chosen to set extension against content. For nmea.sl2 the full walk answers
    // nmea_log from the text, while the sonar-only walk answers LowranceSl2 from the extension.
    // lowrance.bin is the reverse: no useful extension, so its eight bytes decide. Their length is
    // passed explicitly because a plain C string would end at the first zero and leave one byte.
    // padded_nmea.txt puts 1,048,576 zero bytes behind 20 sentences, so the padding far outweighs
    // the text.
    const Case cases[] = {
        {"multibeam.bin", std::string(kmall.begin(), kmall.end()), InputKind::multibeam, {}},
        {"named.KMALL", nmea, InputKind::multibeam, {}},
        {"nmea.sl2", nmea, InputKind::nmea_log, SonarFormat::LowranceSl2},
        {"nmea.txt", nmea, InputKind::nmea_log, {}},
        {"mag.rsd", mag, InputKind::magnetometer, SonarFormat::GarminRsd},
        {"sealink.txt", sealink_log(), InputKind::magnetometer, {}},
        {"sealink_logger.txt",
         fixtures::sealink_log_text(fixtures::sealink_line_readings(4)),
         InputKind::magnetometer,
         {}},
        // A logger cut off while it wrote pads its text with zero bytes.
        {"padded_mag.txt", mag + std::string(4096, '\0'), InputKind::magnetometer, {}},
        {"padded_nmea.txt", nmea + std::string(1 << 20, '\0'), InputKind::nmea_log, {}},
        {"one_zero.txt", nmea + std::string(1, '\0'), InputKind::nmea_log, {}},
        {"lowrance.bin", std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8), InputKind::sonar,
         SonarFormat::LowranceSl2},
        {"three.txt", "abc", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::write_text_file(folder / c.name, c.content);
        const InputFormat* row = detect_input_format(folder / c.name);
        // An ASSERT, because the lines below dereference both sides: past this point a row was
        // found exactly when a kind is expected.
        ASSERT_EQ(row != nullptr, c.kind.has_value());
        if (row != nullptr) {
            EXPECT_EQ(row->kind, *c.kind);
        }
        // The second argument limits the walk to sonar rows, so a text log gets a row here only if
        // its extension belongs to a sonar format.
        const InputFormat* sonar = detect_input_format(folder / c.name, true);
        ASSERT_EQ(sonar != nullptr, c.sonar_only.has_value());
        if (sonar != nullptr) {
            EXPECT_EQ(sonar->format, *c.sonar_only);
        }
    }
    EXPECT_EQ(detect_input_format(folder / "missing.txt"), nullptr);
}

// Each reader passes on why it could not read a file instead of only finding no pings.
TEST(InputFormats, EveryReaderKeepsTheCause) {
    fixtures::TemporaryFolder folder;
    fs::create_directory(folder / "folder");
    fixtures::write_text_file(folder / "empty", "");
    // The first link points at a name that does not exist yet, which is allowed. Once the second
    // is made, each leads to the other and opening either fails.
    fs::create_symlink(folder / "loop_b", folder / "loop_a");
    fs::create_symlink(folder / "loop_a", folder / "loop_b");
    // The numbers in the texts are Linux error codes; 40 for a link loop differs on some other
    // systems, so these expectations are tied to the platform.
    const std::pair<const char*, std::string_view> inputs[] = {
        {"folder", "Is a directory (os error 21)"},
        {"empty", kFileIsEmpty},
        {"loop_a", "Too many levels of symbolic links (os error 40)"},
    };
    for (const InputFormat& row : input_formats()) {
        if (row.kind != InputKind::sonar) {
            continue;
        }
        for (const auto& [name, cause] : inputs) {
            SCOPED_TRACE(std::string(row.display_name) + " " + name);
            // Calls the reader directly, without detection, so every sonar reader meets all three
            // inputs although none of the names has an extension.
            const SonarLog log = row.read(folder / name);
            EXPECT_TRUE(log.pings.empty());
            ASSERT_TRUE(log.error.has_value());
            // Only the end is compared, since a reader may put its own words first, as the JSF
            // reader does with "Cannot read JSF file: ".
            EXPECT_TRUE(log.error->ends_with(cause)) << *log.error;
        }
    }
}

// The check concerns access, not content: log.sl2 holds a single "x" and still passes. A missing
// file gets its own short message, while other failures name the path and then the system's cause.
TEST(InputFormats, CheckedInputsNameTheirCause) {
    fixtures::TemporaryFolder folder;
    fixtures::write_text_file(folder / "log.sl2", "x");
    fs::create_symlink(folder / "loop_b", folder / "loop_a");
    fs::create_symlink(folder / "loop_a", folder / "loop_b");
    const std::string missing = (folder / "missing.sl2").string();
    const std::string loop = (folder / "loop_a").string();
    EXPECT_TRUE(check_named_input((folder / "log.sl2").string()));
    EXPECT_EQ(check_named_input(missing).error().full_text(), "File not found: " + missing);
    EXPECT_EQ(check_named_input(loop).error().full_text(),
              "Cannot read " + loop + ": Too many levels of symbolic links (os error 40)");
}

// An XTF of multibeam soundings only says what it holds instead of finding no pings.
TEST(XtfReader, BathymetryOnlySaysWhatItHolds) {
    fixtures::XtfFileSpec file;
    // The file header describes two channels, yet the expected error says there is no side-scan
    // channel. What counts is the packets that follow, not what the header announces.
    file.chaninfo = {{1, 1, "port", 100.0F}, {2, 1, "stbd", 100.0F}};
    Bytes bytes = fixtures::encode_xtf_file_header(file);
    for (int i = 0; i < 3; ++i) {
        fixtures::XtfPacketSpec bathymetry;
        bathymetry.header_type = 2;
        bathymetry.padding = 300;
        const Bytes packet = fixtures::encode_xtf_packet(bathymetry);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    const SonarLog log = read_xtf_bytes(bytes);
    EXPECT_TRUE(log.pings.empty());
    EXPECT_EQ(log.error, "3 bathymetry pings, no side-scan channel");

    // With one sonar packet among them the file reads as before.
    const Bytes row(64, 90);
    // Appended to the same bytes, so the three bathymetry packets still come first. They add no
    // pings and, now that one ping exists, no error either.
    fixtures::XtfPacketSpec sonar;
    sonar.channels = {fixtures::xtf_u8_channel(0, row)};
    const Bytes packet = fixtures::encode_xtf_packet(sonar);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    const SonarLog mixed = read_xtf_bytes(bytes);
    EXPECT_EQ(mixed.pings.size(), 1U);
    EXPECT_FALSE(mixed.error.has_value());
}

} // namespace
} // namespace kestrune
