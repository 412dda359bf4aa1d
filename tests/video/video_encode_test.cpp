#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "mp4_box_reader.hpp"
#include "video/h264_pcm.hpp"
#include "video/video_enhanced/encode.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint32_t> chunk_sizes(const Av1ChunkPlan& plan, std::uint32_t frames) {
    std::vector<std::uint32_t> sizes;
    std::uint32_t next = 0;
    for (const auto& [start, end] : plan.chunks) {
        EXPECT_EQ(start, next);
        sizes.push_back(end - start);
        next = end;
    }
    EXPECT_EQ(next, frames);
    return sizes;
}

TEST(PlanAv1Chunks, ChunkCountsAndRanges) {
    struct Case {
        std::uint32_t frames;
        std::size_t pool;
        std::optional<std::uint64_t> requested;
        std::vector<std::uint32_t> sizes;
        std::uint32_t threads;
        std::uint32_t workers;
    };
    const std::vector<std::uint32_t> thirty_two = [] {
        std::vector<std::uint32_t> sizes(32, 31);
        std::fill_n(sizes.begin(), 8, 32);
        return sizes;
    }();
    const Case cases[] = {
        {47, 8, std::nullopt, {47}, 8, 1},
        {48, 8, std::nullopt, {24, 24}, 4, 2},
        {95, 64, 8, {32, 32, 31}, 21, 3},
        {96, 16, 2, {48, 48}, 8, 2},
        {96, 16, 0, {96}, 16, 1},
        {1000, 9, 3, {334, 333, 333}, 3, 3},
        {240, 1, std::nullopt, std::vector<std::uint32_t>(10, 24), 1, 1},
        {1000, 8, std::nullopt, thirty_two, 1, 8},
        {1000, 0, std::nullopt, thirty_two, 1, 1},
    };
    for (const Case& c : cases) {
        const Av1ChunkPlan plan = plan_av1_chunks(c.frames, c.pool, c.requested);
        EXPECT_EQ(chunk_sizes(plan, c.frames), c.sizes) << c.frames << " frames, pool " << c.pool;
        EXPECT_EQ(plan.threads_per_chunk, c.threads) << c.frames << " frames, pool " << c.pool;
        EXPECT_EQ(plan.workers, c.workers) << c.frames << " frames, pool " << c.pool;
    }
    EXPECT_EQ(plan_av1_chunks(10000, 8, 100).chunks.size(), 32U);
}

// The file must not depend on the machine: the split is the same for every pool size.
TEST(PlanAv1Chunks, SplitDoesNotDependOnThePool) {
    for (const std::uint32_t frames : {30U, 200U, 1080U, 5000U}) {
        const auto one = plan_av1_chunks(frames, 1, std::nullopt).chunks;
        for (const std::size_t pool : {2U, 8U, 64U}) {
            EXPECT_EQ(plan_av1_chunks(frames, pool, std::nullopt).chunks, one)
                << frames << " frames, pool " << pool;
        }
    }
}

// While more chunks wait than run at once, each keeps the plan's threads; the last ones share
// the cores that finished chunks leave, never beyond the encoder's tile count.
TEST(Av1ChunkThreads, TheLastChunksTakeTheCoresLeftIdle) {
    struct Case {
        std::uint32_t frames;
        std::size_t pool;
        std::vector<std::uint32_t> threads; // chunk by chunk
    };
    const Case cases[] = {
        {240, 8, {1, 1, 1, 1, 1, 1, 1, 1, 4, 4}}, // ten chunks on eight cores
        {408, 8, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4}},
        {240, 1, std::vector<std::uint32_t>(10, 1)},
        {96, 8, {2, 2, 2, 2}}, // all start together
        {47, 8, {8}},          // one chunk keeps the whole pool the plan gave it
    };
    for (const Case& c : cases) {
        const Av1ChunkPlan plan = plan_av1_chunks(c.frames, c.pool, std::nullopt);
        std::vector<std::uint32_t> threads;
        for (std::size_t chunk = 0; chunk < plan.chunks.size(); ++chunk) {
            threads.push_back(av1_chunk_threads(plan, c.pool, chunk));
        }
        EXPECT_EQ(threads, c.threads) << c.frames << " frames, pool " << c.pool;
    }
}

