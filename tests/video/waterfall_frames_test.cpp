/*
 * Checks the way from recorded pings to finished RGB frames. process_video_frames lays the
 * channels out as rows of values from 0 to 1, with the columns that hold data and the list of rows
 * at which frames end. frame_window_pixels then cuts the window ending at such a row, equalises it
 * and colours it, and frame_window_pixels_at gives the same frame resized. Early tests look at
 * layout, gain and level window; later ones compare the frame builder byte for byte with a plain
 * reference written here, which has to change together with it. The last test covers the cache of
 * recent frames.
 */
#include "ping_fixture.hpp"
#include "video/video_enhanced/filters.hpp"
#include "video/video_enhanced/frame_builder.hpp"
#include "video/video_enhanced/processing.hpp"
#include "video/video_enhanced/resize.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace kestrune {
namespace {

using test::ping_of;

// No filters and no gain: levels come straight from the decibel window.
VideoConfig plain_config() {
    // Both equalisations keep their defaults and are on. They act when a frame is built, so tests
    // that read the waterfall's pixels see the window's result directly, while tests that read
    // frames see equalised levels.
    VideoConfig config;
    config.median = false;
    config.bilateral = false;
    config.tvg = false;
    config.gap_interpolation = false;
    config.frame_height = 4;
    return config;
}

// The statistics must come from the same pings and config as the frames, since they name the
// primary channel. EXPECT is used because ASSERT needs a function returning void. The error text
// is read only when the check fails, as the streamed part is not evaluated otherwise.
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
    // Channels 3 and 4 are paired even with 5 present, and 1 and 5 even with 3 between them.
    // Otherwise the lower number goes left, whatever order the pings arrive in.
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
        // 4000 and 400 are about 72 and 52 dB and become the ends of the window, giving 1 and 0.
        // Were 60000 counted, the top would move to about 96 dB and the left channel would fall
        // well below 1. The width of 12 is two halves of six samples.
        EXPECT_EQ(w.pixels[0], 1.0F) << c.left;
        EXPECT_EQ(w.pixels[11], 0.0F) << c.right;
    }
}

TEST(ProcessVideoFrames, WingsMeetAtTheTrackDownLookingChannelsStandSideBySide) {
    // Each ping rises from its first sample to its last: the order shows in the columns.
    const std::vector<std::uint16_t> ramp = {200, 800, 3200, 12800, 51200};
    struct Case {
        const char* name;
        std::optional<std::uint8_t> left_beam;
        std::optional<std::uint8_t> right_beam;
        bool mirrored;
    };
    // A beam side on one of the two channels is enough to mirror the left half; without any, both
    // channels run from their first sample at their own left edge.
    const Case cases[] = {{"down-looking pair", std::nullopt, std::nullopt, false},
                          {"side-scan wings", kBeamSidePort, kBeamSideStarboard, true},
                          {"one wing marked", kBeamSidePort, std::nullopt, true}};
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (int i = 0; i < 3; ++i) {
            pings.push_back(ping_of(2, ramp));
            pings.back().beam_side = c.left_beam;
            pings.push_back(ping_of(7, ramp));
            pings.back().beam_side = c.right_beam;
        }
        const ProcessedWaterfall w = process(pings, plain_config());
        ASSERT_EQ(w.width, 10U) << c.name;
        const float* row = w.pixels.data();
        EXPECT_LT(row[5], row[9]) << c.name << ": the right half runs outward";
        if (c.mirrored) {
            // Mirrored, the left wing's first and weakest sample lies at column 4, next to the
            // right wing's first at column 5, and range grows outward on both sides.
            EXPECT_GT(row[0], row[4]) << c.name << ": the left wing starts at the middle";
        } else {
            EXPECT_LT(row[0], row[4]) << c.name << ": the left channel starts at its edge";
            EXPECT_EQ(row[0], row[5]) << c.name;
        }
    }
}

TEST(ProcessVideoFrames, WindowFitsARecordingShorterThanIt) {
    // A short recording in a tall window filled only its bottom: a mostly dark video.
    struct Case {
        std::size_t rows;
        std::uint32_t frame_height;
        std::uint64_t window;
    };
    // The window may end up slightly taller than the recording: 111 rows give 112 and 7 give 16.
    // It does not pass the height asked for, so 5 rows with a height of 10 get 10 rather than 16.
    const Case cases[] = {
        {112, 1080, 112}, {111, 1080, 112}, {7, 1080, 16}, {1200, 1080, 1080}, {5, 10, 10}};
    for (const Case& c : cases) {
        VideoConfig config = plain_config();
        config.frame_height = c.frame_height;
        const std::vector<SonarPing> pings(c.rows, ping_of(1, {100, 2000, 400, 9000}));
        const ProcessedWaterfall w = process(pings, config);
        EXPECT_EQ(w.frame_height, c.window) << c.rows << " rows";
        // The last frame is built as well, so that the height stored in the waterfall and the
        // height of the real frame cannot drift apart.
        const ProcessedFrame last = frame_window_pixels(w, w.frame_rows.size() - 1);
        EXPECT_EQ(last.height, c.window) << c.rows << " rows";
    }
}

