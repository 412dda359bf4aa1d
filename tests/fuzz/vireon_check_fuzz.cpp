// The tile-pair check and the feature matcher over sample values taken from arbitrary bytes:
// ping lengths, sample values and positions come from the input, as they would from a file.
#include "fixtures/vireon_builder.hpp"
#include "fuzz_target.hpp"
#include "mosaic/vireon/tile_match.hpp"
#include "mosaic/vireon/vireon_check.hpp"

#include <cstring>
#include <limits>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // Header: ping length base and spread, and a position seed.
    const std::size_t base = 40 + data[0] % 50;
    const std::size_t spread = data[1] % 64;
    const double lat_scale = data[2] == 0xFF ? std::numeric_limits<double>::quiet_NaN() : data[2];
    const std::uint8_t* body = data + 4;
    const std::size_t body_size = size - 4;

    std::vector<SonarPing> pings;
    std::size_t cursor = 0;
    const auto next_byte = [&] {
        const std::uint8_t b = body_size == 0 ? 0 : body[cursor % body_size];
        ++cursor;
        return b;
    };
    for (std::size_t i = 0; i < 84; ++i) {
        const std::size_t samples =
            spread == 0 ? base : base + next_byte() % (spread + 1) - spread / 2;
        SonarPing ping;
        ping.channel_id = next_byte() % 7 == 0 ? 2 : 1;
        ping.samples.resize(samples);
        for (auto& s : ping.samples) {
            s = static_cast<std::uint16_t>(next_byte() << 8 | next_byte());
        }
        ping.sequence = static_cast<std::uint32_t>(i * 7);
        ping.latitude = lat_scale * static_cast<double>(i);
        pings.push_back(std::move(ping));
    }
    SonarLog log;
    log.pings = std::move(pings);
    if (auto check = run_vireon_check(log, 1, data[3] % 3)) {
        (void)vireon_report_json(check->report);
    }

    // The matcher on two pictures cut from the bytes.
    const std::uint32_t width = 9 + data[0] % 40;
    const std::uint32_t height = 9 + data[1] % 40;
    GrayPicture a{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
    GrayPicture b = a;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        a.pixels[i] = next_byte();
        b.pixels[i] = next_byte();
    }
    (void)match_tile_features(TileMatchOptions{}, a, b);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // A textured channel, a flat one and a short one.
    for (const std::uint64_t seed : {3U, 9U}) {
        std::vector<std::uint8_t> bytes = {40, 0, 1, 2};
        const SonarLog log = fixtures::textured_channel_log(1, seed, 84, 80);
        for (const SonarPing& ping : log.pings) {
            bytes.push_back(1); // channel byte
            for (const std::uint16_t s : ping.samples) {
                bytes.push_back(static_cast<std::uint8_t>(s >> 8));
                bytes.push_back(static_cast<std::uint8_t>(s));
            }
        }
        seeds.push_back(std::move(bytes));
    }
    seeds.push_back(std::vector<std::uint8_t>(600, 0x40));
    seeds.push_back({0, 63, 0xFF, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    return seeds;
}
