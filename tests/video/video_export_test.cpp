/*
 * Runs whole video exports on small synthetic recordings and checks the outcome message, the files
 * in the folder and the frame size stored in the MP4. A builder makes a SonarLog,
 * start_video_export turns it into a file in a temporary folder, and the MP4 boxes are then read
 * back from disk. Which route ran is told from the message: the waterfall scroll reports "gaps=",
 * the scroll of a stitched picture does not. One test goes further and compares a decoded frame
 * with the still waterfall picture, block by block. The others cover resizing, the stitched
 * picture found in the output folder, and the errors.
 */
#include "export/waterfall.hpp"
#include "fixtures/humminbird_builder.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/tool_run.hpp"
#include "model/file_io.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "mp4_box_reader.hpp"
#include "raster/encoding.hpp"
#include "readers/humminbird_parser.hpp"
#include "video/video_enhanced/export_job.hpp"
#include "video/video_enhanced/resize.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::PingSeries;
using fixtures::SonarLogBuilder;

// Few small frames: a short frame window, one frame a second, the fastest readable scroll.
VideoOptions small_video_options() {
    VideoOptions options;
    // Lies between two bounds: the AV1 encoder takes nothing under 16 rows, and short_log has 40
    // pings, more than one window of 32 shows.
    options.height = 32;
    options.fps = 1;
    options.readable_pings_per_sec = 30.0F;
    return options;
}

// Too few pings for the stitched picture, so the waterfall scroll runs.
SonarLog short_log(std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(64, 900)) {
    // One channel of 40 pings that share the same samples, so the spread is zero and the sample
    // count is 40 times the row length. An empty list gives pings without samples, which the
    // failure test uses to get past the check for pings.
    PingSeries series;
    series.channel_id = 1;
    series.count = 40;
    series.shape = fixtures::fixed_shape(std::move(samples));
    return SonarLogBuilder().add(series).build();
}

// Width in pixels from the track header. For a version 0 header the width is at byte 76 of the
// payload and the height at byte 80, both 16.16 fixed point, so the shift by 16 keeps the whole
// pixels.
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
    // 40 pings of 64 samples give 2560, and the samples are all 900, so the deviation is exactly
    // 0.0.
    EXPECT_TRUE(
        outcome.message.ends_with(" · gaps=0, stdev=0.0 (0–65535 scale), histogram_samples=2560"))
        << outcome.message;
    // One pixel per sample: rows of 64 are under the streaming width of 1280 and are not scaled.
    EXPECT_EQ(track_width(file), 64U);
    EXPECT_FALSE(fs::exists(temp / "sonar_waterfall_lossless.mp4"));
}

// The spread of the samples is given in the scale the recording wrote them: a Humminbird
// recording's echo bytes, which its reader widens by 257, on the 0-255 scale that the bytes of
// other sonars are given on, not in the widened units.
TEST(VideoExport, SampleSpreadIsGivenOnTheRecordingsOwnScale) {
    fixtures::TemporaryFolder temp;
    std::vector<fixtures::HumminbirdRecordSpec> records(40);
    std::vector<double> bytes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].time_ms = static_cast<std::uint32_t>(i) * 100;
        records[i].easting = fixtures::humminbird_easting(10.0);
        records[i].northing = fixtures::humminbird_northing(45.0 + 1e-6 * static_cast<double>(i));
        records[i].depth_dm = 50;
        records[i].samples.resize(64);
        for (std::size_t k = 0; k < 64; ++k) {
            // Values run from 20 to 219, so they fit a byte and vary along the row and from ping
            // to ping. For ping 0, sample 5 is 185 + 20 = 205 and sample 6 is 222 % 200 + 20 = 42.
            records[i].samples[k] = static_cast<std::uint8_t>((k * 37 + i * 11) % 200 + 20);
            bytes.push_back(records[i].samples[k]);
        }
    }
    fixtures::write_humminbird_recording(
        temp.path(), "R00001.DAT", "R00001",
        {{"B002.SON", fixtures::encode_humminbird_son(records).son}});
    const SonarLog log = read_humminbird(temp.path() / "R00001.DAT");
    // The expected spread is worked out from every byte written, so it only holds if the reader
    // kept each record as a ping.
    ASSERT_EQ(log.pings.size(), records.size());
    double mean = 0.0;
    for (const double b : bytes) {
        mean += b / static_cast<double>(bytes.size());
    }
    // Second pass, since the mean must be complete first. The sum is divided by the full count,
    // not by one less, so its root is the population deviation.
    double squares = 0.0;
    for (const double b : bytes) {
        squares += (b - mean) * (b - mean) / static_cast<double>(bytes.size());
    }
    const VideoExportOutcome outcome = start_video_export(log, temp.path(), small_video_options(),
                                                          SidescanPair{}, nullptr, ImageTuning{});
    ASSERT_TRUE(outcome.path) << outcome.message;
    // Left in the widened units, the deviation would be 257 times larger. The count is again 40
    // pings of 64 samples.
    EXPECT_NE(outcome.message.find(" · gaps=0, stdev=" + fixed_text(std::sqrt(squares), 1) +
                                   " (0–255 scale), histogram_samples=2560"),
              std::string::npos)
        << outcome.message;
}

