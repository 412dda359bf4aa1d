// Pass registration of a generated survey of six 400 m lines 40 m apart (each line's fixes off
// by up to 3 m), on one worker thread and on the whole pool; and the band-pass filter of one
// 3000 x 1000 pass raster. Counters give the pairs examined and the peak resident memory.
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/pass_survey_builder.hpp"
#include "mosaic/registration/registration.hpp"
#include "support/bench_support.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <tbb/info.h>
#include <tbb/task_arena.h>

namespace {

using namespace kestrune;

const fixtures::PassSurvey& survey() {
    static const fixtures::PassSurvey generated = [] {
        fixtures::PassSurveySpec spec;
        for (int line = 0; line < 6; ++line) {
            const bool east = line % 2 == 0;
            spec.legs.push_back({east ? 0.0 : 400.0, -40.0 * line, east ? 90.0 : 270.0, 400.0,
                                 1.0 * (line % 3), -0.5 * (line % 2)});
        }
        return fixtures::pass_survey(spec);
    }();
    return generated;
}

void BM_AlignPasses(benchmark::State& state) {
    const int threads = bench::threads_of_argument(state);
    const fixtures::PassSurvey& data = survey();
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(data.log);
    MosaicSettings settings;
    settings.cell_size_m = 0.2;
    const ImageTuning tuning{};
    tbb::task_arena arena(threads);
    std::size_t pairs = 0;
    std::size_t extra = 0;
    // The engine's line per pass build would drown the report.
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        ChannelLevelLog levels;
        const auto report = arena.execute([&] {
            return align_passes_with(data.log, discovery, settings, data.legs, {tuning, levels},
                                     AlignSwitches{});
        });
        pairs = report ? report->pairs.size() : 0;
        extra = std::max(extra, bench::peak_resident_bytes() - before);
    }
    (void)quiet;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.log.pings.size()));
    state.counters["threads"] = threads;
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
}
BENCHMARK(BM_AlignPasses)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BandPassRaster(benchmark::State& state) {
    PassRaster raster{std::vector<std::uint8_t>(3000 * 1000), 3000, 1000, 0, 0};
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            raster.pixels[std::size_t{y} * raster.width + x] = static_cast<std::uint8_t>(
                1 + 254 * fixtures::seafloor_brightness(x * 0.25, y * -0.25, 3));
        }
    }
    for (auto _ : state) {
        const PassRaster filtered = band_pass_raster(raster, 2, 24);
        benchmark::DoNotOptimize(filtered.pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * raster.pixels.size()));
}
BENCHMARK(BM_BandPassRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
