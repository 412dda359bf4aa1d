#include "app/app_api/run_pipeline.hpp"
#include "browser/browser_process.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/presets.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The survey report and the survey viewer of one run, opened in Chromium side by side: a user
// reads the same figures on both, and neither page offers what the run does not hold.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::kSourceRoot;

// A consumer sounder's two down-looking channels and no side scan: 30 pings each, a second
// apart, at 45.5 degrees north. The boat moves about 1.4 m and 4.2 m in turn, so the median
// speed is well below the mean.
std::vector<std::uint8_t> down_looking_sl2() {
    std::vector<fixtures::LowranceFrameSpec> frames;
    std::int32_t north = fixtures::lowrance_northing(45.5);
    for (std::uint32_t i = 0; i < 30; ++i) {
        north += i == 0 ? 0 : (i % 2 == 1 ? 2 : 6); // Mercator units, 0.7 m here
        for (std::uint16_t channel : {0, 1}) {
            fixtures::LowranceFrameSpec frame;
            frame.channel_type = channel;
            frame.frame_index = i * 2 + channel;
            frame.time_offset_ms = i * 1000;
            frame.depth_ft = 20.0F + static_cast<float>(i % 5);
            frame.easting = fixtures::lowrance_easting(-64.2);
            frame.northing = north;
            frame.samples.resize(200);
            for (std::size_t j = 0; j < frame.samples.size(); ++j) {
                frame.samples[j] = static_cast<std::uint8_t>((i * 7 + j * 13) % 200 + 20);
            }
            frames.push_back(frame);
        }
    }
    return fixtures::encode_lowrance_file(2, frames);
}

bool pages_checkable() {
    return fs::exists(test::kChromium) && test::find_node() &&
           fs::exists(kSourceRoot / "node_modules/playwright-core");
}

// Runs the report and the viewer on the recording in `bytes` and answers what both pages show
// (survey_pages_check.mjs), or a failure.
nlohmann::json survey_pages(const fixtures::TemporaryFolder& temp, const std::string& name,
                            const std::vector<std::uint8_t>& bytes) {
    const fs::path input = temp / name;
    EXPECT_TRUE(write_file_atomic(input, bytes));
    PipelineOptions options = pipeline_options_default();
    options.output_dir = (temp / "runs").string();
    options.stitch_layout_id = "recommended";
    options.video = options.kml = options.kmz = options.mbtiles = options.arcgis = false;
    options.mosaic = options.waterfall = options.web_viewer = options.report_page = true;
    options.detection_mode.clear();
    const Result<PipelineResult> run = api_run_pipeline(input.string(), options, nullptr);
    if (!run || run->layout_confirmation_required) {
        ADD_FAILURE() << (run ? "layout confirmation required" : run.error().full_text());
        return nullptr;
    }
    const fs::path out = run->outputs.output_dir;

    const char* keep = std::getenv("KESTRUNE_SCREENSHOTS");
    std::vector<std::string> words = {
        test::find_node()->string(),
        (kSourceRoot / "tests/browser/survey_pages_check.mjs").string(),
        (out / "report" / "index.html").string(), (out / "viewer" / "index.html").string()};
    if (keep != nullptr) {
        words.emplace_back(keep);
    }
    const test::ProcessOutput check = test::run_process(words, temp.path());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    nlohmann::json page = nlohmann::json::parse(check.out, nullptr, false);
    EXPECT_TRUE(page.is_object()) << check.out << check.err;
    return page;
}

