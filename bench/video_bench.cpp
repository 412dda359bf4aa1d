// The waterfall video's stages on a generated 4,000-ping two-wing recording (statistics,
// frame processing, one frame window at the streaming size), the mosaic frames of a
// 1280 x 8000 picture, and both encoders on 1280 x 720 frames; processing on one thread and
// on the full pool; the whole default export of one leg of the demo survey; and the demo
// survey's video as a run makes it, with the encoders bounded by the host's memory.
#include "app/app_api/demo_survey.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/parallel.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/product_families.hpp"
#include "support/quiet_console.hpp"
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
#include <filesystem>
#include <tbb/info.h>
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

// The demo survey's stitched picture as a run writes it, in a folder of its own: the video step
// of a run scrolls that file.
const std::filesystem::path& demo_run_folder() {
    static const fixtures::TemporaryFolder base;
    static const std::filesystem::path folder = [] {
        static const SonarLog log = synthesize_demo_survey(3, false);
        PipelineOptions options = pipeline_options_default();
        options.output_dir = base.path().string();
        options.mosaic = true;
        options.video = false;
        options.stitch_layout_id = "auto";
        bench::QuietConsole quiet;
        const auto outputs = run_output_pipeline("DemoSurvey.RSD", log, options, nullptr);
        return outputs ? std::filesystem::path(outputs->output_dir) : base.path();
    }();
    return folder;
}

// The demo survey's default video (AV1, 1080 rows, 24 fps) as the video step of a run makes
// it, with the encoders bounded as the video step bounds them on a host of the argument's GiB
// (0: no bound). Counters: the video's own peak above what the process held before it, and
// the encoders that ran at once.
void BM_DemoSurveyVideo(benchmark::State& state) {
    static const SonarLog log = synthesize_demo_survey(3, false);
    const std::filesystem::path& folder = demo_run_folder();
    const auto gib = static_cast<std::uint64_t>(state.range(0));
    VideoOptions options = video_options(pipeline_options_default());
    if (gib > 0) {
        const std::string meminfo = "MemTotal: " + std::to_string(gib << 20) + " kB\n";
        options.encoder_memory_budget = video_encoder_budget(host_profile_from(8, meminfo));
    }
    std::size_t own_peak = 0;
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        VideoExportOutcome outcome;
        {
            bench::QuietConsole quiet;
            outcome = start_video_export(log, folder, options, SidescanPair{4, 5}, nullptr, {});
        }
        if (!outcome.path) {
            state.SkipWithError(outcome.message.c_str());
            break;
        }
        own_peak = std::max(own_peak, bench::peak_resident_bytes() - before);
    }
    const std::size_t pool = std::max<std::size_t>(worker_pool_threads(), 1);
    const Av1ChunkPlan plan = fit_av1_plan_to_memory(
        plan_av1_chunks(1080, pool, std::nullopt), pool, 1280, 1080, options.encoder_memory_budget);
    state.counters["host_GiB"] = static_cast<double>(gib);
    state.counters["encoders_at_once"] = plan.workers;
    state.counters["threads_each"] = plan.threads_per_chunk;
    state.counters["video_peak_MB"] = static_cast<double>(own_peak) / 1e6;
    state.counters["cores"] = static_cast<double>(tbb::info::default_concurrency());
    state.SetLabel(gib == 0 ? "no memory bound" : std::to_string(gib) + " GiB host");
}
BENCHMARK(BM_DemoSurveyVideo)
    ->ArgName("host_GiB")
    ->Arg(0)
    ->Arg(8)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
