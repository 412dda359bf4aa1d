// The tile-pair check on a 20,000-ping channel of 1024 samples: pairs checked per second.
#include "fixtures/vireon_builder.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

// The function-local static builds the log on the first call and keeps it, so both argument sizes
// and any repeated runs share one channel.
const SonarLog& long_channel() {
    static const SonarLog log = fixtures::textured_channel_log(4, 7, 20000, 1024);
    return log;
}

void BM_VireonCheck(benchmark::State& state) {
    // Fetched before the timed loop, so building the log stays out of the measurement.
    const SonarLog& log = long_channel();
    const auto requested = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t pairs = 0;
    std::uint32_t score = 0;
    for (auto _ : state) {
        auto check = run_vireon_check(log, 4, requested);
        if (!check) {
            state.SkipWithError(check.error().message().c_str());
            return;
        }
        // Counts the pairs the report holds, not the number requested, so the rate stays right
        // when the two differ.
        pairs += check->report.pairs.size();
        score = check->report.score;
        benchmark::DoNotOptimize(check->contact_sheet.pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(pairs)); // items/s = pairs per second
    state.counters["score"] = score;
    state.counters["peak_MiB"] =
        static_cast<double>(bench::peak_resident_bytes()) / (1024.0 * 1024.0);
}
// UseRealTime bases the rate on wall-clock time instead of CPU time.
BENCHMARK(BM_VireonCheck)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
