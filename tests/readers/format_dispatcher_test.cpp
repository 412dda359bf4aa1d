/*
 * Writes files into a temporary folder and opens them through open_sonar_log, to pin how name and
 * content together choose the reader. A known extension decides while the content does not name
 * another format; otherwise the first bytes do, and a contradicted name leaves a note in the log.
 * The tests go from bare signatures to error and probe texts, then to complete recordings from the
 * builders under right and wrong names. Two tests change the working folder of the whole process
 * and put it back at their end.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/garmin_builder.hpp"
#include "fixtures/jsf_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "readers/format_dispatcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first bytes of an .81S record: "81S", record size and version (big-endian), date.
Bytes imagenex_head(std::uint16_t size, std::uint16_t version, std::string_view date) {
    // Both numbers are written high byte first, whatever the byte order of the machine.
    fixtures::ByteBuilder b;
    b.text("81S").u8(0);
    b.u8(static_cast<std::uint8_t>(size >> 8)).u8(static_cast<std::uint8_t>(size));
    b.u8(static_cast<std::uint8_t>(version >> 8)).u8(static_cast<std::uint8_t>(version));
    // Pads the head to 32 bytes. The date is appended before b.size() is read, as C++17 evaluates
    // the object of a call before its arguments: 8 bytes and an 11-letter date leave 13 to fill. A
    // date of more than 24 letters would make the unsigned subtraction wrap.
    b.text(date).fill(32 - b.size(), 0);
    return b.take();
}

TEST(FormatDispatcher, RecognitionTable) {
    fixtures::TemporaryFolder folder;
    // The Garmin reader may append to the healing cache in the working folder.
    const auto previous = std::filesystem::current_path();
    // The working folder belongs to the process, not to the test. The checks in the loop are
    // EXPECT, which carry on after a failure, so the restoring line at the end is still reached
    // and later tests do not start in a removed folder.
    std::filesystem::current_path(folder.path());
    struct Case {
        const char* name;
        Bytes bytes;
        SonarFormat format;
    };
    // Three letters that match no signature, so in the rows that use them the name alone can give
    // the format; under .txt they stay unknown.
    const Bytes text = {'a', 'b', 'c'};
    Bytes short_imagenex = imagenex_head(1024, 0x0201, "15-JUN-2021");
    // Cuts just behind the date (8 + 11 = 19), so marker, size, version and date are all intact
    // and the length is the one thing wrong.
    short_imagenex.resize(19); // "81S" files shorter than 20 bytes are never taken by content
    // Some rows differ in a single respect to show a limit. The name ".rsd" is a stem without an
    // extension for std::filesystem, so its content decides. The same two leading bytes are
    // recognised in a file of 8 bytes but not in one of 6. "i2.bin" differs from "i.bin" in its
    // record size, 100 instead of 1024, and is refused for it.
    const Case cases[] = {
        // The extension decides without the content, in any letter case.
        {"SURVEY.RSD", text, SonarFormat::GarminRsd},
        {"survey.Rsd", text, SonarFormat::GarminRsd},
        {"a.sl2", text, SonarFormat::LowranceSl2},
        {"a.SL3", text, SonarFormat::LowranceSl3},
        {"a.DAT", text, SonarFormat::Humminbird},
        {"a.son", text, SonarFormat::Humminbird},
        {"a.xtf", text, SonarFormat::Xtf},
        {"a.jsf", text, SonarFormat::Jsf},
        {"a.dvs", text, SonarFormat::Dvs},
        {"a.81S", text, SonarFormat::Imagenex},
        {"a.LogDoc", text, SonarFormat::StarFish},
        {"a.svlog", text, SonarFormat::Cerulean},
        // Otherwise the first bytes.
        {"survey.bin", {0x86, 0xDA, 0xE9, 0xB7, 1, 2}, SonarFormat::GarminRsd},
        {"survey2.bin", {0x87, 0xDA, 0xE9, 0xB7}, SonarFormat::GarminRsd},
        {"survey3.bin", {0x88, 0xDA, 0xE9, 0xB7, 0, 0, 0, 0}, SonarFormat::Unknown},
        {".rsd", {0x02, 0x00, 0, 0, 0, 0, 0, 0}, SonarFormat::LowranceSl2},
        {"six.bin", {0x02, 0x00, 0, 0, 0, 0}, SonarFormat::Unknown},
        {"eight.bin", {0x03, 0x00, 0, 0, 0, 0, 0, 0}, SonarFormat::LowranceSl3},
        {"x.bin", {0xCE, 0xFA, 0, 0, 0, 0}, SonarFormat::Xtf},
        {"j.bin", {0x01, 0x16, 0, 0, 0, 0}, SonarFormat::Jsf},
        {"h.bin", {0xC0, 0xDE, 0xAB, 0x21}, SonarFormat::Humminbird},
        {"br.bin", {'B', 'R', 'x', 'y', 'z'}, SonarFormat::Cerulean},
        {"s.bin",
         {'S', 't', 'a', 'r', 'f', 'i', 's', 'h', 'S', 'c', 'a', 'n', 'l', 'i', 'n', 'e', 'L', 'o',
          'g'},
         SonarFormat::StarFish},
        {"i.bin", imagenex_head(1024, 0x0201, "15-JUN-2021"), SonarFormat::Imagenex},
        {"i2.bin", imagenex_head(100, 0x0201, "15-JUN-2021"), SonarFormat::Unknown},
        {"i3.bin", short_imagenex, SonarFormat::Unknown},
        {"three.txt", text, SonarFormat::Unknown},
        {"empty.bin", {}, SonarFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / c.name;
        fixtures::write_file(path, c.bytes);
        const OpenedSonarLog opened = open_sonar_log(path);
        EXPECT_EQ(opened.format, c.format);
        // The format is held twice, in the result and in the log inside it, and callers may read
        // either.
        EXPECT_EQ(opened.log.format, c.format);
    }
    // A missing file gives an unknown format, not an exception.
    EXPECT_EQ(open_sonar_log(folder.path() / "missing.bin").format, SonarFormat::Unknown);
    std::filesystem::current_path(previous);
}

TEST(FormatDispatcher, UnknownFilesAndProbes) {
    fixtures::TemporaryFolder folder;
    const Bytes text = {'a', 'b', 'c'};
    fixtures::write_file(folder.path() / "three.txt", text);
    const OpenedSonarLog unknown = open_sonar_log(folder.path() / "three.txt");
    EXPECT_EQ(unknown.format, SonarFormat::Unknown);
    // The message holds the file name without its folder.
    EXPECT_EQ(unknown.log.error, "Unrecognised file format: three.txt");
    EXPECT_TRUE(unknown.log.pings.empty());
    // rfind with position 0 can match at the start only, so this is a test for a prefix.
    EXPECT_EQ(unknown.probe.summary.rfind("Probe", 0), 0U)
        << "the Garmin probe runs for unknown files";

    // The byte FF cannot occur in UTF-8, so this name cannot be shown as text and the message must
    // use a replacement. The escape ends at the dot because a dot is not a hex digit; a letter
    // from a to f there would be read as part of it.
    const std::filesystem::path bad_name = folder.path() / std::string("bad\xFF.bin");
    fixtures::write_file(bad_name, text);
    EXPECT_EQ(open_sonar_log(bad_name).log.error, "Unrecognised file format: (unknown)");

    const OpenedSonarLog missing = open_sonar_log(folder.path() / "missing.bin");
    EXPECT_EQ(missing.format, SonarFormat::Unknown);
    EXPECT_EQ(missing.probe.summary.rfind("Probe failed: ", 0), 0U);

    fixtures::write_file(folder.path() / "named.jsf", text);
    // The known extension keeps its format although three letters are no recording. The failure
    // then shows up in log.error, and the probe gives just the file size.
    const OpenedSonarLog jsf = open_sonar_log(folder.path() / "named.jsf");
    EXPECT_EQ(jsf.format, SonarFormat::Jsf);
    EXPECT_EQ(jsf.probe.summary, "3 bytes");
    EXPECT_EQ(jsf.probe.file_size, 3U);
    EXPECT_TRUE(jsf.log.error.has_value()) << "the reader reports the unreadable content itself";
}

TEST(FormatDispatcher, EveryFormatOpensThroughTheDispatcher) {
    fixtures::TemporaryFolder folder;
    // The Garmin reader may append to the healing cache in the working folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());

    fixtures::JsfSonarSpec sonar;
    sonar.samples.assign(100, 40);
    Bytes jsf = fixtures::jsf_message(80, 0, fixtures::jsf_sonar_body(sonar));
    const Bytes second = fixtures::jsf_message(80, 1, fixtures::jsf_sonar_body(sonar));
    // The file is the messages back to back with nothing between them, so appending the bytes is
    // enough.
    jsf.insert(jsf.end(), second.begin(), second.end());

    fixtures::XtfFileSpec xtf_file;
    xtf_file.chaninfo = {{1, 1, "", 100.0F}, {2, 1, "", 100.0F}};
    Bytes xtf = fixtures::encode_xtf_file_header(xtf_file);
    fixtures::XtfPacketSpec packet;
    const Bytes samples(200, 30);
    // Channel numbers 0 and 1 go with the two chaninfo entries of the file header above.
    packet.channels = {fixtures::xtf_u8_channel(0, samples), fixtures::xtf_u8_channel(1, samples)};
    const Bytes packet_bytes = fixtures::encode_xtf_packet(packet);
    xtf.insert(xtf.end(), packet_bytes.begin(), packet_bytes.end());

    fixtures::DvsHeaderSpec dvs_header;
    std::vector<fixtures::DvsRecordSpec> dvs_records(4);
    for (auto& r : dvs_records) {
        r.port = fixtures::dvs_echo(64, 20);
        r.starboard = fixtures::dvs_echo(64, 22);
    }
    const Bytes dvs = fixtures::encode_dvs(dvs_header, dvs_records);

    const Bytes lowrance = fixtures::encode_lowrance_file(
        2, {fixtures::LowranceFrameSpec{}, fixtures::LowranceFrameSpec{}});

    fixtures::GarminRecordingBuilder garmin;
    // Channel and beam type change together: even records are channel 4 with beam type 2, odd ones
    // channel 5 with beam type 3. Six records give three pings a channel. The sample count is set
    // both in the fields and on the record, and the two agree.
    for (std::uint32_t i = 0; i < 6; ++i) {
        fixtures::GarminPingRecord ping;
        ping.fields.channel_id = 4 + (i % 2);
        ping.fields.sample_count = 300;
        ping.fields.beam_type = 2 + (i % 2);
        ping.sequence = i;
        ping.sample_count = 300;
        garmin.ping(ping);
    }

    struct Case {
        const char* name;
        Bytes bytes;
        SonarFormat format;
    };
    // The two names starting with "renamed" end in .bin and .bak, which name no format, so these
    // rows depend on the content. In "renamed_dvs.dat.bak" only the last extension counts, not the
    // .dat before it.
    const Case cases[] = {
        {"renamed_jsf.bin", jsf, SonarFormat::Jsf},
        {"survey.xtf", xtf, SonarFormat::Xtf},
        {"survey.dvs", dvs, SonarFormat::Dvs},
        {"renamed_dvs.dat.bak", dvs, SonarFormat::Dvs},
        {"survey.sl2", lowrance, SonarFormat::LowranceSl2},
        {"survey.RSD", garmin.data(), SonarFormat::GarminRsd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / c.name;
        fixtures::write_file(path, c.bytes);
        const OpenedSonarLog opened = open_sonar_log(path);
        EXPECT_EQ(opened.format, c.format);
        EXPECT_EQ(opened.log.format, c.format);
        // The text after << is evaluated on failure only, which is when the error holds a value to
        // read.
        EXPECT_FALSE(opened.log.error) << *opened.log.error;
        EXPECT_FALSE(opened.log.pings.empty());
        if (c.format == SonarFormat::GarminRsd) {
            // Either verdict passes, since the test is about which probe ran and not about what it
            // thinks of a built file.
            EXPECT_EQ(opened.probe.summary.rfind("Probe OK: ", 0) == 0 ||
                          opened.probe.summary.rfind("Probe WARN: ", 0) == 0,
                      true)
                << opened.probe.summary;
        } else {
            EXPECT_EQ(opened.probe.summary, std::to_string(c.bytes.size()) + " bytes");
        }
    }
    std::filesystem::current_path(previous);
}

// A recording renamed to another known extension: its content names the format, with a note
// that the name is wrong. The extension's reader reads it when it reads that content too (the
// Lowrance reader takes SL2 and SL3 alike); when it finds nothing, the content's reader does.
// Content that no sonar reader claims is described in the error instead.
TEST(FormatDispatcher, RenamedRecordingsAreReadByTheirContent) {
    fixtures::TemporaryFolder folder;
    fixtures::LowranceFrameSpec frame;
    frame.easting = fixtures::lowrance_easting(10.0);
    frame.northing = fixtures::lowrance_northing(60.0);
    // Three frames here and two in the next file, so the ping counts in the table also tell which
    // bytes were read.
    const Bytes lowrance = fixtures::encode_lowrance_file(2, {frame, frame, frame});
    const Bytes sl3 = fixtures::encode_lowrance_file(3, {frame, frame});

    fixtures::XtfFileSpec xtf_file;
    xtf_file.chaninfo = {{1, 1, "", 100.0F}, {2, 1, "", 100.0F}};
    Bytes xtf = fixtures::encode_xtf_file_header(xtf_file);
    fixtures::XtfPacketSpec packet;
    // One channel block although the header describes two: the packet gives one ping.
    packet.channels = {fixtures::xtf_u8_channel(0, Bytes(200, 30))};
    const Bytes packet_bytes = fixtures::encode_xtf_packet(packet);
    xtf.insert(xtf.end(), packet_bytes.begin(), packet_bytes.end());
    // As a real XTF: the file header does not start with the packets' 0xFACE.
    Bytes unmarked_xtf = xtf;
    // Without the leading mark the content no longer names a format, so under .xtf the extension
    // decides and no note is written.
    unmarked_xtf[0] = 0x7B;
    unmarked_xtf[1] = 0x01;

    struct Case {
        const char* name;
        Bytes bytes;
        SonarFormat format;
        std::size_t pings;
        const char* note;  // the first note, "" for none
        const char* error; // a part of the error text, "" for none
    };
    const std::string text = "just some words, no sonar\n";
    // The notes give the extension in lower case even for "sl2.DAT". Under .sl3 the SL2 bytes are
    // still reported as SL2, so the format follows the content and not the reader that was tried.
    // The noise has nine bytes and the message quotes the first eight.
    const Case cases[] = {
        {"sl2.xtf", lowrance, SonarFormat::LowranceSl2, 3,
         "The file is named .xtf but holds a Lowrance SL2 recording: it was read as Lowrance "
         "SL2, by its content",
         ""},
        {"sl2.DAT", lowrance, SonarFormat::LowranceSl2, 3,
         "The file is named .dat but holds a Lowrance SL2 recording: it was read as Lowrance "
         "SL2, by its content",
         ""},
        {"xtf.jsf", xtf, SonarFormat::Xtf, 1,
         "The file is named .jsf but holds a Triton XTF recording: it was read as Triton XTF, "
         "by its content",
         ""},
        {"sl2.sl3", lowrance, SonarFormat::LowranceSl2, 3,
         "The file is named .sl3 but holds a Lowrance SL2 recording: it was read as Lowrance "
         "SL2, by its content",
         ""},
        {"sl3.SL2", sl3, SonarFormat::LowranceSl3, 2,
         "The file is named .sl2 but holds a Lowrance SL3 recording: it was read as Lowrance "
         "SL3, by its content",
         ""},
        // A right name keeps its reader's word, also when it finds nothing.
        {"right.sl2", lowrance, SonarFormat::LowranceSl2, 3, "", ""},
        {"unmarked.xtf", unmarked_xtf, SonarFormat::Xtf, 1, "", ""},
        {"text.xtf", Bytes(text.begin(), text.end()), SonarFormat::Xtf, 0, "",
         "XTF requires a 1024-byte file header; its content is text, not a sonar recording"},
        {"noise.sl2", Bytes{0xAB, 0xCD, 0x00, 0x01, 0x7F, 0x80, 0x00, 0x00, 0x11},
         SonarFormat::LowranceSl2, 0, "",
         "its content matches no format this program reads (it starts with AB CD 00 01 7F 80 00 "
         "00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / c.name;
        fixtures::write_file(path, c.bytes);
        const OpenedSonarLog opened = open_sonar_log(path);
        EXPECT_EQ(opened.format, c.format);
        EXPECT_EQ(opened.log.format, c.format);
        EXPECT_EQ(opened.log.pings.size(), c.pings);
        if (*c.note != '\0') {
            // front() on an empty vector is undefined, so the test has to stop here when there is
            // no note.
            ASSERT_FALSE(opened.log.notes.empty());
            EXPECT_EQ(opened.log.notes.front(), c.note);
        } else {
            // Other notes are allowed; just the one about a wrong name must be absent.
            EXPECT_TRUE(std::none_of(
                opened.log.notes.begin(), opened.log.notes.end(),
                [](const std::string& n) { return n.starts_with("The file is named"); }));
        }
        if (*c.error != '\0') {
            ASSERT_TRUE(opened.log.error.has_value());
            // A part of the text is enough, because the reader's own message can stand before the
            // description of the content.
            EXPECT_NE(opened.log.error->find(c.error), std::string::npos) << *opened.log.error;
        } else {
            EXPECT_FALSE(opened.log.error) << *opened.log.error;
        }
        EXPECT_EQ(opened.probe.summary, std::to_string(c.bytes.size()) + " bytes");
    }
}

// The shared Lowrance logs are named by their header's version word, also under the other
// extension.
TEST(FormatDispatcher, RealLowranceLogsAreNamedByTheirHeader) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    // A path must not be built from a null pointer, so an unset variable becomes an empty string
    // here and the test is skipped below.
    const std::filesystem::path sl2 =
        std::filesystem::path(root != nullptr ? root : "") / "sonarlogapi_input.sl2";
    const std::filesystem::path sl3 = std::filesystem::path(root != nullptr ? root : "") /
                                      "lowrancereader_Calibration-22mm_100MCAL1.sl3";
    if (root == nullptr || !std::filesystem::exists(sl2) || !std::filesystem::exists(sl3)) {
        GTEST_SKIP() << "real Lowrance logs not present (KESTRUNE_REALDATA)";
    }
    fixtures::TemporaryFolder folder;
    // The logs are copied under each other's extension and the originals stay as they are. The
    // table opens all four, so a failure on a copy alone points to the name.
    std::filesystem::copy_file(sl2, folder.path() / "survey.sl3");
    std::filesystem::copy_file(sl3, folder.path() / "calibration.sl2");
    const std::pair<std::filesystem::path, SonarFormat> cases[] = {
        {sl2, SonarFormat::LowranceSl2},
        {sl3, SonarFormat::LowranceSl3},
        {folder.path() / "survey.sl3", SonarFormat::LowranceSl2},
        {folder.path() / "calibration.sl2", SonarFormat::LowranceSl3},
    };
    for (const auto& [path, format] : cases) {
        SCOPED_TRACE(path.filename().string());
        const OpenedSonarLog opened = open_sonar_log(path);
        EXPECT_EQ(opened.format, format);
        EXPECT_EQ(opened.log.format, format);
        EXPECT_FALSE(opened.log.pings.empty());
    }
}

} // namespace
} // namespace kestrune