// A side scan of a shorter range beside a longer one leaves part of its half without data: the
// frames show it black, as the waterfall pictures do, not as the darkest echo lifted by the
// equalisation into a flat colour and a brightness ramp.
TEST(ProcessVideoFrames, TheRangeBeyondAShorterPingStaysBlack) {
    std::vector<SonarPing> pings;
    for (std::uint16_t i = 0; i < 40; ++i) {
        std::vector<std::uint16_t> port(8);
        std::vector<std::uint16_t> starboard(3);
        for (std::size_t k = 0; k < port.size(); ++k) {
            // The remainders vary the samples by row and column, between 300 and 5900 here and
            // between 300 and 5700 on the other side, so the equalisation has real contrast to
            // work on.
            port[k] = static_cast<std::uint16_t>(300 + ((i * 37 + k * 91) % 9) * 700);
        }
        for (std::size_t k = 0; k < starboard.size(); ++k) {
            starboard[k] = static_cast<std::uint16_t>(300 + ((i * 53 + k * 29) % 7) * 900);
        }
        pings.push_back(ping_of(2, port));
        pings.back().beam_side = kBeamSidePort;
        pings.push_back(ping_of(7, starboard));
        pings.back().beam_side = kBeamSideStarboard;
    }
    // This forty-first port ping has no starboard partner. The waterfall still gets a row for it,
    // with nothing on the right.
    pings.push_back(ping_of(2, std::vector<std::uint16_t>(8, 2000))); // the port side is longer
    pings.back().beam_side = kBeamSidePort;
    VideoConfig config = plain_config();
    config.frame_height = 16;
    const ProcessedWaterfall w = process(pings, config);
    ASSERT_EQ(w.width, 16U);
    ASSERT_EQ(w.row_spans.size(), 41U);
    // Each half is as wide as the longest ping, 8 columns. Port fills 0..8 and starboard's three
    // samples fill 8..11, ends exclusive. The unpaired last row has the empty span 8..8 on the
    // right.
    EXPECT_EQ(w.row_spans[0], (VideoRowSpans{{{0, 8}, {8, 11}}}));
    EXPECT_EQ(w.row_spans[40], (VideoRowSpans{{{0, 8}, {8, 8}}}));
    ASSERT_TRUE(w.config.global_equalize && w.config.tile_equalize);
    for (std::size_t i = 0; i < w.frame_rows.size(); ++i) {
        const ProcessedFrame frame = frame_window_pixels(w, i);
        std::set<std::uint8_t> data_levels;
        for (std::size_t y = 0; y < frame.height; ++y) {
            const std::uint64_t row = w.frame_rows[i] + 1 + y >= frame.height
                                          ? w.frame_rows[i] + 1 + y - frame.height
                                          : w.rows; // padding
            for (std::size_t x = 0; x < frame.width; ++x) {
                const std::uint8_t* rgb = &frame.pixels[(y * frame.width + x) * 3];
                const bool beyond = row >= w.rows || x >= (row == 40 ? 8U : 11U);
                if (beyond) {
                    // The bytes are added as int, so the sum cannot wrap back to 0 and it is 0
                    // just when all three are.
                    ASSERT_EQ(rgb[0] + rgb[1] + rgb[2], 0)
                        << "frame " << i << " at " << x << ", " << y;
                } else {
                    data_levels.insert(rgb[0]);
                }
            }
        }
        // Even the first frame, with one data row of 11 columns, has to show three different reds,
        // so blanking the empty range must not flatten the echoes.
        EXPECT_GE(data_levels.size(), 3U) << "frame " << i << ": the echoes keep their contrast";
    }
}

TEST(ProcessVideoFrames, SingleLayoutAndItsFailure) {
    std::vector<SonarPing> pings = {ping_of(9, {100, 200, 300}), ping_of(9, {100, 200})};
    const ProcessedWaterfall w = process(pings, plain_config());
    EXPECT_EQ(w.width, 3U);
    EXPECT_EQ(w.rows, 2U);
    // Index 5 is row 1, column 2. The width follows the longest ping, and the second one has just
    // two samples.
    EXPECT_EQ(w.pixels[5], 0.0F); // the shorter row stays 0 past its samples
    EXPECT_EQ(w.frame_rows.back(), 1U);
    EXPECT_EQ(w.frame_height, 4U);

    // Statistics that name a channel absent from the pings must give an error, not an empty
    // waterfall.
    VideoStatistics other;
    other.primary_channel = 3;
    EXPECT_EQ(process_video_frames(pings, plain_config(), other).error().message(),
              "No pings found for primary channel 3");
}

