// The Lowrance reader and the processing request's NMEA log reader on large files built by
// repeating the shared real recordings: the SL2's frames to about 316 MB and the Signal K GPS
// log's lines to about 307 MB. Beside the Lowrance reader runs the loop that only maps the SL2
// and widens its samples; beside the NMEA reader the loop that only splits that log
// into lines and checks their checksums, and the time this machine takes to touch as much fresh
// memory as the reader's list of observations. Counters give the read time, lines per second
// and the peak resident memory the read added, as a multiple of the file size. Skipped when the
// shared files are not there (KESTRUNE_REALDATA names their folder; ../shared/realdata by default).
#include "app/app_api/input_kind.hpp"
#include "model/file_io.hpp"
#include "readers/lowrance_parser.hpp"
#include "support/bench_support.hpp"
#include "support/quiet_console.hpp"
#include "support/threads.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

fs::path realdata(const char* name) {
    const char* folder = std::getenv("KESTRUNE_REALDATA");
    return fs::path(folder != nullptr ? folder : "../shared/realdata") / name;
}

// Writes `head` once, then `body` again and again until the file holds `target` bytes.
std::uint64_t write_repeated(const fs::path& path, std::string_view head, std::string_view body,
                             std::uint64_t target) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::uint64_t written = head.size();
    while (written < target && !body.empty()) {
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        written += body.size();
    }
    return written;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the file once, so that the figures are for a warm page cache.
void warm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        benchmark::DoNotOptimize(buffer.data());
    }
}

struct Measured {
    double seconds = 0.0;
    double peak_over_file = 0.0;
};

template <class Read> Measured measure(benchmark::State& state, std::uint64_t bytes, Read&& read) {
    Measured m;
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        const auto start = std::chrono::steady_clock::now();
        read();
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t peak = bench::peak_resident_bytes();
        m.peak_over_file =
            static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(bytes);
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["read_s"] = m.seconds;
    state.counters["peak_x_file"] = m.peak_over_file;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    return m;
}

// The shared SL2's frames repeated to about 316 MB, written once for both SL2 benchmarks and
// removed at exit.
struct RepeatedSl2 {
    fs::path path;
    std::uint64_t size = 0;

    RepeatedSl2() = default;
    RepeatedSl2(const RepeatedSl2&) = delete;
    RepeatedSl2& operator=(const RepeatedSl2&) = delete;
    ~RepeatedSl2() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

const RepeatedSl2* repeated_sl2() {
    static const std::unique_ptr<RepeatedSl2> made = []() -> std::unique_ptr<RepeatedSl2> {
        const fs::path source = realdata("sonarlogapi_input.sl2");
        if (!fs::is_regular_file(source)) {
            return nullptr;
        }
        const std::string bytes = file_text(source);
        const LowranceFile walked = walk_lowrance_frames(
            ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const std::string_view all(bytes);
        // The frames before the last one, which the recording cuts short.
        const std::size_t end = walked.frames.empty() ? 8 : walked.frames.back().file_offset;
        const std::string_view frames = all.substr(8, end - 8);
        auto file = std::make_unique<RepeatedSl2>();
        file->path = fs::temp_directory_path() / fmt::format("kestrune_sl2_{}.sl2", getpid());
        file->size = write_repeated(file->path, all.substr(0, 8), frames, 316'000'000);
        return file;
    }();
    return made.get();
}

// The repeated SL2 with its pages cached, or none (the benchmark skipped).
const RepeatedSl2* warm_sl2(benchmark::State& state) {
    const RepeatedSl2* file = repeated_sl2();
    if (file == nullptr) {
        state.SkipWithError("the shared SL2 is not there");
        return nullptr;
    }
    warm(file->path);
    return file;
}

// The read is bound by the first touch of the widened samples' fresh pages, one fault per
// 4 KiB; GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows it with the allocator's huge pages.
void BM_ReadLowranceSl2(benchmark::State& state) {
    const RepeatedSl2* file = warm_sl2(state);
    if (file == nullptr) {
        return;
    }
    std::size_t pings = 0;
    bench::on_threads(state, [&] {
        measure(state, file->size, [&] {
            const bench::QuietConsole quiet; // the reader's track lines
            const SonarLog log = read_lowrance_sl(file->path);
            pings = log.pings.size();
            benchmark::DoNotOptimize(log.pings.data());
        });
        bench::label_threads(state);
    });
    state.counters["pings"] = static_cast<double>(pings);
}
// Argument 0: one thread; 1: the whole pool.
BENCHMARK(BM_ReadLowranceSl2)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The floor the reader is judged against: map the file, walk the SL2 frames and widen every
// frame's samples to 16 bits into one buffer, decoding nothing else. The widening goes
// sixteen bytes at a time, as a compiler vectorises it at full optimisation. The number of
// frames, none when the file cannot be mapped.
[[gnu::noinline]] std::optional<std::uint64_t> map_and_widen(const fs::path& path, std::size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    void* map = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(map);
    // Never more samples than bytes; untouched pages of the buffer cost nothing.
    const std::unique_ptr<std::uint16_t[]> samples(new std::uint16_t[n]);
    std::uint16_t* out = samples.get();
    std::uint64_t frames = 0;
    for (std::size_t p = 8; p + 144 <= n;) {
        std::uint16_t size = 0;
        std::uint16_t count = 0;
        std::memcpy(&size, bytes + p + 28, 2);
        std::memcpy(&count, bytes + p + 34, 2);
        if (size < 144) {
            break;
        }
        const std::size_t start = p + 144;
        const std::size_t end = std::min({n, p + size, start + count});
        std::size_t i = start;
        for (; i + 16 <= end; i += 16, out += 16) {
            std::uint8_t narrow[16];
            std::memcpy(narrow, bytes + i, 16);
            std::uint16_t wide[16];
            for (std::size_t j = 0; j < 16; ++j) {
                wide[j] = narrow[j];
            }
            std::memcpy(out, wide, sizeof(wide));
        }
        for (; i < end; ++i) {
            *out++ = bytes[i];
        }
        ++frames;
        p += size;
    }
    benchmark::DoNotOptimize(samples.get());
    ::munmap(map, n);
    return frames;
}

void BM_MapAndWidenSl2(benchmark::State& state) {
    const RepeatedSl2* file = warm_sl2(state);
    if (file == nullptr) {
        return;
    }
    std::uint64_t frames = 0;
    measure(state, file->size, [&] {
        const auto walked = map_and_widen(file->path, file->size);
        if (!walked) {
            state.SkipWithError("cannot map the SL2");
            return;
        }
        frames = *walked;
    });
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_MapAndWidenSl2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The Signal K GPS log's lines repeated to about 307 MB, warm in the page cache; nothing when the
// shared log is not there.
struct NmeaLogFile {
    fs::path path;
    std::uint64_t size = 0;
};
std::optional<NmeaLogFile> make_nmea_log(benchmark::State& state) {
    const fs::path source = realdata("signalk_gps.log");
    if (!fs::is_regular_file(source)) {
        state.SkipWithError("the shared NMEA log is not there");
        return std::nullopt;
    }
    std::string body = file_text(source);
    if (!body.empty() && body.back() != '\n') {
        body += '\n';
    }
    NmeaLogFile log;
    log.path = fs::temp_directory_path() / fmt::format("kestrune_nmea_{}.log", getpid());
    log.size = write_repeated(log.path, {}, body, 307'000'000);
    warm(log.path);
    return log;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// The floor any reader of the log stands on: read in 1 MiB chunks, split into lines, check each
// sentence's checksum, decode nothing. Returns the number of lines; `good` counts the sums that
// check.
std::uint64_t split_and_checksum(const fs::path& path, std::uint64_t& good) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::string pending;
    std::uint64_t lines = 0;
    good = 0;
    const auto on_line = [&](std::string_view line) {
        ++lines;
        const std::size_t star = line.rfind('*');
        if (line.front() != '$' || star == std::string_view::npos || line.size() - star < 3) {
            return;
        }
        unsigned sum = 0;
        for (std::size_t i = 1; i < star; ++i) {
            sum ^= static_cast<unsigned char>(line[i]);
        }
        const int high = hex_value(line[star + 1]);
        const int low = hex_value(line[star + 2]);
        good += high >= 0 && low >= 0 && static_cast<int>(sum) == high * 16 + low ? 1 : 0;
    };
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(in.gcount()));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            std::string_view line = chunk.substr(0, end);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (!line.empty()) {
                on_line(line);
            }
            pending.clear();
            chunk.remove_prefix(end + 1);
        }
    }
    if (!pending.empty()) {
        on_line(pending);
    }
    return lines;
}