TEST(VideoExport, WideWaterfallFramesAreScaledToTheStreamingWidth) {
    // Rows 1281 samples wide scale to 1280; a height that would shrink below a watchable one
    // stretches to 360 rows, or to the height asked for when that is less.
    struct Case {
        std::uint32_t requested_height;
        std::size_t pings;
        std::uint32_t height;
    };
    // The window is the smaller of the height asked for and the number of pings: 20, 40 and 400
    // rows here. Scaling comes next, then the floor, which is the smaller of 360 and the request.
    const Case cases[] = {
        {20, 40, 20},    // 20 x 1280 / 1281 is 19: the request is the floor
        {400, 40, 360},  // a window of 40 rows would be 38 high
        {1080, 400, 398} // 400 x 1280 / 1281 rounded down to even, above the floor
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so the file read below can only come from this export.
        fixtures::TemporaryFolder temp;
        VideoOptions options = small_video_options();
        options.height = c.requested_height;
        PingSeries series;
        series.channel_id = 1;
        series.count = c.pings;
        series.shape = fixtures::fixed_shape(std::vector<std::uint16_t>(1281, 900));
        const VideoExportOutcome outcome = start_video_export(
            SonarLogBuilder().add(series).build(), temp.path(), options, {}, nullptr, {});
        ASSERT_TRUE(outcome.path) << outcome.message;
        const Bytes bytes = read_file_bytes(temp / "sonar_waterfall.mp4").value();
        const auto tkhd = test::find_box(bytes, "moov/trak/tkhd").value();
        EXPECT_EQ(test::be32(tkhd.payload, 76) >> 16, 1280U) << c.requested_height;
        EXPECT_EQ(test::be32(tkhd.payload, 80) >> 16, c.height) << c.requested_height;
    }
}

// A consumer down-looking channel as its sounder records it: no range, 1920 samples already
// levelled by the sounder (a mild fall from 200 to 100 over the range), with blocks of texture
// of 96 samples by 8 pings and speckle on top.
constexpr std::size_t kCellSamples = 96;
constexpr std::size_t kCellPings = 8;
// Six blocks down, with 1920 / 96 = 20 across. Both divisions must come out even, because
// block_means lays the same grid over a picture by proportion.
constexpr std::size_t kTexturePings = 48;

// The samples depend only on the seed and the ping number, so a ping has the same row whenever it
// is asked for. The unsigned products wrap, which is well defined.
fixtures::SampleShape levelled_texture(std::uint32_t seed) {
    return [seed](std::size_t ping) {
        std::vector<std::uint16_t> row(1920);
        std::uint32_t speckle = seed * 7919U + static_cast<std::uint32_t>(ping);
        for (std::size_t i = 0; i < row.size(); ++i) {
            // One number per block, shared by its 96 samples and 8 pings. The step of 97 between
            // rows of blocks exceeds the 20 blocks across, so no two blocks of a channel get the
            // same number.
            std::uint32_t cell = seed * 131U + static_cast<std::uint32_t>((ping / kCellPings) * 97 +
                                                                          i / kCellSamples);
            cell = cell * 2654435761U;
            // The top byte gives a block factor from 0.4 to 1.6. The grain below runs from 0.85 to
            // 1.15 and changes with every sample.
            const double block = 0.4 + static_cast<double>(cell >> 24) / 255.0 * 1.2;
            speckle = speckle * 1664525U + 1013904223U;
            const double grain = 0.85 + static_cast<double>(speckle >> 24) / 255.0 * 0.3;
            const double fall = 200.0 - 100.0 * static_cast<double>(i) / 1919.0;
            // The largest value is 200 x 1.6 x 1.15 = 368 and the smallest about 100 x 0.4 x 0.85
            // = 34, so the cast only drops the fraction.
            row[i] = static_cast<std::uint16_t>(fall * block * grain);
        }
        return row;
    };
}

