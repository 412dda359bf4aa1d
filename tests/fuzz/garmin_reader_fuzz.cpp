// The whole Garmin reader and the probe over arbitrary bytes: never a crash, a hang or an
// escaping exception; a bad file gives a log with an error or notes.
#include "fixtures/garmin_builder.hpp"
#include "fuzz_target.hpp"
#include "garmin/garmin_rsd_parser/probe.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "garmin/temp_folder.hpp"

#include <filesystem>

using namespace kestrune;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    // The reader may write its healing cache: a folder of its own for each input, removed
    // after it, so each input starts from no cache and a long run leaves nothing behind.
    const testing_support::TempFolder scratch;
    const GarminReaderOptions options{scratch.path()};
    const SonarLog log = read_garmin_rsd(bytes, std::nullopt, options);
    if (!log.error && log.notes.empty()) {
        __builtin_trap(); // a reading always says at least which generation it settled on
    }
    std::uint64_t counted = 0;
    for (const auto& [channel, count] : log.pings_per_channel) {
        counted += count;
    }
    if (counted != log.pings.size() || log.records_parsed != log.pings.size() ||
        log.skipped_bytes > size) {
        __builtin_trap();
    }
    (void)probe_garmin_rsd(bytes, std::nullopt, scratch.path());
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    GarminFileHeaderSpec header;
    header.start = GarminStartSpec{1234, 5678, 2417, 1000000000};
    header.channels = {{.channel_id = 4, .value_table = {1000}}, {.channel_id = 5}};
    std::vector<std::vector<std::uint8_t>> seeds;

    GarminRecordingBuilder uhd;
    uhd.garbage(9).file_header(header);
    for (std::uint32_t i = 0; i < 6; ++i) {
        uhd.ping({.fields = {.channel_id = 4 + i % 2,
                             .depth_mm = 8000,
                             .sample_count = 48,
                             .latitude_deg = 45.0 + 1e-4 * i,
                             .longitude_deg = 7.0,
                             .beam_type = i == 5 ? 4U : 2 + i % 2},
                  .sequence = i,
                  .time_field = 100 * i,
                  .sample_count = 48});
    }
    seeds.push_back(uhd.take());

    GarminRecordingBuilder damaged;
    damaged.ping({.fields = {.channel_id = 0, .sample_count = 7}, .sample_count = 40})
        .stray_magic()
        .garbage(50)
        .broken_record()
        .ping({.fields = {.beam_type = 3}, .sample_count = 30, .bytes_per_sample = 2})
        .ping({.fields = {.channel_id = 30, .sample_count = 20}, .sample_count = 30})
        .cut(12);
    seeds.push_back(damaged.take());

    GarminRecordingBuilder unknown;
    for (std::uint32_t i = 0; i < 3; ++i) {
        GarminRecordSpec spec =
            garmin_ping_record({.fields = {.channel_id = 8}, .sample_count = 9});
        spec.body_length_override = 0;
        unknown.record(spec);
    }
    seeds.push_back(unknown.take());

    // Dense magics among bytes that parse as huge field maps from many offsets: the record
    // search must stay linear in the file size.
    ByteBuilder crafted;
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j < 20; ++j) {
            crafted.bytes({0x90, 0x4E, 0x00});
        }
        crafted.u32(0xB7E9DA86);
    }
    seeds.push_back(crafted.take());
    return seeds;
}
