// The live consumer on arbitrary bytes from three sources in arbitrary pieces: nothing fails,
// and every line handed to the session file is counted for its source.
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
    LivePipeline pipeline = new_live_pipeline(
        SessionFile(::open("/dev/null", O_WRONLY | O_CLOEXEC), "/dev/null", counters),
        std::make_shared<SharedLiveState>(), new_feed_classifier(live_options),
        std::make_shared<LiveChannel>(), std::make_shared<std::atomic<bool>>(true), nullptr);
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
    for (const auto& [label, stats] : pipeline.state->state.line_stats) {
        lines += stats.lines;
    }
    if (lines != counters->records.load() || pipeline.state->state.track.size() > 4001) {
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
    return {piece(0, gga + rmc), mixed, piece(2, std::string(5000, 'x') + "\n")};
}
