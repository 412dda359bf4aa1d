// The waterfall video's stages on a generated 4,000-ping two-wing recording (statistics,
// frame processing, one frame window at the streaming size), the mosaic frames of a
// 1280 x 8000 picture, and both encoders on 1280 x 720 frames; processing on one thread and
// on the full pool; and the whole default export of one leg of the demo survey.
#include "app/app_api/demo_survey.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "pipeline/product_families.hpp"
#include "support/threads.hpp"
#include "video/video_enhanced/encode.hpp"
#include "video/video_enhanced/export_job.hpp"
#include "video/video_enhanced/frame_builder.hpp"
#include "video/video_enhanced/processing.hpp"
#include "video/video_enhanced/schedule.hpp"
#include "video/video_enhanced/statistics.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

using kestrune::bench::finish;
using kestrune::bench::on_threads;

using namespace kestrune;

const SonarLog& recording() {
    static const SonarLog log = fixtures::generated_sidescan_log(4000);
    return log;
}

VideoConfig waterfall_config() {
    return waterfall_video_config(video_options(pipeline_options_default()),
                                  is_deep_water(recording().pings));
}

const ProcessedWaterfall& processed() {
    static const ProcessedWaterfall waterfall = [] {
        const VideoConfig config = waterfall_config();
        const auto stats = compute_video_statistics(recording().pings, config);
        return process_video_frames(recording().pings, config, *stats).value();
    }();
    return waterfall;
}

void BM_VideoStatistics(benchmark::State& state) {
    const VideoConfig config = waterfall_config();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_video_statistics(recording().pings, config));
    }
    finish(state, recording().pings.size());
}
BENCHMARK(BM_VideoStatistics)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessVideoFrames(benchmark::State& state) {
    const VideoConfig config = waterfall_config();
    const auto stats = compute_video_statistics(recording().pings, config).value();
    for (auto _ : state) {
        on_threads(state, [&] {
            benchmark::DoNotOptimize(process_video_frames(recording().pings, config, stats));
        });
    }
    finish(state, recording().pings.size());
}
BENCHMARK(BM_ProcessVideoFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaterfallFrameAtStreamingSize(benchmark::State& state) {
    const ProcessedWaterfall& waterfall = processed();
    const std::size_t last = waterfall.frame_rows.size() - 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame_window_pixels_at(waterfall, last, 1280, 720));
    }
    finish(state, 1);
}
BENCHMARK(BM_WaterfallFrameAtStreamingSize)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeScrollFrame(benchmark::State& state) {
    const std::vector<std::uint8_t> picture(std::size_t{1280} * 8000 * 3, 90);
    ScrollFrameSource source;
    source.frame_rows = {7999};
    source.frame_width = 1280;
    source.frame_height = 1080;
    source.source_rows = picture;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compose_scroll_frame(source, 0));
    }
    finish(state, 1);
}
BENCHMARK(BM_ComposeScrollFrame)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

ProcessedFrame textured_frame(std::size_t i) {
    ProcessedFrame frame;
    frame.width = 1280;
    frame.height = 720;
    frame.pixels.resize(std::size_t{1280} * 720 * 3);
    for (std::size_t p = 0; p < frame.pixels.size(); ++p) {
        frame.pixels[p] = static_cast<std::uint8_t>((p * 7 + i * 13 + p / 3840) & 0xFF);
    }
    return frame;
}

// 24 frames through each encoder into a file.
void BM_EncodeVideo(benchmark::State& state) {
    VideoConfig config;
    config.scientific = state.range(0) == 1;
    fixtures::TemporaryFolder folder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            encode_video_files(1280, 720, 24, folder.path(), config, textured_frame, {}));
    }
    state.SetLabel(config.scientific ? "lossless H.264" : "AV1");
    state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_EncodeVideo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The waterfall video's last stage on 240 frames of the generated recording at the streaming
// size: the whole stage (frames built as the chunks ask for them, as the export does) and the
// encoder alone on the same frames built beforehand, on one thread and on the pool. The
// encoder-alone figure is the limit the stage is held to.
const std::vector<ProcessedFrame>& streaming_frames() {
    static const std::vector<ProcessedFrame> frames = [] {
        std::vector<ProcessedFrame> built;
        const ProcessedWaterfall& waterfall = processed();
        const std::size_t count = std::min<std::size_t>(240, waterfall.frame_rows.size());
        for (std::size_t i = 0; i < count; ++i) {
            built.push_back(frame_window_pixels_at(waterfall, i, 1280, 720));
        }
        return built;
    }();
    return frames;
}

void encode_stage(benchmark::State& state, const FrameSource& source) {
    const auto frames = static_cast<std::uint32_t>(streaming_frames().size());
    fixtures::TemporaryFolder folder;
    // One encode first, untimed: the encoder's first contexts fault in fresh memory that later
    // ones reuse, as the chunks of a long export do, so whichever figure ran first would carry
    // that cost alone.
    on_threads(state, [&] {
        benchmark::DoNotOptimize(
            encode_video_files(1280, 720, frames, folder.path(), VideoConfig{}, source, {}));
    });
    // processor time of every thread of the process: the work done, whatever else runs
    const std::clock_t cpu_before = std::clock();
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        on_threads(state, [&] {
            benchmark::DoNotOptimize(
                encode_video_files(1280, 720, frames, folder.path(), VideoConfig{}, source, {}));
        });
    }
    const double cpu = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    finish(state, frames);
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    // The work a frame on every thread, and how many cores the step kept busy on average
    // (no more than what the other programs on the machine leave it).
    state.counters["cpu_ms_per_frame"] =
        cpu * 1000.0 / (static_cast<double>(state.iterations()) * frames);
    state.counters["busy_cores"] = wall > 0.0 ? cpu / wall : 0.0;
}

void BM_WaterfallEncodeStage(benchmark::State& state) {
    const ProcessedWaterfall& waterfall = processed();
    encode_stage(state, [&waterfall](std::size_t i) {
        return frame_window_pixels_at(waterfall, i, 1280, 720);
    });
}
BENCHMARK(BM_WaterfallEncodeStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaterfallEncoderAlone(benchmark::State& state) {
    const std::vector<ProcessedFrame>& frames = streaming_frames();
    encode_stage(state, [&frames](std::size_t i) { return frames[i]; });
}
BENCHMARK(BM_WaterfallEncoderAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The run's default video (1080 rows, 24 fps, AV1) of one demo leg, stitched picture and all.
void BM_DemoLegVideoExport(benchmark::State& state) {
    static const SonarLog log = synthesize_demo_survey(1, false);
    const VideoOptions options = video_options(pipeline_options_default());
    fixtures::TemporaryFolder folder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            start_video_export(log, folder.path(), options, SidescanPair{4, 5}, nullptr, {}));
    }
    finish(state, log.pings.size());
}
BENCHMARK(BM_DemoLegVideoExport)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
