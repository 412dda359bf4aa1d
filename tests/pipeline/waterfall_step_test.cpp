/*
 * Checks the waterfall pictures written for each channel, the magenta marking of rows that hold
 * more samples than they state, and the brightness figures taken from a level histogram. The
 * picture tests build a log, write into a temporary folder through run_step, and compare the
 * returned lines with the files on disk. The overlay and histogram tests call their functions
 * directly on data in memory and touch no files.
 */
#include "export/image_decode.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/waterfall_step.hpp"
#include "pipeline/run_support.hpp"
#include "raster/encoding.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// Pings are added channel by channel in the order given, and each channel's times start again at 0
// and rise by 100 ms. A channel may be left out of infos, which is how the tests get an "unknown"
// one.
SonarLog log_of(std::vector<std::pair<std::uint32_t, std::size_t>> channels,
                std::vector<ChannelInfo> infos) {
    SonarLog log;
    log.channels = std::move(infos);
    for (const auto& [id, count] : channels) {
        for (std::size_t i = 0; i < count; ++i) {
            fixtures::SidescanPingSpec spec;
            spec.channel_id = id;
            spec.sample_count = 300;
            spec.jitter = 40;
            spec.time_ms = i * 100;
            log.pings.push_back(fixtures::sidescan_ping(spec));
        }
        log.pings_per_channel[id] = count;
    }
    return log;
}

// Runs the step with default image tuning and no denoised pictures. Both are named locals so that
// they outlive the call, even if the argument only refers to them.
std::vector<OutputArtifact> run_step(const SonarLog& log, const PipelineOptions& options,
                                     const fs::path& folder) {
    const ImageTuning image;
    const std::map<std::uint32_t, DenoisedPicture> none;
    return write_waterfall_images({log, options, image, none, folder});
}

TEST(WaterfallImages, OneLinePerChannelWithItsIntensityFiles) {
    TempFolder temp;
    const SonarLog log = log_of({{7, 30}, {2, 40}}, {fixtures::channel_info(2, "port_sidescan")});
    const auto lines = run_step(log, pipeline_options_default(), temp.path());
    ASSERT_EQ(lines.size(), 2U);
    // The lines go by channel number, not by order in the log: channel 7 was added first, yet
    // channel 2 leads. The size reads samples by pings, 300 by 40.
    EXPECT_EQ(lines[0].path, (temp.path() / "waterfall_ch2.png").string());
    EXPECT_EQ(lines[0].details,
              "Ch 2 (port_sidescan) \u00b7 300\u00d740 \u00b7 per-ping 2\u201398% stretch "
              "\u00b7 \u03b30.70");
    // A channel without an entry is "unknown".
    EXPECT_EQ(lines[1].details,
              "Ch 7 (unknown) \u00b7 300\u00d730 \u00b7 per-ping 2\u201398% stretch \u00b7 "
              "\u03b30.70");

    const auto bytes = read_file_bytes(temp.path() / "waterfall_ch2.png");
    ASSERT_TRUE(bytes);
    // Decoded from the file so that the size in the line is checked against the picture itself,
    // one row per ping.
    const auto picture = test::decode_png(*bytes);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 300U);
    EXPECT_EQ(picture->height, 40U);
    for (const char* name : {"waterfall_ch2_i.png", "waterfall_ch2_i.json", "waterfall_ch2_i.js",
                             "waterfall_ch7_i.png"}) {
        EXPECT_TRUE(fs::is_regular_file(temp.path() / name)) << name;
    }
    const auto scale = read_file_text(temp.path() / "waterfall_ch2_i.json");
    ASSERT_TRUE(scale);
    // Only the start, one key and the end are compared, as the levels in between depend on the
    // samples.
    EXPECT_TRUE(scale->starts_with("{\"encode_gamma\":0.5,\"low\":")) << *scale;
    EXPECT_NE(scale->find("\"classic_gamma\":0.7,"), std::string::npos);
    EXPECT_TRUE(scale->ends_with(",\"equalized\":false}"));
}

TEST(WaterfallImages, FailedWritesAreLinesOrNotes) {
    TempFolder temp;
    const SonarLog log = log_of({{1, 20}, {2, 20}}, {});
    // Folders in the way of one picture and of one scale file.
    fs::create_directory(temp.path() / "waterfall_ch1.png");
    fs::create_directory(temp.path() / "waterfall_ch2_i.json");
    // Has to exist while the step runs, or the note checked below would not be caught.
    const DiagnosticCapture notes;
    const auto lines = run_step(log, pipeline_options_default(), temp.path());
    ASSERT_EQ(lines.size(), 2U);
    // A picture that cannot be written turns its line into an error and the step goes on to the
    // next channel. A failed intensity file leaves the line as it is and is only noted.
    EXPECT_TRUE(lines[0].details.starts_with("ERROR writing waterfall_ch1.png: "))
        << lines[0].details;
    EXPECT_TRUE(lines[1].details.starts_with("Ch 2 (unknown)")) << lines[1].details;
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "waterfall_ch2.png"));
    // The intensity picture comes with its scale and script or not at all, and says why.
    EXPECT_FALSE(fs::exists(temp.path() / "waterfall_ch2_i.png"));
    EXPECT_FALSE(fs::exists(temp.path() / "waterfall_ch2_i.js"));
    // Channel 1 keeps its intensity files although its main picture failed: the two are written
    // independently.
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "waterfall_ch1_i.js"));
    EXPECT_TRUE(notes.contains("[intensity] waterfall_ch2_i.png not written: ")) << notes.text();
    // No partial files under temporary names are left behind.
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