// Pearson correlation of two equally long lists.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    // The loops run over the length of a, so b must not be shorter.
    const auto n = static_cast<double>(a.size());
    double ma = 0.0;
    double mb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    // Plain sums, not divided by n: the count would cancel in the quotient.
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // A list without any spread, or an empty one, gives 0 instead of a division by zero, and so
    // fails a check for a high correlation.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Mean of each texture block of a grey picture of `columns` x `rows` pixels (or of its part
// from column `first` on, `columns` wide) that spans the recording's blocks.
std::vector<double> block_means(const std::uint8_t* grey, std::size_t stride, std::size_t first,
                                std::size_t columns, std::size_t rows) {
    const std::size_t across = 1920 / kCellSamples;
    const std::size_t down = kTexturePings / kCellPings;
    std::vector<double> means;
    for (std::size_t by = 0; by < down; ++by) {
        for (std::size_t bx = 0; bx < across; ++bx) {
            // the middle half of each block: the filters blur its edges
            const std::size_t x0 = first + (4 * bx + 1) * columns / (4 * across);
            // For the right half of a 1280-pixel frame, first and columns are both 640. Block 0
            // then covers columns 640 to 671, and 648 up to but not including 664 are averaged.
            // Multiplying before dividing keeps the integer rounding under one pixel.
            const std::size_t x1 = first + (4 * bx + 3) * columns / (4 * across);
            const std::size_t y0 = (4 * by + 1) * rows / (4 * down);
            const std::size_t y1 = (4 * by + 3) * rows / (4 * down);
            double sum = 0.0;
            for (std::size_t y = y0; y < y1; ++y) {
                for (std::size_t x = x0; x < x1; ++x) {
                    sum += grey[y * stride + x];
                }
            }
            // The divisor is not zero as long as the picture has at least 40 columns and 12 rows,
            // which makes the middle half of a block at least one pixel each way.
            means.push_back(sum / static_cast<double>((x1 - x0) * (y1 - y0)));
        }
    }
    // Row by row, left to right, whatever the size of the picture, so two such lists can be
    // compared index by index.
    return means;
}

