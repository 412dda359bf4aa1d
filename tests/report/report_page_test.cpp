/*
 * Tests the survey report from its parts up to the finished folder: the JSON data script, the
 * lists of output files and unmade products, the sides and ping sets of a log, detection crops,
 * picture previews, and the page build that joins them. Small helpers make synthetic logs, targets
 * and pictures in memory, and tests that need a disk work in a temporary folder. Expected values
 * are mostly exact text or numbers, so a change of key order, number form, sort order or rounding
 * shows up as a failure. Folders that a step writes into are made by the test beforehand, except
 * where their absence is the case under test.
 */
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "raster/encoding.hpp"
#include "readers/lowrance_parser.hpp"
#include "report/report_page/ping_sets.hpp"
#include "report/report_page/report_detections.hpp"
#include "report/report_page/report_page.hpp"
#include "report/report_page/report_pictures.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::TemporaryFolder;

// Writes a plain picture in which each byte, alpha included, is 200; these tests need its size and
// name, not its content. The helper returns void because ASSERT_TRUE returns from the function it
// stands in. A failed assertion therefore ends this helper but not the calling test, which goes on
// without the file.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    RgbaPicture picture{width, height,
                        std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
    const Result<std::vector<std::uint8_t>> png = encode_png_rgba(picture);
    ASSERT_TRUE(png);
    ASSERT_TRUE(write_file_atomic(path, *png));
}

void write_text(const fs::path& path, std::string_view text) {
    ASSERT_TRUE(write_file_atomic(path, text));
}

// The JSON of a data script, checked for its frame.
nlohmann::ordered_json script_json(const std::string& script) {
    // The frame must match to the byte, since its length decides where the JSON starts. The 2
    // taken off below is the length of the closing ";\n". Parsing into ordered_json keeps the keys
    // in the order written, which plain json would sort, so callers can check that order.
    const std::string head = "/* Written by Kestrune */\nvar REPORT = ";
    EXPECT_TRUE(script.starts_with(head));
    EXPECT_TRUE(script.ends_with(";\n"));
    return nlohmann::ordered_json::parse(
        script.substr(head.size(), script.size() - head.size() - 2));
}

// Checks the rules for missing values with a few members set: NaN and unset optionals become null,
// while a few keys are left out altogether. The exact text of a whole report is held by
// EveryKeyInItsNumberForm.
TEST(ReportDataJson, KeysOrderNullsOmissionsAndCompactSeries) {
    ReportData report;
    report.meta.title = "</script><b>";
    report.survey.speed_median_ms = std::numeric_limits<double>::quiet_NaN();
    // A float has to be written in its own short form, 0.05. Widened to double first, the same
    // value would print as 0.05000000074505806.
    report.survey.metres_per_sample = 0.05F;
    // Three cases of the compact series in one set: equal values fold into a single number (ns
    // becomes 2000), a NaN beside a number keeps the list ([0.02,null]), and an empty series stays
    // an empty list instead of null.
    ReportPingSet constant;
    constant.ns = {2000, 2000};
    constant.sp = {0.02, std::numeric_limits<double>::quiet_NaN()};
    constant.vl = {};
    report.pingsets.push_back(constant);
    ReportPingSet recorded;
    recorded.recorded_speed = true;
    report.pingsets.push_back(recorded);
    // Given with jet first on purpose: the palettes must come out in key order, so amber leads.
    report.palettes = {{"jet", "B"}, {"amber", "A"}};
    const std::string script = report_data_script(report);
    EXPECT_EQ(script.find("</script>"), std::string::npos); // "<" is escaped inside the script
    const nlohmann::ordered_json json = script_json(script);

    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"meta", "survey", "series", "intensity", "detections",
                                              "detection_counts", "images", "files", "unmade",
                                              "links", "overview", "pingsets", "geo", "palettes"}));
    // The parsed title equals the original again, so the escaping changes the script's text but
    // not the value the page reads.
    EXPECT_EQ(json["meta"]["title"], "</script><b>");
    EXPECT_FALSE(json["meta"].contains("water_column"));
    EXPECT_FALSE(json["meta"].contains("notes")) << "left out when the reader had none";
    EXPECT_TRUE(json["survey"]["speed_median_ms"].is_null());
    EXPECT_TRUE(json["survey"]["bounds"].is_null());
    EXPECT_TRUE(json["detection_counts"].is_null());
    EXPECT_TRUE(json["links"]["kmz"].is_null());
    // Looks at the raw text because a parsed number no longer shows how it was written. The comma
    // in the pattern proves that no further digits follow 0.05.
    EXPECT_NE(script.find("\"metres_per_sample\":0.05,"), std::string::npos);
    const nlohmann::ordered_json& set = json["pingsets"][0];
    EXPECT_EQ(set["ns"], 2000);
    EXPECT_EQ(set["sp"], nlohmann::ordered_json::parse("[0.02,null]"));
    EXPECT_EQ(set["vl"], nlohmann::ordered_json::array());
    EXPECT_FALSE(set.contains("intensity") || set.contains("tone"));
    // The along-track basis is named only where it is the recorded speed.
    EXPECT_FALSE(set.contains("speed_basis"));
    EXPECT_EQ(json["pingsets"][1]["speed_basis"], "recorded");
    EXPECT_EQ(json["palettes"].begin().key(), "amber");

    report.meta.water_column = "water column: keep";
    report.meta.notes = {"lowrance: the last 12 byte(s) do not make a whole frame", "<b>"};
    EXPECT_NE(report_data_script(report).find(
                  R"("water_column":"water column: keep","notes":["lowrance: the last 12 byte(s) )"
                  R"(do not make a whole frame","\u003cb>"]},"survey":)"),
              std::string::npos);
}

