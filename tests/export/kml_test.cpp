/*
 * Tests the track document as a whole: its exact text, its name, the choice of placemarks and the
 * writing to disk. The pings come from fixed_ping and go through log_of, which keeps the counts
 * per channel in step with them, since the track follows the busier channel. track_kml_document
 * answers the text and the number of placemarks without touching the disk. write_track_kml takes
 * the document name from the output folder and refuses a recording without a fix.
 */
#include "export/kml.hpp"
#include "fixtures/ping_helpers.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The feet are derived from the metres so that both texts of a placemark agree: 3.5 m prints as
// "3.50" and "11.5". The 8 samples are what expected_placemark has in its text.
SonarPing fixed_ping(std::uint32_t channel, std::uint64_t time, double latitude, double longitude,
                     float depth_m) {
    SonarPing ping = test::constant_ping(8, 100, channel);
    ping.time_ms = time;
    ping.latitude = latitude;
    ping.longitude = longitude;
    ping.depth_m = depth_m;
    ping.depth_ft = depth_m * kFeetPerMetre;
    return ping;
}

// Makes a log whose counts per channel match its pings. Other fields of the log keep their
// defaults.
SonarLog log_of(std::vector<SonarPing> pings) {
    SonarLog log;
    for (const SonarPing& ping : pings) {
        ++log.pings_per_channel[ping.channel_id];
    }
    // Moved after the counting, since the loop above still reads the vector.
    log.pings = std::move(pings);
    return log;
}

// `count` pings of one channel on one spot, times 0, 1, 2, ...
SonarLog spot_log(std::size_t count) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < count; ++i) {
        pings.push_back(fixed_ping(4, i, 45.0, -63.0, 2.0F));
    }
    return log_of(std::move(pings));
}

// Moves on by one character after a match, so overlapping matches count too.
std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Must follow the block layout character for character. It ends without a line break, so the
// caller puts one between two blocks and one after the last.
std::string expected_placemark(std::string_view depth_ft, std::string_view depth_m,
                               std::string_view channel, std::string_view time,
                               std::string_view coordinates) {
    return fmt::format("    <Placemark>\n"
                       "      <styleUrl>#pingStyle</styleUrl>\n"
                       "      <ExtendedData>\n"
                       "        <Data name=\"depth_ft\"><value>{}</value></Data>\n"
                       "        <Data name=\"depth_m\"><value>{}</value></Data>\n"
                       "        <Data name=\"channel\"><value>{}</value></Data>\n"
                       "        <Data name=\"sample_count\"><value>8</value></Data>\n"
                       "        <Data name=\"timestamp_ms\"><value>{}</value></Data>\n"
                       "      </ExtendedData>\n"
                       "      <Point>\n"
                       "        <altitudeMode>clampToGround</altitudeMode>\n"
                       "        <coordinates>{}</coordinates>\n"
                       "      </Point>\n"
                       "    </Placemark>",
                       depth_ft, depth_m, channel, time, coordinates);
}

