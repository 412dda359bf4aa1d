#include "app/app_api/run_pipeline.hpp"
#include "browser/browser_process.hpp"
#include "fixtures/temporary_folder.hpp"
#include "pipeline/presets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// A processed survey's report opened offline in Chromium: every tab shows without a console
// error, the Map tab draws the mosaic, the track and the detections, the Measure tab measures by
// pointer input and keeps what was saved across a reload.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

bool browser_missing() {
    return !fs::exists(test::kChromium) || !test::find_node() ||
           !fs::exists(kSourceRoot / "node_modules/playwright-core");
}

// The run's report folder, processed with the report, the web viewer and the detector on.
fs::path processed_report(const fs::path& folder, const std::string& input) {
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    options.report_page = true;
    options.video = false;
    options.detection_mode = "basic";
    Result<PipelineResult> run = api_run_pipeline(input, options, nullptr);
    // The user confirms the proposed stitch layout and runs again, into a folder of its own.
    if (run && run->layout_confirmation_required && run->stitch_layout) {
        options.stitch_layout_id = run->stitch_layout->recommended_id;
        run = api_run_pipeline(input, options, nullptr);
    }
    EXPECT_TRUE(run) << run.error().full_text();
    return run ? fs::path(run->outputs.output_dir) / "report" : fs::path();
}

nlohmann::json check_tabs(const fs::path& report, const fs::path& capture) {
    const test::ProcessOutput run = test::run_process(
        {test::find_node()->string(),
         (kSourceRoot / "tests/browser/report_tabs_check.mjs").string(), report.string()},
        capture);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

TEST(ReportTabs, DemoSurveyOffline) {
    if (browser_missing()) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
    }
    fixtures::TemporaryFolder temp("kestrune_report_tabs");
    const fs::path report = processed_report(temp.path(), "demo:survey");
    ASSERT_FALSE(report.empty());
    const nlohmann::json page = check_tabs(report, temp.path());
    ASSERT_FALSE(page.is_discarded());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    EXPECT_EQ(page["tabNames"], nlohmann::json::parse(R"(["overview","metrics","detections","map",
        "charts","earth","imagery","measure","video","files"])"));
    for (const auto& [tab, shown] : page["tabs"].items()) {
        EXPECT_TRUE(shown.get<bool>()) << tab;
    }

    const nlohmann::json& map = page["map"];
    EXPECT_GT(map["sonarLayers"].get<int>(), 0);
    EXPECT_GT(map["paintedShare"].get<double>(), 0.05) << "the mosaic is drawn on the canvas";
    EXPECT_GT(map["track"].get<int>(), 0);
    EXPECT_GT(map["detections"].get<int>(), 0);
    EXPECT_EQ(map["message"], "");
    ASSERT_EQ(map["note"].size(), 1U) << map["note"];
    EXPECT_TRUE(
        map["note"][0].get<std::string>().starts_with("Offline: the base maps need internet"))
        << map["note"];
    EXPECT_EQ(map["noaa"], nlohmann::json::array({"NOAA nautical chart (not available here)"}));
    EXPECT_EQ(page["focus"]["tab"], "map");
    EXPECT_EQ(page["focus"]["zoom"], 18);

    EXPECT_TRUE(page["charts"]["noaaDisabled"].get<bool>());
    EXPECT_EQ(page["charts"]["base"], "esri") << "a saved copy has no chart";
    ASSERT_EQ(page["charts"]["note"].size(), 2U) << page["charts"];
    EXPECT_EQ(page["charts"]["note"][0], "The nautical chart layer needs the server, so it is off "
                                         "in a saved copy of this report.");
    EXPECT_EQ(page["globe"], "The 3D globe could not be loaded (no network connection). It needs "
                             "internet access the first time.");

    const nlohmann::json& ruler = page["ruler"];
    EXPECT_EQ(ruler["placed"], nlohmann::json::parse("[true,true]")) << ruler.dump(2);
    EXPECT_TRUE(ruler["ok"].get<bool>()) << ruler.dump(2);
    EXPECT_TRUE(ruler["saveEnabled"].get<bool>());
    // Every row KTMeasure computes for those points is what the read-out shows.
    for (const auto& row : ruler["want"]) {
        EXPECT_NE(std::find(ruler["shown"].begin(), ruler["shown"].end(), row),
                  ruler["shown"].end())
            << row << " in " << ruler["shown"].dump();
    }
    ASSERT_EQ(page["area"].size(), 1U) << page.dump(2);
    EXPECT_TRUE(page["area"][0].get<std::string>().find(" m² (") != std::string::npos)
        << page["area"];
    EXPECT_EQ(page["savedCount"], "2");
    EXPECT_EQ(page["removeDrawn"], true);
    EXPECT_EQ(page["afterReload"], nlohmann::json::parse(R"(["Test ruler","Box area 1"])"));
}

} // namespace
} // namespace kestrune
