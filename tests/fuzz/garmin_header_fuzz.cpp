// The Garmin file header block, generation detection and preamble scan over arbitrary bytes.
#include "fixtures/garmin_builder.hpp"
#include "fuzz_target.hpp"
#include "garmin/garmin_rsd_parser/file_header.hpp"
#include "garmin/garmin_rsd_parser/generation.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"

using namespace kestrune;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    if (const auto header = read_garmin_file_header(bytes)) {
        // The channel count and the table lengths come from the input, so the reader has to hold
        // them to its limits. A trap turns a broken limit into a crash the fuzzer can see, in
        // release builds too.
        if (header->channels.size() > kGarminHeaderMaxChannels) {
            __builtin_trap();
        }
        for (const GarminHeaderChannel& channel : header->channels) {
            if (channel.value_table.size() > kGarminValueTableMaxWords) {
                __builtin_trap();
            }
        }
        (void)garmin_file_header_note(*header);
    }
    const std::vector<std::uint32_t> magics(kGarminBuiltinMagics.begin(),
                                            kGarminBuiltinMagics.end());
    const auto first = find_next_sync(bytes, 0, size, magics);
    // Without a magic the whole input counts as preamble.
    const auto preamble = scan_preamble_channels(bytes, first.value_or(size));
    // Detection needs a sync position to start from. It runs with the channels found in the
    // preamble and again with none, so both cases are met for the same bytes.
    if (first) {
        (void)detect_garmin_generation(bytes, magics, *first, preamble);
        (void)detect_garmin_generation(bytes, magics, *first, {});
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    GarminFileHeaderSpec spec;
    spec.start = GarminStartSpec{1234, 5678, 2417, 1000000000};
    spec.channels = {{.channel_id = 4,
                      .word = 9,
                      .param0 = 1,
                      .param1 = 2,
                      .param2 = 3,
                      .value_table = {1500, -2500}},
                     {.channel_id = 993, .word = 1, .value_table = {}}};
    std::vector<std::vector<std::uint8_t>> seeds;
    GarminRecordingBuilder with_header;
    with_header.garbage(6).file_header(spec).ping(
        {.fields = {.channel_id = 4, .sample_count = 32}, .sample_count = 32});
    seeds.push_back(with_header.take());
    GarminRecordingBuilder bare;
    // No file header here, and the sample count in the fields disagrees with the ping's own: 1000
    // against 50, then 20 against 40.
    bare.ping({.fields = {.channel_id = 0, .sample_count = 1000}, .sample_count = 50})
        .ping({.fields = {.channel_id = 0, .sample_count = 20}, .sample_count = 40});
    seeds.push_back(bare.take());
    // The header block alone, with no ping after it.
    seeds.push_back(encode_garmin_file_header(spec));
    return seeds;
}