TEST(ProcessVideoFrames, GainStartsAtItsSampleAndTheWindowFollowsTheGain) {
    // the range fades after three samples: the gain lifts it from sample 5 on, in order, and
    // the window puts the brightest unfaded samples at the top
    VideoConfig config = plain_config();
    config.tvg = true;
    const std::vector<std::uint16_t> samples = {100, 100, 100, 1, 1, 1, 1, 1};
    std::vector<SonarPing> pings(2, ping_of(1, samples));
    const ProcessedWaterfall w = process(pings, config);
    // The bright start is 40 dB and the ones are 0 dB. Samples 3 and 4 lie before the gain starts
    // and stay at the bottom of the window; from sample 5 the growing gain lifts equal samples in
    // rising order, yet short of the bright start.
    EXPECT_EQ(w.pixels[0], 1.0F);
    EXPECT_EQ(w.pixels[3], 0.0F);
    EXPECT_EQ(w.pixels[4], 0.0F);
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_GT(w.pixels[i], w.pixels[i - 1]) << i;
        EXPECT_LT(w.pixels[i], w.pixels[0]) << i;
    }
}

TEST(BoundedGainCurve, TheLawLiftsNoColumnPastTheBrightest) {
    VideoConfig gain = plain_config();
    gain.tvg = true;
    gain.tvg_spreading = 18.0F;
    gain.tvg_absorption = 0.08F;
    // The unbounded curve is the reference for columns where the fade is steeper than the law.
    // With these settings it gives about 20, 28 and 38 at samples 5 to 7.
    const std::vector<double> law = tvg_gain_curve(8, gain);
    struct Case {
        const char* name;
        std::vector<std::uint16_t> samples;
        std::uint64_t skip;
        std::vector<double> expected;
    };
    // A column gets the smaller of the law and what would raise it to the brightest column. In the
    // steep fade 100 / 1 asks for 100, so the law applies; in the mild one 1000 / 500 asks for 2,
    // less than the law's 20, so 2 is taken.
    const Case cases[] = {
        // a sounder that levelled its range needs no lift at all
        {"levelled", std::vector<std::uint16_t>(8, 100), 0, std::vector<double>(8, 1.0)},
        // a steep fade takes the whole law, a mild one only what evens it out
        {"steep fade",
         {100, 100, 100, 1, 1, 1, 1, 1},
         0,
         {1.0, 1.0, 1.0, 1.0, 1.0, law[5], law[6], law[7]}},
        {"mild fade",
         {1000, 1000, 1000, 1000, 1000, 500, 250, 125},
         0,
         {1.0, 1.0, 1.0, 1.0, 1.0, 2.0, 4.0, 8.0}},
        // columns are counted after the skip; a column with only zeros keeps the law
        {"skipped",
         {7, 7, 1000, 1000, 1000, 1000, 1000, 500, 0, 1},
         2,
         {1.0, 1.0, 1.0, 1.0, 1.0, 2.0, law[6], law[7]}},
    };
    for (const Case& c : cases) {
        // Three equal pings make a column's level the sample itself, so the expected gains do not
        // depend on how the pings of a column are combined.
        const std::vector<SonarPing> pings(3, ping_of(1, c.samples));
        std::vector<const SonarPing*> refs;
        for (const SonarPing& ping : pings) {
            refs.push_back(&ping);
        }
        const std::vector<double> curve = bounded_gain_curve(refs, c.skip, 8, gain);
        ASSERT_EQ(curve.size(), 8U) << c.name;
        for (std::size_t i = 0; i < 8; ++i) {
            // The tolerance is relative because the expected gains reach from 1 to almost 40.
            EXPECT_NEAR(curve[i], c.expected[i], 1e-9 * c.expected[i]) << c.name << " " << i;
        }
    }
    gain.tvg = false;
    // The same steep fade as above, so the ones come from the switch and not from a range that
    // needs no lift.
    const SonarPing fading = ping_of(1, {100, 100, 100, 1, 1, 1, 1, 1});
    const SonarPing* one[] = {&fading};
    EXPECT_EQ(bounded_gain_curve(one, 0, 8, gain), std::vector<double>(8, 1.0));
}

// Pings of a real-looking recording: a few thousand samples a few centimetres apart, speckled
// returns that fade with range.
std::vector<SonarPing> textured_pings(std::uint32_t channel, std::size_t count, std::size_t samples,
                                      float spacing_m) {
    std::vector<SonarPing> pings;
    // The fixed seed makes the samples repeatable. It restarts with every call, so two channels of
    // equal size hold the same samples.
    std::uint32_t seed = 12345;
    for (std::size_t p = 0; p < count; ++p) {
        std::vector<std::uint16_t> row(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            seed = seed * 1664525U + 1013904223U;
            // Strength halves at 5 m. With 0.02 m between samples that is sample 250, and sample
            // 2999, near 60 m, keeps about one thirteenth.
            const double fade = 1.0 / (1.0 + static_cast<double>(i) * spacing_m / 5.0);
            // The top twelve bits give 0..4095, so a sample is at most 200 + 4095 * 12 = 49340 and
            // fits sixteen bits. The floor of 200 keeps samples from being 0, which has no decibel
            // value.
            row[i] = static_cast<std::uint16_t>(200.0 + (seed >> 20) * 12.0 * fade);
        }
        SonarPing ping = ping_of(channel, std::move(row));
        // Only the range is set, so the distance between samples has to be worked out from range
        // and sample count.
        ping.range_m = spacing_m * static_cast<float>(samples);
        pings.push_back(std::move(ping));
    }
    return pings;
}

