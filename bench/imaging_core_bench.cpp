// Range normalisation and first-return tracking over a generated 100,000-ping two-wing
// recording of mixed ranges, on one thread and on the full pool (compare the two for the
// speed-up).
#include "fixtures/sidescan_builder.hpp"
#include "imaging/range_norm.hpp"
#include "imaging/water_column.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <tbb/task_arena.h>

namespace {

using kestrune::bench::finish;
using kestrune::bench::label_threads;
using kestrune::bench::on_threads;

using namespace kestrune;

constexpr std::size_t kPings = 100'000;

const SonarLog& recording() {
    static const SonarLog log = fixtures::generated_sidescan_log(kPings);
    return log;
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