// Every member set, every optional present, so that each key's number form shows.
ReportData full_report() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    ReportData r;
    // Filled by position, so the values must follow the declaration order of the members. A member
    // added or moved in that struct shifts them here. The quotes in the title test JSON string
    // escaping.
    r.meta = {"Survey \"A\"", "a.rsd", "Garmin RSD",           1234,      "2025-06-01 14:03 UTC",
              "0.9.3",        0.1,     "water column: remove", {"a note"}};
    ReportSurvey& s = r.survey;
    s.pings_per_side = {{"port", 10}, {"starboard", 9}};
    s.pings_total = 21;
    s.channels = 3;
    s.channel_list = {{4, "port", 10}, {5, "channel 5", 9}};
    s.samples_per_ping = 1000;
    s.metres_per_sample = 0.1F;
    s.range_m = std::nullopt;
    s.duration_s = 12.0;
    s.has_clock_time = true;
    // Picked for its exponent form: it must be written 1e-7, without a padded exponent such as
    // 1e-07. The 1e16 of speed_max_ms does the same for large values, where no plus sign may
    // appear.
    s.distance_m = 1e-7;
    s.swath_m = 80.5;
    // The counterpart of metres_per_sample: here the float is already widened, so its full double
    // form 0.10000000149011612 is expected. The two together show that the writer follows the type
    // of the member and does no rounding of its own.
    s.area_km2 = static_cast<double>(0.1F);
    s.speed_mean_ms = 1.5;
    s.speed_median_ms = nan;
    s.speed_p95_ms = 2.0;
    s.speed_max_ms = 1e16;
    s.speed_basis = "positions";
    s.speed_window_s = 3.0;
    s.depth_min_m = 1.25;
    s.depth_median_m = std::nullopt;
    // Negative zero keeps its sign and its decimal, -0.0.
    s.depth_max_m = -0.0;
    // One corner is NaN. The other three numbers must survive, giving [-3.5,48.0,-3.25,null], and
    // not a null for the whole box.
    s.bounds = GeoBounds{-3.5, 48.0, -3.25, nan};
    s.start = LonLatPair{-3.5, 48.0};
    s.end = std::nullopt;
    // Four columns in the order t, speed_kn, heading_deg, depth_m. The last is empty and must
    // still be written, as an empty list.
    r.series = {{0.0, 1.5}, {3.2, nan}, {90.0, 91.0}, {}};
    r.intensity = {{"port", {1, 2, 3}, {0.5, nan}}};
    ReportDetection d;
    d.id = "T1";
    d.class_name = "wreck";
    d.size = "large";
    d.confidence = 0.75;
    d.lat = 48.1;
    d.lon = -3.4;
    d.length_m = 12.0;
    d.width_m = 4.5;
    d.height_m = 2.0;
    d.shadow_m = std::nullopt;
    d.depth_m = 20.0;
    d.range_m = 15.0;
    d.side = "port";
    d.behavior = "static";
    d.note = "x<y";
    d.sightings = 2;
    d.time_s = 4.0;
    d.crop = "detections/T1.png";
    d.crop_w = 64;
    d.crop_h = 32;
    d.crop_scale = {0.05, nan};
    // The second detection is left at its defaults to pin them down: sightings starts at 1, crop
    // and height_m are null, and crop_scale is [0.0,0.0].
    r.detections = {d, ReportDetection{}};
    // By position: total, wreck, structure, debris, fish, baitball. The total is written as given.
    r.detection_counts = ReportDetectionCounts{2, 1, 0, 0, 1, 0};
    r.images = {{"Mosaic", "geographic", "../m.png", "img/m.png", 100, 50, 10, 5}};
    r.files = {{"../m.png", "m.png", 99, "Imagery", "Mosaic image", "d", false},
               {"../viewer/", "viewer", 3, "Viewers", "Folder", "", true}};
    r.unmade = {{"video", "Video", "failed", "v.mp4", "Video export failed: x"}};
    r.links.maplibre_js = "../viewer/lib/maplibre-gl.js";
    r.links.arcgis = "../arcgis_layer.json";
    r.overview = ReportOverview{"img/overview.png", {-3.5, 48.0, -3.25, 48.25}, 640, 480};
    ReportPingSet set;
    set.ch = 4;
    set.side = "port";
    set.label = "Port";
    set.image = "img/wf4.png";
    set.width = 1000;
    set.height = 200;
    set.pings = 200;
    set.range_kind = "ground";
    set.reversed = true;
    set.has_positions = true;
    set.t = {0.0, 0.5};
    set.alt = {3.0, nan};
    set.alt_src = "sounder";
    set.alt_sigma = {0.25};
    set.alt_bads = {0, 255};
    set.s = {0.0, 1.0};
    set.u = {0.0, -1.0};
    set.recorded_speed = true;
    set.crs = {-1, 359};
    // The two ends of a 32-bit signed integer. The lower one is written as a subtraction because
    // 2147483648 does not fit an int by itself, so the minus sign would be applied to a wider
    // type.
    set.hdg = {2147483647, -2147483647 - 1};
    set.lat0 = 48.0;
    set.lon0 = -3.5;
    set.dlat = {0, 10};
    set.dlon = {0, -10};
    // Two equal values fold into 1000.0, with the decimal kept because the series holds doubles.
    // The sp values below differ and stay a list.
    set.ns = {1000.0, 1000.0};
    set.sp = {0.04, 0.05};
    // A lone NaN must stay a list, [null]. NaN is unequal to itself, so a writer that folds equal
    // values has to treat it as a case of its own.
    set.vl = {nan};
    set.intensity = "img/wf4_i.json";
    // Parsed as plain json, which sorts its keys, so "a" is expected before "z" although the text
    // has them the other way round.
    set.tone = nlohmann::json::parse(R"({"z":1.5,"a":[1,2]})");
    // Has an intensity picture but no tone. The page gets both or neither, so neither key may
    // appear for this set in the expected text.
    ReportPingSet untoned;
    untoned.intensity = "only half of the pair";
    r.pingsets = {set, untoned};
    ReportGeo geo;
    geo.image = "../mosaic_geographic.png";
    geo.width = 300;
    geo.height = 200;
    geo.min_x = -1000.5;
    geo.min_y = 2e-3;
    geo.res = 0.15;
    geo.bounds = {-3.5, 48.0, -3.25, 48.25};
    geo.heading_vs_course_deg = std::nullopt;
    geo.intensity = "geo_i.json";
    geo.tone = nlohmann::json::parse(R"({"gain":2})");
    // The keys are strings and sort as text, so "100" comes before "50" in the output.
    geo.wc_variants = std::map<std::string, std::string>{{"50", "b.png"}, {"100", "a.png"}};
    geo.wc_default_pct = -5;
    r.geo = geo;
    r.palettes = {{"jet", "B"}, {"amber", "A"}};
    return r;
}