// Fewer encoders run at once when all of them would hold more than the budget; the pool goes to
// those that run, and the chunks, which make the file, stay as planned.
TEST(FitAv1PlanToMemory, EncodersAtOnceFollowTheBudget) {
    const std::uint64_t one = av1_encoder_bytes(1280, 1080, 34);
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::uint32_t workers;
        std::uint32_t threads;
    };
    const Case cases[] = {
        {"no bound", 0, 8, 1},
        {"room for all eight", 8 * one, 8, 1},
        // The few encoders that fit take more than their share of the cores, up to the tiles.
        {"room for six", 6 * one, 6, 2},
        {"room for three", 3 * one + one / 2, 3, 4},
        {"room for two", 2 * one, 2, 4},
        {"less than one encoder still runs one", one / 3, 1, 8},
    };
    const Av1ChunkPlan planned = plan_av1_chunks(1080, 8, std::nullopt);
    ASSERT_EQ(planned.chunks.size(), 32U);
    ASSERT_EQ(planned.chunks[0].second - planned.chunks[0].first, 34U);
    for (const Case& c : cases) {
        const Av1ChunkPlan fitted = fit_av1_plan_to_memory(planned, 8, 1280, 1080, c.budget);
        EXPECT_EQ(fitted.workers, c.workers) << c.name;
        EXPECT_EQ(fitted.threads_per_chunk, c.threads) << c.name;
        EXPECT_EQ(fitted.chunks, planned.chunks) << c.name;
    }
    // A larger frame or a longer chunk holds more.
    EXPECT_GT(av1_encoder_bytes(1280, 1080, 34), av1_encoder_bytes(640, 540, 34));
    EXPECT_GT(av1_encoder_bytes(1280, 1080, 48), one);
}

TEST(ParseAv1ChunksValue, DigitsWithOneOptionalPlus) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"3", 3},
        {"+3", 3},
        {"0", 0},
        {"-3", std::nullopt},
        {"3x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++3", std::nullopt},
        {" 3", std::nullopt},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_av1_chunks_value(text), value) << "'" << text << "'";
    }
}

ProcessedFrame solid_frame(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b) {
    ProcessedFrame frame;
    frame.width = w;
    frame.height = h;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        frame.pixels.insert(frame.pixels.end(), {r, g, b});
    }
    return frame;
}

TEST(ColourConversion, StudioRangeForAv1FullRangeForH264) {
    const ProcessedFrame white = solid_frame(3, 3, 255, 255, 255);
    const ProcessedFrame black = solid_frame(3, 3, 0, 0, 0);
    const YuvPlanes av1_white = rgb_to_av1_planes(white.pixels, 3, 3);
    EXPECT_EQ(av1_white.y[0], 235);
    EXPECT_EQ(av1_white.cb.size(), 4U); // ceil(3/2) squared
    EXPECT_EQ(av1_white.cb[3], 127);    // truncated: 127.99 for a grey pixel
    EXPECT_EQ(rgb_to_av1_planes(black.pixels, 3, 3).y[8], 16);
    const YuvPlanes h264_white = rgb_to_ycbcr420_planes(white, 4, 4);
    EXPECT_EQ(h264_white.y[0], 255);
    EXPECT_EQ(h264_white.luma_stride, 16U);
    EXPECT_EQ(h264_white.y[3], 0); // outside the 3-pixel frame: black
    EXPECT_EQ(h264_white.cb[0], 128);
    // the chroma block at the edge averages over four, outside pixels counting as black
    const ProcessedFrame red = solid_frame(3, 3, 255, 0, 0);
    const YuvPlanes h264_red = rgb_to_ycbcr420_planes(red, 4, 4);
    EXPECT_EQ(h264_red.cr[0], 255);
    EXPECT_EQ(h264_red.cr[1], 192); // two red pixels and two black ones
    EXPECT_EQ(rgb_to_ycbcr420_planes(black, 4, 4).y[0], 0);
}

