// Reading speed (MB/s) of the Imagenex, Lowrance and Humminbird readers on generated files of
// at least 200 MB each, written into a temporary folder that is removed afterwards.
#include "bench/support/bench_support.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/humminbird_builder.hpp"
#include "fixtures/imagenex_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/imagenex_parser.hpp"
#include "readers/lowrance_parser.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

// Compares three sonar readers on large synthetic recordings. The first benchmark to ask for an
// input builds all three through one static object, which keeps the paths and byte counts and
// deletes the folder when the process exits. That happens while the arguments of the shared timing
// helper are evaluated, so generation stays outside the measured loop. The helper then reads the
// same recording in each iteration and derives the throughput from the stored byte count.
constexpr std::size_t kTargetBytes = 200U << 20;

struct Files {
    fs::path folder;
    fs::path imagenex;
    fs::path lowrance;
    fs::path humminbird;
    std::uint64_t imagenex_bytes = 0;
    std::uint64_t lowrance_bytes = 0;
    std::uint64_t humminbird_bytes = 0;

    Files() {
        folder =
            fs::temp_directory_path() / ("kestrune_readers2_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        write_imagenex();
        write_lowrance();
        write_humminbird();
    }
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor, where an escaping exception would end the program.
    ~Files() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void write_imagenex() {
        std::vector<std::uint8_t> out;
        // The loop stops only once the target is reached, so the last record runs past it; the
        // extra 8192 bytes leave room for that without another reallocation.
        out.reserve(kTargetBytes + 8192);
        fixtures::Imagenex81sRecordSpec spec;
        spec.side_mask = 3;
        const auto side = fixtures::side_with_bottom(1000, 300);
        spec.echoes.clear();
        // Each sample is stored twice in a row, turning the 1000 samples into 2000 echoes.
        for (const std::uint8_t b : side) {
            spec.echoes.push_back(b);
            spec.echoes.push_back(b);
        }
        for (int r = 0; out.size() < kTargetBytes; ++r) {
            // Starts at 08:00:00 and moves on one second every ten records. The modulo caps the
            // value at 78799 s, or 21:53:19, so it never passes midnight.
            spec.time = fixtures::format_81s_time(8 * 3600 + (r / 10) % 50000);
            spec.latitude = fixtures::format_81s_coordinate(45.0 + r * 1e-6, true);
            spec.longitude = fixtures::format_81s_coordinate(10.0, false);
            const auto record = fixtures::encode_81s_record(spec);
            out.insert(out.end(), record.begin(), record.end());
        }
        imagenex = folder / "survey.81s";
        imagenex_bytes = out.size();
        fixtures::write_file(imagenex, out);
    }

    void write_lowrance() {
        std::vector<std::uint8_t> out = fixtures::encode_lowrance_file(2, {});
        out.reserve(kTargetBytes + 8192);
        fixtures::LowranceFrameSpec spec;
        spec.samples.assign(2800, 90);
        for (std::uint32_t i = 0; out.size() < kTargetBytes; ++i) {
            // One frame in three has type 2 and the other two type 5: frames 0 to 5 give 2, 5, 5,
            // 2, 5, 5.
            spec.channel_type = static_cast<std::uint16_t>(i % 3 == 0 ? 2 : 5);
            spec.frame_index = i;
            spec.time_offset_ms = i * 50;
            // Integer division gives ten successive frames the same position before the easting
            // grows by one.
            spec.easting = fixtures::lowrance_easting(10.0) + static_cast<std::int32_t>(i / 10);
            spec.northing = fixtures::lowrance_northing(60.0);
            const auto frame = fixtures::encode_lowrance_frame(2, spec);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        lowrance = folder / "log.sl2";
        lowrance_bytes = out.size();
        fixtures::write_file(lowrance, out);
    }

    void write_humminbird() {
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
        // The two channels share the target, so each loop stops at half of it.
        for (const std::uint32_t channel : {2U, 3U}) {
            std::vector<fixtures::HumminbirdRecordSpec> records;
            fixtures::HumminbirdRecordSpec spec;
            spec.samples.assign(2400, 4);
            std::fill(spec.samples.begin() + 500, spec.samples.end(), 40);
            std::size_t bytes = 0;
            for (std::uint32_t i = 0; bytes < kTargetBytes / 2; ++i) {
                spec.time_ms = i * 60;
                spec.easting = fixtures::humminbird_easting(10.0 + (i / 10) * 1e-6);
                spec.northing = fixtures::humminbird_northing(45.0);
                // Even records carry a depth of 0 and odd ones 92, so the reader meets both values
                // in turn.
                spec.depth_dm = i % 2 == 0 ? 0 : 92;
                records.push_back(spec);
                // An estimate used only to end the loop: 2400 samples plus 40 make 2440 bytes a
                // record, which gives 42,975 records per channel. The reported size comes from the
                // encoded data below.
                bytes += spec.samples.size() + 40;
            }
            auto son = fixtures::encode_humminbird_son(records);
            // The sizes must be added before the two vectors are moved from, after which their
            // contents can no longer be relied on.
            humminbird_bytes += son.son.size() + son.idx.size();
            files.emplace_back("B00" + std::to_string(channel) + ".SON", std::move(son.son));
            files.emplace_back("B00" + std::to_string(channel) + ".IDX", std::move(son.idx));
        }
        fixtures::write_humminbird_recording(folder, "R00001.DAT", "R00001", files);
        humminbird = folder / "R00001.DAT";
    }
};

Files& files() {
    static Files f;
    return f;
}

template <class Read>
void run(benchmark::State& state, const fs::path& path, std::uint64_t bytes, Read read) {
    std::size_t pings = 0;
    for (auto _ : state) {
        // The log is destroyed inside the loop, so freeing it is part of the measured time.
        const SonarLog log = read(path);
        pings = log.pings.size();
        benchmark::DoNotOptimize(log.pings.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["pings"] = static_cast<double>(pings);
    // Decimal megabytes, whereas the target is binary: 200 << 20 bytes shows as about 209.7.
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_RSS_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}

void BM_Imagenex(benchmark::State& state) {
    run(state, files().imagenex, files().imagenex_bytes,
        [](const fs::path& p) { return read_imagenex_file(p); });
}

void BM_Lowrance(benchmark::State& state) {
    run(state, files().lowrance, files().lowrance_bytes,
        [](const fs::path& p) { return read_lowrance_sl(p); });
}

void BM_Humminbird(benchmark::State& state) {
    run(state, files().humminbird, files().humminbird_bytes,
        [](const fs::path& p) { return read_humminbird(p); });
}

BENCHMARK(BM_Imagenex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Lowrance)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Humminbird)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
