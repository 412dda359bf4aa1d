/*
 * Builds a survey report from a synthetic recording, opens it in Chromium through a node script
 * and checks the JSON which that script prints. The run folder and its products are written first,
 * then the report, and a second report is built from an empty log and stripped of its data script.
 * One node process visits both folders, with the second page's findings under "bare". Most
 * expected figures follow from the pings made in survey_log, so a change there shifts durations,
 * distances, rates and depths further down.
 */
#include "browser/browser_process.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "raster/encoding.hpp"
#include "report/report_page/report_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The written report folder opened in a real browser engine: the page must load without
// script errors, show the record's figures and lists, and still work without its data script.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::kSourceRoot;

// One channel with 120 pings a second apart, heading due north at a constant depth. The first and
// last ping are 119 s apart, a number that returns in the expected duration, ping rate and track
// length.
SonarLog survey_log() {
    SonarLog log;
    log.format = SonarFormat::GarminRsd;
    for (std::size_t i = 0; i < 120; ++i) {
        SonarPing ping;
        ping.channel_id = 0;
        ping.time_ms = 1'700'000'000'000 + i * 1000;
        ping.latitude = 45.0 + static_cast<double>(i) * 2e-5; // about 2.2 m a second
        ping.longitude = 7.0;
        ping.depth_m = 6.5F;
        // Range, spacing and count agree with each other: 1000 samples of 0.04 m make 40 m.
        ping.range_m = 40.0F;
        ping.sample_spacing_m = 0.04F;
        ping.sample_count = 1000;
        ping.heading_deg = 0.0F;
        ping.samples.resize(1000);
        for (std::size_t j = 0; j < ping.samples.size(); ++j) {
            // A repeatable pattern of 20 to 219, scaled by 256 to fill the upper byte; the largest
            // value, 219 * 256 = 56064, still fits 16 bits. Ping 1, sample 2 gives (7 + 26 + 20) *
            // 256 = 13568.
            ping.samples[j] = static_cast<std::uint16_t>(((i * 7 + j * 13) % 200 + 20) * 256);
        }
        log.pings.push_back(ping);
    }
    log.pings_per_channel[0] = 120;
    // The first and third notes differ only in their offset, so the page is expected to merge
    // them. The second carries markup, which must come out as plain text.
    log.notes = {"Skipped 2 byte(s) while resynchronizing to header at 1200.",
                 "The file is named .<b class=\"injected\">x</b> but holds a Garmin RSD "
                 "recording: it was read as Garmin RSD, by its content",
                 "Skipped 2 byte(s) while resynchronizing to header at 4400."};
    return log;
}