TEST(ProcessVideoFrames, RealLengthRowsKeepTheirTexture) {
    // Counted in samples the gain reached far beyond the window of the raw samples and every
    // row saturated: flat frames of the top colour.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> channels;
    };
    const Case cases[] = {{"single", {2}}, {"paired", {1, 5}}};
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (std::uint32_t channel : c.channels) {
            std::vector<SonarPing> side = textured_pings(channel, 40, 3000, 0.02F);
            pings.insert(pings.end(), side.begin(), side.end());
        }
        // The default config is used on purpose instead of plain_config, so that gain, filters and
        // level window are tested in combination.
        VideoConfig config;
        config.frame_height = 20;
        const ProcessedWaterfall w = process(pings, config);
        ASSERT_FALSE(w.pixels.empty()) << c.name;
        std::size_t top = 0;
        double sum = 0.0;
        double squares = 0.0;
        for (float v : w.pixels) {
            top += v >= 0.999F ? 1 : 0;
            sum += v;
            squares += static_cast<double>(v) * v;
        }
        const double n = static_cast<double>(w.pixels.size());
        // Rounding can leave the difference of two nearly equal numbers slightly below zero, and
        // its square root would be NaN; hence the lower bound of 0.
        const double stdev = std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0));
        EXPECT_LT(static_cast<double>(top) / n, 0.05) << c.name;
        EXPECT_GT(stdev, 0.02) << c.name;

        const ProcessedFrame frame = frame_window_pixels(w, w.frame_rows.size() - 1);
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 2 < frame.pixels.size(); i += 3) {
            // Packs a colour into one number so that the set counts distinct colours. The bytes
            // are promoted to int before the shift, so no bits are lost.
            colours.insert(frame.pixels[i] << 16 | frame.pixels[i + 1] << 8 | frame.pixels[i + 2]);
        }
        EXPECT_GT(colours.size(), 32U) << c.name;
    }
}

TEST(MedianSampleSpacing, FromSpacingOrRange) {
    SonarPing spaced = ping_of(1, std::vector<std::uint16_t>(100, 1));
    spaced.sample_spacing_m = 0.05F;
    SonarPing ranged = ping_of(1, std::vector<std::uint16_t>(100, 1));
    ranged.range_m = 2.0F;
    const SonarPing bare = ping_of(1, std::vector<std::uint16_t>(100, 1));
    const SonarPing* with_both[] = {&spaced, &ranged, &ranged};
    // The ranged pings give 2.0 / 100 = 0.02 m each. The median of 0.05, 0.02 and 0.02 is 0.02,
    // where a mean would give 0.03. A ping with neither spacing nor range contributes nothing, and
    // with no other ping there is no result.
    EXPECT_NEAR(*median_sample_spacing_m(with_both), 0.02, 1e-7);
    const SonarPing* none[] = {&bare};
    EXPECT_FALSE(median_sample_spacing_m(none));
}

TEST(ProcessVideoFrames, WaterColumnSkipDropsLeadingSamples) {
    VideoConfig config = plain_config();
    config.remove_water_column = true;
    std::vector<std::uint16_t> samples = {10, 10, 10, 1000, 1000, 1000};
    std::vector<SonarPing> pings(3, ping_of(1, samples));
    const ProcessedWaterfall w = process(pings, config);
    // The three weak samples ahead of the jump from 10 to 1000 are cut from the rows, so 3 of 6
    // columns remain.
    EXPECT_EQ(w.width, 3U);
}

TEST(VideoLevelWindow, ZeroLowPercentileKeepsTheDefault) {
    std::vector<std::uint16_t> samples(1000, 0);
    samples.back() = 1000;
    const SonarPing ping = ping_of(1, samples);
    const SonarPing* pings[] = {&ping};
    VideoConfig config;
    config.default_low_db = -50.0F;
    // Of the thousand samples 999 are zero, so the low percentile is 0. Its logarithm does not
    // exist, and the configured default stays as the lower end.
    const auto [low, high] = video_level_window(pings, config);
    EXPECT_EQ(low, -50.0F);
    EXPECT_FLOAT_EQ(high, 60.0F); // 20 log10(1000), the sample at index 999
    config.auto_levels = false;
    // Without automatic levels the samples are ignored and the window runs from the default up to
    // 0 dB.
    EXPECT_EQ(video_level_window(pings, config), (std::pair<float, float>{-50.0F, 0.0F}));
}

TEST(VideoLevel, ClampsAndTruncates) {
    const std::pair<float, int> cases[] = {{1.0F, 255},
                                           {-0.5F, 0},
                                           {2.0F, 255},
                                           {0.5F, 127},
                                           {std::numeric_limits<float>::quiet_NaN(), 0},
                                           {std::numeric_limits<float>::infinity(), 255}};
    // 0.5 * 255 = 127.5 is cut to 127, not rounded. NaN and infinity have to be caught before the
    // conversion, since casting them to an integer is undefined.
    for (const auto& [value, level] : cases) {
        EXPECT_EQ(video_level(value), level) << value;
    }
}