TEST(ReportDataJson, EveryKeyInItsNumberForm) {
    // Compares the whole text at once, so key order, separators, number forms and omitted keys are
    // all fixed together. When a member is added to the report, both expected texts in this test
    // have to change with it.
    EXPECT_EQ(
        report_data_json(full_report()),
        R"({"meta":{"title":"Survey \"A\"","input_file":"a.rsd","format":"Garmin RSD",)"
        R"("input_bytes":1234,"generated_utc":"2025-06-01 14:03 UTC","version":"0.9.3",)"
        R"("processing_seconds":0.1,"water_column":"water column: remove","notes":["a note"]},)"
        R"("survey":{"pings_per_side":[["port",10],["starboard",9]],"pings_total":21,)"
        R"("channels":3,"channel_list":[{"id":4,"name":"port","pings":10},{"id":5,)"
        R"("name":"channel 5","pings":9}],"samples_per_ping":1000,"metres_per_sample":0.1,)"
        R"("range_m":null,"duration_s":12.0,"has_clock_time":true,"distance_m":1e-7,)"
        R"("swath_m":80.5,"area_km2":0.10000000149011612,"speed_mean_ms":1.5,)"
        R"("speed_median_ms":null,"speed_p95_ms":2.0,"speed_max_ms":1e16,)"
        R"("speed_basis":"positions","speed_window_s":3.0,"depth_min_m":1.25,)"
        R"("depth_median_m":null,"depth_max_m":-0.0,"bounds":[-3.5,48.0,-3.25,null],)"
        R"("start":[-3.5,48.0],"end":null},"series":{"t":[0.0,1.5],"speed_kn":[3.2,null],)"
        R"("heading_deg":[90.0,91.0],"depth_m":[]},"intensity":[{"side":"port","histogram":[1,)"
        R"(2,3],"profile":[0.5,null]}],"detections":[{"id":"T1","class":"wreck","size":"large",)"
        R"("confidence":0.75,"lat":48.1,"lon":-3.4,"length_m":12.0,"width_m":4.5,)"
        R"("height_m":2.0,"shadow_m":null,"depth_m":20.0,"range_m":15.0,"side":"port",)"
        R"("behavior":"static","note":"x\u003cy","sightings":2,"time_s":4.0,)"
        R"("crop":"detections/T1.png","crop_w":64,"crop_h":32,"crop_scale":[0.05,null]},)"
        R"({"id":"","class":"","size":"","confidence":0.0,"lat":0.0,"lon":0.0,"length_m":0.0,)"
        R"("width_m":0.0,"height_m":null,"shadow_m":null,"depth_m":0.0,"range_m":0.0,"side":"",)"
        R"("behavior":"","note":"","sightings":1,"time_s":0.0,"crop":null,"crop_w":0,)"
        R"("crop_h":0,"crop_scale":[0.0,0.0]}],"detection_counts":{"total":2,"wreck":1,)"
        R"("structure":0,"debris":0,"fish":1,"baitball":0},"images":[{"title":"Mosaic",)"
        R"("kind":"geographic","source":"../m.png","preview":"img/m.png","width":100,)"
        R"("height":50,"preview_width":10,"preview_height":5}],"files":[{"path":"../m.png",)"
        R"("name":"m.png","bytes":99,"group":"Imagery","kind":"Mosaic image","details":"d",)"
        R"("is_dir":false},{"path":"../viewer/","name":"viewer","bytes":3,"group":"Viewers",)"
        R"("kind":"Folder","details":"","is_dir":true}],"unmade":[{"product":"video",)"
        R"("label":"Video","status":"failed","name":"v.mp4","details":"Video export failed: x"}],)"
        R"("links":{"maplibre_js":"../viewer/lib/maplibre-gl.js","maplibre_css":null,)"
        R"("mosaic_js":null,"track_js":null,"viewer":null,"kmz":null,"kml":null,)"
        R"("detections_kml":null,"detections_geojson":null,"video":null,"video_lossless":null,)"
        R"("mbtiles":null,"arcgis":"../arcgis_layer.json"},)"
        R"("overview":{"image":"img/overview.png","bounds":[-3.5,48.0,-3.25,48.25],"width":640,)"
        R"("height":480},"pingsets":[{"ch":4,"side":"port","label":"Port",)"
        R"("image":"img/wf4.png","width":1000,"height":200,"pings":200,"range_kind":"ground",)"
        R"("reversed":true,"has_positions":true,"t":[0.0,0.5],"alt":[3.0,null],)"
        R"("alt_src":"sounder","alt_sigma":[0.25],"alt_bads":[0,255],"s":[0.0,1.0],"u":[0.0,)"
        R"(-1.0],"speed_basis":"recorded","crs":[-1,359],"hdg":[2147483647,-2147483648],)"
        R"("lat0":48.0,"lon0":-3.5,"dlat":[0,10],"dlon":[0,-10],"ns":1000.0,"sp":[0.04,0.05],)"
        R"("vl":[null],"intensity":"img/wf4_i.json","tone":{"a":[1,2],"z":1.5}},{"ch":0,)"
        R"("side":"","label":"","image":"","width":0,"height":0,"pings":0,"range_kind":"slant",)"
        R"("reversed":false,"has_positions":false,"t":[],"alt":[],"alt_src":"","alt_sigma":[],)"
        R"("alt_bads":[],"s":[],"u":[],"crs":[],"hdg":[],"lat0":0.0,"lon0":0.0,"dlat":[],)"
        R"("dlon":[],"ns":[],"sp":[],"vl":[]}],"geo":{"image":"../mosaic_geographic.png",)"
        R"("width":300,"height":200,"min_x":-1000.5,"min_y":0.002,"res":0.15,"bounds":[-3.5,)"
        R"(48.0,-3.25,48.25],"heading_vs_course_deg":null,"intensity":"geo_i.json",)"
        R"("tone":{"gain":2},"wc_variants":{"100":"a.png","50":"b.png"},"wc_default_pct":-5},)"
        R"("palettes":{"amber":"A","jet":"B"}})");
    // A report with nothing set still has each top-level key, so the page can read them without
    // checking that they exist. Lists are empty and unset optionals are null, while meta lacks
    // water_column and notes altogether.
    ReportData empty;
    EXPECT_EQ(
        report_data_json(empty),
        R"({"meta":{"title":"","input_file":"","format":"","input_bytes":0,"generated_utc":"",)"
        R"("version":"","processing_seconds":0.0},"survey":{"pings_per_side":[],)"
        R"("pings_total":0,"channels":0,"channel_list":[],"samples_per_ping":0,)"
        R"("metres_per_sample":null,"range_m":null,"duration_s":0.0,"has_clock_time":false,)"
        R"("distance_m":0.0,"swath_m":0.0,"area_km2":0.0,"speed_mean_ms":0.0,)"
        R"("speed_median_ms":0.0,"speed_p95_ms":0.0,"speed_max_ms":0.0,"speed_basis":"none",)"
        R"("speed_window_s":0.0,"depth_min_m":null,"depth_median_m":null,"depth_max_m":null,)"
        R"("bounds":null,"start":null,"end":null},"series":{"t":[],"speed_kn":[],)"
        R"("heading_deg":[],"depth_m":[]},"intensity":[],"detections":[],)"
        R"("detection_counts":null,"images":[],"files":[],"unmade":[],"links":{"maplibre_js":null,)"
        R"("maplibre_css":null,"mosaic_js":null,"track_js":null,"viewer":null,"kmz":null,)"
        R"("kml":null,"detections_kml":null,"detections_geojson":null,"video":null,)"
        R"("video_lossless":null,"mbtiles":null,"arcgis":null},"overview":null,"pingsets":[],)"
        R"("geo":null,"palettes":{}})");
}

