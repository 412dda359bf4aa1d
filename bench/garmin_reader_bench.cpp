// The whole Garmin reader (file read, walk, tallies, channel rework, heading fill) on a
// generated UHD recording of at least 500 MB. Reports the throughput and the peak resident
// memory as a multiple of the file size (the recording is streamed to disk, so the
// generator's own memory stays small).
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrune;

// Streams a synthetic recording to disk once, then times reading it back whole. Records come from
// a function of their index alone, so the same file content is produced in each run. They are
// gathered in a builder that is emptied to disk whenever it passes 8 MiB, and the byte total kept
// on the way ends the generation and later scales the throughput and memory figures.
constexpr std::uint64_t kTargetBytes = 520ULL << 20;

fixtures::GarminPingRecord ping(std::uint32_t i) {
    // Port and starboard wings of 3000 8-bit samples, every fourth record a 16-bit downscan.
    fixtures::GarminPingRecord p;
    // Four consecutive records form a group with one track position. Indexes 0 to 3 go to channels
    // 4, 5, 4 and 6, so channel 4 gets twice as many records as channel 5.
    const bool downscan = i % 4 == 3;
    const std::uint32_t track = i / 4;
    p.fields.channel_id = downscan ? 6 : 4 + i % 2;
    // The depth cycles from 12,000 to 12,699 mm, which stays inside the 60,000 mm range set below.
    p.fields.depth_mm = 12000 + track % 700;
    p.fields.range_start_mm = 0;
    p.fields.range_end_mm = 60000;
    p.fields.sample_count = downscan ? 1500 : 3000;
    p.fields.latitude_deg = 45.0 + 2e-5 * track;
    p.fields.longitude_deg = -122.0 + 1e-5 * track;
    p.fields.water_temp_c = 12.5F;
    p.fields.beam_type = downscan ? 4 : 2 + i % 2;
    p.sequence = i;
    p.time_field = 50 * i;
    // The count is set both here and in the fields above, from the same condition; change the two
    // together so that they keep agreeing.
    p.sample_count = downscan ? 1500 : 3000;
    // Two bytes for 1500 samples and one byte for 3000 both give 3000 bytes of sample data, so the
    // two kinds of record weigh the same in the file.
    p.bytes_per_sample = downscan ? 2 : 1;
    p.sample_seed = i;
    return p;
}

struct Recording {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::uint64_t bytes = 0;
};

const Recording& recording() {
    static const Recording r = [] {
        Recording out;
        const char* dir = std::getenv("KESTRUNE_BENCH_DIR");
        // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a
        // modifiable string that ends with them. The environment variable lets the file go to
        // another disk than the temporary folder's.
        std::string pattern = ((dir != nullptr ? std::filesystem::path(dir)
                                               : std::filesystem::temp_directory_path()) /
                               "kestrune-garmin-bench-XXXXXX")
                                  .string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        out.folder = pattern;
        out.file = out.folder / "survey.rsd";
        std::ofstream file(out.file, std::ios::binary);
        fixtures::GarminFileHeaderSpec header;
        header.start = fixtures::GarminStartSpec{1234, 5678, 2417, 1000000000};
        header.channels = {{.channel_id = 4}, {.channel_id = 5}, {.channel_id = 6}};
        fixtures::GarminRecordingBuilder chunk;
        chunk.garbage(9).file_header(header).garbage(17);
        // The total grows only when a chunk is written, so the loop ends straight after a write.
        // Each chunk is just over 8 MiB, so 64 of them stay below the 520 MiB target and the 65th
        // passes it.
        for (std::uint32_t i = 0; out.bytes < kTargetBytes; ++i) {
            chunk.ping(ping(i));
            if (chunk.size() > (8U << 20)) {
                const auto bytes = chunk.take();
                file.write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
                out.bytes += bytes.size();
                // Starting again with an empty builder keeps memory near one chunk, and the file
                // header is not repeated because it was added only to the first.
                chunk = fixtures::GarminRecordingBuilder();
            }
        }
        const auto rest = chunk.take();
        file.write(reinterpret_cast<const char*>(rest.data()),
                   static_cast<std::streamsize>(rest.size()));
        out.bytes += rest.size();
        // Stream errors stay set, so this one check also catches a failed open or an earlier
        // failed write.
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", out.file.c_str());
            std::abort();
        }
        return out;
    }();
    return r;
}

// Removes the generated recording when the benchmark program ends.
struct Cleanup {
    ~Cleanup() {
        if (generated) {
            std::error_code ignored;
            std::filesystem::remove_all(recording().folder, ignored);
        }
    }
    bool generated = false;
} cleanup;

void BM_ReadGarminFile(benchmark::State& state) {
    const Recording& r = recording();
    cleanup.generated = true;
    const GarminReaderOptions options{r.folder};
    std::size_t pings = 0;
    for (auto _ : state) {
        // The log is held by pointer so that it can be freed at a chosen moment, inside the paused
        // section.
        auto log = std::make_unique<SonarLog>(read_garmin_file(r.file, options));
        pings = log->pings.size();
        benchmark::DoNotOptimize(log->pings.data());
        // Releasing the log is the caller's business, not the reader's.
        state.PauseTiming();
        log.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.bytes));
    state.counters["file_MB"] = static_cast<double>(r.bytes) / 1e6;
    state.counters["pings"] = static_cast<double>(pings);
    // A ratio of 2 would mean that the process peaked at twice the size of the file, about 1.09 GB
    // for a 545 MB recording.
    state.counters["peak_x_file"] =
        static_cast<double>(bench::peak_resident_bytes()) / static_cast<double>(r.bytes);
}
BENCHMARK(BM_ReadGarminFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
