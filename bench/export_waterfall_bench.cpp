// Waterfall rendering of one long channel: 50,000 pings of 4,000 samples into the driver's
// 4096 x 8192 bounded picture, on one worker thread and on the whole pool. Counters give the
// peak resident memory of the render itself (above what the channel already holds).
#include "export/waterfall.hpp"
#include "imaging/waterfall_rows.hpp"
#include "support/bench_support.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <vector>

namespace {

using namespace kestrune;

constexpr std::size_t kPings = 50000;
constexpr std::size_t kSamples = 4000;

// A side-scan-like ping: dark water column, a bright first return, decaying far range, noise.
const std::vector<SonarPing>& channel() {
    static const std::vector<SonarPing> pings = [] {
        std::vector<SonarPing> out(kPings);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < kPings; ++i) {
            SonarPing& ping = out[i];
            ping.channel_id = 4;
            ping.samples.resize(kSamples);
            const std::size_t bottom = 200 + (i / 50) % 300;
            for (std::size_t k = 0; k < kSamples; ++k) {
                state = state * 1664525U + 1013904223U;
                const std::uint32_t noise = state >> 22; // 0..1023
                const std::uint32_t base =
                    k < bottom ? 20 : 30000 - static_cast<std::uint32_t>(6 * (k - bottom));
                ping.samples[k] = static_cast<std::uint16_t>(base / 2 + noise * 8);
            }
            ping.sample_count = kSamples;
        }
        return out;
    }();
    return pings;
}

void BM_RenderWaterfall(benchmark::State& state) {
    const int threads = bench::threads_of_argument(state);
    const std::vector<SonarPing>& pings = channel();
    std::vector<const SonarPing*> refs;
    for (const SonarPing& ping : pings) {
        refs.push_back(&ping);
    }
    tbb::task_arena arena(threads);
    const ImageTuning tuning{};
    std::size_t extra = 0;
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        const GrayPicture picture =
            arena.execute([&] { return render_waterfall_image(refs, 4096, 8192, tuning); });
        benchmark::DoNotOptimize(picture.pixels.data());
        extra = std::max(extra, bench::peak_resident_bytes() - before);
    }
    state.counters["threads"] = threads;
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
    state.counters["peak_total_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_RenderWaterfall)
    ->ArgName("single")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