// Checks which entries of the output folder are listed, their order, and how each is grouped and
// named for the reader.
TEST(ListOutputFiles, GroupsKindsFoldersAndDetails) {
    TemporaryFolder temp;
    const fs::path out = temp.path();
    // Names chosen for their edges: the hidden file must not be listed, the capital .PNG must
    // still count as a picture, and the blank in "a b.csv" must become %20 in the path but not in
    // the name.
    for (const char* name :
         {"arcgis_layer.json", "detections.json", "pass_alignment.json", "track.kmz",
          "mosaic_ch0.png", "notes.txt", "Waterfall_ch1.PNG", ".hidden", "a b.csv"}) {
        write_text(out / name, "12345");
    }
    // The report's own folder stands beside the outputs and must not list itself.
    fs::create_directories(out / "report");
    fs::create_directories(out / "viewer" / "lib");
    write_text(out / "viewer" / "index.html", "1234567890");
    // Sits one level deeper than index.html, so the folder's size must be added up recursively: 10
    // + 3 = 13 bytes.
    write_text(out / "viewer" / "lib" / "x.js", "123");
    // Details are matched to files by path. The artifact names viewer/index.html, yet its words
    // belong to the row of the viewer folder. A second artifact points at the folder itself, and
    // the first one to match wins, so "later" must not appear.
    const std::vector<OutputArtifact> artifacts = {
        {"kmz", (out / "track.kmz").string(), "map"},
        {"viewer", (out / "viewer" / "index.html").string(), "viewer details"},
        {"viewer2", (out / "viewer").string(), "later"},
        // A line that was not written says nothing of a file of the same name.
        skipped_product(Product::pass_alignment, (out / "pass_alignment.json").string(),
                        "Skipped — fewer than two passes")};
    const std::vector<ReportFile> files = list_output_files(out, artifacts);

    struct Expected {
        const char* name;
        const char* path;
        const char* group;
        const char* kind;
        std::uint64_t bytes;
        const char* details;
    };
    // The order is by byte value, not alphabetical without regard to case: "W" (0x57) comes before
    // "a" (0x61), and "a b.csv" before "arcgis_layer.json" because a blank is below "r".
    const Expected expected[] = {
        {"Waterfall_ch1.PNG", "../Waterfall_ch1.PNG", "Imagery", "Waterfall image", 5, ""},
        {"a b.csv", "../a%20b.csv", "Data", "Table (CSV)", 5, ""},
        {"arcgis_layer.json", "../arcgis_layer.json", "GIS", "ArcGIS layer", 5, ""},
        {"detections.json", "../detections.json", "Detections", "Detections (JSON)", 5, ""},
        {"mosaic_ch0.png", "../mosaic_ch0.png", "Imagery", "Mosaic image", 5, ""},
        {"notes.txt", "../notes.txt", "Other", "File", 5, ""},
        {"pass_alignment.json", "../pass_alignment.json", "Data", "JSON", 5, ""},
        {"track.kmz", "../track.kmz", "Google Earth", "Google Earth file", 5, "map"},
        {"viewer", "../viewer/", "Viewers", "Interactive survey viewer", 13, "viewer details"},
    };
    // Stops the test on a wrong count, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_EQ(files[i].path, expected[i].path);
        EXPECT_EQ(files[i].group, expected[i].group) << files[i].name;
        EXPECT_EQ(files[i].kind, expected[i].kind) << files[i].name;
        EXPECT_EQ(files[i].bytes, expected[i].bytes) << files[i].name;
        EXPECT_EQ(files[i].details, expected[i].details) << files[i].name;
        EXPECT_EQ(files[i].is_dir, std::string_view(files[i].name) == "viewer");
    }
}

// Products that were written are left out, and the others keep the order of the artifacts. The
// name shown is the last part of the path. It must also be cut correctly at backslashes whatever
// system the test runs on, and an empty path gives an empty name.
TEST(ListUnmadeProducts, SkippedAndFailedLinesInTheirOrder) {
    const std::vector<OutputArtifact> artifacts = {
        written_product(Product::track_kml, "/o/track.kml", "Trackline"),
        skipped_product(Product::geographic_mosaic, "", "Skipped — needs positions"),
        failed_product(Product::video, "C:\\o\\sonar_waterfall_enhanced.mp4",
                       "Video export failed: disk full"),
        skipped_product(Product::viewer, "/o/viewer", "Skipped — no GPS fixes")};
    const std::vector<ReportUnmade> unmade = list_unmade_products(artifacts);
    ASSERT_EQ(unmade.size(), 3U);
    // Gathers the five texts of a row so that one comparison covers them, and a failure prints the
    // whole row.
    const auto row = [](const ReportUnmade& u) {
        return std::vector<std::string>{u.product, u.label, u.status, u.name, u.details};
    };
    EXPECT_EQ(row(unmade[0]), (std::vector<std::string>{"geographic_mosaic", "Mosaic", "skipped",
                                                        "", "Skipped — needs positions"}));
    EXPECT_EQ(row(unmade[1]),
              (std::vector<std::string>{"video", "Video", "failed", "sonar_waterfall_enhanced.mp4",
                                        "Video export failed: disk full"}));
    EXPECT_EQ(row(unmade[2]), (std::vector<std::string>{"viewer", "Viewer", "skipped", "viewer",
                                                        "Skipped — no GPS fixes"}));
}

// Builds a log whose pings stand channel after channel in ascending id, not interleaved, so the
// first channel's pings start at index 0. Within a channel the times run 1000, 1100, 1200 ms and
// so on, and each ping has 100 samples of value zero. Positions, heading, speed and spacing are
// left at their defaults.
SonarLog channel_log(std::map<std::uint32_t, std::size_t> pings_per_channel) {
    SonarLog log;
    log.format = SonarFormat::GarminRsd;
    for (const auto& [channel, count] : pings_per_channel) {
        for (std::size_t i = 0; i < count; ++i) {
            SonarPing ping;
            ping.channel_id = channel;
            ping.time_ms = 1000 + i * 100;
            ping.samples.assign(100, 0);
            ping.sample_count = 100;
            log.pings.push_back(ping);
        }
        // The count table is kept apart from the pings, and the choice of a fallback channel
        // depends on it, as SurveySides shows by clearing it.
        log.pings_per_channel[channel] = count;
    }
    return log;
}

