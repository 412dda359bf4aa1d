// The Lowrance SL2/SL3 reader over arbitrary bytes.
#include "fixtures/lowrance_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/lowrance_parser.hpp"

#include <limits>

using namespace kestrune;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)read_lowrance(ByteSpan(data, size));
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const int version : {2, 3}) {
        std::vector<LowranceFrameSpec> frames;
        for (std::uint16_t type = 0; type <= 7; ++type) {
            LowranceFrameSpec spec;
            spec.channel_type = type;
            spec.frame_index = type;
            spec.easting = lowrance_easting(10.0 + type * 1e-4);
            spec.northing = lowrance_northing(60.0);
            spec.samples.assign(24, static_cast<std::uint8_t>(type * 30));
            frames.push_back(spec);
        }
        frames.back().heading_rad = std::numeric_limits<float>::quiet_NaN();
        frames.back().frame_size = 4000;
        seeds.push_back(encode_lowrance_file(version, frames));
    }
    return seeds;
}