TEST(TrackKml, DocumentOfASmallRecordingLineByLine) {
    // The track is the busier channel 4 in time order; placemarks come from every channel in
    // file order, so channel 9 has one although it is not on the track line.
    const SonarLog log =
        log_of({fixed_ping(4, 2000, 45.001, -63.002, 3.5F), fixed_ping(4, 1000, 45.0, -63.0, 0.0F),
                fixed_ping(9, 1500, 45.0005, -63.001, 2.0F)});
    // The title carries the characters that matter in XML: '<', '>' and '&' must come out escaped,
    // while the quotes and the middle dot stay as they are.
    const TrackKml kml = track_kml_document(log, "Lake <A> & \"B\" \u00b7 Kestrune");
    EXPECT_EQ(kml.placemarks, 3U);
    // The camera looks at 45.0005, -63.001, halfway between the two outermost fixes. The track
    // line starts with the ping of time 1000 although it is second in the log, and the placemarks
    // start with the one of time 2000. The ping without depth still has its tuple, with -0.0.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "  <name>Lake &lt;A&gt; &amp; \"B\" \u00b7 Kestrune</name>\n"
        "  <open>1</open>\n"
        "  <LookAt>\n"
        "    <longitude>-63.001000</longitude>\n"
        "    <latitude>45.000500</latitude>\n"
        "    <altitude>0</altitude>\n"
        "    <range>392</range>\n"
        "    <tilt>0</tilt>\n"
        "    <heading>0</heading>\n"
        "    <altitudeMode>relativeToGround</altitudeMode>\n"
        "  </LookAt>\n"
        "  <Style id=\"trackStyle\">\n"
        "    <LineStyle><color>ffc4d42f</color><width>2.5</width></LineStyle>\n"
        "    <PolyStyle><fill>0</fill></PolyStyle>\n"
        "  </Style>\n"
        "  <Style id=\"pingStyle\">\n"
        "    <IconStyle>\n"
        "      <color>ffffffff</color>\n"
        "      <scale>0.35</scale>\n"
        "      "
        "<Icon><href>https://maps.google.com/mapfiles/kml/shapes/shaded_dot.png</href></Icon>\n"
        "    </IconStyle>\n"
        "    <BalloonStyle>\n"
        "      <text><![CDATA[<b>Ping</b><br/>\n"
        "Depth: <b>$[depth_ft] ft</b> ($[depth_m] m)<br/>\n"
        "Channel: $[channel]<br/>\n"
        "Samples: $[sample_count]]]></text>\n"
        "    </BalloonStyle>\n"
        "  </Style>\n"
        "  <Folder>\n"
        "    <name>Trackline</name>\n"
        "    <Placemark>\n"
        "      <name>Track</name>\n"
        "      <styleUrl>#trackStyle</styleUrl>\n"
        "      <LineString>\n"
        "        <tessellate>1</tessellate>\n"
        "        <altitudeMode>clampToGround</altitudeMode>\n"
        "        <coordinates>\n"
        "              -63.0000000,45.0000000,-0.0\n"
        "              -63.0020000,45.0010000,-3.5\n"
        "        </coordinates>\n"
        "      </LineString>\n"
        "    </Placemark>\n"
        "  </Folder>\n"
        "  <Folder>\n"
        "    <name>Depth Pings (1-in-1)</name>\n" +
        expected_placemark("11.5", "3.50", "4", "2000", "-63.0020000,45.0010000,-3.5") + "\n" +
        expected_placemark("0.0", "0.00", "4", "1000", "-63.0000000,45.0000000,-0.0") + "\n" +
        expected_placemark("6.6", "2.00", "9", "1500", "-63.0010000,45.0005000,-2.0") +
        "\n"
        "  </Folder>\n"
        "</Document>\n"
        "</kml>\n";
    EXPECT_EQ(kml.text, expected);
}

TEST(TrackKml, RecordingWithoutAnyFixIsStillComplete) {
    // A latitude and longitude of 0 together mean no fix.
    const SonarLog log =
        log_of({fixed_ping(4, 0, 0.0, 0.0, 2.0F), fixed_ping(4, 1, 0.0, 0.0, 2.0F)});
    const TrackKml kml = track_kml_document(log, "x");
    EXPECT_EQ(kml.placemarks, 0U);
    // Without a position there is nothing to look at, so the whole element is left out instead of
    // being written with zeros.
    EXPECT_EQ(kml.text.find("<LookAt>"), std::string::npos);
    // The empty track keeps its indented line, and the empty placemark list below leaves a blank
    // line between the folder's name and its end.
    EXPECT_NE(kml.text.find("        <coordinates>\n              \n        </coordinates>\n"),
              std::string::npos);
    EXPECT_NE(kml.text.find("    <name>Depth Pings (1-in-1)</name>\n\n  </Folder>\n</Document>\n"
                            "</kml>\n"),
              std::string::npos);
    EXPECT_TRUE(kml.text.ends_with("</Document>\n</kml>\n"));

    // The document is never written: an empty line on the earth tells nobody anything.
    fixtures::TemporaryFolder temp;
    const Result<std::size_t> written = write_track_kml(log, temp / "track.kml");
    // Asserted, because the error is read on the next line.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "no ping has a geographic position: no track to draw");
    EXPECT_FALSE(fs::exists(temp / "track.kml"));
}

