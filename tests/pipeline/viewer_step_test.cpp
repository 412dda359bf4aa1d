/*
 * Runs the web viewer product both through the whole output pipeline and as a single step on a
 * prepared run, then reads back the files and the artifact line it leaves. The pipeline tests go
 * from a built log through run_output_pipeline to the survey meta and mosaic.js. The step tests
 * put a RunState over a PreparedRun and call write_web_viewer_step directly, so detections and
 * pass layers have to be set by hand before the call. The details text of the line follows what
 * the viewer holds: a mosaic, pass layers, or only track and soundings.
 */
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/viewer_meta.hpp"
#include "model/file_io.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;
using test::TempFolder;

// The details of a viewer that holds a mosaic. The part after the first dot changes with the
// content, so the other tests spell out their own text.
constexpr std::string_view kViewerDetails =
    "Survey viewer (offline-capable) \u00b7 seamless mosaic \u00b7 basemaps \u00b7 measure "
    "\u00b7 waypoints/GPX \u00b7 depth profile replay";

TEST(WebViewerStep, WritesTheViewerOfTheRunWithItsMeta) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.web_viewer = true;
    // The mosaic product is on as well, because the checks below compare the viewer's resolution
    // with the mosaic's own artifact line.
    options.mosaic = true;
    options.colormap = "viridis";
    options.unit_system = "metric";
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 120});
    test::RecordingSink sink;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("bay line.rsd", log, options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    const fs::path viewer = fs::path(outputs->output_dir) / "viewer";
    const auto line =
        std::ranges::find(outputs->artifacts, std::string("viewer"), &OutputArtifact::kind);
    ASSERT_NE(line, outputs->artifacts.end());
    // Compares the whole artifact and not just its text. The path is the viewer's folder, not the
    // index.html in it.
    EXPECT_EQ(*line,
              written_product(Product::viewer, viewer.string(), std::string(kViewerDetails)));
    EXPECT_EQ(outputs->artifacts.back().kind, "viewer") << "the last product of this run";
    EXPECT_NE(std::ranges::find(sink.reports, std::string("Generating Web Viewer..."),
                                &std::pair<std::string, int>::first),
              sink.reports.end());

    const nlohmann::json meta = fixtures::viewer_survey_meta(viewer);
    // Indexing a JSON value that is not an object by a key throws, so the test stops here if the
    // meta could not be read as one.
    ASSERT_TRUE(meta.is_object());
    // The survey's name is the recording's file name without its extension, with the blank kept.
    EXPECT_EQ(meta["name"], "bay line");
    EXPECT_EQ(meta["colormap"], "viridis");
    EXPECT_EQ(meta["units"], "metric");
    EXPECT_EQ(meta["pingCount"], log.pings.size()) << "every ping of every channel";
    // Must be a number before get<double>() is called on it below, which throws on null.
    ASSERT_TRUE(meta["resolutionM"].is_number()) << meta.dump();
    // The viewer's mosaic detail is the ground cell the mosaic's own line gives (at 45 degrees
    // its Web Mercator cell is 1.41 times as large).
    const auto mosaic_line =
        std::ranges::find_if(outputs->artifacts, [](const OutputArtifact& artifact) {
            return artifact.path.ends_with("mosaic_geographic.png");
        });
    ASSERT_NE(mosaic_line, outputs->artifacts.end());
    // The blanks around the number keep a longer one from matching: 0.25 looks for " 0.25m/px ",
    // which is not found in "10.25m/px".
    EXPECT_NE(
        mosaic_line->details.find(fmt::format(" {:.2f}m/px ", meta["resolutionM"].get<double>())),
        std::string::npos)
        << mosaic_line->details << " / " << meta["resolutionM"];
    // The run's geographic mosaic reaches the viewer as tiles.
    const std::string mosaic = read_file_text(viewer / "mosaic.js").value_or("");
    // The prefix reaches into the first tile, so an empty list, "var MOSAIC_TILES = [];", does not
    // pass.
    EXPECT_TRUE(mosaic.starts_with("var MOSAIC_TILES = [{\"coordinates\":"))
        << mosaic.substr(0, 80);
    EXPECT_TRUE(fs::is_regular_file(viewer / "index.html"));
}

// A down-looking sounder places nothing on the geographic mosaic: the viewer holds no mosaic,
// shows no mosaic detail, and its line does not claim one.
TEST(WebViewerStep, DownLookingRecordingClaimsNoMosaic) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.web_viewer = true;
    SonarLog log = fixtures::down_looking_survey_log({.positions = 120});
    // Set on the built log to agree with the .sl2 name given to the run; the meta is expected to
    // spell it as "Lowrance SL2".
    log.format = SonarFormat::LowranceSl2;
    const Result<PipelineOutputs> outputs = run_output_pipeline("lake.sl2", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const auto line =
        std::ranges::find(outputs->artifacts, std::string("viewer"), &OutputArtifact::kind);
    ASSERT_NE(line, outputs->artifacts.end());
    EXPECT_EQ(line->details,
              "Survey viewer (offline-capable) \u00b7 track and soundings (no sonar layer) "
              "\u00b7 basemaps \u00b7 measure \u00b7 waypoints/GPX \u00b7 depth profile replay");
    const fs::path viewer = fs::path(outputs->output_dir) / "viewer";
    // The script is written even with nothing to show, holding an empty list. A missing file reads
    // as "" here and fails the comparison.
    EXPECT_EQ(read_file_text(viewer / "mosaic.js").value_or(""), "var MOSAIC_TILES = [];\n");
    const nlohmann::json meta = fixtures::viewer_survey_meta(viewer);
    EXPECT_TRUE(meta["resolutionM"].is_null()) << meta.dump();
    EXPECT_EQ(meta["format"], "Lowrance SL2") << "shown in the mosaic detail's place";
}