TEST(SurveySides, ResolvedPairElseBusiestChannelElseNone) {
    // Channels 4 and 9 tie at seven pings so that the tie-break is tested. Channel 2 has fewer and
    // serves as the starboard side of the pair.
    const SonarLog log = channel_log({{2, 5}, {4, 7}, {9, 7}});
    std::vector<ReportSide> sides = survey_sides(log, 4, 2);
    ASSERT_EQ(sides.size(), 2U);
    EXPECT_EQ(sides[0].name, "port");
    EXPECT_EQ(sides[0].pings.size(), 7U);
    EXPECT_EQ(sides[1].name, "starboard");

    sides = survey_sides(log, 30, std::nullopt); // no pings on the pair
    ASSERT_EQ(sides.size(), 1U);
    EXPECT_EQ(sides[0].name, "channel 9"); // the tie goes to the higher id
    EXPECT_EQ(sides[0].channel, 9U);

    // The pings are still there, but without the count table no busiest channel can be found and
    // the result is empty.
    SonarLog uncounted = log;
    uncounted.pings_per_channel.clear();
    EXPECT_TRUE(survey_sides(uncounted, std::nullopt, std::nullopt).empty());
}

// Three channels have pings, but only 0 and 1 get a waterfall picture, so two sets are expected.
// Channel 4 is passed as the resolved port and has no picture, hence no set.
TEST(BuildPingSets, OnlyChannelsWithWaterfallsAndTheirPerPingValues) {
    TemporaryFolder temp;
    SonarLog log = channel_log({{0, 3}, {1, 3}, {4, 3}});
    log.channels = {{"Port", std::string("port_sidescan"), std::nullopt, 0, 1},
                    {"Down", std::string("chirp_downscan"), std::nullopt, 1, 1}};
    // Channel 0: positions 45.1234567 then 45.1234568, constant spacing, one odd sample count.
    for (std::size_t i = 0; i < 3; ++i) {
        SonarPing& p = log.pings[i];
        // The second latitude is one step of 1e-7 degree above the first, the unit in which dlat
        // counts from lat0. The step must give 1 even though the subtraction in doubles is not
        // exact.
        p.latitude = i == 0 ? 45.1234567 : 45.1234568 + static_cast<double>(i - 1) * 1e-4;
        p.longitude = 7.0;
        p.sample_spacing_m = 0.02F;
        // Range over spacing gives 50 / 0.02 = 2500 samples that hold data. The vl values are that
        // number limited by the ping's own sample count: 2500 of 3000 for the first two pings, and
        // 2000 for the third, which has no more.
        p.range_m = 50.0F;
        p.sample_count = i == 2 ? 2000 : 3000;
        // Rounds to 360 and is expected to stay 360, not to wrap round to 0.
        p.heading_deg = 359.6F;
        p.speed_ms = 1.5F;
    }
    write_png(temp / "waterfall_ch0.png", 3, 4);
    write_png(temp / "waterfall_ch1.png", 5, 6);
    // The "_i" picture and its JSON file belong to channel 1 as its intensity pair. They must not
    // show up as a further set.
    write_png(temp / "waterfall_ch1_i.png", 5, 6);
    write_text(temp / "waterfall_ch1_i.json", "{\"low\":0.5,\"encode_gamma\":1}");
    const std::vector<ReportPingSet> sets = build_ping_sets(log, 4, std::nullopt, temp.path());
    ASSERT_EQ(sets.size(), 2U);

    const ReportPingSet& a = sets[0];
    EXPECT_EQ(a.ch, 0U);
    EXPECT_EQ(a.side, "other"); // not the resolved port, no "down" in its key
    EXPECT_EQ(a.label, "port_sidescan");
    EXPECT_EQ(a.image, "../waterfall_ch0.png");
    EXPECT_EQ(a.width, 3U);
    EXPECT_EQ(a.height, 4U);
    EXPECT_FALSE(a.reversed);
    EXPECT_TRUE(a.has_positions);
    EXPECT_TRUE(a.recorded_speed);
    EXPECT_EQ(a.lat0, 45.1234567);
    ASSERT_EQ(a.dlat.size(), 3U);
    EXPECT_EQ(a.dlat[0], 0);
    EXPECT_EQ(a.dlat[1], 1);
    EXPECT_EQ(a.ns, (std::vector<double>{3000, 3000, 2000}));
    EXPECT_EQ(a.vl, (std::vector<double>{2500, 2500, 2000}));
    // The spacing was stored as a float but must equal the double 0.02 exactly, so the float's
    // excess digits may not reach the result.
    EXPECT_EQ(a.sp, (std::vector<double>{0.02, 0.02, 0.02}));
    EXPECT_EQ(a.hdg, (std::vector<std::int32_t>{360, 360, 360}));
    EXPECT_EQ(a.alt_src, "none"); // all depths 0
    // Each ping is flagged 1 because its depth is zero and no other source of heights is in the
    // log.
    EXPECT_EQ(a.alt_bads, (std::vector<std::uint8_t>{1, 1, 1}));
    EXPECT_FALSE(a.intensity);

    const ReportPingSet& b = sets[1];
    EXPECT_EQ(b.side, "down");
    EXPECT_FALSE(b.has_positions || b.recorded_speed);
    EXPECT_TRUE(b.dlat.empty() && b.s.empty() && b.u.empty() && b.crs.empty());
    EXPECT_EQ(b.lat0, 0.0);
    // Seconds since the channel's first ping: 1000, 1100 and 1200 ms become 0.0, 0.1 and 0.2.
    EXPECT_EQ(b.t, (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_EQ(b.hdg, (std::vector<std::int32_t>{-1, -1, -1}));
    EXPECT_EQ(b.sp, (std::vector<double>{0.01, 0.01, 0.01}));
    EXPECT_EQ(b.vl, (std::vector<double>{100, 100, 100}));
    // Both must be present before they are dereferenced below.
    ASSERT_TRUE(b.intensity && b.tone);
    EXPECT_EQ(*b.intensity, "../waterfall_ch1_i.png");
    EXPECT_EQ((*b.tone)["low"], 0.5);
}

// The side-scan frames of an SL3 log carry depth 0; the Measure tab's heights of its side-scan
// waterfalls are the Primary sounder's depths beside them.
TEST(BuildPingSets, SideScanWithoutDepthTakesTheSoundersHeights) {
    TemporaryFolder temp;
    fixtures::LowranceShortSidescan spec;
    spec.pings = 40;
    // Takes the depth out of the side-scan frames, so the heights can only come from the sounder's
    // own frames.
    spec.sidescan_depth = false;
    const SonarLog log = read_lowrance(fixtures::lowrance_short_sidescan_file(spec));
    write_png(temp / "waterfall_ch0.png", 8, 40);
    write_png(temp / "waterfall_ch5.png", 8, 40);
    // Channels 5 and 1005 are the resolved pair. The second has no waterfall picture, so the two
    // sets are those of channels 0 and 5.
    const std::vector<ReportPingSet> sets = build_ping_sets(log, 5, 1005, temp.path());
    ASSERT_EQ(sets.size(), 2U);
    // Feet to metres in float arithmetic first, then widened and rounded to two decimals. Doing
    // the product in double could round differently at the second decimal.
    const double depth = round_decimals(static_cast<double>(spec.bottom_ft * 0.3048F), 2);
    for (const ReportPingSet& set : sets) {
        SCOPED_TRACE(set.ch);
        EXPECT_EQ(set.alt_src, "depth_sounder");
        EXPECT_EQ(set.alt, std::vector<double>(40, depth));
        // Zero means a usable height, so all 40 pings must be unflagged.
        EXPECT_EQ(std::count(set.alt_bads.begin(), set.alt_bads.end(), 0), 40);
    }
}

// A target 10 samples wide (40 to 50) on channel 0. Its position in time comes from the ping index
// alone, so tests choose the ping to place it.
TargetDetection target(const char* class_name, double confidence, std::uint64_t ping) {
    TargetDetection t;
    t.classification = class_name;
    t.confidence = confidence;
    t.ping_index = ping;
    t.sample_start = 40;
    t.sample_end = 50;
    t.length_m = 2.0;
    t.width_m = 1.0;
    t.channel = 0;
    return t;
}

// Fills the log in place with a pattern that varies along both axes, because a crop of nothing but
// zeros is refused. Values run from 20 * 256 = 5120 to 219 * 256 = 56064, so none is zero and all
// fit 16 bits. For example, ping 1, sample 2 gives (7 + 26) % 200 + 20 = 53, times 256 = 13568.
std::vector<ReportSide> textured_side(SonarLog& log) {
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        for (std::size_t j = 0; j < log.pings[i].samples.size(); ++j) {
            log.pings[i].samples[j] =
                static_cast<std::uint16_t>(((i * 7 + j * 13) % 200 + 20) * 256);
        }
    }
    return survey_sides(log, 0, std::nullopt);
}

// The fish has the highest confidence, 0.9, and still comes last, so confidence alone does not
// decide the order. Ids are given after sorting, which makes the structure T001 although it was
// third in the summary.
TEST(BuildReportDetections, OrderIdsCropsAndCounts) {
    TemporaryFolder temp;
    // The folder for the crops has to exist before the call;
    // HighlightThatCannotBeWrittenFailsWithItsPath shows what happens without it.
    fs::create_directories(temp / "detections");
    SonarLog log = channel_log({{0, 60}});
    const std::vector<ReportSide> sides = textured_side(log);
    DetectionSummary summary;
    summary.total_detections = 3;
    summary.fish_count = summary.wreck_count = summary.structure_count = 1;
    summary.detections = {target("fish", 0.9, 10), target("wreck", 0.5, 10),
                          target("structure", 0.7, 30)};
    summary.detections[1].sample_start = 500; // beyond its ping: no picture
    const Result<ReportDetections> built = build_report_detections(summary, sides, temp.path());
    ASSERT_TRUE(built) << built.error().full_text();
    ASSERT_EQ(built->detections.size(), 3U);
    EXPECT_EQ(built->detections[0].id, "T001");
    EXPECT_EQ(built->detections[0].class_name, "structure");
    EXPECT_EQ(built->detections[1].class_name, "wreck");
    EXPECT_EQ(built->detections[2].class_name, "fish");
    // Counts pictures that were written, not detections. The wreck starts at sample 500 in a ping
    // of 100 samples and the fish gets no picture although its samples are in range, which leaves
    // the structure.
    EXPECT_EQ(built->highlights, 1U);
    EXPECT_EQ(built->detections[0].crop, "detections/T001.png");
    EXPECT_TRUE(fs::is_regular_file(temp / "detections" / "T001.png"));
    EXPECT_FALSE(built->detections[1].crop);
    EXPECT_EQ(built->detections[1].crop_scale, (std::array<double, 2>{0.0, 0.0}));
    EXPECT_FALSE(built->detections[2].crop);
    // Ping 30 is at 1000 + 30 * 100 = 4000 ms and the side begins at 1000 ms, so the target is 3.0
    // s into the recording.
    EXPECT_EQ(built->detections[0].time_s, 3.0);
    EXPECT_EQ(built->detections[0].side, "port");
    ASSERT_TRUE(built->counts);
    EXPECT_EQ(built->counts->total, 3U);

    // Having no detection summary is not an error: the result succeeds with an empty list. The
    // counts stay unset, which the JSON writes as null and so differs from counts of zero.
    const Result<ReportDetections> none = build_report_detections(std::nullopt, sides, temp.path());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->detections.empty());
    EXPECT_FALSE(none->counts);
}

