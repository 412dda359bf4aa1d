// The picture denoiser on a speckled 4096 x 4096 picture with a no-data band, on one thread and
// on the full pool.
#include "imaging/denoise.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <tbb/task_arena.h>

namespace {

using namespace kestrune;

// Generates one synthetic picture on first use and runs the denoiser on it repeatedly, either
// inside a one-thread arena or in the caller's default arena. The picture is shared read-only
// between both settings, so their times compare the same input.
constexpr std::uint32_t kSide = 4096;

const GrayPicture& speckled_picture() {
    static const GrayPicture picture = [] {
        GrayPicture out{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide)};
        // The xorshift steps below need a non-zero seed, since zero would stay zero forever. A
        // fixed seed makes the speckle the same in every run.
        std::uint32_t state = 2463534242U;
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // A dark nadir band holds no data; the swath brightens and fades with range.
                const std::uint32_t from_centre = x > kSide / 2 ? x - kSide / 2 : kSide / 2 - x;
                // Columns 1985 to 2111 are exactly 0, and speckle cannot lift them because it
                // multiplies. Outside them the level falls from about 193 at distance 64 to about
                // 81 at the left edge.
                const double level =
                    from_centre < 64 ? 0.0 : 40.0 + 160.0 * std::exp(-double(from_centre) / 1500.0);
                const double factor = 0.5 + static_cast<double>(state % 1000) / 1000.0;
                // The factor runs from 0.5 to 1.499, so a level of 193 can reach about 289; the
                // cap at 255 keeps the conversion to a byte in range.
                out.pixels[std::size_t{y} * kSide + x] =
                    static_cast<std::uint8_t>(std::min(255.0, std::round(level * factor)));
            }
        }
        return out;
    }();
    return picture;
}

void BM_CurveletDenoise4096(benchmark::State& state) {
    const GrayPicture& picture = speckled_picture();
    const auto work = [&] {
        benchmark::DoNotOptimize(curvelet_denoise_image(picture, 0.05F, "bench"));
    };
    for (auto _ : state) {
        if (state.range(0) == 0) {
            tbb::task_arena single(1);
            single.execute(work);
        } else {
            work();
        }
    }
    state.SetLabel(state.range(0) == 0
                       ? "1 thread"
                       : std::to_string(tbb::this_task_arena::max_concurrency()) + " threads");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide);
    state.counters["peak_MiB"] = static_cast<double>(bench::peak_resident_bytes()) / 1048576.0;
}
// Wall time is used because the processor time of the calling thread would leave out work done by
// the pool's other threads.
BENCHMARK(BM_CurveletDenoise4096)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
