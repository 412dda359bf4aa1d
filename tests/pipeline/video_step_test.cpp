#include "fixtures/sonar_log_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;
using test::TempFolder;

SonarLog short_log(std::vector<std::uint16_t> samples) {
    fixtures::PingSeries series;
    series.channel_id = 1;
    series.count = 40;
    series.shape = fixtures::fixed_shape(std::move(samples));
    return fixtures::SonarLogBuilder().add(series).build();
}

PipelineOptions video_only(const fs::path& folder) {
    PipelineOptions options = no_products(folder);
    options.video = true;
    options.stitch_layout_id = "auto"; // no stop for the user's layout choice
    options.video_height = 32;
    options.video_fps = 1;
    options.video_readable_pings_per_sec = 30.0F;
    return options;
}

const OutputArtifact* line_of(const PipelineOutputs& outputs, std::string_view kind) {
    const auto it = std::ranges::find(outputs.artifacts, std::string(kind), &OutputArtifact::kind);
    return it == outputs.artifacts.end() ? nullptr : &*it;
}

TEST(VideoStep, WrittenVideoIsListedWithItsSummaryAndPath) {
    TempFolder temp;
    test::RecordingSink sink;
    const auto outputs = run_output_pipeline(
        "line.rsd", short_log(std::vector<std::uint16_t>(64, 700)), video_only(temp.path()), &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    EXPECT_FALSE(pipeline_result_from(*outputs).video_rendering); // the run waits for it
    const OutputArtifact* video = line_of(*outputs, "video");
    ASSERT_NE(video, nullptr);
    const fs::path file = fs::path(outputs->output_dir) / "sonar_waterfall.mp4";
    EXPECT_EQ(video->path, file.string());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(video->details.starts_with("AV1/MP4 (shareable) export complete: 3 frames, "))
        << video->details;
    // The details go into the shared report: the file within the run, not this machine's path.
    EXPECT_TRUE(video->details.ends_with(" · sonar_waterfall.mp4")) << video->details;
    EXPECT_EQ(video->details.find(temp.path().string()), std::string::npos) << video->details;
    EXPECT_NE(std::ranges::find(sink.reports, std::string("Rendering scrolling waterfall video..."),
                                &std::pair<std::string, int>::first),
              sink.reports.end());
}

TEST(VideoStep, FailedVideoIsAnErrorLineUnderTheEnhancedName) {
    TempFolder temp;
    PipelineOptions options = video_only(temp.path());
    options.video_height = 8; // below the encoder's smallest frame
    const SonarLog log = short_log(std::vector<std::uint16_t>(64, 700));
    // The video alone: a run whose only product failed fails with its text.
    const auto alone = run_output_pipeline("line.rsd", log, options, nullptr);
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().full_text().starts_with(
        "No product could be written: Video export failed: Failed to encode video: "))
        << alone.error().full_text();

    options.kml = true; // a product that is written keeps the run and its error line
    const auto outputs = run_output_pipeline("line.rsd", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    ASSERT_EQ(line_of(*outputs, "video"), nullptr);
    const OutputArtifact* error = line_of(*outputs, "video_error");
    ASSERT_NE(error, nullptr);
    const fs::path folder = outputs->output_dir;
    EXPECT_EQ(error->path, (folder / "sonar_waterfall_enhanced.mp4").string());
    EXPECT_TRUE(error->details.starts_with("Video export failed: Failed to encode video: "))
        << error->details;
    EXPECT_FALSE(fs::exists(folder / "sonar_waterfall.mp4"));
    EXPECT_FALSE(fs::exists(folder / "sonar_waterfall_enhanced.mp4"));
}

// Pings that hold no echo anywhere give frames of black: the video is skipped with the
// reason, in both its forms, and no file is left.
TEST(VideoStep, PingsWithoutEchoMakeNoVideo) {
    for (const bool simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple" : "scientific");
        TempFolder temp;
        PipelineOptions options = video_only(temp.path());
        options.video_simple = simple;
        options.scientific_video = !simple;
        options.kml = true;
        const auto outputs = run_output_pipeline(
            "line.rsd", short_log(std::vector<std::uint16_t>(64, 0)), options, nullptr);
        ASSERT_TRUE(outputs) << outputs.error().full_text();
        const OutputArtifact* video = line_of(*outputs, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->details, "Skipped — no echo in the pings");
        for (const fs::directory_entry& entry : fs::directory_iterator(outputs->output_dir)) {
            EXPECT_NE(entry.path().extension(), ".mp4") << entry.path();
        }
    }
}

} // namespace
} // namespace kestrune