TEST(RenderDetectionCrop, SmallTargetWithoutPositionsUsesTheLowerBounds) {
    SonarLog log = channel_log({{0, 60}});
    const std::vector<ReportSide> sides = textured_side(log);
    // 2 m long on a 1 m extent (10 samples of 0.1 m): along 40 m, across 30 m; da 0.05 m.
    const std::optional<DetectionCrop> crop =
        render_detection_crop(target("wreck", 1.0, 10), sides[0].pings, 10);
    ASSERT_TRUE(crop);
    // scale = max(40 / 360, min(0.1, 0.05)); w from the 100 samples left, h from 800 rows.
    const double scale = 40.0 / 360.0;
    EXPECT_EQ(crop->picture.width, static_cast<std::uint32_t>(std::round(100 * 0.1 / scale)));
    EXPECT_EQ(crop->picture.height, 360U);
    // Rows before the side's first ping are zero and show the ramp's darkest colour.
    EXPECT_EQ(crop->picture.pixels[0], 8);
    EXPECT_EQ(crop->picture.pixels[1], 5);
    EXPECT_EQ(crop->picture.pixels[2], 2);

    // 50 m long: along reaches its 160 m bound, the picture its minimum width.
    TargetDetection long_target = target("wreck", 1.0, 10);
    // At the 160 m bound the scale is 160 / 360 = 0.444 m per pixel. The 10 m across would then be
    // 22.5 pixels, so the minimum width of 32 takes over. The metres_per_row value is that scale
    // rounded to two decimals.
    long_target.length_m = 50.0;
    const std::optional<DetectionCrop> wide =
        render_detection_crop(long_target, sides[0].pings, 10);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->picture.height, 360U);
    EXPECT_EQ(wide->picture.width, 32U);
    EXPECT_EQ(wide->metres_per_row, 0.44);

    // The same target on samples that are all zero: there is nothing to show, and the result is
    // empty instead of a black picture.
    SonarLog dark = channel_log({{0, 60}});
    const std::vector<ReportSide> dark_sides = survey_sides(dark, 0, std::nullopt);
    EXPECT_FALSE(render_detection_crop(target("wreck", 1.0, 10), dark_sides[0].pings, 10));
}

