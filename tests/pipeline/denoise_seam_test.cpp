/*
 * Checks at which point of a run a channel's waterfall picture is denoised: in a step ahead of the
 * products, or inside the waterfall step. The first test calls the denoising functions directly
 * and compares their result with a picture drawn and denoised by hand. The other two run the whole
 * pipeline with and without the mosaic, and tell the two paths apart by the label in the captured
 * log: ch0 for the early step, waterfall_ch0 for the waterfall step. The capture has to be set up
 * before the code whose lines it collects.
 */
#include "export/waterfall.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "imaging/denoise.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/diagnostics.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/waterfall_step.hpp"
#include "pipeline/run_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::no_products;
using test::RecordingSink;
using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

using Reports = std::vector<std::pair<std::string, int>>;

SonarLog survey(std::size_t positions) {
    fixtures::MosaicSurveySpec spec;
    spec.positions = positions;
    return fixtures::mosaic_survey_log(spec);
}

// The groups point into log.pings, so the log must outlive them and its ping list must not change
// meanwhile. Within a channel the pings keep the recording's order.
PingsByChannel groups_of(const SonarLog& log) {
    PingsByChannel groups;
    for (const SonarPing& ping : log.pings) {
        groups[ping.channel_id].push_back(&ping);
    }
    return groups;
}

TEST(DenoiseChannelPictures, EachChannelsWaterfallThroughTheDenoiser) {
    const SonarLog log = survey(60);
    const PingsByChannel groups = groups_of(log);
    const ImageTuning image;
    const DiagnosticCapture notes;
    const std::map<std::uint32_t, DenoisedPicture> pictures =
        denoise_channel_pictures(groups, 0.12F, image);
    // Taken before the loop, because curvelet_denoise_image is called there with the same labels
    // and could add the very lines the test looks for.
    const std::string log_lines = notes.text();

    ASSERT_EQ(pictures.size(), 2U);
    for (const auto& [channel_id, pings] : groups) {
        // The pictures are compared for equality, so this drawing must use the same arguments as
        // denoise_channel_pictures does.
        const GrayPicture drawn = render_waterfall_image(pings, 4096, 8192, image);
        const DenoisedImage expected =
            curvelet_denoise_image(drawn, 0.12F, fmt::format("ch{}", channel_id));
        const DenoisedPicture& held = pictures.at(channel_id);
        EXPECT_EQ(held.picture, expected.picture) << channel_id;
        // Rules out a denoiser that hands its input back, which the comparison above would let
        // through.
        EXPECT_NE(held.picture, drawn) << channel_id;
        EXPECT_EQ(held.threshold, 0.12F);
        EXPECT_THAT(log_lines, HasSubstr(fmt::format("[curvelet] ch{}: kt-lee", channel_id)));
    }
    // The denoiser reports its own threshold: 0.05 for a picture the speckle filter refuses.
    const std::optional<DenoisedPicture> small =
        denoise_channel_picture(GrayPicture{20, 20, std::vector<std::uint8_t>(400, 9)}, 0.3F, "x");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->threshold, 0.05F);
}

TEST(RunOutputPipeline, DenoiseStepFeedsTheWaterfallsWhenTheMosaicIsOn) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    options.curvelet_denoise = true;
    options.curvelet_threshold = 0.12F;
    // Settles the layout beforehand: a mosaic run that has to ask for one returns without
    // artifacts.
    options.stitch_layout_id = "auto";
    RecordingSink sink;
    const DiagnosticCapture notes2;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", survey(80), options, &sink);
    const std::string log_lines = notes2.text();
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    ASSERT_FALSE(sink.reports.empty());
    EXPECT_EQ(sink.reports.front().first, "Denoising channels...");
    ASSERT_GE(outputs->artifacts.size(), 2U);
    // The survey has two channels and their waterfalls lead the list; the mosaic's lines may
    // follow.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(outputs->artifacts[i].kind, "waterfall");
        EXPECT_THAT(outputs->artifacts[i].details,
                    ::testing::EndsWith(" \u00b7 curvelet-denoised (t=0.120)"));
    }
    // The step's pictures are used: the waterfall step denoises nothing itself.
    EXPECT_THAT(log_lines, HasSubstr("[curvelet] ch0: start"));
    EXPECT_THAT(log_lines, HasSubstr("[curvelet] ch1: start"));
    EXPECT_THAT(log_lines, Not(HasSubstr("[curvelet] waterfall_ch")));
}

TEST(RunOutputPipeline, WithoutTheMosaicTheWaterfallStepDenoisesItself) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.curvelet_denoise = true;
    options.curvelet_threshold = 0.0F;
    RecordingSink sink;
    const DiagnosticCapture notes3;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", survey(40), options, &sink);
    const std::string log_lines = notes3.text();
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    // There is no "Denoising channels..." text here, as the work happens under the waterfall's own
    // report.
    EXPECT_EQ(test::rising_report_texts(sink.reports),
              (std::vector<std::string>{"Rendering Waterfall Image...", "Complete"}));
    ASSERT_EQ(outputs->artifacts.size(), 2U);
    // A threshold of 0 is reported as the 0.05 the filter used.
    EXPECT_THAT(outputs->artifacts[0].details, ::testing::EndsWith("(t=0.050)"));
    EXPECT_THAT(log_lines, HasSubstr("[curvelet] waterfall_ch0: start"));
    EXPECT_THAT(log_lines, HasSubstr("[curvelet] waterfall_ch1: start"));
    // The bracketed prefix is needed in the pattern: a bare "ch0" would also be found in
    // "waterfall_ch0".
    EXPECT_THAT(log_lines, Not(HasSubstr("[curvelet] ch0")));
}

} // namespace
} // namespace kestrune
