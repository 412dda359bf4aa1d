// A tuning change on the demo survey as the window asks for it: the recording is already in
// the cache (the file was loaded and previewed once), then each iteration moves one slider to
// a new value and renders the map and the waterfall, one command after the other, at the size
// a 1400-pixel window asks for. Counters: seconds a change (both commands), the machine's
// cores and the worker pool's threads. "brightness" keeps the tuned copy, "rangeFlatten" and
// "detail" make a new one.
#include "app/app_api/demo_survey.hpp"
#include "app/app_api/previews.hpp"
#include "app/recording_cache.hpp"
#include "model/parallel.hpp"
#include "pipeline/host_profile.hpp"
#include "support/bench_support.hpp"
#include "support/quiet_console.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <tbb/info.h>

namespace {

using namespace kestrune;

constexpr std::uint32_t kWindowMaxPx = 1024;

enum class Slider { brightness = 0, range_flatten = 1, detail = 2 };

// The slider at one of two positions, so every iteration is a change.
void move_slider(OutputTuning& tuning, Slider slider, bool odd) {
    switch (slider) {
    case Slider::brightness:
        tuning.brightness = odd ? 0.06F : -0.04F;
        break;
    case Slider::range_flatten:
        tuning.range_flatten = odd ? 0.6F : 0.55F;
        break;
    case Slider::detail:
        tuning.detail = odd ? 0.35F : 0.3F;
        break;
    }
}

PipelineOptions window_options() {
    PipelineOptions options = pipeline_options_default();
    // A slider preset the user starts from: the flatten and detail sliders are off the stop.
    options.tuning.range_flatten = 0.5F;
    options.tuning.detail = 0.25F;
    return options;
}

void render_both(const PipelineOptions& options) {
    auto map = api_render_preview(kDemoSurvey, options, false, true, kWindowMaxPx);
    if (!map) {
        throw std::runtime_error(map.error().full_text());
    }
    auto waterfall = api_render_preview(kDemoSurvey, options, true, false, kWindowMaxPx);
    if (!waterfall) {
        throw std::runtime_error(waterfall.error().full_text());
    }
    benchmark::DoNotOptimize(map);
    benchmark::DoNotOptimize(waterfall);
}

void BM_PreviewTuningChange(benchmark::State& state) {
    const auto slider = static_cast<Slider>(state.range(0));
    ensure_worker_pool();
    PipelineOptions options = window_options();
    {
        bench::QuietConsole quiet;
        (void)open_recording_cached(kDemoSurvey);
        render_both(options); // the load's own preview
    }
    bool odd = false;
    double seconds = 0.0;
    const std::clock_t cpu_before = std::clock();
    for (auto _ : state) {
        odd = !odd;
        move_slider(options.tuning, slider, odd);
        const auto started = std::chrono::steady_clock::now();
        {
            bench::QuietConsole quiet;
            render_both(options);
        }
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const auto n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["s_per_change"] = seconds / n;
    state.counters["cpu_s_per_change"] =
        static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC / n;
    state.counters["cores"] = static_cast<double>(tbb::info::default_concurrency());
    // The host profile sizes the pool: one core fewer below 24 GiB of memory.
    state.counters["pool_threads"] = static_cast<double>(worker_pool_threads());
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    state.SetLabel(slider == Slider::brightness      ? "brightness"
                   : slider == Slider::range_flatten ? "rangeFlatten"
                                                     : "detail");
}
BENCHMARK(BM_PreviewTuningChange)
    ->ArgName("slider")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

} // namespace
