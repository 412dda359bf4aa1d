// The StarFish reader over arbitrary bytes, with the magic forced in so the walk is reached.
#include "fixtures/starfish_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/starfish_parser.hpp"

#include <algorithm>

using namespace kestrune;
using namespace kestrune::fixtures;

// Reads a copy of the input as it stands, then again with its first bytes overwritten by the
// magic, and lastly hands the bytes to the settings parser. The copy is needed because the
// fuzzer's data is const. For input long enough to hold the magic, the settings parser therefore
// sees the overwritten bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    (void)read_starfish(bytes);
    // The size check keeps the copy inside the vector; shorter input gets only the first read.
    if (bytes.size() >= kStarFishMagic.size()) {
        std::copy(kStarFishMagic.begin(), kStarFishMagic.end(), bytes.begin());
        (void)read_starfish(bytes);
    }
    (void)parse_starfish_settings(bytes, 0);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    const StarFishClock start{};
    StarFishBuilder file;
    file.settings({{"\\Units", "Distance", 3U},
                   {"\\Environment", "UtcOffset", std::string("1")},
                   {"\\Hardware\\Device[0]", "RxRange", std::string("40")}});
    file.nmea(start, "$GPRMC,095955.00,A,4807.038,N,01131.000,E,0.0,0.0,170524,,*6A");
    file.nmea(start, "$GPGGA,095955.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M");
    file.heading(start, 350.0);
    file.utm(start, 'U', 31, 5'411'724.0, 448'251.0);
    // Twelve pings at offsets 0 to 2200 from start, each with two blocks, give mutations a
    // repeated structure to damage.
    for (int i = 0; i < 12; ++i) {
        file.ping(starfish_clock_after(start, i * 200),
                  {StarFishBlockSpec{30.0F, starfish_echo(300, 90)},
                   StarFishBlockSpec{30.0F, starfish_echo(300, 95)}});
    }
    seeds.push_back(file.bytes());
    // The second seed goes through the same builder but mixes raw settings bytes, uneven block
    // lengths, a three-byte record body and loose bytes at the end, so mutations also start from
    // irregular data.
    StarFishBuilder damaged;
    damaged.raw_settings({0xA1, 0x86, 0x01, 0x00});
    damaged.ping(start, {StarFishBlockSpec{6000.0F, starfish_echo(64, 20)},
                         StarFishBlockSpec{1.0F, std::vector<std::uint8_t>(15, 1)}});
    damaged.record(0x26, start, std::vector<std::uint8_t>(24, 0xFF), true);
    damaged.record(0x05, start, {1, 2, 3});
    damaged.raw({0xFF, 0xFF, 0xFF, 0xFF, 1, 0x26});
    seeds.push_back(damaged.bytes());
    return seeds;
}
