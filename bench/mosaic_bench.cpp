// Geographic mosaic build of a generated 50,000-ping two-wing survey (25,000 positions, 30 m
// of slant range a wing, a gently turning heading) at 0.1 m cells, on one worker thread and on
// the whole pool. Items are pings; counters give the peak resident memory of the build itself
// (above what the recording already holds) and of the whole process.
#include "fixtures/mosaic_survey_builder.hpp"
#include "mosaic/engine.hpp"
#include "support/bench_support.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <tbb/info.h>
#include <tbb/task_arena.h>

namespace {

using namespace kestrune;

constexpr std::size_t kPositions = 25000;

const SonarLog& survey() {
    static const SonarLog log = fixtures::mosaic_survey_log({.positions = kPositions,
                                                             .speed_mps = 1.5,
                                                             .turn_rate_dps = 0.5,
                                                             .samples = 1500,
                                                             .spacing_m = 0.02F,
                                                             .depth_m = 6.0F});
    return log;
}

void BM_BuildCombinedMosaic(benchmark::State& state) {
    const int threads = bench::threads_of_argument(state);
    const SonarLog& log = survey();
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    MosaicSettings settings;
    settings.cell_size_m = 0.1;
    const ImageTuning tuning{};
    tbb::task_arena arena(threads);
    std::size_t extra = 0;
    std::size_t cells = 0;
    // The engine's one line per build would drown the report.
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        ChannelLevelLog levels;
        const MosaicBuild build = arena.execute([&] {
            return build_combined_mosaic(log, discovery, settings, {tuning, levels});
        });
        benchmark::DoNotOptimize(build.grid->cells.data());
        cells = build.grid->cells.size();
        extra = std::max(extra, bench::peak_resident_bytes() - before);
    }
    (void)quiet;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.pings.size()));
    state.counters["threads"] = threads;
    state.counters["grid_Mcells"] = static_cast<double>(cells) / 1e6;
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
    state.counters["peak_total_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_BuildCombinedMosaic)
    ->ArgName("single")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
