#include "ping_fixture.hpp"
#include "video/video_enhanced/frame_builder.hpp"
#include "video/video_enhanced/processing.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::ping_of;

// No filters and no gain: levels come straight from the decibel window.
VideoConfig plain_config() {
    VideoConfig config;
    config.median = false;
    config.bilateral = false;
    config.tvg = false;
    config.gap_interpolation = false;
    config.frame_height = 4;
    return config;
}

ProcessedWaterfall process(const std::vector<SonarPing>& pings, const VideoConfig& config) {
    const auto stats = compute_video_statistics(pings, config);
    EXPECT_TRUE(stats);
    auto result = process_video_frames(pings, config, *stats);
    EXPECT_TRUE(result) << result.error().full_text();
    return std::move(*result);
}

TEST(ProcessVideoFrames, ChannelPairsFollowTheRules) {
    struct Case {
        std::vector<std::uint32_t> channels;
        std::uint32_t left;
        std::uint32_t right;
    };
    const Case cases[] = {{{3, 4, 5}, 3, 4}, {{1, 3, 5}, 1, 5}, {{4, 5}, 4, 5}, {{7, 2}, 2, 7}};
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (std::uint32_t channel : c.channels) {
            // bright on the left channel, dark on the right one, brightest on a channel that
            // must take no part (it would move the window or show in a wing)
            const std::uint16_t value =
                channel == c.left ? 4000 : (channel == c.right ? 400 : 60000);
            for (int i = 0; i < 3; ++i) {
                pings.push_back(ping_of(channel, std::vector<std::uint16_t>(6, value)));
            }
        }
        const ProcessedWaterfall w = process(pings, plain_config());
        ASSERT_EQ(w.width, 12U);
        ASSERT_EQ(w.rows, 3U);
        EXPECT_EQ(w.pixels[0], 1.0F) << c.left;
        EXPECT_EQ(w.pixels[11], 0.0F) << c.right;
    }
}

TEST(ProcessVideoFrames, SingleLayoutAndItsFailure) {
    std::vector<SonarPing> pings = {ping_of(9, {100, 200, 300}), ping_of(9, {100, 200})};
    const ProcessedWaterfall w = process(pings, plain_config());
    EXPECT_EQ(w.width, 3U);
    EXPECT_EQ(w.rows, 2U);
    EXPECT_EQ(w.pixels[5], 0.0F); // the shorter row stays 0 past its samples
    EXPECT_EQ(w.frame_rows.back(), 1U);
    EXPECT_EQ(w.frame_height, 4U);

    VideoStatistics other;
    other.primary_channel = 3;
    EXPECT_EQ(process_video_frames(pings, plain_config(), other).error().message(),
              "No pings found for primary channel 3");
}

TEST(ProcessVideoFrames, EqualLevelsGiveAStepAtTheGainStart) {
    // every sample 100: low = high = 40 dB; gained samples lie above it, ungained on it
    VideoConfig config = plain_config();
    config.tvg = true;
    std::vector<SonarPing> pings(2, ping_of(1, std::vector<std::uint16_t>(8, 100)));
    const ProcessedWaterfall w = process(pings, config);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(w.pixels[i], i < 5 ? 0.0F : 1.0F) << i;
    }
}

TEST(ProcessVideoFrames, WaterColumnSkipDropsLeadingSamples) {
    VideoConfig config = plain_config();
    config.remove_water_column = true;
    std::vector<std::uint16_t> samples = {10, 10, 10, 1000, 1000, 1000};
    std::vector<SonarPing> pings(3, ping_of(1, samples));
    const ProcessedWaterfall w = process(pings, config);
    EXPECT_EQ(w.width, 3U);
}

TEST(VideoLevelWindow, ZeroLowPercentileKeepsTheDefault) {
    std::vector<std::uint16_t> samples(1000, 0);
    samples.back() = 1000;
    const SonarPing ping = ping_of(1, samples);
    const SonarPing* pings[] = {&ping};
    VideoConfig config;
    config.default_low_db = -50.0F;
    const auto [low, high] = video_level_window(pings, config);
    EXPECT_EQ(low, -50.0F);
    EXPECT_FLOAT_EQ(high, 60.0F); // 20 log10(1000), the sample at index 999
    config.auto_levels = false;
    EXPECT_EQ(video_level_window(pings, config), (std::pair<float, float>{-50.0F, 0.0F}));
}

TEST(VideoLevel, ClampsAndTruncates) {
    const std::pair<float, int> cases[] = {{1.0F, 255},
                                           {-0.5F, 0},
                                           {2.0F, 255},
                                           {0.5F, 127},
                                           {std::numeric_limits<float>::quiet_NaN(), 0},
                                           {std::numeric_limits<float>::infinity(), 255}};
    for (const auto& [value, level] : cases) {
        EXPECT_EQ(video_level(value), level) << value;
    }
}

ProcessedWaterfall tiny_waterfall(std::vector<float> pixels, std::uint64_t width,
                                  std::uint64_t frame_height) {
    ProcessedWaterfall w;
    w.width = width;
    w.rows = pixels.size() / width;
    w.pixels = std::move(pixels);
    w.frame_height = frame_height;
    for (std::uint64_t r = 0; r < w.rows; ++r) {
        w.frame_rows.push_back(r);
    }
    w.palette = video_palette_table(VideoPalette::grayscale);
    w.config.global_equalize = false;
    w.config.tile_equalize = false;
    return w;
}

TEST(FrameWindowPixels, EarlyFramesArePaddedAtTheTop) {
    const ProcessedWaterfall w = tiny_waterfall({0.5F, 0.5F, 1.0F, 1.0F}, 2, 3);
    const ProcessedFrame first = frame_window_pixels(w, 0);
    EXPECT_EQ(first.width, 2U);
    EXPECT_EQ(first.height, 3U);
    std::vector<std::uint8_t> expected(12, 0);
    expected.insert(expected.end(), 6, 127);
    EXPECT_EQ(first.pixels, expected);
    EXPECT_EQ(frame_window_pixels(w, 1).pixels.back(), 255);
    EXPECT_EQ(frame_window_pixels(w, 1), frame_window_pixels(w, 1));
    const ProcessedFrame none = frame_window_pixels(tiny_waterfall({0.5F}, 1, 0), 0);
    EXPECT_EQ(none.height, 0U);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(FrameWindowPixels, GlobalAndTileEqualisation) {
    // window levels 0, 0, 127, 255: cdf 0.5, 0.75, 1.0
    ProcessedWaterfall w = tiny_waterfall({0.0F, 0.0F, 0.5F, 1.0F}, 2, 2);
    w.frame_rows = {1};
    w.config.global_equalize = true;
    const std::vector<std::uint8_t> grey = {127, 127, 127, 127, 127, 127,
                                            191, 191, 191, 255, 255, 255};
    EXPECT_EQ(frame_window_pixels(w, 0).pixels, grey);
    // one tile holding the window: clipped to 1 a bin, the excess back into bin 0
    w.config.global_equalize = false;
    w.config.tile_equalize = true;
    w.config.tile_size = 16;
    EXPECT_EQ(frame_window_pixels(w, 0).pixels, grey);
    // tile size 0 leaves the window as it is
    w.config.tile_size = 0;
    EXPECT_EQ(frame_window_pixels(w, 0).pixels,
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 127, 127, 127, 255, 255, 255}));
}

} // namespace
} // namespace kestrune
