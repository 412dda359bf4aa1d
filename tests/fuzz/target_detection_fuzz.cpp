// Target detection and its three export forms over pings whose samples, spacings, ranges,
// depths, positions and headings come from arbitrary bytes, as they would from a damaged file:
// values that are not numbers, infinite, negative, tiny and huge included.
#include "export/detections_kml.hpp"
#include "export/geojson.hpp"
#include "fuzz_target.hpp"
#include "imaging/target_detection.hpp"
#include "model/json_writer.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

using namespace kestrune;

namespace {

// Builds a synthetic sonar log from the input and runs target detection and the exports on it. The
// first eight bytes set ping count, sample count, timing, channel pairing and detection options;
// the rest feed this reader, which starts over at its end so that a short input can fill a large
// log. Samples and measurements are drawn in a fixed order, so one changed byte can shift the
// meaning of those after it.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The zero check avoids a remainder by zero: an input of exactly eight bytes has no body and
    // reads as endless zeros.
    std::uint8_t byte() { return size_ == 0 ? 0 : data_[cursor_++ % size_]; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = w << 8 | byte();
        }
        return w;
    }
    // A usual value most of the time, else one of the awkward ones or raw bits.
    float value(float usual) {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        // The array is built before pick is read, so every call takes five bytes, four for word()
        // and one for pick, even when the usual value is returned.
        const std::array<float, 8> awkward = {0.0F,
                                              -1.0F,
                                              std::numeric_limits<float>::quiet_NaN(),
                                              kInf,
                                              -kInf,
                                              1e-30F,
                                              1e30F,
                                              std::bit_cast<float>(word())};
        const std::uint8_t pick = byte();
        // Picks from 200 to 255, about 22 percent, select an awkward value: 200 % 8 is 0 and gives
        // 0.0, while 207 % 8 is 7 and gives the raw bits.
        return pick < 200 ? usual : awkward[pick % awkward.size()];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t cursor_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    ByteReader in(data + 8, size - 8);
    // Gives 40 to 63 pings per channel and, below, 64 to 159 samples per ping.
    const std::size_t pings = 40 + data[0] % 24;
    const std::size_t length = 64 + data[1] % 96;
    SonarLog log;
    log.channels = {ChannelInfo{"port", "port_sidescan", std::nullopt, 1, 1},
                    ChannelInfo{"starboard", "starboard_sidescan", std::nullopt, 2, 1},
                    ChannelInfo{"down", "chirp_downscan", std::nullopt, 3, 1},
                    ChannelInfo{"2d", "primary_2d", std::nullopt, 4, 1}};
    for (std::size_t i = 0; i < pings; ++i) {
        for (std::uint32_t channel = 1; channel <= 4; ++channel) {
            SonarPing ping;
            ping.channel_id = channel;
            // When data[3] is a multiple of 3, all pings share one time; otherwise they are 100 ms
            // apart.
            ping.time_ms = 1'000'000 + i * (data[3] % 3 == 0 ? 0 : 100);
            ping.samples.resize(length);
            for (std::uint16_t& s : ping.samples) {
                s = static_cast<std::uint16_t>(in.byte() << 4);
            }
            // One byte value in eight leaves the spacing unset, so absent values are tested as
            // well as odd ones.
            if (in.byte() % 8 != 0) {
                ping.sample_spacing_m = in.value(0.05F);
            }
            if (in.byte() % 8 != 0) {
                // The usual range is the sample count times the usual spacing, so the two agree:
                // 64 samples give 3.2 m.
                ping.range_m = in.value(static_cast<float>(length) * 0.05F);
            }
            ping.depth_m = in.value(2.0F);
            if (in.byte() % 4 != 0) {
                ping.heading_deg = in.value(90.0F);
            }
            // Floats near 45 are about 3.8e-6 apart, so steps of 1e-5 still move the position from
            // ping to ping.
            ping.latitude = static_cast<double>(in.value(45.0F + 1e-5F * static_cast<float>(i)));
            ping.longitude = static_cast<double>(in.value(-63.0F));
            log.pings.push_back(std::move(ping));
        }
    }
    ChannelDiscovery discovery;
    if (data[4] % 3 != 0) {
        // Channel 1 is paired with channel 2 or with itself; a multiple of 3 leaves the log
        // without pairs.
        discovery.pairs.push_back(ChannelPair{1, data[4] % 3 == 1 ? 2U : 1U});
    }
    DetectionOptions options;
    options.min_size = data[5] % 12;
    // A maximum of 3 can lie below min_size, which goes up to 11, so contradictory limits are
    // tried too.
    options.max_size = data[6] % 4 == 0 ? 3U : 500000U;
    // A reader over one byte repeats it for every draw, so data[7] alone decides: below 200 gives
    // 3.0, and 200 gives 0.0.
    options.threshold = ByteReader(data + 7, 1).value(3.0F);
    options.mode = data[7] % 7 == 0 ? 0 : 1;

    const DetectionSummary summary = detect_targets(log, discovery, options);
    JsonWriter json(JsonLayout::pretty);
    serialize_detection_summary(summary, json);
    (void)json_tree_text(write_detections_geojson(summary.detections));
    (void)detections_kml_text(summary);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // Plain pings: a dark water column, a bright bottom and a bright patch on some pings.
    std::vector<std::uint8_t> plain = {8, 32, 1, 1, 1, 4, 1, 1};
    // The header above asks for 48 pings of 96 samples on each channel, more than 4000 bytes can
    // fill, so the pattern is read several times over.
    for (std::size_t i = 0; i < 4000; ++i) {
        plain.push_back(static_cast<std::uint8_t>(i % 97 < 20 ? 3 : i % 211 < 8 ? 250 : 60));
    }
    seeds.push_back(plain);
    // With every byte 200, spacing, range and heading stay unset, and depth and position become
    // 0.0.
    seeds.push_back(std::vector<std::uint8_t>(3000, 0xC8));
    // With every byte 255, each drawn measurement is NaN, because the raw bits are all ones.
    seeds.push_back(std::vector<std::uint8_t>(3000, 0xFF));
    // Ten body bytes fill the largest log, 63 pings of 159 samples, with no pairs and a minimum
    // size of 11 above the maximum of 3.
    seeds.push_back({23, 95, 5, 3, 0, 11, 4, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    return seeds;
}
