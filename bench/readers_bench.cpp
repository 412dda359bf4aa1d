// Reading speed (MB/s of file) of the DVS, Cerulean, JSF and XTF readers, each on a generated
// recording of at least 200 MB written to a temporary file and removed afterwards.
#include "fixtures/cerulean_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/jsf_builder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "readers/cerulean_parser.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/jsf_parser.hpp"
#include "readers/xtf_parser.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

using namespace kestrune;
using Bytes = std::vector<std::uint8_t>;

// Measures four sonar readers on synthetic recordings built the same way: a generator lambda
// appends encoded messages until the byte count passes the target. An object owning the temporary
// file calls that lambda in its constructor and deletes the file when the benchmark function
// returns. Generation therefore ends before the shared helper starts timing. The helper takes the
// reader as a function pointer, rejects a log that is empty or carries an error, and reports
// throughput from the size on disk.
constexpr std::size_t kTargetBytes = 200U << 20;

// Echo-like samples: ring-down, dark water, bottom, fading with range.
Bytes echo(std::size_t n, std::size_t bottom, std::uint32_t seed) {
    // Samples before the bottom stay as dvs_echo made them. From the bottom on they are replaced
    // by values from 60 to 179 that repeat every 120 samples and shift with the seed: index 300
    // with seed 0 gives 2100 % 120 = 60, so 120.
    Bytes s = fixtures::dvs_echo(n, bottom);
    for (std::size_t i = bottom; i < n; ++i) {
        s[i] = static_cast<std::uint8_t>(60 + (i * 7 + seed * 13) % 120);
    }
    return s;
}

// A temporary recording, removed when the benchmark ends.
class TempRecording {
  public:
    // The process id keeps parallel runs apart, and the extension keeps the benchmarks of one
    // process apart.
    TempRecording(const char* extension, const std::function<void(std::ofstream&)>& write)
        : path_(std::filesystem::temp_directory_path() /
                ("kestrune_bench_" + std::to_string(::getpid()) + extension)) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        write(out);
        // Closed before the size is taken, since bytes still in the stream's buffer would be
        // missing from it.
        out.close();
        size_ = std::filesystem::file_size(path_);
    }
    // Copying is ruled out because each object deletes its path: a destroyed copy would take the
    // file away from the other.
    TempRecording(const TempRecording&) = delete;
    TempRecording& operator=(const TempRecording&) = delete;
    ~TempRecording() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

  private:
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

void put(std::ofstream& out, const Bytes& bytes, std::size_t& written) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The running total is what ends the generator loops, so data written without going through
    // here would not count towards the target.
    written += bytes.size();
}

