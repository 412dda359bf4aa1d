// Reading and gridding a generated 1 GB KMALL file: time and peak memory.
#include "fixtures/kmall_builder.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace kestrune;

// Writes synthetic pings to one file in the temporary folder, then times reading it back, gridding
// its soundings and drawing two pictures from the grid. The static initialiser runs once per
// process, and its stream closes as it returns, so buffered data is flushed before the reader gets
// the path.
const std::filesystem::path& large_kmall() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("kestrune_kmall_bench_" + std::to_string(::getpid()) + ".kmall");
        std::ofstream out(p, std::ios::binary);
        std::uint64_t written = 0;
        std::uint32_t ping = 0;
        while (written < (1ULL << 30)) {
            fixtures::KmallPingSpec spec;
            // Integer division puts two pings in each second: pings 0 and 1 get 1700000000, pings
            // 2 and 3 get 1700000001.
            spec.time_sec = 1700000000 + ping / 2;
            spec.latitude = 59.0 + ping * 2e-6;
            spec.soundings =
                fixtures::kmall_swath(400, 30.0F + static_cast<float>(ping % 7) * 0.1F);
            const auto datagram = fixtures::kmall_mrz_datagram(spec);
            out.write(reinterpret_cast<const char*>(datagram.data()),
                      static_cast<std::streamsize>(datagram.size()));
            written += datagram.size();
            ++ping;
        }
        return p;
    }();
    return path;
}

void BM_KmallReadAndGrid(benchmark::State& state) {
    const auto& path = large_kmall();
    // Comes after the file has been written, so that the reported peak leaves out the memory used
    // in generating it.
    bench::reset_peak_resident();
    for (auto _ : state) {
        auto survey = read_kmall_file(path);
        const MultibeamGrid grid = grid_multibeam_soundings(*survey, 4096);
        benchmark::DoNotOptimize(render_backscatter_grid(grid));
        benchmark::DoNotOptimize(
            render_viridis_grid(grid, survey->depth_min_m, survey->depth_max_m));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    std::filesystem::remove(path);
}
// The fixed count stops the library from calling the function several times to find one: the body
// deletes its input at the end, and the static initialiser does not write it again.
BENCHMARK(BM_KmallReadAndGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