TEST(BuildReportDetections, AtMostOneHundredAndTwentyHighlights) {
    TemporaryFolder temp;
    fs::create_directories(temp / "detections");
    SonarLog log = channel_log({{0, 60}});
    const std::vector<ReportSide> sides = textured_side(log);
    DetectionSummary summary;
    // One more than the limit, all alike, so the only thing that sets the last one apart is its
    // place in the list.
    summary.detections.assign(121, target("debris", 0.5, 20));
    const Result<ReportDetections> built = build_report_detections(summary, sides, temp.path());
    ASSERT_TRUE(built) << built.error().full_text();
    EXPECT_EQ(built->highlights, 120U);
    // Index 119 is the 120th detection and the last with a picture. The one after it stays in the
    // list but without a crop, and its scale remains zero.
    EXPECT_EQ(built->detections[119].crop, "detections/T120.png");
    EXPECT_FALSE(built->detections[120].crop);
    EXPECT_EQ(built->detections[120].crop_scale, (std::array<double, 2>{0.0, 0.0}));
}

TEST(BuildReportDetections, HighlightThatCannotBeWrittenFailsWithItsPath) {
    TemporaryFolder temp; // no detections/ folder inside
    SonarLog log = channel_log({{0, 60}});
    const std::vector<ReportSide> sides = textured_side(log);
    DetectionSummary summary;
    summary.detections = {target("wreck", 0.5, 20)};
    const Result<ReportDetections> built = build_report_detections(summary, sides, temp.path());
    // A picture that cannot be written fails the whole step instead of leaving a detection without
    // its crop. The message carries the full path, so the user can see which file it was.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "write " + (temp / "detections" / "T001.png").string());
}

TEST(HeadingVsCourse, TheAngleBetweenThemIsAtMostAHalfTurn) {
    // A boat going due north at 2 m/s; its recorded heading, however written, is compared
    // with the course the shorter way round.
    const std::pair<float, double> cases[] = {
        {20.0F, 20.0}, {350.0F, 10.0}, {180.0F, 180.0}, {-600.0F, 120.0}};
    for (const auto& [heading, angle] : cases) {
        SonarLog log;
        for (std::uint64_t i = 0; i < 200; ++i) {
            SonarPing ping;
            ping.time_ms = 1'000'000 + i * 1000;
            // One degree of latitude is taken as 111195 m, so a step of 2 / 111195 degree each
            // second is 2 m/s. The longitude stays fixed, which makes the course exactly north,
            // and the expected angle depends on the heading alone.
            ping.latitude = 59.0 + static_cast<double>(i) * 2.0 / 111'195.0;
            ping.longitude = 10.0;
            ping.heading_deg = heading;
            log.pings.push_back(ping);
        }
        EXPECT_EQ(heading_vs_course(log), angle) << heading;
    }
}

TEST(MakePicturePreviews, EveryChannelThatHasAPictureWhateverItsNumber) {
    TemporaryFolder temp("kestrune_report_previews");
    const fs::path out = temp / "run";
    fs::create_directories(out / "report" / "img");
    // A Garmin side scan on channels 4 and 5, and a channel number of two digits.
    for (const char* name : {"waterfall_ch5.png", "mosaic_ch4.png", "waterfall_ch12.png",
                             "waterfall_ch4.png", "mosaic_geographic.png", "waterfall_ch4_i.png",
                             "mosaic_geographic_i_wc25.png", "waterfall_chx.png"}) {
        write_png(out / name, 4, 2);
    }
    std::vector<std::pair<std::string, std::string>> listed;
    for (const ReportImage& image : make_picture_previews(out, out / "report")) {
        listed.emplace_back(image.title, image.source);
        // The preview path is relative to the report folder, as the page uses it, while the source
        // path climbs out of it with "../".
        EXPECT_TRUE(fs::is_regular_file(out / "report" / image.preview)) << image.preview;
    }
    // The geographic mosaic leads, then channel mosaics, then waterfalls. Channels sort as
    // numbers: as text, 12 would come before 4 and 5.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Geographic mosaic", "../mosaic_geographic.png"},
        {"Mosaic, channel 4", "../mosaic_ch4.png"},
        {"Waterfall, channel 4", "../waterfall_ch4.png"},
        {"Waterfall, channel 5", "../waterfall_ch5.png"},
        {"Waterfall, channel 12", "../waterfall_ch12.png"},
    };
    EXPECT_EQ(listed, expected);
}

