// The Humminbird record decoding and cleaning over arbitrary bytes: the input serves as a SON
// file with no index, and again with its first bytes taken as the index.
#include "fixtures/humminbird_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/humminbird_parser.hpp"

using namespace kestrune;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const std::vector<HumminbirdChannelFile> files = {
        {2, bytes, std::nullopt},
        {3, bytes, bytes.first(size < 64 ? size : 64)},
    };
    (void)humminbird_log_from_files(files);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<HumminbirdRecordSpec> records(30);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        r.time_ms = static_cast<std::uint32_t>(i * 100);
        r.easting = humminbird_easting(10.0 + static_cast<double>(i / 10) * 1e-4);
        r.northing = humminbird_northing(45.0);
        r.depth_dm = i % 3 == 0 ? 0 : 60;
        r.samples.assign(240, 4);
        for (std::size_t k = 100; k < r.samples.size(); ++k) {
            r.samples[k] = 30;
        }
    }
    records[5].easting = humminbird_easting(12.0);
    records[7].declared_count = 100000;
    const HumminbirdSon son = encode_humminbird_son(records);
    std::vector<std::uint8_t> with_index = son.idx;
    with_index.insert(with_index.end(), son.son.begin(), son.son.end());
    return {son.son, with_index};
}