void run(benchmark::State& state, const TempRecording& file,
         SonarLog (*read)(const std::filesystem::path&)) {
    std::size_t pings = 0;
    for (auto _ : state) {
        const SonarLog log = read(file.path());
        // A reader that fails or finds no pings would otherwise post a meaninglessly high speed.
        // The early return also leaves the counters unset.
        if (log.error || log.pings.empty()) {
            state.SkipWithError("the generated recording did not read");
            return;
        }
        pings = log.pings.size();
        benchmark::DoNotOptimize(log.pings.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["pings"] = static_cast<double>(pings);
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["peak_RSS_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}

void BM_ReadDvs(benchmark::State& state) {
    const TempRecording file(".dvs", [](std::ofstream& out) {
        fixtures::DvsHeaderSpec header;
        header.samples = 2000;
        header.resolution_m = 0.025F;
        std::size_t written = 0;
        put(out, fixtures::encode_dvs_header(header), written);
        std::vector<fixtures::DvsRecordSpec> record(1);
        for (std::uint32_t k = 0; written < kTargetBytes; ++k) {
            record[0].latitude_rad = 0.8 + 1e-8 * (k / 5);
            record[0].longitude_rad = -0.07;
            record[0].heading_rad = 1.0F;
            record[0].port = echo(2000, 300 + k % 40, k);
            record[0].starboard = echo(2000, 310 + k % 40, k + 1);
            Bytes bytes = fixtures::encode_dvs(header, record);
            // encode_dvs puts a file header before the record, and the file already has one.
            // Dropping the first 20 bytes leaves the record alone, so this number has to match the
            // length of the encoded header.
            bytes.erase(bytes.begin(), bytes.begin() + 20);
            put(out, bytes, written);
        }
    });
    run(state, file, &read_dvs);
}

void BM_ReadCerulean(benchmark::State& state) {
    const TempRecording file(".svlog", [](std::ofstream& out) {
        std::size_t written = 0;
        for (std::uint32_t k = 0; written < kTargetBytes; ++k) {
            // True for k = 0 too, so a position comes before the first profile and then again
            // every 50 rounds.
            if (k % 50 == 0) {
                put(out, fixtures::cerulean_position(48.0 + k * 1e-7, -4.0), written);
            }
            put(out, fixtures::cerulean_profile(2000 + k % 300, k, 30000, echo(200, 60, k)),
                written);
            put(out,
                fixtures::cerulean_ping360(static_cast<std::uint16_t>(k % 400), echo(1024, 200, k)),
                written);
        }
    });
    run(state, file, &read_cerulean);
}

void BM_ReadJsf(benchmark::State& state) {
    const TempRecording file(".jsf", [](std::ofstream& out) {
        std::size_t written = 0;
        fixtures::JsfSonarSpec ping;
        for (std::uint32_t k = 0; written < kTargetBytes; ++k) {
            if (k % 10 == 0) {
                put(out, fixtures::jsf_navigation_message(48.0F + k * 1e-6F, -4.0F, 1.0F), written);
            }
            // Ten successive pings share a second, while the k % 2 below alternates between 0 and
            // 1 from ping to ping.
            ping.seconds = 1'600'000'000 + k / 10;
            ping.samples = echo(4000, 500, k);
            put(out, fixtures::jsf_sonar_message(static_cast<std::uint8_t>(k % 2), ping), written);
        }
    });
    run(state, file, &read_jsf);
}

void BM_ReadXtf(benchmark::State& state) {
    const TempRecording file(".xtf", [](std::ofstream& out) {
        fixtures::XtfFileSpec header;
        header.chaninfo = {{1, 1, "Port", 400.0F}, {2, 1, "Stbd", 400.0F}};
        std::size_t written = 0;
        put(out, fixtures::encode_xtf_file_header(header), written);
        fixtures::XtfPacketSpec packet;
        packet.altitude_m = 12.0F;
        for (std::uint32_t k = 0; written < kTargetBytes; ++k) {
            // Four packets in a row share a position: k = 0 to 3 stay at 48.0 and k = 4 moves to
            // 48.00002.
            packet.sensor_y = 48.0 + (k / 4) * 2e-5;
            packet.sensor_x = -4.0;
            packet.second = static_cast<std::uint8_t>(k % 60);
            Bytes port = echo(2000, 300, k);
            std::reverse(port.begin(), port.end()); // stored far range first
            packet.channels = {fixtures::xtf_u8_channel(0, port),
                               fixtures::xtf_u8_channel(1, echo(2000, 300, k + 1))};
            put(out, fixtures::encode_xtf_packet(packet), written);
        }
    });
    // The reader's diagnostic lines would interleave with the table.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, the only way back once descriptor 2 is
    // replaced. The flush before it sends earlier text to its proper destination.
    const int saved = ::dup(2);
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
        ::dup2(::fileno(null), 2);
        // Closes only the stream's own descriptor; descriptor 2 is a duplicate and stays open on
        // /dev/null.
        std::fclose(null);
    }
    run(state, file, &read_xtf);
    // Flushed while descriptor 2 still points at /dev/null, so that leftover reader output does
    // not appear once stderr is restored.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
}

// With a fixed count the library need not call the function repeatedly to find one, and each call
// would write its recording anew. Real time bases the speed on elapsed time instead of CPU time.
BENCHMARK(BM_ReadDvs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadCerulean)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadJsf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadXtf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