ProcessedWaterfall tiny_waterfall(std::vector<float> pixels, std::uint64_t width,
                                  std::uint64_t frame_height) {
    ProcessedWaterfall w;
    w.width = width;
    // The row count is taken before the pixels are moved away; afterwards their size could no
    // longer be relied on. The width must not be 0.
    w.rows = pixels.size() / width;
    w.pixels = std::move(pixels);
    w.frame_height = frame_height;
    for (std::uint64_t r = 0; r < w.rows; ++r) {
        w.frame_rows.push_back(r);
    }
    // In the grey table a level equals its three bytes, so expected frames can be written as
    // levels. The row spans stay empty, which makes each column of a row count as data.
    w.palette = video_palette_table(VideoPalette::grayscale);
    w.config.global_equalize = false;
    w.config.tile_equalize = false;
    return w;
}

// The frame written out step by step on floats, the way the window, the two equalisations and
// the colouring read: the fast builder must give these bytes exactly.
std::vector<std::uint8_t> reference_frame(const ProcessedWaterfall& w, std::size_t index) {
    const std::size_t width = w.width;
    const std::size_t a = w.frame_height;
    const std::uint64_t e = w.frame_rows[index];
    const std::uint64_t h = std::max<std::uint64_t>(a, 1);
    // The window covers h rows ending at e. With h = 3 and e = 5 it starts at row 3 without
    // padding; with e = 0 it starts at row 0 after two padding lines. Each subtraction is guarded
    // by a comparison because the numbers are unsigned. Taking h as at least 1 keeps this valid
    // for an empty window, whose rows are then skipped.
    const std::uint64_t first = e + 1 > h ? e + 1 - h : 0;
    const std::uint64_t pad = h > e + 1 ? h - (e + 1) : 0;
    std::vector<float> window(a * width, 0.0F);
    // Whether a window pixel holds data: every one of a row without spans.
    std::vector<bool> held(a * width, true);
    // Starting with top at the far end and bottom at 0 describes an empty range. If no row is
    // copied, bottom stays below or equal to top and the equalisation is skipped.
    std::size_t top = a;
    std::size_t bottom = 0;
    // A frame may end past the last row. With 70 rows, a window of 29 and end row 74, rows 46 to
    // 69 fill the first 24 lines and the last five stay at 0.
    for (std::uint64_t r = first; r <= e && r < w.rows; ++r) {
        const std::size_t y = pad + (r - first);
        if (y >= a) {
            continue;
        }
        std::copy_n(w.pixels.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                    window.begin() + static_cast<std::ptrdiff_t>(y * width));
        if (!w.row_spans.empty()) {
            for (std::size_t x = 0; x < width; ++x) {
                const auto in = [x](const VideoRowSpan& s) { return x >= s.begin && x < s.end; };
                // A column is data if it lies in either of the row's two half-open spans. Values
                // outside them are cleared, as the waterfall holds numbers there that must not
                // show.
                held[y * width + x] = in(w.row_spans[r][0]) || in(w.row_spans[r][1]);
                if (!held[y * width + x]) {
                    window[y * width + x] = 0.0F;
                }
            }
        }
        top = std::min(top, y);
        bottom = y + 1;
    }
    if (bottom > top && width > 0) {
        const std::size_t rows = bottom - top;
        // From here on work is limited to the lines that were copied. Padding above and empty
        // lines below enter no histogram and keep their 0.
        float* v = window.data() + top * width;
        const auto has = [&](std::size_t p) { return static_cast<bool>(held[top * width + p]); };
        const std::size_t n = rows * width;
        if (w.config.global_equalize) {
            std::vector<std::uint64_t> bins(256, 0);
            std::uint64_t count = 0;
            for (std::size_t p = 0; p < n; ++p) {
                if (has(p)) {
                    ++bins[video_level(v[p])];
                    ++count;
                }
            }
            std::vector<float> cdf(256);
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < 256; ++k) {
                sum += bins[k];
                // Maps a level to the share of data pixels at or below it, so the brightest level
                // present becomes 1. The lower bound on the count avoids 0 / 0 when the rows hold
                // no data.
                cdf[k] =
                    static_cast<float>(sum) / static_cast<float>(std::max<std::uint64_t>(count, 1));
            }
            for (std::size_t p = 0; p < n; ++p) {
                if (has(p)) {
                    v[p] = cdf[video_level(v[p])];
                }
            }
        }
        const std::size_t t = w.config.tile_size;
        if (w.config.tile_equalize && t != 0) {
            // Rounds up so that the remainder gets a tile of its own: 53 columns with tiles of 16
            // make four, the last 5 wide. The check for a tile size of 0 above protects this
            // division.
            const std::size_t cols = (width + t - 1) / t;
            const std::size_t tile_rows = (rows + t - 1) / t;
            std::vector<std::vector<float>> cdfs;
            for (std::size_t i = 0; i < tile_rows; ++i) {
                for (std::size_t j = 0; j < cols; ++j) {
                    std::vector<std::uint64_t> bins(256, 0);
                    std::uint64_t pixels = 0;
                    for (std::size_t y = i * t; y < std::min(rows, (i + 1) * t); ++y) {
                        for (std::size_t x = j * t; x < std::min(width, (j + 1) * t); ++x) {
                            if (has(y * width + x)) {
                                ++bins[video_level(v[y * width + x])];
                                ++pixels;
                            }
                        }
                    }
                    if (pixels == 0) { // no data in the tile: levels kept
                        std::vector<float> same(256);
                        for (std::size_t k = 0; k < 256; ++k) {
                            // The added half keeps truncation from dropping a level: 10.5 / 255
                            // reads back as 10. A curve is needed even for an empty tile because
                            // pixels of neighbouring tiles blend with it.
                            same[k] = (static_cast<float>(k) + 0.5F) / 255.0F;
                        }
                        cdfs.push_back(same);
                        continue;
                    }
                    // A full tile of 256 pixels with a clip limit of 2 allows 2 pixels per bin.
                    // Small tiles would come out below one, so the limit is at least 1.
                    const auto limit = static_cast<std::uint64_t>(
                        std::max(w.config.clip_limit * static_cast<float>(pixels) / 256.0F, 1.0F));
                    std::uint64_t excess = 0;
                    for (std::uint64_t& bin : bins) {
                        if (bin > limit) {
                            excess += bin - limit;
                            bin = limit;
                        }
                    }
                    std::vector<float> cdf(256);
                    std::uint64_t sum = 0;
                    for (std::size_t k = 0; k < 256; ++k) {
                        // Clipped pixels are handed back evenly, the remainder one by one from bin
                        // 0 up: an excess of 258 adds 1 to every bin and one more to bins 0 and 1.
                        // The total stays equal to the pixel count, so the curve still ends at 1.
                        sum += bins[k] + excess / 256 + (k < excess % 256 ? 1 : 0);
                        cdf[k] = static_cast<float>(sum) / static_cast<float>(pixels);
                    }
                    cdfs.push_back(cdf);
                }
            }
            const std::vector<float> before(v, v + n);
            for (std::size_t y = 0; y < rows; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    // Positions are measured from a tile's first line and column, not its centre.
                    // With tiles of 16, x = 20 gives 1.25: three quarters of tile 1 and one
                    // quarter of tile 2. The last tile has no successor and blends with itself.
                    // Since frames are compared as bytes, the float operations and their order
                    // matter.
                    const float ty = static_cast<float>(y) / static_cast<float>(t);
                    const float tx = static_cast<float>(x) / static_cast<float>(t);
                    const auto i = static_cast<std::size_t>(ty);
                    const auto j = static_cast<std::size_t>(tx);
                    const std::size_t i2 = std::min(i + 1, tile_rows - 1);
                    const std::size_t j2 = std::min(j + 1, cols - 1);
                    const float fy = ty - static_cast<float>(i);
                    const float fx = tx - static_cast<float>(j);
                    const std::uint8_t l = video_level(before[y * width + x]);
                    v[y * width + x] =
                        (1.0F - fy) *
                            ((1.0F - fx) * cdfs[i * cols + j][l] + fx * cdfs[i * cols + j2][l]) +
                        fy * ((1.0F - fx) * cdfs[i2 * cols + j][l] + fx * cdfs[i2 * cols + j2][l]);
                    // The blend also raises level 0, so pixels without data have to be put back to
                    // 0 afterwards.
                    if (!has(y * width + x)) {
                        v[y * width + x] = 0.0F;
                    }
                }
            }
        }
    }
    std::vector<std::uint8_t> rgb;
    // Runs over the whole window, so padding and empty columns get the palette's colour for level
    // 0, which need not be black.
    for (const float value : window) {
        const std::size_t l = video_level(value);
        rgb.insert(rgb.end(), w.palette.begin() + static_cast<std::ptrdiff_t>(3 * l),
                   w.palette.begin() + static_cast<std::ptrdiff_t>(3 * l + 3));
    }
    return rgb;
}