TEST(VideoExport, DownLookingTextureShowsAsInItsWaterfallPicture) {
    // Two such channels side by side were a ribbon 36 rows high, and the gain of the range law
    // (hundreds of decibels counted in samples) turned the first into a smooth ramp.
    if (!fixtures::tool_installed("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg not installed: frames not decoded";
    }
    fixtures::TemporaryFolder temp;
    fixtures::SonarLogBuilder builder;
    // The seeds become 1 and 3, so the two channels carry different textures, and a half showing
    // the wrong channel would not match.
    for (const std::uint32_t channel : {0U, 2U}) {
        PingSeries series;
        series.channel_id = channel;
        series.count = kTexturePings;
        series.shape = levelled_texture(channel + 1);
        builder.add(series);
    }
    const SonarLog log = builder.build();
    VideoOptions options = small_video_options();
    options.height = 360;
    const VideoExportOutcome outcome =
        start_video_export(log, temp.path(), options, {}, nullptr, {});
    ASSERT_TRUE(outcome.path) << outcome.message;
    ASSERT_NE(outcome.message.find("gaps="), std::string::npos) << "not the waterfall scroll";

    const fs::path raw = temp / "last.gray";
    // Decodes from one second before the end, which at one frame a second is the last frame, and
    // writes it as one grey byte per pixel without a header.
    const fixtures::ToolOutput decoded = fixtures::run_tool(
        "ffmpeg -v error -nostdin -y -sseof -1 -i " +
        fixtures::shell_quoted(temp / "sonar_waterfall.mp4") +
        " -update 1 -frames:v 1 -f rawvideo -pix_fmt gray " + fixtures::shell_quoted(raw));
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    const Bytes frame = read_file_bytes(raw).value();
    // block_means indexes the bytes with a stride of 1280 and checks no bounds, so the size has to
    // be right before it runs.
    ASSERT_EQ(frame.size(), std::size_t{1280} * 360);

    for (const std::uint32_t channel : {0U, 2U}) {
        std::vector<const SonarPing*> pings;
        for (const SonarPing& ping : log.pings) {
            if (ping.channel_id == channel) {
                pings.push_back(&ping);
            }
        }
        // The two size checks below establish one pixel per sample and one row per ping, so the
        // blocks of this picture are exactly those of the recording.
        const GrayPicture picture = render_waterfall_image(pings, 1920, 1000, ImageTuning{});
        ASSERT_EQ(picture.width, 1920U);
        ASSERT_EQ(picture.height, kTexturePings);
        const std::vector<double> expected =
            block_means(picture.pixels.data(), picture.width, 0, picture.width, picture.height);
        // channel 0 on the left half, channel 2 on the right
        const std::vector<double> shown =
            block_means(frame.data(), 1280, channel == 0 ? 0 : 640, 640, 360);
        // Correlation ignores differences in brightness and contrast between the video and the
        // still picture, and compares only the pattern of the 120 block means.
        EXPECT_GT(correlation(shown, expected), 0.7) << "channel " << channel;
    }
}

TEST(ResizeProcessedFrame, KeepsTheSizeOrScalesExactly) {
    // With every byte 77, any weighted average is 77 too, so the scaled pixels can be compared
    // exactly whatever the filter.
    ProcessedFrame frame{std::vector<std::uint8_t>(5 * 3 * 3, 77), 5, 3};
    EXPECT_EQ(resize_processed_frame(frame, 5, 3), frame);
    const ProcessedFrame scaled = resize_processed_frame(frame, 4, 2);
    EXPECT_EQ(scaled.width, 4U);
    EXPECT_EQ(scaled.height, 2U);
    EXPECT_EQ(scaled.pixels, std::vector<std::uint8_t>(4 * 2 * 3, 77));
    // Two bytes where a 5 x 3 frame needs 45: the mismatch must throw before any pixel is read.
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
    // Each case gets one stage further: no pings at all, then 40 pings without samples that stop
    // at the statistics, then a good log whose folder does not exist.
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
        // Only the start is compared, which leaves room for further detail after the system's
        // error text.
        EXPECT_TRUE(outcome.message.starts_with(c.message)) << outcome.message;
    }
    // The cases share this folder, so one check at the end shows that no failed export left a file
    // or created the missing folder.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Red follows the column and green the row, both wrapping at 256 (column 300 gives 44), so swapped
// channels or axes would show in a comparison.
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
    // Equality here shows that the reader drops the opaque alpha and keeps the colours, before the
    // export relies on the same file.
    EXPECT_EQ(read_png_rgb(temp / "mosaic_combined.png"), picture);

    const VideoExportOutcome outcome =
        start_video_export(short_log(), temp.path(), small_video_options(), {}, nullptr, {});
    ASSERT_TRUE(outcome.path) << outcome.message;
    EXPECT_EQ(outcome.message.find("gaps="), std::string::npos) << outcome.message;
    // The rows of short_log are only 64 samples wide, so a width of 1280 must come from the
    // picture of 1281 columns.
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
    // 16 x 16 just meets the encoder's minimum, so the missing folder is the only thing left to
    // fail.
    const VideoExportOutcome failed = export_mosaic_scroll(gradient_picture(16, 16), SonarLog{},
                                                           temp / "missing", {}, options, {});
    EXPECT_FALSE(failed.path);
    EXPECT_TRUE(failed.message.starts_with(
        "Mosaic video export failed: Failed to encode mosaic video: No such file"))
        << failed.message;
    // A file that is absent and one that is no PNG both give an empty result, not an exception.
    EXPECT_FALSE(read_png_rgb(temp / "nothing.png"));
    ASSERT_TRUE(write_file_atomic(temp / "bad.png", std::string_view("not a picture")));
    EXPECT_FALSE(read_png_rgb(temp / "bad.png"));
}

} // namespace
} // namespace kestrune
