// The DVS reader, its content test and the first-return detector over arbitrary bytes.
#include "fixtures/dvs_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/dvs_parser.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The content test gets at most the first 32 bytes along with the full size. The cap on
    // shorter inputs is needed because a span's first() must not ask for more than it holds.
    const ByteSpan bytes(data, size);
    (void)sniff_dvs(bytes.first(size < 32 ? size : 32), size);
    (void)read_dvs_bytes(bytes);
    (void)find_first_return_u8(bytes);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    using namespace kestrune::fixtures;
    std::vector<std::vector<std::uint8_t>> seeds;
    DvsHeaderSpec header;
    std::vector<DvsRecordSpec> records(3);
    for (std::size_t k = 0; k < records.size(); ++k) {
        // Each record moves about 0.6 m north, as 1e-7 radians of latitude is that far on the
        // ground.
        records[k].latitude_rad = 0.8 + 1e-7 * static_cast<double>(k);
        records[k].longitude_rad = -0.07;
        records[k].heading_rad = 1.0F;
        records[k].port = dvs_echo(64, 30);
        records[k].starboard = dvs_echo(64, 35);
    }
    seeds.push_back(encode_dvs(header, records));
    header.port = 0;
    header.samples = 100;
    seeds.push_back(encode_dvs(header, records));
    // A copy of the first recording with five stray bytes at its end, so the data does not stop on
    // a record boundary.
    auto ragged = seeds.front();
    ragged.insert(ragged.end(), 5, 0x7F);
    seeds.push_back(ragged);
    return seeds;
}
