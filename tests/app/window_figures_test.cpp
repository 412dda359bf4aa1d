#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app/app_api/vireon_command.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/viewer_meta.hpp"
#include "model/file_io.hpp"
#include "mosaic/vireon/vireon_report.hpp"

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

} // namespace
} // namespace kestrune