// The studio-range planes against the conversion written out pixel by pixel, on a frame of odd
// size (the last chroma column and row average fewer pixels) with varied byte values.
TEST(ColourConversion, StudioRangePlanesMatchTheFormulaPixelByPixel) {
    const std::uint32_t w = 7;
    const std::uint32_t h = 5;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<std::uint8_t>(i * 53 + (i % 3 == 0 ? 255 : 0));
    }
    const auto at = [&](std::size_t x, std::size_t y, std::size_t c) {
        return static_cast<float>(rgb[(y * w + x) * 3 + c]);
    };
    const YuvPlanes planes = rgb_to_av1_planes(rgb, w, h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const float v =
                ((0.257F * at(x, y, 0) + 0.504F * at(x, y, 1)) + 0.098F * at(x, y, 2)) + 16.0F;
            EXPECT_EQ(planes.y[y * w + x], static_cast<std::uint8_t>(std::clamp(v, 16.0F, 235.0F)))
                << x << "," << y;
        }
    }
    const std::size_t cw = 4;
    for (std::size_t cy = 0; cy < 3; ++cy) {
        for (std::size_t cx = 0; cx < cw; ++cx) {
            float cb = 0.0F;
            float cr = 0.0F;
            int n = 0;
            for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                const std::size_t x = 2 * cx + static_cast<std::size_t>(dx);
                const std::size_t y = 2 * cy + static_cast<std::size_t>(dy);
                if (x < w && y < h) {
                    const float r = at(x, y, 0);
                    const float g = at(x, y, 1);
                    const float b = at(x, y, 2);
                    cb += (0.439F * b + (-0.291F * g - 0.148F * r)) + 128.0F;
                    cr += (-0.071F * b + (-0.368F * g + 0.439F * r)) + 128.0F;
                    ++n;
                }
            }
            const auto byte = [n](float sum) {
                return static_cast<std::uint8_t>(
                    std::clamp(sum / static_cast<float>(n), 16.0F, 240.0F));
            };
            EXPECT_EQ(planes.cb[cy * cw + cx], byte(cb)) << cx << "," << cy;
            EXPECT_EQ(planes.cr[cy * cw + cx], byte(cr)) << cx << "," << cy;
        }
    }
}

// The full-range planes against the conversion written out pixel by pixel: frames of even and
// odd size, coded sizes past the frame, and bytes that stop short of the frame, with every grey
// level and varied colours.
TEST(ColourConversion, FullRangePlanesMatchTheFormulaPixelByPixel) {
    const struct {
        std::uint32_t w, h, w2, h2;
        std::size_t missing_bytes; // cut from the end of the frame's bytes
        bool faint_blue;           // every pixel (0, 0, 1): chroma of exactly 128.5
    } cases[] = {{16, 16, 16, 16, 0, false},
                 {33, 9, 34, 10, 0, false},
                 {31, 17, 40, 20, 0, false},
                 {20, 6, 20, 6, 47, false},
                 {6, 4, 6, 4, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " coded " << c.w2 << "x" << c.h2
                                        << " less " << c.missing_bytes);
        ProcessedFrame frame;
        frame.width = c.w;
        frame.height = c.h;
        frame.pixels.resize(std::size_t{c.w} * c.h * 3 - c.missing_bytes);
        for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
            const std::size_t p = i / 3;
            frame.pixels[i] =
                c.faint_blue ? (i % 3 == 2 ? 1 : 0)
                             : static_cast<std::uint8_t>(p < 256 ? p : (i * 151 + i / 7) & 0xFF);
        }
        const auto at = [&](std::size_t x, std::size_t y) {
            const std::size_t i = (y * c.w + x) * 3;
            if (x >= c.w || y >= c.h || i + 2 >= frame.pixels.size()) {
                return std::array<float, 3>{0.0F, 0.0F, 0.0F};
            }
            return std::array<float, 3>{static_cast<float>(frame.pixels[i]),
                                        static_cast<float>(frame.pixels[i + 1]),
                                        static_cast<float>(frame.pixels[i + 2])};
        };
        const auto byte = [](float v) {
            return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
        };
        const YuvPlanes planes = rgb_to_ycbcr420_planes(frame, c.w2, c.h2);
        for (std::size_t y = 0; y < c.h2; ++y) {
            for (std::size_t x = 0; x < c.w2; ++x) {
                const auto [r, g, b] = at(x, y);
                ASSERT_EQ(planes.y[y * planes.luma_stride + x],
                          byte((0.299F * r + 0.587F * g) + 0.114F * b))
                    << x << "," << y;
            }
        }
        for (std::size_t cy = 0; cy < c.h2 / 2; ++cy) {
            for (std::size_t cx = 0; cx < c.w2 / 2; ++cx) {
                float terms[2][4];
                int k = 0;
                for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    const auto [r, g, b] = at(2 * cx + static_cast<std::size_t>(dx),
                                              2 * cy + static_cast<std::size_t>(dy));
                    terms[0][k] = 0.5F * b + ((-0.168736F * r + 128.0F) - 0.331264F * g);
                    terms[1][k] = 0.5F * r + 128.0F - 0.418688F * g - 0.081312F * b;
                    ++k;
                }
                const std::size_t at_c = cy * (planes.luma_stride / 2) + cx;
                for (int plane = 0; plane < 2; ++plane) {
                    const float* v = terms[plane];
                    const float sum = v[3] + (v[2] + (v[1] + v[0]));
                    ASSERT_EQ((plane == 0 ? planes.cb : planes.cr)[at_c], byte(sum * 0.25F))
                        << (plane == 0 ? "cb " : "cr ") << cx << "," << cy;
                }
            }
        }
    }
}

