#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/outputs/run_progress.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace kestrune {
namespace {

using test::RecordingSink;
using Reports = std::vector<std::pair<std::string, int>>;

double share_of(const StageShares& shares, RunStage stage) {
    return shares[static_cast<std::size_t>(stage)];
}

// The demo survey's size: 7,918 pings of 1,000 samples.
RunSize demo_size() {
    RunSize size;
    size.pings = 7918;
    size.samples = 7918 * 1000;
    size.detection = true;
    size.vireon_tiles = 20;
    return size;
}

TEST(StageShares, FollowTheExpectedWork) {
    const std::vector<RunStage> pictures = {RunStage::preparation, RunStage::waterfalls,
                                            RunStage::geographic_block, RunStage::survey_report};
    std::vector<RunStage> with_video = pictures;
    with_video.push_back(RunStage::video);
    RunSize av1 = demo_size();
    av1.video_frames = 1080;
    av1.video_frame_pixels = 1280 * 1080;
    RunSize lossless = av1;
    lossless.lossless_video = true;
    lossless.video_frame_pixels = 2000 * 1080;
    RunSize few_frames = av1;
    few_frames.video_frames = 10;
    struct Case {
        const char* what;
        std::vector<RunStage> planned;
        RunSize size;
        double video_least, video_most;
    };
    const Case cases[] = {
        {"no video", pictures, av1, 0.0, 0.0},
        // about a minute of AV1 against a few seconds of pictures
        {"AV1 frames dominate", with_video, av1, 80.0, 95.0},
        {"lossless frames, cheaper a pixel", with_video, lossless, 50.0, 80.0},
        {"a few frames", with_video, few_frames, 1.0, 20.0},
    };
    for (const Case& c : cases) {
        const StageShares shares = stage_shares(c.planned, c.size);
        EXPECT_NEAR(std::accumulate(shares.begin(), shares.end(), 0.0), 100.0, 1e-9) << c.what;
        EXPECT_GE(share_of(shares, RunStage::video), c.video_least) << c.what;
        EXPECT_LE(share_of(shares, RunStage::video), c.video_most) << c.what;
        for (std::size_t s = 0; s < kRunStageCount; ++s) {
            const bool planned =
                std::ranges::find(c.planned, static_cast<RunStage>(s)) != c.planned.end();
            EXPECT_EQ(shares[s] > 0.0, planned) << c.what << " stage " << s;
        }
    }
    // Bigger recordings give the per-sample stages more; a stage planned twice counts once.
    RunSize small = demo_size();
    small.samples /= 10;
    EXPECT_LT(share_of(stage_shares(pictures, small), RunStage::waterfalls),
              share_of(stage_shares(pictures, demo_size()), RunStage::waterfalls));
    std::vector<RunStage> twice = pictures;
    twice.push_back(RunStage::waterfalls);
    EXPECT_EQ(stage_shares(twice, demo_size()), stage_shares(pictures, demo_size()));
    // Nothing to weigh: no share, no division by zero.
    EXPECT_EQ(stage_shares(std::vector<RunStage>{RunStage::preparation}, RunSize{}), StageShares{});
}

// The steps of a run report from several threads: whatever the order, the bar only rises,
// stays below 100 until the run is complete and ends there.
TEST(RunProgress, RisesInAnyOrderAndEndsAtTheRunsEnd) {
    StageShares shares{};
    shares[static_cast<std::size_t>(RunStage::preparation)] = 10.0;
    shares[static_cast<std::size_t>(RunStage::kmz)] = 20.0;
    shares[static_cast<std::size_t>(RunStage::video)] = 69.5;
    shares[static_cast<std::size_t>(RunStage::survey_report)] = 0.5;
    RecordingSink sink;
    RunProgress bar(&sink, shares);
    bar.begin(RunStage::video, "video");
    bar.begin(RunStage::kmz, "kmz");
    bar.advance(RunStage::video, 0.5, "frames");
    bar.end(RunStage::kmz);                             // no report of its own
    bar.advance(RunStage::video, 0.25, "frames, late"); // an earlier frame count comes late
    bar.advance(RunStage::video, 7.0, "frames beyond the end");
    bar.end(RunStage::video);
    bar.begin(RunStage::survey_report, "report");
    bar.complete();
    EXPECT_EQ(sink.reports, (Reports{{"video", 10},
                                     {"kmz", 10},
                                     {"frames", 44},
                                     {"frames, late", 64},
                                     {"frames beyond the end", 99},
                                     {"report", 99},
                                     {"Complete", 100}}));
    EXPECT_EQ(test::rising_report_texts(sink.reports).size(), 7U);

    // Without a sink the same calls report nothing and fail nowhere.
    RunProgress silent(nullptr, shares);
    silent.begin(RunStage::video, "video");
    silent.advance(RunStage::video, 0.5, "frames");
    silent.complete();
}

// The frames and their size that the video's share is made of, as the export plans them: the
// stitched pair at its readable pace, AV1 pictures scaled down to 1,280 wide.
TEST(ExpectedVideo, FramesAndPixelsOfTheStitchedPair) {
    struct Case {
        std::size_t samples; // a wing
        bool scientific;
        std::uint64_t frames, pixels;
    };
    const Case cases[] = {
        {400, false, 200, 800 * 200},
        {400, true, 200, 800 * 200},
        {1000, true, 200, 2000 * 200},
        {1000, false, 128, 1280 * 128},
    };
    fixtures::MosaicSurveySpec spec;
    spec.positions = 200;
    for (const Case& c : cases) {
        spec.samples = c.samples;
        const SonarLog log = fixtures::mosaic_survey_log(spec);
        PipelineOptions options = test::no_products(std::filesystem::temp_directory_path());
        options.video = true;
        options.scientific_video = c.scientific;
        options.stitch_layout_id = "auto";
        const PreparedRun run = prepare_run("line.xtf", log, options);
        RunState state(run, std::filesystem::temp_directory_path(), nullptr);
        state.layout = decide_stitch_layout(state.working(), state.options());
        ASSERT_EQ(state.layout.pair, (SidescanPair{0, 1}));
        const ExpectedVideo video = expected_video(state);
        EXPECT_EQ(video.frames, c.frames) << c.samples << " " << c.scientific;
        EXPECT_EQ(video.frame_pixels, c.pixels) << c.samples << " " << c.scientific;
        EXPECT_EQ(video.lossless, c.scientific);
    }
}

} // namespace
} // namespace kestrune
