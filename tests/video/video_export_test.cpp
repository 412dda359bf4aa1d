#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "model/text_utf8.hpp"
#include "mp4_box_reader.hpp"
#include "raster/encoding.hpp"
#include "video/video_enhanced/export_job.hpp"
#include "video/video_enhanced/resize.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::PingSeries;
using fixtures::SonarLogBuilder;

// Few small frames: a short frame window, one frame a second, the fastest readable scroll.
VideoOptions small_video_options() {
    VideoOptions options;
    options.height = 32;
    options.fps = 1;
    options.readable_pings_per_sec = 30.0F;
    return options;
}

// Too few pings for the stitched picture, so the waterfall scroll runs.
SonarLog short_log(std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(64, 900)) {
    PingSeries series;
    series.channel_id = 1;
    series.count = 40;
    series.shape = fixtures::fixed_shape(std::move(samples));
    return SonarLogBuilder().add(series).build();
}

std::uint32_t track_width(const fs::path& file) {
    const Bytes bytes = read_file_bytes(file).value();
    const auto tkhd = test::find_box(bytes, "moov/trak/tkhd").value();
    return test::be32(tkhd.payload, 76) >> 16;
}

TEST(VideoExport, WaterfallScrollWritesTheAv1FileWithStatistics) {
    fixtures::TemporaryFolder temp;
    const VideoExportOutcome outcome = start_video_export(
        short_log(), temp.path(), small_video_options(), SidescanPair{}, nullptr, ImageTuning{});
    const fs::path file = temp / "sonar_waterfall.mp4";
    ASSERT_TRUE(outcome.path) << outcome.message;
    EXPECT_EQ(*outcome.path, path_display_text(file));
    EXPECT_TRUE(outcome.message.starts_with("AV1/MP4 (shareable) export complete: "))
        << outcome.message;
    EXPECT_TRUE(outcome.message.ends_with(" · gaps=0, stdev=0.0, histogram_samples=2560"))
        << outcome.message;
    EXPECT_EQ(track_width(file), 64U);
    EXPECT_FALSE(fs::exists(temp / "sonar_waterfall_lossless.mp4"));
}

TEST(VideoExport, WideWaterfallFramesAreScaledToTheStreamingWidth) {
    fixtures::TemporaryFolder temp;
    VideoOptions options = small_video_options();
    options.height = 20;
    const VideoExportOutcome outcome = start_video_export(
        short_log(std::vector<std::uint16_t>(1281, 900)), temp.path(), options, {}, nullptr, {});
    ASSERT_TRUE(outcome.path) << outcome.message;
    // 1280 x (20 x 1280 / 1281, rounded down to even)
    const Bytes bytes = read_file_bytes(temp / "sonar_waterfall.mp4").value();
    const auto tkhd = test::find_box(bytes, "moov/trak/tkhd").value();
    EXPECT_EQ(test::be32(tkhd.payload, 76) >> 16, 1280U);
    EXPECT_EQ(test::be32(tkhd.payload, 80) >> 16, 18U);
}

TEST(ResizeProcessedFrame, KeepsTheSizeOrScalesExactly) {
    ProcessedFrame frame{std::vector<std::uint8_t>(5 * 3 * 3, 77), 5, 3};
    EXPECT_EQ(resize_processed_frame(frame, 5, 3), frame);
    const ProcessedFrame scaled = resize_processed_frame(frame, 4, 2);
    EXPECT_EQ(scaled.width, 4U);
    EXPECT_EQ(scaled.height, 2U);
    EXPECT_EQ(scaled.pixels, std::vector<std::uint8_t>(4 * 2 * 3, 77));
    EXPECT_THROW(resize_processed_frame(ProcessedFrame{{1, 2}, 5, 3}, 4, 2), InvariantViolation);
}