// Emulation prevention against the rule applied byte by byte, on bytes with long runs of zeros
// and of small values, as black picture areas give.
TEST(H264Pcm, EmulationPreventionMatchesTheRuleByteByByte) {
    std::vector<std::uint8_t> rbsp;
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245U + 12345U;
        const std::uint32_t pick = (state >> 16) % 10;
        rbsp.push_back(pick < 5   ? 0
                       : pick < 8 ? static_cast<std::uint8_t>(pick - 5)
                                  : static_cast<std::uint8_t>(state >> 24));
    }
    rbsp.insert(rbsp.end(), 1000, 0);
    std::vector<std::uint8_t> expected;
    int zeros = 0;
    for (const std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            expected.push_back(3);
            zeros = 0;
        }
        expected.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    EXPECT_EQ(add_emulation_prevention(rbsp), expected);
    EXPECT_TRUE(add_emulation_prevention({}).empty());
}

TEST(H264Pcm, EmulationPreventionAndParameterSets) {
    EXPECT_EQ(add_emulation_prevention(std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 4}),
              (std::vector<std::uint8_t>{0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 4}));
    const H264PcmEncoder encoder(102, 52);
    ASSERT_GE(encoder.sps().size(), 4U);
    EXPECT_EQ(encoder.sps()[0], 0x67);
    EXPECT_EQ(encoder.sps()[1], 66);
    EXPECT_EQ(encoder.sps()[3], 52);
    EXPECT_EQ(encoder.pps()[0], 0x68);
    YuvPlanes small;
    EXPECT_TRUE(H264PcmEncoder(16, 16).encode(small).empty());
}

bool have_ffmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

FrameSource gradient_frames(std::uint32_t w, std::uint32_t h) {
    return [w, h](std::size_t i) {
        ProcessedFrame frame;
        frame.width = w;
        frame.height = h;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                frame.pixels.insert(frame.pixels.end(),
                                    {static_cast<std::uint8_t>(x * 2 + i),
                                     static_cast<std::uint8_t>(y * 4),
                                     static_cast<std::uint8_t>((x * y + 7 * i) & 0xFF)});
            }
        }
        return frame;
    };
}

TEST(EncodeVideoFiles, NothingToEncodeIsSkippedWithoutAFile) {
    fixtures::TemporaryFolder temp;
    const auto result =
        encode_video_files(64, 48, 0, temp.path(), VideoConfig{}, gradient_frames(64, 48), {});
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->written);
    EXPECT_FALSE(result->path);
    EXPECT_EQ(result->message, "No frames to encode");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A short video of a few KB is no "0.0 MB" file.
