// Gain curve, along-track levelling and gain-corrected copies of one wing of a generated
// 100,000-ping recording (50,000 pings of 1500 to 1600 samples), and the palette equalisation
// of a 4096 x 4096 mosaic picture; each on one thread and on the full pool.
#include "fixtures/sidescan_builder.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/egn.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "raster/palettes.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

namespace {

using kestrune::bench::finish;
using kestrune::bench::label_threads;
using kestrune::bench::on_threads;

using namespace kestrune;

// Measures three gain steps on the pings of one channel and one equalisation step on a synthetic
// colour picture. The gain benchmarks share a wing of pointers into a log that is generated once,
// and each hands its work to on_threads inside the timed loop, then reports its item count through
// finish. The picture benchmark builds its own source and counts pixels instead of pings.
constexpr std::size_t kPings = 100'000;

const std::vector<const SonarPing*>& port_wing() {
    // The wing holds pointers into this log's pings, so the log has to be static too and must not
    // be changed after the wing is built; growing its ping vector could leave the pointers
    // dangling.
    static const SonarLog log = fixtures::generated_sidescan_log(kPings);
    static const std::vector<const SonarPing*> wing = [] {
        std::vector<const SonarPing*> out;
        for (const SonarPing& ping : log.pings) {
            if (ping.channel_id == 0) {
                out.push_back(&ping);
            }
        }
        return out;
    }();
    return wing;
}

void BM_BuildEgnGains(benchmark::State& state) {
    const auto& wing = port_wing();
    for (auto _ : state) {
        on_threads(state,
                   [&] { benchmark::DoNotOptimize(build_egn_gains(wing, ChannelRole::Port)); });
    }
    finish(state, wing.size());
}
BENCHMARK(BM_BuildEgnGains)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelPingsAlongTrack(benchmark::State& state) {
    const auto& wing = port_wing();
    for (auto _ : state) {
        on_threads(state, [&] { benchmark::DoNotOptimize(level_pings_along_track(wing)); });
    }
    finish(state, wing.size());
}
BENCHMARK(BM_LevelPingsAlongTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GainCorrectedPings(benchmark::State& state) {
    const auto& wing = port_wing();
    const ImageTuning tuning;
    for (auto _ : state) {
        on_threads(state, [&] { benchmark::DoNotOptimize(gain_corrected_pings(wing, 0, tuning)); });
    }
    finish(state, wing.size());
}
BENCHMARK(BM_GainCorrectedPings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EqualizeMosaicCurve(benchmark::State& state) {
    constexpr std::uint32_t kSide = 4096;
    RgbaPicture source{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 4)};
    for (std::size_t p = 0; p < std::size_t{kSide} * kSide; ++p) {
        // A smooth field of ramp colours with a transparent border, as a mosaic has.
        const std::size_t x = p % kSide;
        const std::size_t y = p / kSide;
        // Skipped pixels keep the zeros the vector was created with, so their alpha is 0. This
        // covers the first 256 columns and the first 256 rows.
        if (x < 256 || y < 256) {
            continue;
        }
        // The remainder keeps the palette position from 0 up to but not including 1. At x = 256, y
        // = 256 the sum is 2560, the remainder 566 and the position about 0.568.
        const Rgb c = palette_color("amber", static_cast<float>((x * 7 + y * 3) % 997) / 997.0F);
        std::uint8_t* px = &source.pixels[p * 4];
        px[0] = c.red;
        px[1] = c.green;
        px[2] = c.blue;
        px[3] = 255;
    }
    const ImageTuning tuning;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy for each pass means that no pass can start from pixels an earlier one has
        // changed. The copy is 64 MiB, so it is made while the timer is paused.
        RgbaPicture picture = source;
        state.ResumeTiming();
        on_threads(state, [&] {
            benchmark::DoNotOptimize(equalize_mosaic_curve(picture, "amber", tuning));
        });
    }
    // Items are all 16,777,216 pixels of the picture, the transparent border included.
    finish(state, std::size_t{kSide} * kSide);
}
BENCHMARK(BM_EqualizeMosaicCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
