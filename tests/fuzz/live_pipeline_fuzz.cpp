// The live consumer on arbitrary bytes from four sources in arbitrary pieces, under a small
// ceiling per source and a disk that fills as the file grows: nothing fails, every line is
// either handed to the session file or counted as over an allowance, and once the free space is
// below the floor nothing more is written.
#include "fixtures/nmea_builder.hpp"
#include "fuzz_target.hpp"
#include "nav/nmea_live/live_consumer.hpp"

#include <cstdlib>
#include <fcntl.h>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto counters = std::make_shared<SessionCounters>();
    FeedOptions live_options; // as a live session makes its classifier
    live_options.times_follow_last_date = true;
    // 24 KiB of disk, of which 16 KiB are kept free.
    constexpr std::uint64_t kDisk = 24 * 1024;
    std::optional<std::uint64_t> bytes_when_low;
    LiveLimits limits;
    limits.source_bytes_per_s = 512;
    limits.source_burst_bytes = 4096;
    limits.free_space_floor = 16 * 1024;
    limits.free_space = [&](const SessionFile& file) -> std::optional<std::uint64_t> {
        const std::uint64_t used = file.counters()->bytes.load();
        const std::uint64_t free = used < kDisk ? kDisk - used : 0;
        if (free < 16 * 1024 && !bytes_when_low) {
            bytes_when_low = used;
        }
        return free;
    };
    LivePipeline pipeline = new_live_pipeline(
        SessionFile(::open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null", counters),
        std::make_shared<SharedLiveState>(), new_feed_classifier(live_options),
        std::make_shared<LiveChannel>(), std::make_shared<std::atomic<bool>>(true), nullptr,
        limits);
    // Each piece: one byte of source and length, then that many bytes.
    std::size_t i = 0;
    double time = 1.7e9;
    while (i < size) {
        const std::uint8_t head = data[i++];
        const std::size_t length = std::min<std::size_t>(head >> 2, size - i);
        const std::string label = "src" + std::to_string(head & 3);
        handle_received_chunk(
            pipeline, {label, std::string(reinterpret_cast<const char*>(data + i), length), time});
        i += length;
        time += 0.25;
        if ((head & 0x3F) == 0x3F) {
            tick_live_pipeline(pipeline);
        }
    }
    finish_live_pipeline(pipeline);
    std::uint64_t lines = 0;
    std::uint64_t dropped = 0;
    for (const auto& [label, stats] : pipeline.state->state.line_stats) {
        lines += stats.lines;
        dropped += stats.other_lines_dropped + stats.ceiling_lines_dropped;
    }
    if (lines != counters->records.load() + dropped || pipeline.state->state.track.size() > 4001) {
        std::abort();
    }
    if (bytes_when_low &&
        (counters->bytes.load() != *bytes_when_low || !pipeline.session_file.failed())) {
        std::abort();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    const auto piece = [](std::uint8_t source, std::string_view text) {
        std::vector<std::uint8_t> out;
        while (!text.empty()) {
            const std::size_t n = std::min<std::size_t>(text.size(), 63);
            out.push_back(static_cast<std::uint8_t>((n << 2) | source));
            out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
            text.remove_prefix(n);
        }
        return out;
    };
    const std::string gga =
        fixtures::nmea_sentence(
            "GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
        "\r\n";
    const std::string rmc =
        fixtures::nmea_sentence("GPRMC,120001.00,A,4807.0400,N,01131.0000,E,5.0,90.0,010324,,") +
        "\n";
    std::vector<std::uint8_t> mixed = piece(0, gga);
    const std::vector<std::uint8_t> more = piece(1, rmc + "MAG,48123.4,12\n\xFF\xFE\n");
    mixed.insert(mixed.end(), more.begin(), more.end());
    // A receiver that sends GGA before RMC, and a flood of NMEA-shaped lines from three sources
    // over the ceiling and the floor, with ticks among them (a piece whose head ends in six ones
    // ticks).
    std::vector<std::uint8_t> gga_first = piece(0, gga + gga + rmc + gga);
    std::vector<std::uint8_t> flood;
    const std::string txt = "$GPTXT," + std::string(50, 'A') + "\n";
    for (int i = 0; i < 200; ++i) {
        const std::vector<std::uint8_t> one = piece(static_cast<std::uint8_t>(i % 3), txt);
        flood.insert(flood.end(), one.begin(), one.end());
        if (i % 20 == 19) {
            const std::string_view tick = "src3 tick line\n"; // 15 bytes: head 0x3F
            flood.push_back(0x3F);
            flood.insert(flood.end(), tick.begin(), tick.end());
        }
    }
    return {piece(0, gga + rmc), mixed, piece(2, std::string(5000, 'x') + "\n"), gga_first, flood};
}