// Runs the whole build on a small output folder and reads the written files back, so it covers the
// joining of the parts that the other tests take one at a time.
TEST(BuildSurveyReport, WritesTheFolderAndAnswersTheProductLine) {
    TemporaryFolder temp;
    const fs::path out = temp / "run";
    fs::create_directories(out / "report");
    // A file the build does not know must survive it, so the report folder may not be emptied
    // first.
    write_text(out / "report" / "keep.txt", "mine");
    write_png(out / "waterfall_ch0.png", 100, 50);
    write_png(out / "mosaic_geographic.png", 64, 32);
    write_text(out / "track.kml", "<kml/>");
    fs::create_directories(out / "viewer");
    // The overview takes its bounds from this script. The first tile's corners span 1 to 3 in
    // longitude and 1 to 2 in latitude, hence [1.0,1.0,3.0,2.0]. The second tile without
    // coordinates and the text after the array must not upset the reading.
    write_text(out / "viewer" / "mosaic.js",
               "var MOSAIC_TILES = [{\"url\":\"mosaic/L0_0_0.png\",\"coordinates\":[[1,2],[3,"
               "2],[3,1],[1,1]]},{\"js\":\"x\"}];\nmore");
    SonarLog log = channel_log({{0, 20}});
    const std::vector<OutputArtifact> artifacts = {{"kml", (out / "track.kml").string(), "track"}};
    ReportInputs inputs;
    inputs.port = 0;
    // The title is the file name without its extension, blank kept. The file is never created, and
    // the build has to manage without it.
    inputs.input_path = temp / "Lake Survey.RSD";
    inputs.output_dir = out;
    // Passed as a pointer, so the log has to live as long as the inputs are used; both calls in
    // this test share it.
    inputs.log = &log;
    inputs.artifacts = artifacts;
    inputs.elapsed_s = 1.5;
    const Result<OutputArtifact> answer = build_survey_report(inputs);
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(answer->kind, "report");
    EXPECT_EQ(answer->path, (out / "report" / "index.html").string());
    EXPECT_EQ(answer->details, "Survey report page · metrics, map with chart underlays, 0 "
                               "detection highlights, all outputs");
    for (const char* name : {"index.html", "report.css", "report-data.js", "keep.txt",
                             "img/waterfall_ch0.jpg", "img/overview.png"}) {
        EXPECT_TRUE(fs::is_regular_file(out / "report" / name)) << name;
    }
    // Every script the page loads is written beside it, so that no browser reports a missing
    // file: closer-looks.js as an empty list until a reviewer delivers one.
    const Result<std::string> page = read_file_text(out / "report" / "index.html");
    ASSERT_TRUE(page);
    std::size_t scripts = 0;
    for (std::size_t at = page->find("<script src=\""); at != std::string::npos;
         at = page->find("<script src=\"", at + 1)) {
        // 13 is the length of the searched text up to and including the opening quote, so start is
        // the first character of the file name. Both must change together.
        const std::size_t start = at + 13;
        const std::string name = page->substr(start, page->find('"', start) - start);
        ++scripts;
        EXPECT_TRUE(fs::is_regular_file(out / "report" / name)) << name;
    }
    // Fixes the number found as well. Without it, a page whose script tags were written
    // differently would pass the loop with nothing checked.
    EXPECT_EQ(scripts, 19U);
    EXPECT_EQ(read_file_text(out / "report" / "closer-looks.js").value_or(""),
              "var CLOSER_LOOKS = [];\n");
    const Result<std::string> script = read_file_text(out / "report" / "report-data.js");
    ASSERT_TRUE(script);
    const nlohmann::ordered_json json = script_json(*script);
    EXPECT_EQ(json["meta"]["title"], "Lake Survey");
    EXPECT_EQ(json["meta"]["input_bytes"], 0); // the recording is not on disk
    EXPECT_EQ(json["meta"]["processing_seconds"], 1.5);
    EXPECT_EQ(json["meta"]["format"], "Garmin RSD"); // the name users know, not the reader's label
    // The side is called "port" because inputs.port names channel 0. The channel list further down
    // calls the same pings "channel 0", since the log describes no channels.
    EXPECT_EQ(json["survey"]["pings_per_side"], nlohmann::ordered_json::parse("[[\"port\",20]]"));
    // the whole recording's figures, as the viewer shows them
    EXPECT_EQ(json["survey"]["pings_total"], log.pings.size());
    EXPECT_EQ(json["survey"]["channels"], 1);
    EXPECT_EQ(json["survey"]["channel_list"],
              nlohmann::ordered_json::parse(R"([{"id":0,"name":"channel 0","pings":20}])"));
    EXPECT_EQ(json["links"]["kml"], "../track.kml");
    EXPECT_TRUE(json["links"]["kmz"].is_null());
    EXPECT_TRUE(json["geo"].is_null()); // no grid passed
    EXPECT_EQ(json["overview"]["bounds"], nlohmann::ordered_json::parse("[1.0,1.0,3.0,2.0]"));
    // The 64 by 32 mosaic is enlarged to a width of 3000 with its 2:1 shape kept, so the height is
    // 1500.
    EXPECT_EQ(json["overview"]["width"], 3000);
    EXPECT_EQ(json["overview"]["height"], 1500);
    // The geographic mosaic is first in the list, which puts the waterfall at index 1. It grows
    // from 100 by 50 to 2400 by 1200, a factor of 24 both ways.
    ASSERT_EQ(json["images"].size(), 2U);
    EXPECT_EQ(json["images"][1]["preview"], "img/waterfall_ch0.jpg");
    EXPECT_EQ(json["images"][1]["preview_width"], 2400); // enlarged to the limit
    EXPECT_EQ(json["images"][1]["preview_height"], 1200);
    EXPECT_EQ(json["pingsets"].size(), 1U);
    EXPECT_EQ(json["palettes"].size(), 8U);
    EXPECT_EQ(json["palettes"]["amber"].get<std::string>().size(), 1024U);
    for (const auto& file : json["files"]) {
        EXPECT_NE(file["name"], "report");
        if (file["name"] == "track.kml") {
            EXPECT_EQ(file["details"], "track");
        }
    }
    // A delivered list outlives the next run's report.
    const std::string delivered = "var CLOSER_LOOKS = [{\"href\":\"https://example.org/1\"}];\n";
    write_text(out / "report" / "closer-looks.js", delivered);
    // Builds again into the same folder. The empty list may be written only when closer-looks.js
    // is not there yet, or this run would wipe out the delivered one.
    ASSERT_TRUE(build_survey_report(inputs));
    EXPECT_EQ(read_file_text(out / "report" / "closer-looks.js").value_or(""), delivered);
}

TEST(BuildSurveyReport, ReportFolderThatCannotBeMadeIsAnError) {
    TemporaryFolder temp;
    // A plain file with the folder's name keeps the directory from being made, which fails on any
    // system without touching permissions.
    write_text(temp / "report", "a file in the way");
    SonarLog log;
    ReportInputs inputs;
    inputs.output_dir = temp.path();
    inputs.log = &log;
    const Result<OutputArtifact> answer = build_survey_report(inputs);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "create report/img");
    // The message names the step that failed; a chain longer than one shows that the cause
    // underneath is carried along with it.
    EXPECT_GT(answer.error().chain().size(), 1U);
}

// The recording's own format names it, whatever the file is called.
TEST(BuildReportMeta, FormatByItsDisplayName) {
    struct Case {
        const char* file;
        SonarFormat format;
        const char* shown;
    };
    // The first case has a file extension that disagrees with the log's format, and the format
    // wins.
    const Case cases[] = {{"survey.sl3", SonarFormat::LowranceSl2, "Lowrance SL2"},
                          {"Lake.RSD", SonarFormat::GarminRsd, "Garmin RSD"},
                          {"survey.bin", SonarFormat::Xtf, "Triton XTF"},
                          {"missing.unknown-kind", SonarFormat::Unknown, "Unknown"}};
    for (const Case& c : cases) {
        SonarLog log;
        log.format = c.format;
        ReportInputs inputs;
        // The path leads nowhere, so the format has to come from the log and not from the file's
        // content.
        inputs.input_path = fs::path("/nonexistent-folder") / c.file;
        inputs.log = &log;
        EXPECT_EQ(build_report_meta(inputs, survey_figures(log, {})).format, c.shown) << c.file;
    }
}

TEST(BuildReportMeta, TheReadersNotesAsTheUserIsShownThem) {
    SonarLog log;
    // The first two notes differ only in their numbers, 100 and 3300, and count as alike. They are
    // merged into the first one's text with the number of others added, while the third has no
    // double and stays unchanged in its place.
    log.notes = {"Skipped 2 byte(s) while resynchronizing to header at 100.",
                 "Skipped 2 byte(s) while resynchronizing to header at 3300.",
                 "No additional record sync found; dropped trailing 9 byte(s)."};
    ReportInputs inputs;
    inputs.input_path = "/nonexistent-folder/Lake.RSD";
    inputs.log = &log;
    EXPECT_EQ(build_report_meta(inputs, survey_figures(log, {})).notes,
              (std::vector<std::string>{
                  "Skipped 2 byte(s) while resynchronizing to header at 100. (and 1 more like it)",
                  "No additional record sync found; dropped trailing 9 byte(s)."}));
}

} // namespace
} // namespace kestrune