TEST(VideoSizeText, SmallFilesNeverReadAsZero) {
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 KB"},      {1, "1 KB"},       {5 * 1024, "5 KB"},  {5000, "5 KB"},
        {52428, "52 KB"}, {52429, "0.1 MB"}, {1048576, "1.0 MB"}, {12939428, "12.3 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(video_size_text(bytes), text) << bytes;
    }
}

TEST(EncodeVideoFiles, LosslessFileDecodesToTheExactPlanes) {
    fixtures::TemporaryFolder temp;
    VideoConfig config;
    config.scientific = true;
    config.fps = 5;
    const FrameSource source = gradient_frames(101, 51);
    std::vector<std::uint32_t> progress;
    const auto result = encode_video_files(101, 51, 3, temp.path(), config, source,
                                           [&](std::uint32_t done, std::uint32_t total) {
                                               EXPECT_EQ(total, 3U);
                                               progress.push_back(done);
                                           });
    ASSERT_TRUE(result) << result.error().full_text();
    ASSERT_TRUE(result->path);
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(result->width, 102U);
    EXPECT_EQ(result->height, 52U);
    const fs::path file = temp / "sonar_waterfall_lossless.mp4";
    EXPECT_EQ(result->message.rfind("Lossless H.264/MP4 (scientific) export complete: 3 frames, "
                                    "102x52 @ 5fps (",
                                    0),
              0U)
        << result->message;
    const Bytes bytes = read_file_bytes(file).value();
    EXPECT_FALSE(test::find_box(bytes, "moov/trak/mdia/minf/stbl/stss"));

    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed: decoding not checked";
    }
    // raw output in the stream's own full-range format: no range conversion
    const fs::path raw = temp / "decoded.yuv";
    const std::string command =
        "ffmpeg -v error -i '" + file.string() + "' -f rawvideo '" + raw.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes decoded = read_file_bytes(raw).value();
    const std::size_t frame_bytes = 102 * 52 + 2 * (51 * 26);
    ASSERT_EQ(decoded.size(), 3 * frame_bytes);
    for (std::size_t i = 0; i < 3; ++i) {
        const YuvPlanes planes = rgb_to_ycbcr420_planes(source(i), 102, 52);
        Bytes expected;
        for (std::size_t y = 0; y < 52; ++y) {
            const auto row = planes.y.begin() + static_cast<std::ptrdiff_t>(y * planes.luma_stride);
            expected.insert(expected.end(), row, row + 102);
        }
        for (const auto* plane : {&planes.cb, &planes.cr}) {
            for (std::size_t y = 0; y < 26; ++y) {
                const auto row =
                    plane->begin() + static_cast<std::ptrdiff_t>(y * planes.luma_stride / 2);
                expected.insert(expected.end(), row, row + 51);
            }
        }
        const auto [mine, theirs] =
            std::mismatch(expected.begin(), expected.end(),
                          decoded.begin() + static_cast<std::ptrdiff_t>(i * frame_bytes));
        EXPECT_EQ(mine, expected.end())
            << "frame " << i << " differs at byte " << (mine - expected.begin()) << ": "
            << int(*mine) << " decoded " << int(*theirs);
        EXPECT_EQ(expected[101], 0); // the added column is black
    }
}

TEST(EncodeVideoFiles, Av1FileHoldsEveryFrameAndDecodes) {
    fixtures::TemporaryFolder temp;
    VideoConfig config;
    config.fps = 10;
    const auto result =
        encode_video_files(64, 48, 4, temp.path(), config, gradient_frames(64, 48), {});
    ASSERT_TRUE(result) << result.error().full_text();
    ASSERT_TRUE(result->written);
    EXPECT_EQ(result->frames, 4U);
    const fs::path file = temp / "sonar_waterfall.mp4";
    const Bytes bytes = read_file_bytes(file).value();
    // The message gives the small file's own size.
    EXPECT_TRUE(
        result->message.ends_with("(" + std::to_string((bytes.size() + 1023) / 1024) + " KB)"))
        << result->message << " for " << bytes.size() << " bytes";
    const auto stsz = test::find_box(bytes, "moov/trak/mdia/minf/stbl/stsz").value();
    EXPECT_EQ(test::be32(stsz.payload, 8), 4U);
    const auto stss = test::find_box(bytes, "moov/trak/mdia/minf/stbl/stss").value();
    EXPECT_EQ(test::be32(stss.payload, 8), 1U); // the chunk starts with a key frame
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed: decoding not checked";
    }
    const std::string command =
        "ffmpeg -v error -i '" + file.string() + "' -f null - > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// The file of a plain encode on one thread, whatever `config` bounds.
