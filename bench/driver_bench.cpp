// The output driver end to end with the waterfall images and the geographic mosaic: the demo
// survey and a generated 100,000-ping two-wing recording (50,000 positions, 30 m of slant range
// a wing), on one worker thread and on the whole pool; and the demo survey with every product,
// with and without the video. Items are pings; counters give the peak
// resident memory of the run itself (above what the recording already holds) and of the whole
// process. The run's console lines go to /dev/null while it runs.
#include "app/app_api/demo_survey.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/driver.hpp"
#include "support/bench_support.hpp"
#include "support/quiet_console.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <ctime>
#include <filesystem>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace {

using namespace kestrune;

const SonarLog& demo() {
    static const SonarLog log = synthesize_demo_survey(3, false);
    return log;
}

const SonarLog& long_survey() {
    static const SonarLog log = fixtures::mosaic_survey_log({.positions = 50000,
                                                             .speed_mps = 1.5,
                                                             .turn_rate_dps = 0.2,
                                                             .samples = 1500,
                                                             .spacing_m = 0.02F,
                                                             .depth_m = 6.0F});
    return log;
}

enum class Products { mosaics, all_but_video, all };

PipelineOptions products_of(Products products) {
    PipelineOptions options = pipeline_options_default();
    const bool all = products != Products::mosaics;
    options.video = products == Products::all;
    options.kml = options.kmz = options.mbtiles = all;
    options.arcgis = options.web_viewer = options.report_page = all;
    options.vireon = all;
    options.waterfall = options.mosaic = true;
    options.stitch_layout_id = "auto";
    return options;
}

void run_driver(benchmark::State& state, const SonarLog& log, const char* input,
                Products products = Products::mosaics) {
    const int threads = bench::threads_of_argument(state);
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("kestrune-driver-bench-" + std::to_string(getpid()));
    PipelineOptions options = products_of(products);
    options.output_dir = base.string();
    tbb::task_arena arena(threads);
    std::size_t extra = 0;
    std::size_t artifacts = 0;
    // processor time of every thread of the process: the work done, whatever else runs
    const std::clock_t cpu_before = std::clock();
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        Result<PipelineOutputs> outputs = fail("not run");
        {
            bench::QuietConsole quiet;
            outputs =
                arena.execute([&] { return run_output_pipeline(input, log, options, nullptr); });
        }
        if (!outputs) {
            state.SkipWithError(outputs.error().full_text().c_str());
            break;
        }
        artifacts = outputs->artifacts.size();
        extra = std::max(extra, bench::peak_resident_bytes() - before);
        state.PauseTiming();
        std::filesystem::remove_all(base);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.pings.size()));
    state.counters["threads"] = threads;
    state.counters["cores"] = static_cast<double>(tbb::info::default_concurrency());
    state.counters["artifacts"] = static_cast<double>(artifacts);
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
    state.counters["peak_total_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    const double cpu = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    state.counters["cpu_s"] =
        cpu / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_DriverDemoSurvey(benchmark::State& state) {
    run_driver(state, demo(), "DemoSurvey.RSD");
}
void BM_DriverLongSurvey(benchmark::State& state) {
    run_driver(state, long_survey(), "long_survey.RSD");
}
// Every product, without and with the video: the video's share of the run and how the whole
// run scales from one thread to the pool.
void BM_DriverDemoEveryProductButVideo(benchmark::State& state) {
    run_driver(state, demo(), "DemoSurvey.RSD", Products::all_but_video);
}
void BM_DriverDemoEveryProduct(benchmark::State& state) {
    run_driver(state, demo(), "DemoSurvey.RSD", Products::all);
}

// Every product on an 8-core host with 8 GiB, as the host profile measures it through its
// memory source: the whole run's peak against the quarter of memory a laptop can give it. The
// profile is measured once a process, so this runs in a process of its own:
// --benchmark_filter=On8GiB.
void BM_DriverDemoEveryProductOn8GiBHost(benchmark::State& state) {
    constexpr std::uint64_t kGib = 8;
    init_host_profile([] { return "MemTotal: " + std::to_string(kGib << 20) + " kB\n"; });
    if (host_profile_snapshot().total_ram_gb != static_cast<double>(kGib)) {
        state.SkipWithError("the host profile was measured before: run this benchmark alone");
        return;
    }
    run_driver(state, demo(), "DemoSurvey.RSD", Products::all);
    state.counters["host_GiB"] = static_cast<double>(kGib);
}

// Each run once on one thread ("single/1") and once on the pool ("single/0").
void single_and_pool(benchmark::internal::Benchmark* bench) {
    bench->ArgName("single")
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
}

BENCHMARK(BM_DriverDemoSurvey)->Apply(single_and_pool);
BENCHMARK(BM_DriverLongSurvey)->Apply(single_and_pool);

BENCHMARK(BM_DriverDemoEveryProductButVideo)->Apply(single_and_pool);
BENCHMARK(BM_DriverDemoEveryProduct)->Apply(single_and_pool);
BENCHMARK(BM_DriverDemoEveryProductOn8GiBHost)
    ->ArgName("single")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
