// Channel discovery, stitch flips and layout proposals over recordings of arbitrary content:
// odd channel ids, beam bytes, times running backwards, non-finite positions, declared sample
// counts that disagree with the samples.
#include "channels/channel_discovery.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fuzz_target.hpp"

#include <cmath>
#include <limits>

using namespace kestrune;

namespace {

// Hands out the input piece by piece and gives zeros once it has run out, so log_from needs no
// length check between fields and a ping cut short is completed with zeros.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    bool done() const { return pos_ >= size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Picked by a byte modulo the 19 entries. The first 13 equal their own index, so the seed bytes 8
// to 11 below select channels 8 to 11.
constexpr std::uint32_t kChannels[] = {0,  1,  2,  3,  4,  5,  6,   7,    8,          9,
                                       10, 11, 12, 14, 15, 22, 993, 1487, 0xFFFFFFFFU};

// Turns the input into a log: two bytes for format and ping count, then 15 bytes per ping, or 13
// when the heading flag is even and no heading follows. The seeds are laid out by hand in this
// order, so a change to the reads here must be made there too.
SonarLog log_from(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    SonarLog log;
    log.format = static_cast<SonarFormat>(in.byte() % 11); // every format's row, Unknown too
    // At most 47 pings, which bounds the work per input. The loop also stops early when the bytes
    // run out.
    const std::size_t pings = in.byte() % 48;
    std::uint64_t time = 1'000'000;
    for (std::size_t i = 0; i < pings && !in.done(); ++i) {
        SonarPing ping;
        ping.channel_id = kChannels[in.byte() % std::size(kChannels)];
        const std::uint8_t beam = in.byte();
        // Bytes from 6 up leave beam_side unset, which is how the seed's 9 makes a ping without a
        // beam.
        if (beam < 6) {
            ping.beam_side = beam;
        }
        const auto step = static_cast<std::int16_t>(in.u16());
        // A negative step wraps in the unsigned sum and so subtracts: 1000000 with step -1 gives
        // 999999. A step back past zero is held at 0, as the wrap would otherwise give a huge
        // time.
        time = step < 0 && static_cast<std::uint64_t>(-step) > time ? 0 : time + step;
        ping.time_ms = time;
        switch (in.byte() % 4) {
        case 1:
            ping.latitude = 45.0;
            ping.longitude = -63.0;
            break;
        case 2:
            ping.latitude = std::numeric_limits<double>::quiet_NaN();
            ping.longitude = 1.0;
            break;
        case 3:
            ping.latitude = std::numeric_limits<double>::infinity();
            ping.longitude = -std::numeric_limits<double>::infinity();
            break;
        default:
            break;
        }
        if (in.byte() % 2 == 1) {
            ping.heading_deg = static_cast<float>(in.u16());
        }
        ping.sample_count = in.u16();
        ping.sample_bytes = in.u16();
        const std::size_t n = static_cast<std::size_t>(in.byte()) * 2;
        const std::uint8_t seed = in.byte();
        const std::uint8_t slope = in.byte();
        for (std::size_t k = 0; k < n; ++k) {
            // A ramp that wraps at 256, stretched to the full 16 bits by 257, so that 255 becomes
            // 65535. With seed 250 and slope 3 the levels run 250, 253, 0.
            ping.samples.push_back(static_cast<std::uint16_t>(((seed + k * slope) & 0xFF) * 257));
        }
        log.pings.push_back(std::move(ping));
    }
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SonarLog log = log_from(data, size);
    const ChannelDiscovery discovery = discover_channels(log);
    const StitchLayoutProposal proposal = propose_stitch_layouts(log, discovery);
    (void)find_stitch_layout(proposal, std::nullopt);
    (void)find_stitch_layout(proposal, "gt51_ch4");
    (void)detect_gt51_layout(log, discovery);
    (void)pick_discovery_pair(log, discovery);
    // Each channel is tried with is_port both ways, once with the discovery and the profile's own
    // gap and once with a null discovery and a fixed gap of 30.
    for (const ChannelProfile& profile : discovery.profiles) {
        for (const bool is_port : {true, false}) {
            (void)decide_stitch_flip(log, profile.channel_id, is_port, &discovery, {},
                                     profile.nadir_gap);
            (void)decide_stitch_flip(log, profile.channel_id, is_port, nullptr, {}, 30);
        }
        (void)near_side_probe(log, profile.channel_id, 1u << 20);
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // Two wings with beam bytes, a downscan and a depth channel, 40 pings.
    std::vector<std::uint8_t> seed = {0, 40};
    for (std::uint8_t i = 0; i < 40; ++i) {
        const std::uint8_t channel = static_cast<std::uint8_t>(8 + i % 4);
        const std::uint8_t beam = i % 4 == 0 ? 2 : (i % 4 == 1 ? 3 : 9);
        const std::uint8_t samples = i % 4 == 3 ? 4 : 100;
        // One ping in the byte order log_from reads. The samples byte is doubled there, so 100
        // gives 200 samples and the depth channel's 4 gives 8.
        seed.insert(seed.end(), {channel, beam, 50, 0, 1, 1, 90, 0, 200, 0, 144, 1, samples,
                                 static_cast<std::uint8_t>(i * 7), 3});
    }
    seed.push_back(1);
    seed.push_back(8);
    seeds.push_back(seed);
    // Asks for three pings but yields two: the first steps back 1 ms with a NaN latitude and no
    // samples, the second takes the last byte and then zeros.
    seeds.push_back({1, 3, 4, 9, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 32, 1, 0});
    seeds.push_back({});
    return seeds;
}
