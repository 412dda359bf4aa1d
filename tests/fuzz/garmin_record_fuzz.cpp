// The Garmin record decoding primitives over arbitrary bytes.
#include "fixtures/garmin_builder.hpp"
#include "fuzz_target.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"

using namespace kestrune;
using namespace kestrune::fixtures;

// Each of the first 256 offsets is tried as a header. One that parses gives a claimed body length
// and the point where the field map begins, and the end of that map is where the sample block
// starts. Decoded values are thrown away, so only a crash or a sanitizer report counts as a
// failure. The seeds are records from the fixture encoder, some with damaged checksums.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    // Walk every offset as a potential record start, as the reader's resynchronisation does.
    const std::size_t starts = size < 256 ? size : 256;
    // A 1000-byte input gives 256 starts and a 40-byte one gives 40. An empty input gives none,
    // and only the checksum at the end runs.
    for (std::size_t pos = 0; pos < starts; ++pos) {
        const auto header = parse_record_header(bytes, pos, size);
        if (!header) {
            continue;
        }
        // This is the header's own claim and has no tie to size; the sample block and the trailer
        // offset below both use it as it stands.
        const std::uint32_t body_length = header_body_length(header->fields);
        (void)header_sequence(header->fields);
        (void)header_magic(header->fields);
        // When the field map is refused the trailer is still tried, because its offset needs only
        // the header end and the claimed length.
        const auto body = parse_field_map(bytes, header->end, size);
        if (body) {
            const FieldMap& fields = body->map;
            (void)body_channel_id(fields);
            (void)body_depth_m(fields);
            (void)body_range_m(fields);
            (void)body_position(fields);
            (void)body_water_temp_c(fields);
            (void)body_beam_side(fields);
            fields.for_each([](std::uint32_t, ByteSpan value) {
                (void)field_timestamp_ms(value);
                (void)plausible_field_value(value);
            });
            const ByteSpan block = clipped_subspan(bytes, body->end, body_length);
            SampleList samples;
            // The three decoders get the same block in turn, whichever sample format it was meant
            // for, and share one list that is not emptied between them.
            decode_u8_samples(block, samples);
            decode_i16_samples(block, samples);
            decode_u12_packed_samples(block, samples);
        }
        (void)read_record_trailer(bytes, header->end + body_length);
    }
    (void)record_crc32(bytes);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    GarminRecordSpec spec;
    spec.sequence = 7;
    spec.body_fields = garmin_ping_fields({.channel_id = 4,
                                           .depth_mm = 12345,
                                           .range_start_mm = 0,
                                           .range_end_mm = 30000,
                                           .sample_count = 64,
                                           .latitude_deg = 45.5,
                                           .longitude_deg = -122.25,
                                           .water_temp_c = 11.5F,
                                           .beam_type = 2});
    // Keep this in step with sample_count above, which also says 64.
    spec.samples.assign(64, 0x40);
    seeds.push_back(encode_garmin_record(spec));
    // One spec is altered between pushes, so settings carry over: the second seed differs from the
    // first in its trailer alone, the third in its trailer and header checksum.
    spec.trailer = GarminTrailer::length;
    seeds.push_back(encode_garmin_record(spec));
    spec.trailer = GarminTrailer::bad_checksum;
    spec.corrupt_header_checksum = true;
    seeds.push_back(encode_garmin_record(spec));
    GarminRecordSpec sparse;
    sparse.body_fields = {bytes_field(16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
    seeds.push_back(encode_garmin_record(sparse));
    return seeds;
}