TEST(WaterfallImages, ManyPingsAreSampledIntoTheRowLimit) {
    TempFolder temp;
    // Neither channels nor pings_per_channel is filled, so the single line below shows that the
    // step finds channel 3 from the pings alone.
    SonarLog log;
    for (std::size_t i = 0; i < 20000; ++i) {
        SonarPing ping;
        ping.channel_id = 3;
        ping.samples.assign(16, static_cast<std::uint16_t>(i % 997));
        ping.sample_count = 16;
        log.pings.push_back(std::move(ping));
    }
    const auto lines = run_step(log, pipeline_options_default(), temp.path());
    ASSERT_EQ(lines.size(), 1U);
    // The 20000 pings are cut to 8192 rows while the width stays at the 16 samples of a ping.
    EXPECT_NE(lines[0].details.find("16\u00d78192"), std::string::npos) << lines[0].details;
}

TEST(PaintPayloadOverlay, RowsHoldingMoreThanTheyStateTurnMagenta) {
    std::vector<SonarPing> pings(4);
    for (SonarPing& ping : pings) {
        ping.samples.assign(1000, 1);
        ping.sample_count = 1000;
    }
    // The marking starts where the stated count falls in the picture's width. Ping 1 states 800 of
    // 1000 samples, so in 500 columns it starts at 800 * 500 / 1000 = 400; ping 3 states 900 and
    // starts at 450. The surplus is 200 and 100, hence a largest delta of 200.
    pings[1].sample_count = 800;
    pings[3].sample_count = 900;
    // Pointers into pings, so the vector must not grow from here on; the counts changed further
    // down are seen through them.
    std::vector<const SonarPing*> refs;
    for (const SonarPing& ping : pings) {
        refs.push_back(&ping);
    }
    RgbPicture picture{500, 4, std::vector<std::uint8_t>(500 * 4 * 3, 7)};
    const PayloadOverlay overlay = paint_payload_overlay(picture, refs);
    EXPECT_EQ(overlay.largest_delta, 200U);
    EXPECT_EQ(overlay.marked_rows, 2U);
    const auto pixel = [&](std::size_t row, std::size_t x) {
        const std::uint8_t* p = &picture.pixels[(row * 500 + x) * 3];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    const std::array<std::uint8_t, 3> magenta{255, 0, 255};
    EXPECT_NE(pixel(1, 399), magenta);
    EXPECT_EQ(pixel(1, 400), magenta);
    EXPECT_EQ(pixel(1, 499), magenta);
    EXPECT_NE(pixel(0, 499), magenta);
    EXPECT_EQ(pixel(3, 450), magenta);

    for (SonarPing& ping : pings) {
        ping.sample_count = 1000;
    }
    // Only the count is checked, because the picture still carries the magenta of the first call.
    EXPECT_EQ(paint_payload_overlay(picture, refs).marked_rows, 0U);
}

TEST(FillLevelShares, EmptyAndCoveredHistograms) {
    IntensityScale empty;
    // Without any counts there is nothing to divide by: the shares stay 0 and the level stays at
    // full white.
    fill_level_shares(LevelHistogram{}, empty);
    EXPECT_EQ(empty.p995, 1.0F);
    EXPECT_EQ(empty.top_share_classic, 0.0F);
    EXPECT_EQ(empty.top_share_default, 0.0F);

    LevelHistogram histogram{};
    histogram[64] = 50;
    histogram[200] = 50;
    IntensityScale scale;
    // Read by the call as well as kept in the result, so it has to be set first.
    scale.classic_white = 0.6F;
    fill_level_shares(histogram, scale);
    // Of 100 counts the 99.5 % point falls into level 200, taken at its middle, 200.5. Squaring
    // undoes the encoding gamma of 0.5, which gives about 0.618.
    EXPECT_FLOAT_EQ(scale.p995, static_cast<float>((200.5 / 255) * (200.5 / 255)));
    EXPECT_EQ(scale.top_share_classic, 0.5F); // (200 / 255)^2 = 0.615 >= 0.6
    EXPECT_EQ(scale.top_share_default, 0.0F); // default white = 0.65
}

} // namespace
} // namespace kestrune