// The step on a prepared run outside the driver, with no geographic block before it.
TEST(WebViewerStep, MetaWithoutMosaicAndTheErrorLine) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.web_viewer = true;
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 30});
    const PreparedRun run = prepare_run("survey.rsd", log, options);

    // Each half of the test has its own RunState over the same prepared run, so the artifacts of
    // one do not count in the other.
    RunState written(run, temp.path(), nullptr);
    write_web_viewer_step(written);
    ASSERT_EQ(written.artifacts.size(), 1U);
    // Without a mosaic the line names what the viewer holds.
    EXPECT_EQ(written.artifacts[0].details,
              "Survey viewer (offline-capable) \u00b7 track and soundings (no sonar layer) "
              "\u00b7 basemaps \u00b7 measure \u00b7 waypoints/GPX \u00b7 depth profile replay");
    const nlohmann::json meta = fixtures::viewer_survey_meta(temp.path() / "viewer");
    EXPECT_TRUE(meta["resolutionM"].is_null()) << meta.dump();
    EXPECT_EQ(meta["units"], options.unit_system);
    // A literal, though the test sets no colormap: a change of the default has to be followed
    // here.
    EXPECT_EQ(meta["colormap"], "amber");

    const fs::path blocked = temp.path() / "blocked";
    fs::create_directories(blocked);
    // A plain file under the viewer folder's name makes creating that folder fail. Unlike
    // withdrawn write permission, this also works when the tests run as root.
    ASSERT_TRUE(write_file_atomic(blocked / "viewer", std::string_view("in the way")));
    RunState failed(run, blocked, nullptr);
    write_web_viewer_step(failed);
    ASSERT_EQ(failed.artifacts.size(), 1U);
    const OutputArtifact& line = failed.artifacts[0];
    // The failed viewer keeps its kind and path and is told apart by its status, whereas a failed
    // video gets a kind of its own, "video_error".
    EXPECT_EQ(line.kind, "viewer");
    EXPECT_EQ(line.status, ArtifactStatus::failed);
    EXPECT_EQ(line.path, (blocked / "viewer").string());
    EXPECT_TRUE(line.details.starts_with(
        "ERROR: Failed to create viewer dir: " + (blocked / "viewer").string() + ": "))
        << line.details;
}

// The run's detections and pass layers reach the viewer's data scripts.
TEST(WebViewerStep, HandsOnTheRunsDetectionsAndPassLayers) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.web_viewer = true;
    const SonarLog log = fixtures::mosaic_survey_log({.positions = 30});
    PreparedRun run = prepare_run("survey.rsd", log, options);
    TargetDetection wreck;
    wreck.classification = "wreck";
    wreck.longitude = -63.0;
    wreck.latitude = 45.0;
    // The values go in by position, so a field added to or moved within DetectionSummary shifts
    // their meaning. Filled in before the state is built on the run, so the step sees them however
    // RunState holds it.
    run.detections = DetectionSummary{10, 1, 0, 0, 0, 1, 0, true, {wreck}};
    RunState state(run, temp.path(), nullptr);
    PassLayer layer;
    layer.segment = {4, "pass", "Pass 2", 1000, 9000, 250.0, 90.0, {-63.0, 45.0}, {-62.99, 45.0}};
    layer.picture.width = 4;
    layer.picture.height = 2;
    // Four bytes a pixel: 4 x 2 pixels take 32 bytes, each at its full value.
    layer.picture.pixels.assign(4 * 2 * 4, 255);
    // The picture's corner is the segment's start point, turned from degrees into Web Mercator.
    // With a cell of 0.5 the 4 x 2 pixels cover 2 x 1 units there.
    layer.picture.min_x = web_mercator_x(-63.0);
    layer.picture.min_y = web_mercator_y(45.0);
    layer.picture.cell = 0.5;
    // Comes back below as the key under "sides" and as part of the tile script's name.
    layer.side = "starboard";
    state.pass_layers = {layer};
    write_web_viewer_step(state);
    ASSERT_EQ(state.artifacts.size(), 1U);
    EXPECT_EQ(state.artifacts[0].details,
              "Survey viewer (offline-capable) \u00b7 1 pass layer \u00b7 basemaps \u00b7 measure "
              "\u00b7 waypoints/GPX \u00b7 depth profile replay");

    const fs::path viewer = temp.path() / "viewer";
    const std::string data = read_file_text(viewer / "data.js").value_or("");
    EXPECT_NE(data.find(R"("classification":"wreck")"), std::string::npos) << data.substr(0, 200);
    const std::string segments = read_file_text(viewer / "segments.js").value_or("");
    // The keys come in alphabetical order and the points as longitude, latitude, so the text can
    // be compared as it stands up to the first picture.
    EXPECT_TRUE(segments.starts_with(R"(var SEGMENTS = [{"end":[-62.99,45.0],"endMs":9000,)"
                                     R"("headingDeg":90.0,"index":4,"kind":"pass",)"
                                     R"("lengthM":250.0,"name":"Pass 2","sides":{"starboard":[)"))
        << segments;
    // The name holds the segment's index padded to two digits, 4 becoming s04, followed by the
    // side.
    EXPECT_TRUE(fs::is_regular_file(viewer / "segments/s04_starboard_0_0.js"));
}

} // namespace
} // namespace kestrune