TEST(SurveyPages, DownLookingRecordingInChromium) {
    if (!pages_checkable()) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
    }
    fixtures::TemporaryFolder temp("kestrune_survey_pages");
    // Not const: a figure a page lacks reads as null instead of throwing.
    nlohmann::json page = survey_pages(temp, "Lake 7.sl2", down_looking_sl2());
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    nlohmann::json& report = page["report"];
    nlohmann::json& viewer = page["viewer"];
    const auto text = [](const nlohmann::json& value) {
        return value.is_string() ? value.get<std::string>() : std::string("<none>");
    };

    // The same figure under the same name on both pages; the median and the 95th percentile
    // stand beside the report's, named.
    for (const char* label : {"Track length", "Duration", "Avg speed", "Pings"}) {
        EXPECT_EQ(report["figures"][label]["value"], viewer["stats"][label]) << label << "\n"
                                                                             << page.dump(2);
    }
    EXPECT_EQ(report["metrics"]["Depth range"]["value"], viewer["stats"]["Depth range"]);
    const std::string mean = text(report["figures"]["Avg speed"]["value"]);
    const std::string small = text(report["figures"]["Avg speed"]["small"]);
    EXPECT_TRUE(small.starts_with("median ") && small.find(" · 95th ") != std::string::npos)
        << small;
    EXPECT_FALSE(small.starts_with("median " + mean)) << "the mean is not the median: " << small;

    // Two down-looking channels are no sides.
    EXPECT_EQ(report["figures"]["Pings"]["small"], "2 channels · no side scan");
    EXPECT_EQ(report["facts"]["Sides"],
              "no side scan · Primary 2D (ch 0) 30, Secondary 2D (ch 1) 30");
    EXPECT_EQ(report["figures"]["Swath"]["value"], "\u2014");

    // Nothing is placed on the map: the coverage box shows a channel picture with the track
    // drawn above it.
    nlohmann::json& coverage = report["coverage"];
    EXPECT_EQ(coverage["pictures"], 1) << coverage;
    EXPECT_EQ(coverage["tracks"], 1) << coverage;
    EXPECT_EQ(coverage["trackFirst"], true) << coverage;

    // The viewer holds neither a mosaic nor swath strips: neither is offered, nor ticked.
    EXPECT_EQ(viewer["mosaic"], nlohmann::json::parse(R"({"shown":false,"ticked":false})"));
    EXPECT_EQ(viewer["strips"], nlohmann::json::parse(R"({"shown":false,"ticked":false})"));
    EXPECT_EQ(viewer["mapShown"], true);
    EXPECT_TRUE(viewer["notice"].is_null()) << viewer;
}

// Navigation in projected metres places nothing: both pages say why, neither shows a world map,
// a track of 0 ft or a speed of 0 kt.
TEST(SurveyPages, RecordingWithoutGeographicPositionsInChromium) {
    if (!pages_checkable()) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
    }
    fixtures::TemporaryFolder temp("kestrune_survey_pages");
    nlohmann::json page =
        survey_pages(temp, "projected.xtf", fixtures::xtf_survey_file({.nav_units = 0}));
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    nlohmann::json& report = page["report"];
    nlohmann::json& viewer = page["viewer"];
    const std::string why = "the recording has no geographic positions (its navigation is in "
                            "projected metres (NavUnits 0))";

    for (const char* label : {"Track length", "Avg speed"}) {
        EXPECT_EQ(report["figures"][label]["value"], "\u2014") << label << "\n" << page.dump(2);
        EXPECT_EQ(viewer["stats"][label], "\u2014") << label << "\n" << page.dump(2);
    }
    EXPECT_EQ(report["figures"]["Duration"]["value"], viewer["stats"]["Duration"]);
    EXPECT_EQ(report["coverage"]["notes"][0], "No map: " + why + ".") << report["coverage"];
    EXPECT_EQ(report["coverage"]["tracks"], 0);
    for (const char* tab : {"map", "charts", "earth"}) {
        EXPECT_EQ(std::ranges::count(report["tabs"], tab), 0) << tab << report["tabs"];
    }
    EXPECT_EQ(report["facts"].count("Start"), 0U) << report["facts"];

    EXPECT_EQ(viewer["mapShown"], false);
    EXPECT_EQ(viewer["notice"], "No map: " + why + ". The survey figures are in the panel.");
}

} // namespace
} // namespace kestrune