TEST(VideoExport, ScientificVideoIsLossless) {
    fixtures::TemporaryFolder temp;
    VideoOptions options = small_video_options();
    options.scientific = true;
    const VideoExportOutcome outcome =
        start_video_export(short_log(), temp.path(), options, SidescanPair{}, nullptr, {});
    ASSERT_TRUE(outcome.path) << outcome.message;
    EXPECT_TRUE(outcome.message.starts_with("Lossless H.264/MP4 (scientific) export complete: "));
    EXPECT_TRUE(fs::exists(temp / "sonar_waterfall_lossless.mp4"));
    EXPECT_FALSE(fs::exists(temp / "sonar_waterfall.mp4"));
}

TEST(VideoExport, FailuresComeBackWithoutAPath) {
    fixtures::TemporaryFolder temp;
    struct Case {
        SonarLog log;
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {SonarLog{}, temp.path(), "No pings available for video export"},
        {short_log({}), temp.path(),
         "Video export failed: Failed to compute dataset statistics: No samples found in "
         "primary channel"},
        {short_log(), temp / "missing",
         "Video export failed: Failed to encode video: No such file or directory"},
    };
    for (const Case& c : cases) {
        const VideoExportOutcome outcome =
            start_video_export(c.log, c.folder, small_video_options(), {}, nullptr, {});
        EXPECT_FALSE(outcome.path);
        EXPECT_TRUE(outcome.message.starts_with(c.message)) << outcome.message;
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

RgbPicture gradient_picture(std::uint32_t w, std::uint32_t h) {
    RgbPicture picture{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x),
                                                         static_cast<std::uint8_t>(y * 9), 40});
        }
    }
    return picture;
}

TEST(VideoExport, StitchedPictureOfTheRunScrollsDownscaled) {
    fixtures::TemporaryFolder temp;
    const RgbPicture picture = gradient_picture(1281, 40);
    RgbaPicture rgba{picture.width, picture.height, {}};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        rgba.pixels.insert(rgba.pixels.end(),
                           {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2], 255});
    }
    ASSERT_TRUE(write_file_atomic(temp / "mosaic_combined.png", encode_png_rgba(rgba).value()));
    EXPECT_EQ(read_png_rgb(temp / "mosaic_combined.png"), picture);

    const VideoExportOutcome outcome =
        start_video_export(short_log(), temp.path(), small_video_options(), {}, nullptr, {});
    ASSERT_TRUE(outcome.path) << outcome.message;
    EXPECT_EQ(outcome.message.find("gaps="), std::string::npos) << outcome.message;
    EXPECT_EQ(track_width(temp / "sonar_waterfall.mp4"), 1280U);
}

TEST(VideoExport, MosaicScrollEdgeCases) {
    fixtures::TemporaryFolder temp;
    const VideoOptions options = small_video_options();
    EXPECT_EQ(export_mosaic_scroll(RgbPicture{}, SonarLog{}, temp.path(), {}, options, {}).message,
              "Empty mosaic for video");
    // the AV1 encoder takes no picture under 16 x 16
    EXPECT_EQ(export_mosaic_scroll(gradient_picture(8, 8), SonarLog{}, temp.path(), {}, options, {})
                  .message,
              "Mosaic video export failed: Failed to encode mosaic video: AV1 context creation: "
              "frame size 8x8 is below the encoder's 16x16 minimum");
    const VideoExportOutcome failed = export_mosaic_scroll(gradient_picture(16, 16), SonarLog{},
                                                           temp / "missing", {}, options, {});
    EXPECT_FALSE(failed.path);
    EXPECT_TRUE(failed.message.starts_with(
        "Mosaic video export failed: Failed to encode mosaic video: No such file"))
        << failed.message;
    EXPECT_FALSE(read_png_rgb(temp / "nothing.png"));
    ASSERT_TRUE(write_file_atomic(temp / "bad.png", std::string_view("not a picture")));
    EXPECT_FALSE(read_png_rgb(temp / "bad.png"));
}

} // namespace
} // namespace kestrune
