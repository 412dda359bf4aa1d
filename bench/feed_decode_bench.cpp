// Lines per second and peak memory of decode_feed over a generated 500 MB NMEA log: GGA, RMC,
// VTG, HDT, DPT, MTW and GSV each second, with bad checksums, cut-off sentences, proprietary
// sentences, TAG blocks, blank and foreign lines mixed in. Its GGA sentences come before the
// first RMC, as in most receivers' logs; and the log spans about 17 days, more than the day and
// a half from its first date that the date check allows, so the decoder makes its dated second
// pass either way (the figures cover both passes). KESTRUNE_FEED_BENCH_MB sets another size.
#include "fixtures/nmea_builder.hpp"
#include "nav/feed.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <unistd.h>

namespace {

using namespace kestrune;

std::uint64_t target_bytes() {
    const char* mb = std::getenv("KESTRUNE_FEED_BENCH_MB");
    const std::uint64_t size = mb != nullptr ? std::strtoull(mb, nullptr, 10) : 500;
    return (size == 0 ? 500 : size) * 1000 * 1000;
}

// Streams the generated log into the file, never holding more than a few MiB of it.
std::uint64_t write_log(const std::filesystem::path& path, std::uint64_t bytes) {
    fixtures::MixedLogSpec spec;
    spec.seconds = ~0ULL;
    spec.mtw = true;
    spec.bad_checksum_every = 97;
    spec.cut_off_every = 101;
    spec.foreign_every = 89;
    spec.proprietary_every = 7;
    spec.tag_block_every = 5;
    spec.blank_every = 61;
    fixtures::MixedLogGenerator generator(spec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    std::uint64_t written = 0;
    while (written < bytes) {
        block.clear();
        while (block.size() < (4U << 20)) {
            block += generator.next_second();
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        written += block.size();
    }
    return written;
}

void BM_DecodeFeed(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       fmt::format("kestrune_feed_bench_{}.nmea", ::getpid());
    const std::uint64_t bytes = write_log(path, target_bytes());
    const std::size_t rss_before = bench::peak_resident_bytes();
    std::uint64_t lines = 0;
    std::uint64_t observations = 0;
    bool second_pass = false;
    for (auto _ : state) {
        FeedDecoder decoder = new_feed_decoder(path, {});
        const Status status = decode_feed(decoder);
        if (!status) {
            state.SkipWithError(status.error().full_text().c_str());
            break;
        }
        lines = decoder.classifier.lines;
        observations = decoder.observations.size();
        second_pass = decoder.options.date_hint.has_value();
        benchmark::DoNotOptimize(decoder.observations.data());
    }
    std::filesystem::remove(path);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["observations"] = static_cast<double>(observations);
    state.counters["second_pass"] = second_pass ? 1.0 : 0.0;
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] =
        static_cast<double>(bench::peak_resident_bytes()) / (1024.0 * 1024.0);
    state.counters["rss_before_MiB"] = static_cast<double>(rss_before) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) *
                            static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeFeed)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