// A waterfall of uneven values (NaN, below 0 and above 1 among them) whose width and window are
// no multiples of the tile sizes tried, scrolling slowly so early frames are padded and rows
// repeat.
ProcessedWaterfall uneven_waterfall(std::uint64_t width, std::uint64_t rows,
                                    std::uint64_t frame_height) {
    ProcessedWaterfall w;
    w.width = width;
    w.rows = rows;
    w.frame_height = frame_height;
    std::uint32_t state = 12345;
    for (std::uint64_t p = 0; p < width * rows; ++p) {
        state = state * 1664525U + 1013904223U;
        const float noise = static_cast<float>(state >> 8) / 16777216.0F;
        const float ramp = static_cast<float>(p % width) / static_cast<float>(width);
        // The noise is a 24-bit number divided by 2^24, so it is exact in a float and below 1.
        // Values therefore run from -0.05 to just under 1.05, which exercises the clamping at both
        // ends.
        w.pixels.push_back(0.6F * ramp + 0.5F * noise - 0.05F);
    }
    w.pixels[3] = std::numeric_limits<float>::quiet_NaN();
    // Exactly 1 must land in the last bin, 255. Together with the NaN above this needs a width
    // over 3 and at least two rows.
    w.pixels[width + 1] = 1.0F;
    for (std::uint64_t r = 0; r < rows; r += 3) {
        // The end rows run 0, 0, 1, 3, 3, 4 and so on, mixing repeats, single steps and jumps.
        // With 70 rows the last group already reaches row 70, one past the end.
        w.frame_rows.insert(w.frame_rows.end(), {r, r, r + 1});
    }
    w.frame_rows.push_back(rows + 4); // past the last row: the window keeps what exists
    // level 0 not black, so rows without data show in the resized frames too
    for (std::size_t k = 0; k < 256; ++k) {
        w.palette[3 * k] = static_cast<std::uint8_t>(k);
        w.palette[3 * k + 1] = static_cast<std::uint8_t>(255 - k);
        w.palette[3 * k + 2] = static_cast<std::uint8_t>(k * 7 + 90);
    }
    return w;
}