// Seconds to touch `bytes` of fresh memory for the first time, in 2 MiB pages where the system
// gives them: what any reader pays to fill a list that large, whatever its parsing costs.
double first_touch_seconds(std::size_t bytes) {
    void* const memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return 0.0;
    }
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    auto* const bytes_of = static_cast<volatile char*>(memory);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < bytes; i += 4096) {
        bytes_of[i] = 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::munmap(memory, bytes);
    return seconds;
}

void set_line_counters(benchmark::State& state, std::uint64_t lines, double seconds) {
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines_per_s"] = seconds > 0.0 ? static_cast<double>(lines) / seconds : 0.0;
}

// The reference loop alone, so that the reader's figures can be judged as a ratio to it.
void BM_SplitAndChecksumNmeaLog(benchmark::State& state) {
    const auto log = make_nmea_log(state);
    if (!log) {
        return;
    }
    std::uint64_t lines = 0;
    std::uint64_t good = 0;
    const Measured m =
        measure(state, log->size, [&] { lines = split_and_checksum(log->path, good); });
    fs::remove(log->path);
    set_line_counters(state, lines, m.seconds);
    state.counters["checksum_ok"] = static_cast<double>(good);
}
BENCHMARK(BM_SplitAndChecksumNmeaLog)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ReadNmeaLog(benchmark::State& state) {
    const auto log = make_nmea_log(state);
    if (!log) {
        return;
    }
    std::uint64_t lines = 0;
    std::size_t list_bytes = 0;
    const Measured m = measure(state, log->size, [&] {
        Result<FeedDecoder> decoder = read_nmea_log_input(log->path);
        if (!decoder) {
            state.SkipWithError(decoder.error().full_text().c_str());
            return;
        }
        lines = decoder->classifier.lines;
        list_bytes = decoder->observations.size() * sizeof(FeedObservation);
        benchmark::DoNotOptimize(decoder->observations.data());
    });
    // The reference loop on the same warm file, for the ratio.
    std::uint64_t good = 0;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(split_and_checksum(log->path, good));
    const double reference_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(log->path);
    set_line_counters(state, lines, m.seconds);
    state.counters["x_split_checksum"] = reference_s > 0.0 ? m.seconds / reference_s : 0.0;
    state.counters["list_MB"] = static_cast<double>(list_bytes) / 1e6;
    state.counters["list_touch_s"] = first_touch_seconds(list_bytes);
}
BENCHMARK(BM_ReadNmeaLog)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
