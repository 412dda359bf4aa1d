/*
 * Checks the KML text made from a detection summary, and how it is written to disk. One wreck and
 * one fish are compared in full, which fixes folder order, rounding, escaping and visibility. A
 * second test passes in more fish than a folder may hold and counts what remains. The last one
 * writes into a temporary folder and compares the file with the result of the text function, so
 * the writer may add nothing of its own.
 */
#include "export/detections_kml.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TargetDetection wreck() {
    TargetDetection d;
    d.classification = "wreck";
    d.size_class = "large";
    d.behavior = "elongated";
    d.note = "large object with relief: possible wreck or big structure";
    d.confidence = 0.96;
    d.length_m = 12.34;
    d.width_m = 3.06;
    d.height_m = 1.27;
    d.range_m = 41.6;
    d.depth_m = 18.04;
    d.longitude = -63.5;
    d.latitude = 44.123456789;
    d.sightings = 2;
    return d;
}

TargetDetection fish(double confidence) {
    TargetDetection d;
    d.classification = "fish";
    d.size_class = "small";
    d.behavior = "suspended";
    // The characters &, < and > must come out as entities even inside the CDATA section, because
    // the content of a description is read as HTML.
    d.note = "single echo & <more>";
    d.confidence = confidence;
    d.range_m = 8.26;
    d.depth_m = 12.5;
    // A count of 0 is still written as seen once, so the text never speaks of a target seen zero
    // times.
    d.sightings = 0;
    return d;
}

DetectionSummary summary_of(std::vector<TargetDetection> detections) {
    DetectionSummary s;
    // This number must not show up as the count of targets: the description speaks of 2 candidate
    // targets, not 1000.
    s.total = 1000;
    // The size has to be read before the next line moves the vector away.
    s.total_detections = detections.size();
    s.detections = std::move(detections);
    return s;
}

// KML colours run alpha, blue, green, red, so ff0066ff is opaque with red at ff and green at 66,
// which is an orange.
std::string style(std::string_view key, std::string_view colour) {
    return "  <Style id=\"t_" + std::string(key) + "\"><IconStyle><color>" + std::string(colour) +
           "</color><scale>0.9</scale><Icon><href>https://maps.google.com/mapfiles/kml/shapes/"
           "placemark_circle.png</href></Icon></IconStyle><LabelStyle><scale>0.7</scale>"
           "</LabelStyle></Style>\n";
}

TEST(DetectionsKmlText, WritesStylesThenOneFolderAClass) {
    // The fish is passed in first, yet the wreck's folder leads, as its style does. The five
    // styles are written whether used or not, while a class without detections gets no folder.
    // Wrecks start visible and fish hidden, on the folder as well as on the placemark.
    const std::string text = detections_kml_text(summary_of({fish(0.5), wreck()}));
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "  <name>Kestrune targets (experimental)</name>\n"
        "  <description>2 candidate targets from rule-based detection. Check each against the "
        "imagery.</description>\n" +
        style("wreck", "ff6633ff") + style("structure", "ff00aaff") + style("debris", "ff0066ff") +
        style("baitball", "ffffdd00") + style("fish", "ff88ff00") +
        "  <Folder>\n"
        "    <name>Wrecks (1)</name>\n"
        "    <visibility>1</visibility>\n"
        "    <Placemark>\n"
        "      <visibility>1</visibility>\n"
        "      <name>wreck large</name>\n"
        "      <styleUrl>#t_wreck</styleUrl>\n"
        "      <description><![CDATA[<b>wreck</b> (large, elongated)<br/>12.3 \u00d7 3.1 m, "
        "about 1.3 m high, 42 m off track, water 18.0 m<br/>large object with relief: possible "
        "wreck or big structure<br/>Confidence 96% \u00b7 seen 2\u00d7<br/><i>Experimental "
        "detection: a candidate, not an identification.</i>]]></description>\n"
        "      <Point><coordinates>-63.5000000,44.1234568,0</coordinates></Point>\n"
        "    </Placemark>\n"
        "  </Folder>\n"
        "  <Folder>\n"
        "    <name>Fish (1)</name>\n"
        "    <visibility>0</visibility>\n"
        "    <Placemark>\n"
        "      <visibility>0</visibility>\n"
        "      <name>fish small</name>\n"
        "      <styleUrl>#t_fish</styleUrl>\n"
        "      <description><![CDATA[<b>fish</b> (small, suspended)<br/>at 8.3 m, 0.0 m off the "
        "bottom (water 12.5 m)<br/>single echo &amp; &lt;more&gt;<br/>Confidence 50% \u00b7 seen "
        "1\u00d7<br/><i>Experimental detection: a candidate, not an "
        "identification.</i>]]></description>\n"
        "      <Point><coordinates>0.0000000,0.0000000,0</coordinates></Point>\n"
        "    </Placemark>\n"
        "  </Folder>\n"
        "</Document>\n"
        "</kml>\n";
    EXPECT_EQ(text, expected);
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping matches would count as well.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(DetectionsKmlText, WritesTheMostConfident250OfAClassAndCountsThemAll) {
    std::vector<TargetDetection> detections;
    for (int i = 0; i < 300; ++i) {
        // Confidences 0.300 .. 0.599; the 50 lowest must be left out.
        detections.push_back(fish(0.3 + 0.001 * i));
    }
    // The most confident fish of all, but a NaN latitude gives it no place on the map. It is
    // dropped before the counting and the limit: the folder says 300 and not 301, and none of the
    // 250 places goes to it.
    TargetDetection unplaced = fish(0.99);
    unplaced.latitude = std::numeric_limits<double>::quiet_NaN();
    detections.push_back(unplaced);
    const std::string text = detections_kml_text(summary_of(detections));
    EXPECT_NE(text.find("    <name>Fish (300)</name>\n    <visibility>0</visibility>\n"),
              std::string::npos);
    EXPECT_EQ(count_of(text, "<Placemark>"), 250U);
    // The six spaces match the line of a placemark and not that of the folder, which is indented
    // by four.
    EXPECT_EQ(count_of(text, "      <visibility>0</visibility>"), 250U);
    EXPECT_EQ(count_of(text, "Confidence 99%"), 0U);
    // The kept fish start at 0.350, the 51st value from the bottom, so neither 34% nor 30% may
    // appear.
    EXPECT_EQ(count_of(text, "Confidence 34%"), 0U);
    EXPECT_EQ(count_of(text, "Confidence 30%"), 0U);
    // Highest first.
    EXPECT_LT(text.find("Confidence 60%"), text.find("Confidence 59%"));
    EXPECT_EQ(count_of(text, "<Folder>"), 1U);
    EXPECT_EQ(count_of(text, "<Style id="), 5U);
}

TEST(WriteDetectionsKml, ReplacesTheFileOrNamesThePathItCouldNotWrite) {
    fixtures::TemporaryFolder folder;
    const DetectionSummary summary = summary_of({wreck()});
    const std::filesystem::path path = folder / "detections.kml";
    // An existing file must be replaced as a whole, with nothing of the old content left.
    ASSERT_TRUE(write_file_atomic(path, std::string_view("old")));
    ASSERT_TRUE(write_detections_kml(path, summary));
    EXPECT_EQ(read_file_text(path), detections_kml_text(summary));

    // The parent folder does not exist and is not created by the writer, so the write fails and
    // the error has to name the full path.
    const std::filesystem::path blocked = folder / "no-such-folder" / "detections.kml";
    const Status failed = write_detections_kml(blocked, summary);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "write " + blocked.string());
}

} // namespace
} // namespace kestrune
