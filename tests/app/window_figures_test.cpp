#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app/app_api/vireon_command.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/viewer_meta.hpp"
#include "model/file_io.hpp"
#include "mosaic/vireon/vireon_report.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

// What the window shows about a recording is what the run's products say about it.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A run of the demo with the "Shadow hunter" tuning, the viewer and the tile-pair report; the
// summary's track length and the Vireon tab's check of the same options must agree with it.
TEST(WindowFigures, TrackLengthAndVireonCheckAreTheRunsOwn) {
    fixtures::TemporaryFolder folder("kestrune_window_figures");
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    options.video = options.kml = options.kmz = options.mbtiles = false;
    options.waterfall = options.arcgis = false;
    options.mosaic = options.web_viewer = options.vireon = true;
    options.segments = false;
    options.vireon_tiles = 8;
    options.stitch_layout_id = "recommended";
    options.tuning.range_flatten = 0.8F;
    options.tuning.brightness = 0.06F;
    options.tuning.contrast = 0.25F;
    options.tuning.gamma = 1.35F;
    options.tuning.equalize = 0.35F;
    options.tuning.detail = 0.35F;
    const Result<PipelineResult> run = api_run_pipeline("demo:survey", options, nullptr);
    ASSERT_TRUE(run) << run.error().full_text();
    const fs::path out(run->outputs.output_dir);

    const Result<FileSummary> summary = api_inspect_file("demo:survey");
    ASSERT_TRUE(summary) << summary.error().full_text();
    const nlohmann::json meta = fixtures::viewer_survey_meta(out / "viewer");
    ASSERT_TRUE(meta.is_object()) << "no viewer meta in " << out;
    EXPECT_DOUBLE_EQ(summary->length_m, meta["distanceM"].get<double>());

    const Result<std::string> written = read_file_text(out / "vireon.json");
    ASSERT_TRUE(written) << written.error().full_text();
    const Result<VireonRun> tab = api_run_vireon("demo:survey", 8, std::nullopt, options);
    ASSERT_TRUE(tab) << tab.error().full_text();
    EXPECT_EQ(nlohmann::json::parse(vireon_report_json(tab->report)),
              nlohmann::json::parse(*written));
    // The tuning changes the picture: without it the check sees another one.
    const Result<VireonRun> untuned = api_run_vireon("demo:survey", 8, std::nullopt);
    ASSERT_TRUE(untuned) << untuned.error().full_text();
    EXPECT_NE(untuned->report.avg_features, tab->report.avg_features);
}

// The shared SL3: its Primary frames span 137.3 s around 136.4 s of side scan, and only the
// Primary (and two unnamed channels) record the depth, 10.96 to 11.18 m. The window's summary
// gives the duration and depth range that the report gives.
TEST(WindowFigures, SharedSl3DurationAndDepthAreTheReportsOwn) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const fs::path file =
        fs::path(root != nullptr ? root : "") / "lowrancereader_Calibration-22mm_100MCAL1.sl3";
    if (root == nullptr || !fs::exists(file)) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    fixtures::TemporaryFolder folder("kestrune_window_figures");
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    options.video = options.kml = options.kmz = options.mbtiles = false;
    options.mosaic = options.waterfall = options.arcgis = options.web_viewer = false;
    options.segments = false;
    options.report_page = true;
    options.stitch_layout_id = "recommended";
    const Result<PipelineResult> run = api_run_pipeline(file.string(), options, nullptr);
    ASSERT_TRUE(run) << run.error().full_text();
    const std::string script =
        read_file_text(fs::path(run->outputs.output_dir) / "report" / "report-data.js")
            .value_or("");
    const std::size_t start = script.find('{');
    ASSERT_NE(start, std::string::npos);
    const nlohmann::json survey =
        nlohmann::json::parse(script.substr(start, script.rfind('}') + 1 - start))["survey"];

    const Result<FileSummary> summary = api_inspect_file(file.string());
    ASSERT_TRUE(summary) << summary.error().full_text();
    EXPECT_DOUBLE_EQ(summary->duration_s, survey["duration_s"].get<double>());
    EXPECT_NEAR(summary->duration_s, 136.4, 0.05);
    ASSERT_TRUE(survey["depth_min_m"].is_number()) << survey.dump();
    EXPECT_EQ(summary->depth_min_m, survey["depth_min_m"].get<float>());
    EXPECT_EQ(summary->depth_max_m, survey["depth_max_m"].get<float>());
    EXPECT_NEAR(summary->depth_min_m, 10.96, 0.005);
    EXPECT_NEAR(summary->depth_max_m, 11.18, 0.005);
}

} // namespace
} // namespace kestrune
