// The Garmin record parser at every magic of arbitrary bytes, in every generation.
#include "fixtures/garmin_builder.hpp"
#include "fuzz_target.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/record_parser.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"

using namespace kestrune;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const std::vector<std::uint32_t> magics(kGarminBuiltinMagics.begin(),
                                            kGarminBuiltinMagics.end());
    const std::vector<std::uint32_t> preamble = scan_preamble_channels(bytes, size);
    // Made by hand rather than read from the input, so that parsing with a header is reached
    // whatever the bytes hold.
    GarminFileHeader header;
    header.start = GarminStartInfo{.start_time_s = 1631065600};
    header.channels = {{.value_table = {1, 2, 3}, .channel_id = 4}};
    std::uint64_t pos = 0;
    unsigned visited = 0;
    // At most 64 magics per input, each parsed under four generations, so an input dense with
    // magics costs no more than 256 parses.
    while (visited++ < 64) {
        const auto sync = find_next_sync(bytes, pos, size, magics);
        if (!sync) {
            break;
        }
        for (const auto generation : {GarminGeneration::gen1, GarminGeneration::uhd,
                                      GarminGeneration::uhd2, GarminGeneration::unknown}) {
            // visited has already been raised by the loop condition, so the first magic is parsed
            // without a header, the second with one, and so on in turn.
            const GarminRecordContext context{magics, generation, preamble,
                                              visited % 2 == 0 ? &header : nullptr};
            if (const auto record = parse_garmin_record(bytes, *sync, context)) {
                // A record may not end past the input, nor hold more samples than the input has
                // bytes.
                if (record->end_offset > size || record->ping.samples.size() > size) {
                    __builtin_trap();
                }
            }
        }
        // Moves on by one byte and not to the record's end, so magics inside a parsed record are
        // tried as well. Without the step the same magic would be found again.
        pos = *sync + 1;
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    GarminRecordingBuilder uhd;
    // Channels 4, 5 and 6 with beam types 2, 3 and 2. Only the middle ping has the length trailer,
    // the others a bad checksum.
    for (std::uint32_t i = 0; i < 3; ++i) {
        uhd.ping({.fields = {.channel_id = 4 + i,
                             .depth_mm = 5000,
                             .sample_count = 64,
                             .water_temp_c = 12.0F,
                             .beam_type = 2 + i % 2},
                  .sequence = i,
                  .time_field = 1000 * i,
                  .sample_count = 64,
                  .trailer = i == 1 ? GarminTrailer::length : GarminTrailer::bad_checksum});
    }
    seeds.push_back(uhd.take());
    // Records off the usual pattern: the first two declare fewer samples than the ping is given,
    // 40 against 60 and 200 against 300, and the third uses two bytes per sample.
    GarminRecordingBuilder odd;
    odd.ping({.fields = {.sample_count = 40, .beam_type = 4}, .sample_count = 60})
        .ping({.fields = {.channel_id = 30, .sample_count = 200}, .sample_count = 300})
        .ping({.fields = {.channel_id = 4, .sample_count = 90},
               .sample_count = 90,
               .bytes_per_sample = 2});
    seeds.push_back(odd.take());
    GarminRecordingBuilder damaged;
    // A stray magic, a broken record and garbage come before the only ping, so the search has to
    // carry on past failed parses to reach it.
    damaged.stray_magic().broken_record().garbage(20).ping(
        {.fields = {.channel_id = 0}, .sample_count = 100});
    seeds.push_back(damaged.cut(30).take());
    return seeds;
}