TEST(FrameWindowPixels, MatchesTheFrameWrittenOutStepByStep) {
    struct Case {
        bool global;
        bool tiles;
        std::uint64_t tile_size;
        float clip;
    };
    // Tiles of 5, 7 and 16 leave remainders in a window of 53 by 29, 64 makes one tile larger than
    // the window, and 0 switches the tile step off. A clip factor of 0.5 forces the lower bound of
    // 1 per bin.
    const Case cases[] = {{true, true, 16, 2.0F},  {true, true, 5, 2.0F}, {false, true, 7, 0.5F},
                          {true, false, 16, 2.0F}, {true, true, 0, 2.0F}, {false, false, 16, 2.0F},
                          {true, true, 64, 2.0F}};
    ProcessedWaterfall w = uneven_waterfall(53, 70, 29);
    // The same with pings of uneven length: wings mirrored to the middle (one run of columns)
    // and two channels side by side (a gap in the middle), some rows all data, one none.
    ProcessedWaterfall uneven = w;
    // One entry per waterfall row is needed, so this count has to match the 70 rows above. Even
    // rows have their data joined at column 26, odd rows start the left part at column 0, and the
    // lengths vary from 0 to 26.
    for (std::uint32_t r = 0; r < 70; ++r) {
        const std::uint32_t left = (r * 7) % 27;
        const std::uint32_t right = r % 5 == 0 ? 26 : (r * 11) % 27;
        uneven.row_spans.push_back(r % 2 == 0 ? VideoRowSpans{{{26 - left, 26}, {26, 26 + right}}}
                                              : VideoRowSpans{{{0, left}, {26, 26 + right}}});
    }
    uneven.row_spans[9] = {{{0, 0}, {26, 26}}};
    uneven.row_spans[10] = {{{0, 26}, {26, 53}}};
    for (const ProcessedWaterfall* shown : {&w, &uneven}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.global << c.tiles << " t=" << c.tile_size
                                            << (shown == &uneven ? " uneven pings" : ""));
            // A copy is changed for each case because the settings live inside the waterfall, and
            // the next case has to start from the original.
            ProcessedWaterfall v = *shown;
            v.config.global_equalize = c.global;
            v.config.tile_equalize = c.tiles;
            v.config.tile_size = c.tile_size;
            v.config.clip_limit = c.clip;
            for (std::size_t i = 0; i < v.frame_rows.size(); ++i) {
                const ProcessedFrame frame = frame_window_pixels(v, i);
                ASSERT_EQ(frame.width, 53U);
                ASSERT_EQ(frame.height, 29U);
                ASSERT_EQ(frame.pixels, reference_frame(v, i)) << "frame " << i;
            }
        }
    }
}

TEST(FrameWindowPixels, ResizedFramesMatchTheTriangleResizeOfTheFullFrame) {
    // narrower and lower, narrower and taller, and a window of one row (the same size is the
    // frame itself, checked above)
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{20, 11}, {31, 40}, {8, 3}};
    ProcessedWaterfall w = uneven_waterfall(53, 70, 29);
    w.config.tile_size = 6;
    for (const auto& [out_w, out_h] : sizes) {
        // Frame 0 has a single data row under 28 padding lines, frame 40 ends at row 39 and is
        // full, and the last frame has five empty lines at the bottom.
        for (const std::size_t i : {std::size_t{0}, std::size_t{40}, w.frame_rows.size() - 1}) {
            SCOPED_TRACE(testing::Message() << out_w << "x" << out_h << " frame " << i);
            const ProcessedFrame full = frame_window_pixels(w, i);
            EXPECT_EQ(frame_window_pixels_at(w, i, out_w, out_h),
                      resize_processed_frame(full, out_w, out_h));
        }
    }
    // a scale whose weights repeat every other row, over a window mostly without data
    ProcessedWaterfall repeating = uneven_waterfall(53, 70, 30);
    for (const std::size_t i : {std::size_t{0}, std::size_t{10}}) {
        EXPECT_EQ(frame_window_pixels_at(repeating, i, 20, 20),
                  resize_processed_frame(frame_window_pixels(repeating, i), 20, 20))
            << "frame " << i;
    }
    ProcessedWaterfall one = uneven_waterfall(40, 5, 1);
    // Frame 6 ends at row 9 of a five-row waterfall, so its one-line window holds no data and
    // shows the colour of level 0.
    EXPECT_EQ(frame_window_pixels_at(one, 6, 16, 4),
              resize_processed_frame(frame_window_pixels(one, 6), 16, 4));
    // no window rows at all: a black frame of the asked size, as the resize gives it
    one.frame_height = 0;
    // 6 * 2 pixels of three bytes make 36. With no window there is no level to colour, so the
    // bytes are 0 although the palette's level 0 is not black.
    EXPECT_EQ(frame_window_pixels_at(one, 0, 6, 2),
              (ProcessedFrame{std::vector<std::uint8_t>(36, 0), 6, 2}));
}