TEST(ReportPage, ShowsTheReportInChromium) {
    const std::optional<fs::path> node = test::find_node();
    // Without the browser, node or playwright-core the test is skipped before anything is written.
    if (!fs::exists(test::kChromium) || !node ||
        !fs::exists(kSourceRoot / "node_modules/playwright-core")) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and the npm package playwright-core "
                        "(scripts/setup installs them)";
    }
    fixtures::TemporaryFolder temp("kestrune_report_page");
    const fs::path out = temp / "run";
    fs::create_directories(out);
    const RgbaPicture picture{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 180)};
    ASSERT_TRUE(write_file_atomic(out / "waterfall_ch0.png", *encode_png_rgba(picture)));
    ASSERT_TRUE(write_file_atomic(out / "track.kml", "<kml/>"));
    // A scientific run's only video.
    ASSERT_TRUE(write_file_atomic(out / "sonar_waterfall_lossless.mp4", "mp4"));
    const SonarLog log = survey_log();
    DetectionSummary summary;
    summary.total_detections = summary.wreck_count = summary.fish_count = 1;
    TargetDetection wreck;
    wreck.classification = "wreck";
    wreck.size_class = "<b class=\"injected\">large</b>";
    wreck.confidence = 0.8;
    // Ping 60 lies halfway along the track, and samples 300 to 340 at 0.04 m each correspond to
    // ranges of 12 to 13.6 m.
    wreck.ping_index = 60;
    wreck.sample_start = 300;
    wreck.sample_end = 340;
    wreck.length_m = 6.0;
    wreck.width_m = 2.0;
    // The fish is a copy of the wreck, so it shares its place, size text and confidence of 0.8;
    // the filter checks below rely on the class being the only difference.
    TargetDetection fish = wreck;
    fish.classification = "fish";
    summary.detections = {wreck, fish};
    // Beside the written track, a ticked product that was skipped and a video that failed: the
    // Files tab lists them apart, as the results list does, with nothing to open.
    const std::vector<OutputArtifact> artifacts = {
        written_product(Product::track_kml, (out / "track.kml").string(),
                        "Track <b class=\"injected\">x</b>"),
        skipped_product(Product::viewer, (out / "viewer").string(), "Skipped — no GPS fixes"),
        failed_product(Product::video, (out / "sonar_waterfall_enhanced.mp4").string(),
                       "Video export failed: Failed to encode video: disk full")};
    // The inputs hold plain pointers to the log and the detection summary, so both must outlive
    // the call that builds the report.
    ReportInputs inputs;
    inputs.port = 0;
    // No file exists under this path. The page takes its heading from the name without the
    // extension and shows a dash for the figure that needs the file itself.
    inputs.input_path = temp / "Harbour <b class=\"injected\">1.RSD";
    inputs.output_dir = out;
    inputs.log = &log;
    inputs.artifacts = artifacts;
    inputs.detections = &summary;
    const Result<OutputArtifact> written = build_survey_report(inputs);
    ASSERT_TRUE(written) << written.error().full_text();

    const SonarLog empty;
    ReportInputs bare;
    bare.output_dir = temp / "bare";
    bare.log = &empty;
    ASSERT_TRUE(build_survey_report(bare));
    // The script is deleted after the build, leaving a complete page whose data cannot load; doing
    // it earlier would have nothing to remove.
    fs::remove(temp / "bare" / "report" / "report-data.js");

    const test::ProcessOutput run = test::run_process(
        {node->string(), (kSourceRoot / "tests/browser/report_page_check.mjs").string(),
         (out / "report").string(), (temp / "bare" / "report").string()},
        temp.path());
    // Fatal, because the checks below are meaningless without the script's output. What it wrote
    // is added to the message, as the cause is usually found there.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // line reports together with the raw output.
    const nlohmann::json page = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(page.is_discarded()) << run.out << run.err;
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    EXPECT_EQ(page["heading"], "Harbour <b class=\"injected\">1") << "shown as text";
    EXPECT_EQ(page["title"], "Harbour <b class=\"injected\">1 · Survey report");
    // The same tag was planted in the recording's name, a reader note, the size class and the
    // track's text, so this one count covers all four.
    EXPECT_EQ(page["injected"], 0);
    // The reader's notes close the recording's facts, as text, alike notes once.
    EXPECT_EQ(page["factLabels"].back(), "Reader notes") << page["factLabels"];
    EXPECT_EQ(page["readerNotes"],
              nlohmann::json::array(
                  {"Skipped 2 byte(s) while resynchronizing to header at 1200. (and 1 more like "
                   "it)",
                   "The file is named .<b class=\"injected\">x</b> but holds a Garmin RSD "
                   "recording: it was read as Garmin RSD, by its content"}));
    EXPECT_EQ(page["globals"],
              nlohmann::json::parse(R"(["function","function","function","function"])"))
        << "page scripts loaded";
    EXPECT_EQ(page["activeTab"], "files");
    EXPECT_EQ(page["fileGroups"], nlohmann::json::parse(R"(["Imagery","Video","Google Earth"])"));
    EXPECT_EQ(page["unmade"], nlohmann::json::parse(R"([
        ["", "Product", "Name", "Status", "About"],
        ["skipped", "Viewer", "viewer", "Skipped", "Skipped — no GPS fixes"],
        ["failed", "Video", "sonar_waterfall_enhanced.mp4", "Failed",
         "Video export failed: Failed to encode video: disk full"]])"));
    // Only the track was passed in as a written product. The picture and the lossless video are
    // linked too because they lie in the run's output folder.
    EXPECT_EQ(page["openLinks"],
              nlohmann::json::parse(R"(["../waterfall_ch0.png","../sonar_waterfall_lossless.mp4",
                  "../track.kml"])"));
    EXPECT_EQ(page["images"], 1);
    // The lossless video is the run's video: played in the tab, linked under its own name.
    EXPECT_EQ(page["video"]["src"], "../sonar_waterfall_lossless.mp4") << page["video"];
    EXPECT_EQ(page["video"]["links"],
              nlohmann::json::parse(R"j([["Scientific video (lossless H.264)",
                  "../sonar_waterfall_lossless.mp4"]])j"));
    EXPECT_EQ(page["detectionCards"], 2);
    EXPECT_EQ(page["noPicture"], nlohmann::json::array({"No picture"})) << "the fish has none";
    EXPECT_EQ(page["badge"], "2");
    // Display panel: Auto on an all-empty picture changes nothing; each control stores.
    const nlohmann::json& panel = page["displayPanel"];
    EXPECT_EQ(panel["look"], "balanced");
    EXPECT_EQ(panel["autoOnEmpty"], 0);
    EXPECT_EQ(panel["auto"], nlohmann::json::parse(R"(["custom",1,0.1553])"));
    EXPECT_EQ(panel["contrast"], nlohmann::json::parse(R"([1.5,"1.50"])"));
    EXPECT_EQ(panel["reset"], nlohmann::json::parse(R"(["balanced","balanced"])"));
    EXPECT_EQ(panel["classic"], 0.6);
    EXPECT_EQ(panel["copy"], nlohmann::json::parse(R"(["classic","Copied"])"));
    EXPECT_EQ(panel["gradients"].size(), 7U);
    // Detections tab: chips per class, CSV of the shown list, filters and the table view.
    EXPECT_EQ(page["chips"], nlohmann::json::parse(R"(["Wreck 1","Fish 1"])"));
    EXPECT_TRUE(page["csvName"].get<std::string>().ends_with("_detections.csv")) << page["csvName"];
    const std::string csv = page["csv"];
    // The size text contains double quotes, so CSV encloses the whole field in quotes and doubles
    // those inside it.
    EXPECT_TRUE(csv.starts_with("id,class,size,confidence,lat,lon,length_m,width_m,height_m,"
                                "shadow_m,range_m,side,depth_m,time_s,note\nT001,wreck,"
                                "\"<b class=\"\"injected\"\">large</b>\",0.8,"))
        << csv;
    // With the wreck class switched off, only the fish remains.
    EXPECT_EQ(page["afterWreckOff"].size(), 1U);
    EXPECT_EQ(page["tableRows"], 3);
    // Both detections have a confidence of 0.8, so a threshold of 95 % leaves none to show.
    EXPECT_EQ(page["at95"], "No detections match.");
    EXPECT_EQ(page["kmlDisabled"], nlohmann::json::parse(R"(["GeoJSON","KML"])"));
    // The size is checked fatally because the lines below pick figures by position.
    ASSERT_EQ(page["figures"].size(), 7U);
    EXPECT_EQ(page["figures"][2], "1m 59s"); // 119 s
    EXPECT_EQ(page["figures"][5], "120");    // pings
    // Metrics: 119 pings over 119 s; every chart has data (the depth is 6.5 m throughout).
    ASSERT_EQ(page["metricFigures"].size(), 8U) << page.dump(2);
    EXPECT_EQ(page["metricFigures"][1], "\u2014") << "the recording is no file on this disk";
    // The sample spacing: 0.04 m / 0.3048 = 0.131 ft.
    EXPECT_EQ(page["metricFigures"][3], "0.13 ft") << "a small value keeps two digits";
    // 120 pings over 119 s give 1.008, shown with two digits.
    EXPECT_EQ(page["metricFigures"][4], "1.01 /s");
    // 6.5 m / 0.3048 = 21.3 ft; lowest and highest are the same since the depth never changes.
    EXPECT_EQ(page["metricFigures"][7], "21.3 ft \u2013 21.3 ft") << "the viewer's depth range";
    EXPECT_EQ(page["chartTitles"],
              nlohmann::json::parse(R"(["Boat speed","Heading","Echo strength across the range",
                  "Intensity histogram","Detections by class","Detections across the swath",
                  "Depth","Outputs by size"])"));
    EXPECT_EQ(page["charts"], 8);
    EXPECT_EQ(page["swathBars"], 10);
    EXPECT_EQ(page["speedNote"], "km/h");
    // Switching units redraws the charts, and none of the eight may be lost.
    EXPECT_EQ(page["chartsAfterUnits"], 8);
    EXPECT_EQ(page["echoTicks"], nlohmann::json::parse(R"(["0","0.2","0.4","0.6","0.8","1"])"));
    EXPECT_EQ(page["unitsAfterClick"], "m · km/h");
    // In degrees, 119 * 2e-5 = 0.00238 of latitude, which is 264.6 m on a sphere of 6371 km and
    // rounds to 265.
    EXPECT_EQ(page["trackMetric"], "265 m"); // 119 steps of 2.2 m
    // A tab name the page does not know leads to the overview.
    EXPECT_EQ(page["unknownTab"], "overview");
    EXPECT_EQ(page["storedUnits"], "m · km/h") << "the units survive a reload";

    // The page without its data script falls back to a general heading, a dash for missing figures
    // and a sentence in place of each empty list.
    const nlohmann::json& empty_page = page["bare"];
    EXPECT_EQ(empty_page["heading"], "Survey");
    EXPECT_EQ(empty_page["figures"][0], "\u2014");
    EXPECT_EQ(empty_page["detections"], "Detection was not run for this survey.");
    EXPECT_EQ(empty_page["images"], "No images in this run.");
    EXPECT_EQ(empty_page["video"], "No video in this run.");
}

} // namespace
} // namespace kestrune
