#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app/json_forms/result_forms.hpp"
#include "app_test_support.hpp"
#include "fixtures/temporary_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The demo survey is generated once per process (about a second), so inspection and the runs
// share this one test, as the page does: inspect, then process.
TEST(DemoSurveyRequests, InspectThenRun) {
    const Result<FileSummary> summary = api_inspect_file("demo:survey");
    ASSERT_TRUE(summary) << summary.error().full_text();
    EXPECT_EQ(summary->format, "Demo survey (synthetic Garmin UHD)");
    EXPECT_EQ(summary->ping_count, 7918U);
    EXPECT_EQ(summary->channels, (std::vector<ChannelSummary>{{4, "UHD Port", 3959, 1000},
                                                              {5, "UHD Starboard", 3959, 1000}}));
    EXPECT_TRUE(summary->has_gps);
    // 3,959 ping times, one position each, thinned with k = 4.
    ASSERT_EQ(summary->track.size(), 990U);
    EXPECT_EQ(summary->track.front(), (TrackPosition{-86.24, 42.913}));
    // 3,958 steps of 0.275 m, a little more for the sway of the straights and the 1.45 m step
    // where each straight meets its turn, along the port wing's fixes on the sphere (3576 ft, as
    // the viewer and the report give it).
    EXPECT_NEAR(summary->length_m, 1090.0, 0.5);
    EXPECT_DOUBLE_EQ(summary->duration_s, 494.75);
    // A flat bottom 6 m down with a 0.6 m swell of the depth.
    EXPECT_NEAR(summary->depth_min_m, 5.4F, 1e-3F);
    EXPECT_NEAR(summary->depth_max_m, 6.6F, 1e-3F);
    ASSERT_TRUE(summary->stitch_layout.has_value());
    EXPECT_FALSE(summary->stitch_layout->candidates.empty());
    EXPECT_NE(summary->stitch_layout->recommended_id, "none");
    const Json summary_json = Json::parse(file_summary_to_json(*summary));
    EXPECT_EQ(
        keys_of(summary_json),
        (std::vector<std::string>{"format", "pingCount", "channels", "hasGps", "track", "lengthM",
                                  "durationS", "depthMinM", "depthMaxM", "stitchLayout"}));
    EXPECT_EQ(summary_json["channels"][1],
              Json::parse(R"({"id":5,"label":"UHD Starboard","pings":3959,"samples":1000})"));
    EXPECT_EQ(summary_json["track"][0], Json::parse("[-86.24,42.913]"));

    // A run without products answers the whole record and leaves no folder behind.
    fixtures::TemporaryFolder folder;
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.detection_mode.clear();
    const Result<PipelineResult> run = api_run_pipeline("demo:survey", options, nullptr);
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_EQ(run->outputs.output_dir, "");
    EXPECT_TRUE(fs::is_empty(folder / "runs"));
    const Json answer = Json::parse(pipeline_result_to_json(*run));
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"outputs", "layoutConfirmationRequired",
                                                         "videoRendering"}));
    EXPECT_EQ(
        keys_of(answer["outputs"]),
        (std::vector<std::string>{"outputDir", "artifacts", "layoutConfirmationRequired",
                                  "resolvedSidescanPair", "resolvedAlignments", "waterColumn"}));
    EXPECT_EQ(answer["outputs"]["outputDir"], "");
    EXPECT_EQ(answer["outputs"]["resolvedSidescanPair"], Json::parse("[4,5]"));
    EXPECT_EQ(answer["layoutConfirmationRequired"], false);
    EXPECT_EQ(answer["videoRendering"], false);

    // A starboard override that contradicts the recording leaves the layout of a mosaic run to
    // the user: the answer asks for confirmation at both levels, with one proposal.
    options.mosaic = options.kml = true;
    options.channel_alignments = {{5, "starboard_sidescan", "", true, false}};
    test::RecordingSink sink;
    const Result<PipelineResult> pending = api_run_pipeline("demo:survey", options, &sink);
    ASSERT_TRUE(pending) << pending.error().full_text();
    EXPECT_EQ(pending->outputs.output_dir, "");
    EXPECT_TRUE(fs::is_empty(folder / "runs")) << "a run that asks writes nothing";
    EXPECT_TRUE(pending->layout_confirmation_required);
    EXPECT_TRUE(pending->outputs.layout_confirmation_required);
    ASSERT_TRUE(pending->stitch_layout.has_value());
    EXPECT_EQ(pending->stitch_layout, pending->outputs.stitch_layout);
    EXPECT_TRUE(pending->outputs.artifacts.empty());
    EXPECT_TRUE(sink.reports.empty());

    const Json pending_answer = Json::parse(pipeline_result_to_json(*pending));
    EXPECT_EQ(keys_of(pending_answer),
              (std::vector<std::string>{"outputs", "layoutConfirmationRequired", "stitchLayout",
                                        "videoRendering"}));
    const Json& outputs = pending_answer["outputs"];
    EXPECT_EQ(keys_of(outputs),
              (std::vector<std::string>{"outputDir", "artifacts", "stitchLayout",
                                        "layoutConfirmationRequired", "resolvedSidescanPair",
                                        "resolvedAlignments", "waterColumn"}));
    EXPECT_EQ(pending_answer["stitchLayout"], outputs["stitchLayout"]);
    EXPECT_EQ(pending_answer["layoutConfirmationRequired"], true);
    EXPECT_EQ(outputs["layoutConfirmationRequired"], true);
    EXPECT_EQ(outputs["resolvedSidescanPair"], Json::parse("[null,null]"));
    EXPECT_EQ(outputs["resolvedAlignments"],
              Json::parse(R"([{"channelId":5,"role":"starboard_sidescan","generation":"",)"
                          R"("flip":true,"invert":false}])"));
    EXPECT_EQ(outputs["artifacts"], Json::array());
    EXPECT_EQ(pending_answer["videoRendering"], false);
}

} // namespace
} // namespace kestrune
