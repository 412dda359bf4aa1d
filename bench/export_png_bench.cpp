// PNG encoding of an 8192 x 4096 RGBA mosaic-like picture (a coloured speckled field with a
// transparent margin), on one worker thread and on the whole pool. libpng encodes serially, so
// the pool size should not change the figure; the counters give the peak resident memory of the
// encode above the picture itself.
#include "raster/encoding.hpp"
#include "raster/palettes.hpp"
#include "support/bench_support.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

namespace {

using namespace kestrune;

constexpr std::uint32_t kWidth = 8192;
constexpr std::uint32_t kHeight = 4096;

const RgbaPicture& picture() {
    static const RgbaPicture rgba = [] {
        RgbaPicture out{kWidth, kHeight,
                        std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4)};
        std::uint32_t state = 987654321;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                std::uint8_t* p = out.pixels.data() + (std::size_t{y} * kWidth + x) * 4;
                // A slanted strip of coverage; outside it the pixels stay transparent.
                const bool covered = x > y / 2 && x < y / 2 + 6000;
                if (!covered) {
                    continue;
                }
                state = state * 1664525U + 1013904223U;
                const float level = 0.5F * static_cast<float>((x + y) % 512) / 512.0F +
                                    0.5F * static_cast<float>(state >> 24) / 255.0F;
                const Rgb c = palette_color("amber", level);
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                p[3] = 255;
            }
        }
        return out;
    }();
    return rgba;
}

void BM_EncodePng(benchmark::State& state) {
    const int threads = bench::threads_of_argument(state);
    const RgbaPicture& rgba = picture();
    tbb::task_arena arena(threads);
    std::size_t extra = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        const auto png = arena.execute([&] { return encode_png_rgba(rgba); });
        if (!png) {
            state.SkipWithError(png.error().full_text().c_str());
            return;
        }
        bytes = png->size();
        extra = std::max(extra, bench::peak_resident_bytes() - before);
    }
    state.counters["threads"] = threads;
    state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
    state.counters["peak_total_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_EncodePng)
    ->ArgName("single")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