Bytes one_at_once_reference(VideoConfig config, std::uint32_t frames) {
    config.encoder_memory_budget = 0;
    fixtures::TemporaryFolder temp;
    tbb::task_arena arena(1);
    arena.execute([&] {
        EXPECT_TRUE(
            encode_video_files(64, 48, frames, temp.path(), config, gradient_frames(64, 48), {}));
    });
    return read_file_bytes(temp / "sonar_waterfall.mp4").value();
}

// Chunks encode side by side; the file is the same on one thread and on four, and each chunk
// opens with a key frame.
TEST(EncodeVideoFiles, Av1FileIsTheSameOnAnyThreadCount) {
    VideoConfig config;
    config.fps = 24;
    auto encode_on = [&](int threads, std::uint32_t frames) {
        fixtures::TemporaryFolder temp;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            const auto result = encode_video_files(64, 48, frames, temp.path(), config,
                                                   gradient_frames(64, 48), {});
            ASSERT_TRUE(result) << result.error().full_text();
            EXPECT_EQ(result->frames, frames);
        });
        return read_file_bytes(temp / "sonar_waterfall.mp4").value();
    };
    const Bytes one = encode_on(1, 60);
    EXPECT_EQ(encode_on(4, 60), one);
    const auto stss = test::find_box(one, "moov/trak/mdia/minf/stbl/stss").value();
    ASSERT_EQ(test::be32(stss.payload, 4), 2U);
    EXPECT_EQ(test::be32(stss.payload, 8), 1U);
    EXPECT_EQ(test::be32(stss.payload, 12), 31U);
    // eight chunks on eight threads: one encoder thread each
    EXPECT_EQ(encode_on(8, 192), encode_on(1, 192));
    // ten chunks on eight threads: the last two take four encoder threads each
    EXPECT_EQ(encode_on(8, 240), encode_on(1, 240));
    // a memory bound that lets one encoder run at a time, with the whole pool
    config.encoder_memory_budget = 1;
    EXPECT_EQ(encode_on(8, 240), one_at_once_reference(config, 240));
}

// A frame counts as done when its packet is out, not when it goes in: the encoder holds frames
// back, and the progress bar ran ahead of the work by the frames it held.
TEST(EncodeAv1Chunk, FramesCountAsDoneOnceTheirPacketIsOut) {
    std::size_t asked = 0;
    const FrameSource source = [&asked](std::size_t i) {
        ++asked;
        return solid_frame(64, 48, static_cast<std::uint8_t>(i * 8), 40, 90);
    };
    std::vector<std::size_t> asked_at_done;
    const auto packets =
        encode_av1_chunk(64, 48, 24, 1, 0, 30, source, [&] { asked_at_done.push_back(asked); });
    ASSERT_TRUE(packets) << packets.error().message();
    ASSERT_EQ(asked_at_done.size(), 30U);
    EXPECT_EQ(packets->size(), 30U);
    // The first frames are out only after more have gone in.
    EXPECT_GT(asked_at_done.front(), 1U);
}

TEST(EncodeAv1Chunk, WrongFrameSizeNamesTheFrame) {
    const FrameSource source = [](std::size_t i) {
        return i == 1 ? solid_frame(10, 10, 0, 0, 0) : solid_frame(64, 48, 0, 0, 0);
    };
    const auto packets = encode_av1_chunk(64, 48, 1, 1, 0, 3, source, [] {});
    ASSERT_FALSE(packets);
    EXPECT_EQ(packets.error().message(), "frame 1 is 10x10, expected 64x48");
}

} // namespace
} // namespace kestrune