TEST(FrameWindowPixels, EarlyFramesArePaddedAtTheTop) {
    const ProcessedWaterfall w = tiny_waterfall({0.5F, 0.5F, 1.0F, 1.0F}, 2, 3);
    const ProcessedFrame first = frame_window_pixels(w, 0);
    EXPECT_EQ(first.width, 2U);
    EXPECT_EQ(first.height, 3U);
    // Row 0 is the newest and sits at the bottom. Above it are two padding lines of two pixels, 12
    // bytes of 0, and then 0.5 as level 127 in 6 bytes.
    std::vector<std::uint8_t> expected(12, 0);
    expected.insert(expected.end(), 6, 127);
    EXPECT_EQ(first.pixels, expected);
    EXPECT_EQ(frame_window_pixels(w, 1).pixels.back(), 255);
    // Building the same frame twice must give the same bytes, which is what allows a finished
    // frame to be reused for a repeated row.
    EXPECT_EQ(frame_window_pixels(w, 1), frame_window_pixels(w, 1));
    const ProcessedFrame none = frame_window_pixels(tiny_waterfall({0.5F}, 1, 0), 0);
    EXPECT_EQ(none.height, 0U);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(FrameWindowPixels, GlobalAndTileEqualisation) {
    // window levels 0, 0, 127, 255: cdf 0.5, 0.75, 1.0
    ProcessedWaterfall w = tiny_waterfall({0.0F, 0.0F, 0.5F, 1.0F}, 2, 2);
    // One frame ending at row 1 fills the two-line window, so no padding is involved and the four
    // pixels are the whole histogram. The shares 0.5, 0.75 and 1 turn into 127, 191 and 255.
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

TEST(FrameWindowPixels, EqualisationLeavesThePaddingOut) {
    // Two pings in an eight-row window: the six padding rows must stay black and the pings keep
    // their own contrast instead of being pushed to the top by the padding's zeros.
    ProcessedWaterfall w = tiny_waterfall({0.1F, 0.2F, 0.3F, 0.4F}, 2, 8);
    for (const bool tiles : {false, true}) {
        SCOPED_TRACE(tiles ? "tiles" : "global");
        w.config.global_equalize = !tiles;
        w.config.tile_equalize = tiles;
        w.config.tile_size = 16;
        const ProcessedFrame frame = frame_window_pixels(w, 1);
        ASSERT_EQ(frame.pixels.size(), 8U * 2U * 3U);
        // Six padding lines of two pixels with three bytes are the first 36 bytes. If their 12
        // zeros were counted, the darkest echo would be mapped to 13 / 16 instead of 1 / 4.
        const std::vector<std::uint8_t> padding(frame.pixels.begin(), frame.pixels.begin() + 36);
        EXPECT_EQ(padding, std::vector<std::uint8_t>(36, 0));
        const std::set<std::uint8_t> levels(frame.pixels.begin() + 36, frame.pixels.end());
        EXPECT_GE(levels.size(), 3U);
    }
}

TEST(RecentFrames, ARepeatedRowIsBuiltOnce) {
    // a slow scroll: rows 0, 0, 0, 1, 1, 2, then back to a row pushed out of the two kept
    ProcessedWaterfall w = tiny_waterfall({0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F}, 2, 2);
    w.frame_rows = {0, 0, 0, 1, 1, 2, 0};
    RecentFrames recent(2);
    for (std::size_t i = 0; i < w.frame_rows.size(); ++i) {
        const ProcessedFrame frame =
            recent.frame(w.frame_rows[i], [&] { return frame_window_pixels(w, i); });
        EXPECT_EQ(frame, frame_window_pixels(w, i)) << i;
    }
    // Seven requests need four builds: rows 0, 1 and 2, then row 0 again because 1 and 2 had taken
    // both places. The frames built for the comparison above bypass the cache and are not counted.
    EXPECT_EQ(recent.built(), 4U);
}

} // namespace
} // namespace kestrune
