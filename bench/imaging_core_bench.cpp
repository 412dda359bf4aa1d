// Range normalisation and first-return tracking over a generated 100,000-ping two-wing
// recording of mixed ranges, on one thread and on the full pool (compare the two for the
// speed-up).
#include "fixtures/sidescan_builder.hpp"
#include "imaging/range_norm.hpp"
#include "imaging/water_column.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <tbb/task_arena.h>

namespace {

using namespace kestrune;

constexpr std::size_t kPings = 100'000;

const SonarLog& recording() {
    static const SonarLog log = fixtures::generated_sidescan_log(kPings);
    return log;
}

// Runs the work on one thread (argument 0) or on the whole default pool (argument 1).
template <class Work> void on_threads(const benchmark::State& state, Work&& work) {
    if (state.range(0) == 0) {
        tbb::task_arena single(1);
        single.execute(work);
    } else {
        work();
    }
}

void label_threads(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0
                       ? "1 thread"
                       : std::to_string(tbb::this_task_arena::max_concurrency()) + " threads");
}

void BM_NormaliseRanges(benchmark::State& state) {
    const SonarLog& log = recording();
    // The one summary line per call would drown the report.
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state) {
        on_threads(state, [&] { benchmark::DoNotOptimize(normalise_ranges(log)); });
    }
    (void)quiet;
    label_threads(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPings));
    state.counters["peak_MiB"] = static_cast<double>(bench::peak_resident_bytes()) / 1048576.0;
}
BENCHMARK(BM_NormaliseRanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackFirstReturns(benchmark::State& state) {
    const SonarLog& log = recording();
    std::vector<PingGroup> groups(2);
    for (const SonarPing& ping : log.pings) {
        groups[ping.channel_id].pings.push_back(&ping);
    }
    for (auto _ : state) {
        on_threads(state, [&] { benchmark::DoNotOptimize(track_first_returns(groups)); });
    }
    label_threads(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPings));
}
BENCHMARK(BM_TrackFirstReturns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