// The step is pings / 600 rounded down, but at least 1, and at most 600 pings are candidates. 1000
// pings give step 1 and stop at ping 599. 1799 give step 2, so 900 could be taken, but the cap
// ends them at 599 * 2 = 1198.
TEST(TrackKml, PlacemarkStepAndCandidates) {
    struct Case {
        std::size_t pings;
        std::string folder_name;
        std::size_t placemarks;
        std::string last_time;
    };
    const std::vector<Case> cases = {
        {599, "Depth Pings (1-in-1)", 599, "598"},
        {1000, "Depth Pings (1-in-1)", 600, "599"},
        {1200, "Depth Pings (1-in-2)", 600, "1198"},
        {1799, "Depth Pings (1-in-2)", 600, "1198"},
    };
    for (const Case& c : cases) {
        const TrackKml kml = track_kml_document(spot_log(c.pings), "x");
        EXPECT_EQ(kml.placemarks, c.placemarks) << c.pings;
        EXPECT_EQ(occurrences(kml.text, "<Placemark>"), c.placemarks + 1) << c.pings; // + track
        EXPECT_NE(kml.text.find("<name>" + c.folder_name + "</name>"), std::string::npos);
        const std::string key = "timestamp_ms\"><value>";
        // The last timestamp in the text belongs to the last placemark, as the track line has no
        // timestamps.
        const std::size_t last = kml.text.rfind(key) + key.size();
        // The '<' after the number is compared too, so that a longer number starting with the same
        // digits does not pass.
        EXPECT_EQ(kml.text.substr(last, c.last_time.size() + 1), c.last_time + "<");
        // Every fix of the track channel is on the line, without thinning.
        EXPECT_EQ(occurrences(kml.text, "              -63.0000000,45.0000000,-2.0"), c.pings);
    }
}

// Three fixes on one spot have no extent, which would put the camera on the ground; the range then
// stays at 200.
TEST(TrackKml, SurveyOnOnePointLooksFromTheLeastRange) {
    const TrackKml kml = track_kml_document(spot_log(3), "x");
    EXPECT_NE(kml.text.find("    <longitude>-63.000000</longitude>\n"
                            "    <latitude>45.000000</latitude>\n"
                            "    <altitude>0</altitude>\n"
                            "    <range>200</range>\n"),
              std::string::npos);
}

// The name comes from the folder that holds the file. Without a named folder, or when its name is
// not valid UTF-8, the fixed title is used. The '&' stays as it is here: escaping is left to
// track_kml_document, and doing it in both places would give "&amp;amp;".
TEST(TrackKml, DocumentNameFromTheOutputFolder) {
    // The byte 0xff does not occur in valid UTF-8.
    const std::string invalid = std::string("bad\xff") + "name";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {"/runs/Lake Survey/track.kml", "Lake Survey \u00b7 Kestrune"},
        {"/runs/a&b/track.kml", "a&b \u00b7 Kestrune"},
        {"track.kml", "Kestrune survey"},
        {"/track.kml", "Kestrune survey"},
        {fs::path("/runs") / invalid / "track.kml", "Kestrune survey"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(kml_document_name(path), name) << path;
    }
}

TEST(TrackKml, WriteAnswersThePlacemarksAndReplacesTheFile) {
    fixtures::TemporaryFolder temp;
    // These characters are plain in the folder's name on disk but must be escaped in the
    // document's title.
    const fs::path folder = temp / "Bay & <North>";
    fs::create_directories(folder);
    const fs::path path = folder / "track.kml";
    // A file is already there, so the write has to replace it and not add to it.
    ASSERT_TRUE(write_file_atomic(path, std::string_view("old content that is longer than...")));
    const SonarLog log = spot_log(5);
    const Result<std::size_t> written = write_track_kml(log, path);
    ASSERT_TRUE(written) << written.error().full_text();
    EXPECT_EQ(*written, 5U);
    const Result<std::string> text = read_file_text(path);
    ASSERT_TRUE(text);
    // The file must equal the document built in memory under the same name, so writing changes
    // nothing in the text.
    EXPECT_EQ(*text, track_kml_document(log, "Bay & <North> \u00b7 Kestrune").text);
    EXPECT_NE(text->find("<name>Bay &amp; &lt;North&gt; \u00b7 Kestrune</name>"),
              std::string::npos);
    // One entry in the folder: a temporary file left beside track.kml would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(TrackKml, FailedWriteNamesThePathAndLeavesNothing) {
    fixtures::TemporaryFolder temp;
    // The parent folder does not exist. The write must fail and must not create the folder on its
    // own.
    const fs::path path = temp / "missing" / "track.kml";
    const Result<std::size_t> written = write_track_kml(spot_log(2), path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Failed to write KML: " + path.string());
    EXPECT_GT(written.error().chain().size(), 1U); // the system's error as its cause
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

} // namespace
} // namespace kestrune
