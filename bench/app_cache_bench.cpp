// The demo survey generator, and opening a 500 MB recording through the recording cache:
// the first (uncached) open parses, normalises and discovers; later opens are hits.
#include "app/app_api/demo_survey.hpp"
#include "app/recording_cache.hpp"
#include "fixtures/dvs_builder.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace kestrune;

// Times three things: building the demo survey with and without its downscan, loading a large
// recording directly, and opening it through the cache. The two recording benchmarks share one
// generated file, made by whichever asks for its path first, so the cost of writing it falls
// outside their timed loops. The direct one calls the loader itself, while the other opens the
// file once before its loop so that the first parse is not timed.
void BM_DemoSurvey(benchmark::State& state) {
    const bool downscan = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(synthesize_demo_survey(3, downscan));
    }
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_DemoSurvey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A DVS recording of about 500 MB, written once into the temporary folder.
const std::filesystem::path& large_recording() {
    // The static initialiser writes the file on the first call and later calls return only the
    // path. The process id in the name keeps two benchmark processes from writing the same file.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("kestrune_cache_bench_" + std::to_string(::getpid()) + ".dvs");
        fixtures::DvsHeaderSpec header;
        header.samples = 4000;
        // The target is 524,288,000 bytes divided by the size of one record, so a change to the
        // sample count changes the number of records and not the file size.
        const std::size_t records = (500U << 20) / fixtures::dvs_record_size(header);
        std::vector<fixtures::DvsRecordSpec> batch(1000);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i].port = fixtures::dvs_echo(4000, 300 + i % 50);
            batch[i].starboard = fixtures::dvs_echo(4000, 310 + i % 50);
        }
        std::ofstream out(p, std::ios::binary);
        const auto head = fixtures::encode_dvs_header(header);
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(head.size()));
        // Whole batches are written, so the count rounds up to the next thousand: 65,500 records
        // would become 66 batches, or 66,000 records.
        for (std::size_t written = 0; written < records; written += batch.size()) {
            // Each encoding begins with the file header, which is already on disk, so the write
            // skips the first head.size() bytes; otherwise a header would sit between batches.
            auto bytes = fixtures::encode_dvs(header, batch);
            out.write(reinterpret_cast<const char*>(bytes.data() + head.size()),
                      static_cast<std::streamsize>(bytes.size() - head.size()));
        }
        return p;
    }();
    return path;
}

void BM_OpenUncached(benchmark::State& state) {
    const auto& path = large_recording();
    // Reset after the file exists, so that the generator's memory does not count towards the peak
    // of the load.
    bench::reset_peak_resident();
    for (auto _ : state) {
        auto recording = build_loaded_recording(path.string());
        benchmark::DoNotOptimize(recording);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_OpenUncached)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenCachedHit(benchmark::State& state) {
    const auto& path = large_recording();
    (void)open_recording_cached(path.string());
    for (auto _ : state) {
        benchmark::DoNotOptimize(open_recording_cached(path.string()));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenCachedHit)->Unit(benchmark::kMicrosecond);

} // namespace
