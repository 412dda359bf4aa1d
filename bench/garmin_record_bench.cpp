// Decoding speed of the Garmin record primitives over a generated 200 MB buffer of records.
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

// Times a walk over encoded records, taking each one apart into header, field map and samples. The
// buffer is a function-local static filled on the first call, which comes before the timing loop,
// so encoding is not part of the result and repeated calls of the benchmark share the same bytes.
// Each step hands its end position to the next, and the body length declared in the header bounds
// the checksum and the samples.
const std::vector<std::uint8_t>& recording() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        out.reserve(200U << 20);
        std::uint32_t sequence = 0;
        while (out.size() < (200U << 20)) {
            fixtures::GarminRecordSpec spec;
            spec.sequence = sequence;
            // Even sequence numbers give channel 4 with beam type 2, odd ones channel 5 with beam
            // type 3, while the depth cycles from 12000 to 12499 mm.
            spec.body_fields = fixtures::garmin_ping_fields({.channel_id = 4 + (sequence & 1),
                                                             .depth_mm = 12000 + sequence % 500,
                                                             .range_start_mm = 0,
                                                             .range_end_mm = 60000,
                                                             .sample_count = 3000,
                                                             .latitude_deg = 45.0 + sequence * 1e-6,
                                                             .longitude_deg = -122.0,
                                                             .water_temp_c = 12.0F,
                                                             .beam_type = 2 + (sequence & 1)});
            spec.samples.assign(3000, static_cast<std::uint8_t>(sequence));
            const auto record = fixtures::encode_garmin_record(spec);
            out.insert(out.end(), record.begin(), record.end());
            ++sequence;
        }
        return out;
    }();
    return bytes;
}

void BM_DecodeRecords(benchmark::State& state) {
    const ByteSpan data = recording();
    SampleList samples;
    for (auto _ : state) {
        std::uint64_t pos = 0;
        std::uint64_t decoded = 0;
        while (pos < data.size()) {
            const auto header = parse_record_header(data, pos, data.size());
            if (!header) {
                break;
            }
            const auto body = parse_field_map(data, header->end, data.size());
            if (!body) {
                break;
            }
            // The end of the body comes from the length in the header, not from where the field
            // map stopped. What lies between body->end and body_end is taken as samples, while the
            // checksum covers fields and samples together; its result is discarded, so its value
            // does not affect the walk.
            const std::uint64_t body_end = header->end + header_body_length(header->fields);
            (void)record_crc32(clipped_subspan(data, header->end, body_end - header->end));
            samples.clear();
            decode_u8_samples(clipped_subspan(data, body->end, body_end - body->end), samples);
            benchmark::DoNotOptimize(body_position(body->map));
            benchmark::DoNotOptimize(samples.data());
            pos = body_end;
            ++decoded;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

} // namespace
