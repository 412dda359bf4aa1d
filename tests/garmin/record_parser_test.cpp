/*
 * Feeds synthetic Garmin records to parse_garmin_record and compares the decoded ping, end offset,
 * raw fields and checksum count with values worked out by hand. A builder encodes a record
 * specification, parse_one wraps it in filler and passes on the offset of the magic, and several
 * tests are tables whose rows name only the input that matters. The helpers for quiet runs and
 * k-th smallest values are also called directly and held against a naive count and a full sort.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/record_parser.hpp"
#include "model/diagnostics.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace fixtures;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

const std::vector<std::uint32_t> kMagics(kGarminBuiltinMagics.begin(), kGarminBuiltinMagics.end());

// Keeps the bytes beside the result, because end_offset can only be judged against the data it was
// measured in. The record is empty when the parser refuses the input.
struct Parsed {
    Bytes data;
    std::optional<ParsedRecord> record;
};

// Parses the single record of `spec`, placed after `lead` filler bytes.
Parsed parse_one(const GarminRecordSpec& spec, GarminGeneration generation = GarminGeneration::uhd,
                 const std::vector<std::uint32_t>& preamble = {},
                 const GarminFileHeader* header = nullptr) {
    GarminRecordingBuilder b;
    // Starting at 16 exposes offsets counted from the record instead of the data. The filler
    // behind keeps the body map off the data end, where the parser would refuse it.
    b.garbage(16).record(spec).garbage(16);
    Parsed p{b.take(), std::nullopt};
    const GarminRecordContext context{kMagics, generation, preamble, header};
    // The parser gets the offset of the magic, not of the record. A count byte and the key of
    // field 0 come first, so the magic is at 16 + 2 = 18.
    p.record = parse_garmin_record(p.data, 16 + 2, context);
    return p;
}

// The body is taken as given, so leaving out field 0 makes the parser derive the channel.
GarminRecordSpec with_samples(std::vector<GarminField> body, std::size_t bytes) {
    GarminRecordSpec spec;
    spec.body_fields = std::move(body);
    spec.samples = garmin_sample_block(bytes, 1, 3);
    return spec;
}

TEST(GarminRecordParser, DecodesAPing) {
    GarminRecordSpec spec = with_samples(garmin_ping_fields({.channel_id = 5,
                                                             .depth_mm = 12345,
                                                             .range_start_mm = 1000,
                                                             .range_end_mm = 41000,
                                                             .sample_count = 200,
                                                             .latitude_deg = 45.25,
                                                             .longitude_deg = -122.5,
                                                             .water_temp_c = 14.5F,
                                                             .beam_type = 3}),
                                         200);
    spec.sequence = 77;
    spec.extra_header_fields = {u32_field(1, 1234)};
    const Parsed p = parse_one(spec);
    ASSERT_TRUE(p.record);
    const SonarPing& ping = p.record->ping;
    EXPECT_EQ(ping.record_offset, 16U);
    EXPECT_EQ(ping.sequence, 77U);
    EXPECT_EQ(ping.channel_id, 5U);
    EXPECT_EQ(ping.encoding, "u8");
    EXPECT_EQ(ping.sample_count, 200U);
    ASSERT_EQ(ping.samples.size(), 200U);
    // 8-bit samples are widened to the full 16-bit range: times 257 maps 255 to 65535.
    EXPECT_EQ(ping.samples[0], spec.samples[0] * 257);
    EXPECT_EQ(ping.sample_bytes, 200U);
    EXPECT_EQ(ping.sample_offset + 200, p.record->end_offset);
    EXPECT_EQ(p.record->end_offset, 16 + encode_garmin_record(spec).size());
    // Lengths are stored in millimetres: 12345 is 12.345 m or about 40.50 ft, and the range is end
    // less start, 41000 - 1000 = 40000 mm.
    EXPECT_FLOAT_EQ(ping.depth_m, 12.345F);
    EXPECT_NEAR(ping.depth_ft, 40.50F, 0.005F);
    EXPECT_EQ(ping.range_m, 40.0F);
    EXPECT_NEAR(ping.latitude, 45.25, 1e-7);
    EXPECT_NEAR(ping.longitude, -122.5, 1e-7);
    EXPECT_EQ(ping.water_temp_c, 14.5F);
    EXPECT_EQ(ping.beam_side, 3);
    EXPECT_EQ(ping.aux_value, 14.5F) << "body field 11 comes first";
    // Heading and sample spacing come back empty here, not zero, while altitude reads 0.
    EXPECT_FALSE(ping.heading_deg);
    EXPECT_FALSE(ping.sample_spacing_m);
    EXPECT_EQ(ping.altitude_m, 0.0F);
    EXPECT_EQ(p.record->checksum_mismatches, 0U);
}

TEST(GarminRecordParser, RecordStartWithin64BytesOfTheMagic) {
    // Zero padding ahead of field 0 pushes the magic away from the record start; a zero
    // byte never starts a map with a magic in it.
    for (const std::size_t distance : {2U, 64U, 65U}) {
        // Four bytes besides the filler stand ahead of the magic, so distance 64 needs 60 filler
        // bytes. At distance 2 the subtraction wraps around, but the value is then left unused.
        const std::size_t padding = distance - 4; // count, key 0x4F, length, key 0x04
        std::vector<GarminField> ordered = {u32_field(0, 0xB7E9DA87), u16_field(4, 3)};
        if (distance > 2) {
            // The filler goes in front although 9 is above 0, since only bytes encoded before the
            // magic move it.
            ordered.insert(ordered.begin(), bytes_field(9, Bytes(padding, 0x00)));
        }
        ByteBuilder b;
        const Bytes map = encode_field_map(ordered);
        // Completes a minimal record: header map, its CRC and a body map with channel 4. Without
        // the zero bytes the body map would end at the data end and be refused at every distance.
        b.bytes(map).u32(record_crc32(map)).bytes(encode_field_map({u8_field(0, 4)})).fill(8, 0);
        ASSERT_EQ(load_le<std::uint32_t>(b.data().data() + distance), 0xB7E9DA87U);
        const auto r =
            parse_garmin_record(b.data(), distance, {kMagics, GarminGeneration::uhd, {}, nullptr});
        EXPECT_EQ(r.has_value(), distance <= 64) << distance;
    }
    // Nothing before a magic at offset 0.
    const Bytes at_zero = {0x86, 0xDA, 0xE9, 0xB7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(parse_garmin_record(at_zero, 0, {kMagics, GarminGeneration::uhd, {}, nullptr}));
}

TEST(GarminRecordParser, UndecodableBodies) {
    // The header stays intact, so the refusal comes from the body alone. An undecodable body drops
    // the whole record, unlike a wrong checksum, which is only counted.
    GarminRecordSpec broken;
    broken.raw_body = Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_FALSE(parse_one(broken).record) << "body map does not parse";

    // A declared body running past the data end, and a body map reaching the data end.
    const GarminRecordSpec spec = with_samples({u32_field(0, 4)}, 40);
    // Without filler the record starts at 0 and its magic at 2. Cutting the last byte leaves the
    // header declaring more body than the data holds, and the record is refused, not shortened.
    const Bytes record = encode_garmin_record(spec);
    const GarminRecordContext context{kMagics, GarminGeneration::uhd, {}, nullptr};
    EXPECT_TRUE(parse_garmin_record(record, 2, context));
    const Bytes cut(record.begin(), record.end() - 1);
    EXPECT_FALSE(parse_garmin_record(cut, 2, context));

    GarminRecordSpec map_only;
    map_only.body_fields = {u32_field(0, 4)};
    const Bytes at_end = encode_garmin_record(map_only);
    EXPECT_FALSE(parse_garmin_record(at_end, 2, context)) << "body map ends at the data end";
    // One extra byte keeps the map off the data end. It does not become a sample: the checks below
    // want an empty block.
    Bytes one_more = at_end;
    one_more.push_back(0);
    const auto r = parse_garmin_record(one_more, 2, context);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ping.encoding, "none");
    EXPECT_TRUE(r->ping.samples.empty());
    EXPECT_EQ(r->ping.sample_bytes, 0U);
    EXPECT_EQ(r->ping.sample_count, 0U);
}

TEST(GarminRecordParser, ChecksumMismatchesAreCountedNotFatal) {
    GarminRecordSpec spec = with_samples({u32_field(0, 4)}, 16);
    const auto clean = parse_one(spec).record;
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->checksum_mismatches, 0U);

    // The flags stay set from step to step, so header, body and trailer each add one, and the
    // count falls back to 2 once the trailer is right again.
    spec.corrupt_header_checksum = true;
    EXPECT_EQ(parse_one(spec).record->checksum_mismatches, 1U);
    spec.corrupt_body_checksum = true;
    EXPECT_EQ(parse_one(spec).record->checksum_mismatches, 2U);
    spec.trailer = GarminTrailer::bad_checksum;
    EXPECT_EQ(parse_one(spec).record->checksum_mismatches, 3U);
    spec.trailer = GarminTrailer::checksum;
    EXPECT_EQ(parse_one(spec).record->checksum_mismatches, 2U);

    // A body checksum shorter than 4 bytes mismatches; without body length none is checked.
    GarminRecordSpec short_crc = with_samples({u32_field(0, 4)}, 16);
    // Turns off the builder's own checksum so that the 2-byte field 3 is the only one.
    short_crc.write_body_checksum = false;
    short_crc.extra_header_fields = {u16_field(3, 1)};
    EXPECT_EQ(parse_one(short_crc).record->checksum_mismatches, 1U);
}

TEST(GarminRecordParser, DerivedChannel) {
    struct Case {
        std::optional<std::uint32_t> beam;     // body field 12
        std::optional<std::uint32_t> gen_enum; // body field 6
        std::vector<std::uint32_t> preamble;
        std::uint32_t channel;
    };
    // Beam 2 or 3 with gen_enum 2 gives 4 or 5, and beam 1 gives 1. The other rows with beam 2, 3
    // or 4 take the first preamble channel, not the lowest, as {7, 3} gives 7, or 8 when the list
    // is empty. A missing beam or the unlisted 9 ends at 0.
    const Case cases[] = {
        {2, 2, {}, 4},
        {3, 2, {}, 5},
        {1, 7, {}, 1},
        {4, std::nullopt, {5, 6}, 5},
        {4, 0, {}, 8},
        {2, 1, {7, 3}, 7},
        {3, std::nullopt, {}, 8},
        {std::nullopt, 2, {}, 0},
        {9, 2, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<GarminField> body;
        if (c.gen_enum) {
            body.push_back(u8_field(6, static_cast<std::uint8_t>(*c.gen_enum)));
        }
        if (c.beam) {
            body.push_back(u8_field(12, static_cast<std::uint8_t>(*c.beam)));
        }
        const DiagnosticCapture notes;
        const auto r = parse_one(with_samples(body, 20), GarminGeneration::uhd, c.preamble).record;
        const std::string err = notes.text();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ping.channel_id, c.channel);
        // 0x10 is the record's own offset, 16, not that of the magic at 18. Even a fallback to
        // channel 0 is reported.
        EXPECT_THAT(err, HasSubstr("[parser] Body field 0 absent at seq0 @ 0x10 — recovered "
                                   "channel " +
                                   std::to_string(c.channel)));
    }
    const DiagnosticCapture notes2;
    GarminRecordSpec spec = with_samples({u8_field(6, 2), u8_field(12, 2)}, 20);
    spec.sequence = 31;
    (void)parse_one(spec);
    // Compares the whole text, so an extra message or a changed ending fails here, which the
    // substring check above would let through.
    EXPECT_EQ(notes2.text(),
              "[parser] Body field 0 absent at seq31 @ 0x10 — recovered channel 4 from "
              "beam_type=2 gen_enum=2\n");

    // An empty field 0 counts as absent; a present one is never overridden.
    const DiagnosticCapture notes3;
    const auto empty0 = parse_one(with_samples({bytes_field(0, {}), u8_field(12, 1)}, 20)).record;
    // The note shows that the empty field was treated as missing; channel 1 then comes from beam
    // 1, with no gen_enum present.
    EXPECT_FALSE(notes3.text().empty());
    EXPECT_EQ(empty0->ping.channel_id, 1U);
}

TEST(GarminRecordParser, TimeCandidates) {
    GarminFileHeader with_start;
    with_start.start = GarminStartInfo{.start_time_s = 1631065600};
    const std::uint64_t t2023 = 1690000000123ULL;
    struct Case {
        std::vector<GarminField> header;
        std::vector<GarminField> body;
        bool file_start;
        std::uint64_t time_ms;
    };
    // Header field 5 is an offset from the file start only if a start time is known and the field
    // has 4 bytes: 1631065600 * 1000 + 1500 = 1631065601500 ms. Otherwise it is an ordinary
    // candidate, where 999 is passed over and 1500 taken. Order goes by rule, not position: body
    // field 5 beats the 15 written before it.
    const Case cases[] = {
        {{}, {}, false, 1000}, // sequence 25 x 40
        {{u32_field(5, 1500)}, {}, true, 1631065600ULL * 1000 + 1500},
        {{u32_field(5, 1500)}, {}, false, 1500},                    // read as a plain time
        {{u16_field(5, 1500)}, {}, true, 1500},                     // not exactly 4 bytes
        {{u32_field(5, 999), u32_field(6, 2000)}, {}, false, 2000}, // field 5 too small
        {{{8, le_bytes(t2023)}}, {}, false, t2023},
        {{u32_field(7, 5000)}, {{16, le_bytes(t2023)}}, false, t2023}, // header 7 is no time
        {{}, {u32_field(15, 3000), u32_field(5, 4000)}, false, 4000},  // body 5 before 15
        {{u32_field(1, 9000)}, {u32_field(5, 4000)}, false, 9000},     // header before body
    };
    for (const Case& c : cases) {
        GarminRecordSpec spec = with_samples(c.body, 10);
        // Supplies a channel so that the parser need not derive one and report it.
        spec.body_fields.insert(spec.body_fields.begin(), u32_field(0, 4));
        spec.sequence = 25;
        spec.write_body_checksum = false; // header field 3 would be a time candidate
        spec.extra_header_fields = c.header;
        const auto r =
            parse_one(spec, GarminGeneration::uhd, {}, c.file_start ? &with_start : nullptr).record;
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ping.time_ms, c.time_ms);
    }
}

TEST(GarminRecordParser, SampleEncodings) {
    using G = GarminGeneration;
    // sample_count is the number the ping reports and decoded the number of samples really
    // produced. They may differ, as in the row with 505 and 500.
    struct Case {
        G generation;
        std::uint32_t channel;
        std::size_t bytes;
        std::optional<std::uint32_t> f7;
        const char* encoding;
        std::uint64_t sample_count;
        std::size_t decoded;
    };
    // Where the ratio decides, 1000 / 500 = 2 bytes means 16-bit and 300 / 200 = 1.5 packed
    // 12-bit. A count of 510 needs 1020 bytes, 20 off, so 1000 / 2 = 500 is reported, whereas 505
    // is only 10 off and is kept. When no width fits, as with 1000 / 300, the even block is read
    // as 16-bit and the odd 999 bytes as 8-bit, since pairs cannot cover them.
    const Case cases[] = {
        {G::uhd, 4, 1000, 1000, "u8", 1000, 1000},        // x = 1
        {G::uhd, 4, 1000, 500, "i16", 500, 500},          // x = 2
        {G::uhd, 4, 1000, std::nullopt, "i16", 500, 500}, // no guess: uhd is 16-bit
        {G::uhd, 1, 1000, 333, "u8", 1000, 1000},         // no guess: classic is 8-bit
        {G::uhd, 4, 1000, 510, "i16", 500, 500},          // |2c - a| = 20: a / 2
        {G::uhd, 4, 1000, 505, "i16", 505, 500},          // |2c - a| = 10: c
        {G::uhd, 30, 300, 200, "u12-packed", 200, 200},   // unknown channel, by ratio
        {G::unknown, 30, 300, 200, "u8", 300, 300},       // c = d
        {G::uhd, 30, 400, 1000, "u8-by-ratio", 400, 400}, // q = 1
        {G::uhd, 30, 400, 190, "i16", 200, 200},          // x = 2.1: 16-bit guess
        {G::uhd, 30, 1000, 300, "i16-fallback-full", 300, 500},
        {G::uhd, 30, 999, 300, "u8-fallback-full", 300, 999},
        {G::gen1, 0, 800, 123, "u8", 800, 800}, // gen1: c = d
        {G::gen1, 0, 800, 400, "u8", 800, 800},
        {G::unknown, 4, 1000, 500, "i16", 500, 500},         // r = 2
        {G::unknown, 4, 600, 200, "u8", 600, 600},           // r = 3, f7 < 256: c = d
        {G::unknown, 4, 600, 300, "i16", 300, 300},          // r = 2
        {G::unknown, 4, 600, 256, "i16", 300, 300},          // f7 >= 256 keeps c = 256
        {G::unknown, 4, 200, 70, "i16", 100, 100},           // d < 257 keeps c = 70
        {G::unknown, 30, 100, std::nullopt, "u8", 100, 100}, // only d: c = d
        {G::uhd2, 8, 3000, 1500, "i16", 1500, 1500},
    };
    for (const Case& c : cases) {
        std::vector<GarminField> body = {u32_field(0, c.channel)};
        if (c.f7) {
            body.push_back(u32_field(7, *c.f7));
        }
        const auto r = parse_one(with_samples(body, c.bytes), c.generation).record;
        ASSERT_TRUE(r);
        const std::string where = std::string(garmin_generation_label(c.generation)) + " ch" +
                                  std::to_string(c.channel) + " d=" + std::to_string(c.bytes) +
                                  " f7=" + std::to_string(c.f7.value_or(0));
        EXPECT_EQ(r->ping.encoding, c.encoding) << where;
        EXPECT_EQ(r->ping.sample_count, c.sample_count) << where;
        EXPECT_EQ(r->ping.samples.size(), c.decoded) << where;
        EXPECT_EQ(r->ping.sample_bytes, c.bytes) << where;
    }
}

// Samples are little-endian signed values whose sign is dropped: 0x8000 is -32768 and gives 32768,
// which needs an unsigned result, and 0xFFFF is -1 and gives 1. Six bytes for three samples select
// the 16-bit reading.
TEST(GarminRecordParser, SixteenBitSamplesAreMagnitudes) {
    GarminRecordSpec spec;
    spec.body_fields = {u32_field(0, 4), u32_field(7, 3)};
    spec.samples = {0x00, 0x80, 0xFF, 0xFF, 0x34, 0x12};
    const auto r = parse_one(spec).record;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ping.encoding, "i16");
    EXPECT_EQ(r->ping.samples, (std::vector<std::uint16_t>{32768, 1, 0x1234}));
}

TEST(GarminRecordParser, MultiplexMark) {
    const std::vector<std::uint16_t> flat(100, 500);
    EXPECT_FALSE(looks_multiplexed(flat)) << "one run of 100";

    // Two quiet runs of exactly 8 samples, 10 to 17 and 50 to 57, in a loud block: the shortest
    // that still count.
    std::vector<std::uint16_t> two(100, 9000);
    std::fill(two.begin() + 10, two.begin() + 18, 100);
    std::fill(two.begin() + 50, two.begin() + 58, 100);
    EXPECT_TRUE(looks_multiplexed(two));
    std::vector<std::uint16_t> short_run = two;
    short_run[57] = 9000; // the second quiet run is only 7 long
    EXPECT_FALSE(looks_multiplexed(short_run));
    // Both runs lie inside the first 63 samples, so the size alone causes the refusal.
    const std::vector<std::uint16_t> small(two.begin(), two.begin() + 63);
    EXPECT_FALSE(looks_multiplexed(small)) << "63 samples are never marked";

    // On a record: "+mux2" follows the encoding label.
    GarminRecordSpec spec;
    spec.body_fields = {u32_field(0, 4), u32_field(7, 100)};
    for (const std::uint16_t s : two) {
        // Carries the pattern over to bytes: 9000 >> 8 is 35, so loud samples become 200, while
        // 100 >> 8 is 0 and quiet ones become 1. 100 bytes for a count of 100 keep the record
        // 8-bit.
        spec.samples.push_back(static_cast<std::uint8_t>(s >> 8 == 0 ? 1 : 200));
    }
    EXPECT_EQ(parse_one(spec).record->ping.encoding, "u8+mux2");
}

TEST(GarminRecordParser, QuietRunsMatchANaiveCount) {
    const auto naive = [](const std::vector<std::uint16_t>& v, std::uint16_t t) {
        int runs = 0;
        std::size_t run = 0;
        for (const std::uint16_t s : v) {
            run = s <= t ? run + 1 : 0;
            // Counts a run once, when it reaches 8, so a run of 20 still adds only one.
            runs += run == 8 ? 1 : 0;
        }
        return runs >= 2;
    };
    std::uint32_t state = 99;
    int marked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<std::uint16_t> v(64 + static_cast<std::size_t>(trial) * 3);
        for (auto& s : v) {
            // The fixed seed makes trials repeatable. The high half is used because the low bits
            // of such a generator repeat in short cycles.
            state = state * 1664525U + 1013904223U;
            s = static_cast<std::uint16_t>((state >> 16) % 100 < 55 ? 1 : 500);
        }
        EXPECT_EQ(two_long_quiet_runs(v, 1), naive(v, 1)) << trial;
        marked += naive(v, 1) ? 1 : 0;
    }
    EXPECT_GT(marked, 40) << "both outcomes are exercised";
    EXPECT_LT(marked, 360);
    // Runs across the 256-sample block boundary, and one starting at the first sample.
    std::vector<std::uint16_t> edges(600, 900);
    // Samples 250 to 261 leave six quiet values on each side of index 256, too few for either side
    // alone, so the run counts only if it is carried across.
    std::fill(edges.begin() + 250, edges.begin() + 262, 5);
    std::fill(edges.begin(), edges.begin() + 8, 5);
    EXPECT_TRUE(two_long_quiet_runs(edges, 5));
    edges[7] = 900;
    EXPECT_FALSE(two_long_quiet_runs(edges, 5));
    // Straddles index 512 with four samples on each side, replacing the first run, which was just
    // cut to 7.
    std::fill(edges.begin() + 508, edges.begin() + 516, 5);
    EXPECT_TRUE(two_long_quiet_runs(edges, 5));
}

TEST(GarminRecordParser, KthSmallestMatchesASort) {
    std::uint32_t state = 12345;
    for (const std::size_t n : {1U, 2U, 64U, 1000U, 4097U}) {
        std::vector<std::uint16_t> values(n);
        for (auto& v : values) {
            state = state * 1664525U + 1013904223U;
            // Small inputs draw from seven values to force ties; larger ones use the full 16-bit
            // range.
            v = static_cast<std::uint16_t>(n < 100 ? (state >> 16) % 7 : state >> 16);
        }
        std::vector<std::uint16_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::uint8_t> bytes(n);
        std::transform(values.begin(), values.end(), bytes.begin(),
                       [](std::uint16_t v) { return static_cast<std::uint8_t>(v); });
        // The bytes need their own sort, because keeping only the low byte changes the order:
        // 0x0100 becomes 0 and falls below 0x00FF.
        std::vector<std::uint8_t> sorted_bytes = bytes;
        std::sort(sorted_bytes.begin(), sorted_bytes.end());
        // Covers both ends, a low tenth and the middle. For n = 1 all four are 0, the only valid
        // index.
        for (const std::size_t k : {std::size_t{0}, n / 10, n / 2, n - 1}) {
            EXPECT_EQ(kth_smallest_sample(values, k), sorted[k]) << n << " " << k;
            EXPECT_EQ(kth_smallest_byte(bytes, k), sorted_bytes[k]) << n << " " << k;
        }
    }
}

TEST(GarminRecordParser, Trailers) {
    GarminRecordSpec spec = with_samples({u32_field(0, 4)}, 32);
    const std::uint64_t plain_end = 16 + encode_garmin_record(spec).size();

    spec.trailer = GarminTrailer::length;
    spec.trailer_length = 0; // the builder writes the whole record's length
    const auto whole = parse_one(spec).record;
    // The trailer takes 12 bytes, a magic and two more 32-bit words, and the stated length covers
    // them too.
    EXPECT_EQ(whole->end_offset, plain_end + 12);

    spec.trailer_length = 10;
    // 10 points inside the record, yet it is used as given: the stated length beats the end found
    // from the samples.
    EXPECT_EQ(parse_one(spec).record->end_offset, 16U + 10U) << "record start + n";

    // A length trailer holding 0 leaves the end at the sample block's end.
    GarminRecordSpec zero = with_samples({u32_field(0, 4)}, 32);
    Bytes record = encode_garmin_record(zero);
    ByteBuilder tail;
    // Built by hand, since a trailer_length of 0 makes the builder fill in the real length.
    tail.u32(kGarminLengthTrailerMagic).u32(0).u32(0);
    record.insert(record.end(), tail.data().begin(), tail.data().end());
    const auto r = parse_garmin_record(record, 2, {kMagics, GarminGeneration::uhd, {}, nullptr});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end_offset, record.size() - 12);

    // A trailer that would reach past the data is clipped to it.
    spec.trailer_length = 100000;
    const Parsed clipped = parse_one(spec);
    // The limit is the end of all the data, filler included, not the end of the trailer.
    EXPECT_EQ(clipped.record->end_offset, clipped.data.size());
}

TEST(GarminRecordParser, RawFields) {
    GarminRecordSpec spec =
        with_samples({u32_field(0, 4), u8_field(12, 2), bytes_field(20, {}), u32_field(99, 7),
                      u32_field(100, 8), bytes_field(30, {1, 2, 3, 4, 5, 6})},
                     8);
    spec.sequence = 3;
    spec.write_body_checksum = false;
    spec.extra_header_fields = {u32_field(5, 1000), u8_field(1, 9), u32_field(7, 70000),
                                u32_field(100, 1)};
    const auto r = parse_one(spec).record;
    ASSERT_TRUE(r);
    // Body fields keep their numbers and header fields are shifted by 100, so header 7 becomes
    // 107. Field 30 keeps its first four bytes, little-endian. The empty field 20, both fields
    // numbered 100 and header field 5 get no entry.
    const GarminRawFields expected = {{0, 4},  {12, 2},  {30, 0x04030201},
                                      {99, 7}, {101, 9}, {107, 70000}};
    EXPECT_EQ(r->raw_fields, expected);
}

TEST(GarminRecordParser, GainFromTheFileHeader) {
    GarminFileHeader header;
    // Entries are signed thousandths: -2500 is stored as an unsigned word and must be read back as
    // signed to give -2.5. Of the two descriptors for channel 4 only the first counts, even though
    // the second has an entry at index 5.
    header.channels = {
        {.value_table = {1500, static_cast<std::uint32_t>(-2500)}, .channel_id = 4},
        {.value_table = {1, 2, 3, 4, 5, 6}, .channel_id = 4}, // never consulted
        {.value_table = {42}, .channel_id = 5},
    };
    struct Case {
        std::uint32_t channel;
        std::optional<std::uint8_t> index;
        const GarminFileHeader* header;
        std::optional<float> gain;
    };
    const Case cases[] = {
        {4, 1, &header, -2.5F},        {4, 0, &header, 1.5F},
        {4, 5, &header, std::nullopt}, // the first descriptor's table is too short
        {5, 0, &header, 0.042F},       {6, 0, &header, std::nullopt},
        {4, 0, nullptr, std::nullopt}, {4, std::nullopt, &header, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<GarminField> body = {u32_field(0, c.channel)};
        if (c.index) {
            body.push_back(u8_field(5, *c.index));
        }
        const auto r =
            parse_one(with_samples(body, 10), GarminGeneration::uhd, {}, c.header).record;
        ASSERT_TRUE(r);
        // The index is reported even when no gain can be looked up for it.
        EXPECT_EQ(r->ping.gain_index,
                  c.index ? std::optional<std::uint32_t>(*c.index) : std::nullopt);
        EXPECT_EQ(r->ping.gain_db, c.gain) << c.channel << " " << int(c.index.value_or(255));
    }
}

TEST(GarminRecordParser, AuxValue) {
    struct Case {
        std::vector<GarminField> body;
        float aux;
    };
    // Preference counts, not position: field 11 wins over the 16 written before it, and 16 over 8.
    // Fields 9 and 14 are passed over and 500 is out of range, so 0 means nothing was found.
    const Case cases[] = {
        {{f32_field(16, 3.5F), f32_field(11, 14.5F)}, 14.5F},
        {{f32_field(16, 3.5F), f32_field(8, 2.0F)}, 3.5F},
        {{f32_field(14, 2.0F), f32_field(8, 1.25F), f32_field(20, 7.0F)}, 1.25F},
        {{f32_field(14, 2.0F), f32_field(9, 2.0F)}, 0.0F}, // skipped fields only
        {{f32_field(8, 500.0F)}, 0.0F},                    // nothing plausible
    };
    for (const Case& c : cases) {
        std::vector<GarminField> body = c.body;
        body.insert(body.begin(), u32_field(0, 4));
        const auto r = parse_one(with_samples(body, 10)).record;
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ping.aux_value, c.aux);
    }
}

} // namespace
} // namespace kestrune
