/*
 * Pins down the byte-level rules of the Garmin record format, from the varint up to whole records.
 * The lower layers come first: varints and zigzag values, then field maps built on them, then the
 * checksum and the record header that joins a map with its checksum. After that come the readings
 * of single field values, decoded body fields, sample encodings and the optional record trailer.
 * Much of the input is hand-written bytes at the edge of a rule, so both sides of a limit are
 * visible.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "model/sonar_log.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace kestrune {
namespace {

using fixtures::ByteBuilder;
using fixtures::GarminField;
using Bytes = std::vector<std::uint8_t>;

TEST(GarminVarint, Limits) {
    struct Case {
        Bytes bytes;
        std::optional<std::uint32_t> value;
        // Offset just past the last byte read; compared only when a value is expected.
        std::uint64_t end;
    };
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x80, 0x01}, 128, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 5},                  // set bit above bit 31 dropped
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, 6},            // six bytes are allowed
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, std::nullopt, 0}, // a sixth byte may not continue
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt, 0},
        {{0x80}, std::nullopt, 0}, // runs off the end
        {{}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto v = read_varint(c.bytes, 0, c.bytes.size());
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (v) {
            EXPECT_EQ(v->value, *c.value);
            EXPECT_EQ(v->end, c.end);
        }
    }
    const Bytes two = {0x80, 0x01};
    EXPECT_FALSE(read_varint(two, 0, 1)) << "the limit counts, not the buffer";
    // Starting at the limit leaves nothing to read, which is a failure and not a zero.
    EXPECT_FALSE(read_varint(two, 2, 2));
    EXPECT_TRUE(read_varint(two, 0, 100)) << "a limit past the data is clipped";
}

TEST(GarminVarint, ZigzagAndSemicircles) {
    // Even codes are non-negative and odd ones negative: 2 gives 1, and 3 gives -2. The lowest int
    // is written as a subtraction because 2147483648 does not fit an int literal.
    const std::pair<std::uint32_t, std::int32_t> zigzag[] = {
        {0, 0}, {1, -1}, {2, 1}, {3, -2}, {0xFFFFFFFE, 2147483647}, {0xFFFFFFFF, -2147483647 - 1}};
    for (const auto& [u, v] : zigzag) {
        EXPECT_EQ(zigzag_decode(u), v);
    }
    // 180 degrees divided by 2^31. Thus 2^30 is a quarter turn, 90 degrees, and the lowest int is
    // -180.
    EXPECT_DOUBLE_EQ(kSemicircleToDegrees, 8.381903171539307e-8);
    EXPECT_DOUBLE_EQ(semicircles_to_degrees(1 << 30), 90.0);
    EXPECT_DOUBLE_EQ(semicircles_to_degrees(-2147483647 - 1), -180.0);
}

TEST(GarminFieldMap, CountsLengthsAndRepeats) {
    // Count 0: an empty map ending one byte after pos.
    const Bytes empty = {0x00, 0xAA};
    const auto e = parse_field_map(empty, 0, empty.size());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->map.empty());
    EXPECT_EQ(e->end, 1U);

    // Key 0x07 with length varint 0x05: field 0, 5 bytes.
    const Bytes five = {0x01, 0x07, 0x05, 1, 2, 3, 4, 5};
    const auto f = parse_field_map(five, 0, five.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->map.find(0)->size(), 5U);
    EXPECT_EQ(f->end, 8U);

    // Key 0x0F with length varint 0x80 0x01: field 1 with 128 bytes.
    ByteBuilder b128;
    b128.u8(1).u8(0x0F).bytes({0x80, 0x01}).fill(128, 0x42);
    const auto g = parse_field_map(b128.data(), 0, b128.size());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->map.find(1)->size(), 128U);

    // A repeated field keeps the last value and still counts.
    const Bytes repeated = fixtures::encode_field_map(
        {fixtures::u8_field(3, 1), fixtures::u8_field(2, 9), fixtures::u8_field(3, 2)});
    const auto r = parse_field_map(repeated, 0, repeated.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->map.size(), 2U);
    EXPECT_EQ((*r->map.find(3))[0], 2);

    // A value running one byte past the limit invalidates the whole map.
    const Bytes past = {0x02, 0x01, 0xAA, 0x0A, 0xBB, 0xCC};
    EXPECT_TRUE(parse_field_map(past, 0, past.size()));
    EXPECT_FALSE(parse_field_map(past, 0, past.size() - 1));
}

TEST(GarminFieldMap, CountLimit) {
    for (const std::uint64_t count : {10000ULL, 10001ULL}) {
        ByteBuilder b;
        b.varint(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            // The entries share one field number, so the limit applies to the declared count and
            // not to distinct fields. With 10001 the bytes are all present and the map is still
            // refused.
            b.u8(0x08); // field 1, inline length 0
        }
        const auto map = parse_field_map(b.data(), 0, b.size());
        EXPECT_EQ(map.has_value(), count == 10000) << count;
    }
}

TEST(GarminCrc, StartValueZero) {
    // The register starts at 0 and is inverted at the end, so empty input gives all ones. Common
    // CRC-32 starts from all ones and would give 0 here, so its library routines cannot be used
    // unchanged.
    EXPECT_EQ(record_crc32({}), 0xFFFFFFFFU);
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(record_crc32(abc), 0x359A672FU);
}

TEST(GarminCrc, EveryLengthMatchesTheBytewiseDefinition) {
    // The bytewise register update of the format; the library folds long ranges differently.
    const auto reference = [](const Bytes& bytes, std::size_t from, std::size_t n) {
        std::uint32_t reg = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            reg ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) {
                // One bit per step, lowest bit first, with the reflected CRC-32 polynomial.
                reg = (reg & 1U) != 0 ? (reg >> 1) ^ 0xEDB88320U : reg >> 1;
            }
        }
        return ~reg;
    };
    Bytes data(5000);
    std::uint32_t state = 7;
    for (auto& b : data) {
        state = state * 1664525U + 1013904223U;
        // The high byte is used because the low bits of such a generator repeat after a short
        // period.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t n = 0; n <= 300; ++n) {
        // Two start offsets, so that a folding loop is exercised at different alignments. An
        // assertion is used to stop at the first wrong length.
        for (const std::size_t from : {0U, 3U}) {
            ASSERT_EQ(record_crc32(ByteSpan(data).subspan(from, n)), reference(data, from, n))
                << n << " bytes from " << from;
        }
    }
    // Longer ranges than the loop above covers; 4999 bytes from offset 1 end exactly at the end of
    // the data.
    for (const std::size_t n : {1023U, 4096U, 4999U}) {
        EXPECT_EQ(record_crc32(ByteSpan(data).subspan(1, n)), reference(data, 1, n)) << n;
    }
}

TEST(GarminRecordHeader, ChecksumStates) {
    fixtures::GarminRecordSpec spec;
    spec.body_fields = {fixtures::u32_field(0, 4)};
    const Bytes good = fixtures::encode_garmin_record(spec);
    const auto h = parse_record_header(good, 0, good.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->checksum, ChecksumState::Matched);
    EXPECT_EQ(header_magic(h->fields), 0xB7E9DA86U);

    spec.corrupt_header_checksum = true;
    const Bytes bad = fixtures::encode_garmin_record(spec);
    // A wrong checksum still yields a parsed header; the state tells the caller, who decides what
    // to do.
    EXPECT_EQ(parse_record_header(bad, 0, bad.size())->checksum, ChecksumState::Mismatched);

    // The map ends 3 bytes before the data end: no room for the checksum.
    Bytes map_only = fixtures::encode_field_map({fixtures::u32_field(0, 0xB7E9DA86)});
    map_only.insert(map_only.end(), {0, 0, 0});
    EXPECT_FALSE(parse_record_header(map_only, 0, map_only.size()));
    map_only.push_back(0);
    // Only the presence of a header is checked here, because four zero bytes are enough for
    // parsing, whatever the checksum state.
    EXPECT_TRUE(parse_record_header(map_only, 0, map_only.size()));
    EXPECT_FALSE(parse_record_header(map_only, 0, map_only.size() - 1)) << "limit respected";
}

TEST(GarminChannelKind, Table) {
    struct Case {
        // Several ids share a kind, and the numbering has holes: 17 and 20 are known, while 19 and
        // 21 are not. A range check would therefore be wrong.
        std::uint32_t id;
        const char* key;
        const char* generation;
    };
    const Case cases[] = {
        {0, "port_sidescan", "classic"},
        {3, "port_sidescan", "classic"},
        {1, "starboard_sidescan", "classic"},
        {2, "chirp_downscan", "classic"},
        {4, "port_sidescan", "uhd"},
        {5, "starboard_sidescan", "uhd"},
        {6, "chirp_downscan", "uhd"},
        {993, "chirp_downscan", "uhd"},
        {1487, "chirp_downscan", "uhd"},
        {7, "depth_temp", "uhd"},
        {8, "port_sidescan", "uhd2"},
        {14, "port_sidescan", "uhd2"},
        {9, "starboard_sidescan", "uhd2"},
        {15, "starboard_sidescan", "uhd2"},
        {10, "chirp_downscan", "uhd2"},
        {20, "chirp_downscan", "uhd2"},
        {11, "depth_temp", "uhd2"},
        {17, "depth_temp", "uhd2"},
        {19, nullptr, nullptr},
        {21, nullptr, nullptr},
        {992, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto kind = garmin_channel_kind(c.id);
        ASSERT_EQ(kind.has_value(), c.key != nullptr) << c.id;
        // Rows without a kind hold null pointers, so the names are compared only when a kind was
        // found.
        if (kind) {
            EXPECT_EQ(kind->key, c.key);
            EXPECT_EQ(kind->generation, c.generation);
        }
    }
}

TEST(GarminTimeField, Candidates) {
    const std::uint64_t t2023 = 1690000000123ULL;
    struct Case {
        Bytes value;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {fixtures::le_bytes(t2023), t2023},
        {fixtures::le_bytes(t2023 * 1000), t2023}, // microseconds
        {fixtures::le_bytes(std::uint64_t{4102444800000ULL}), 4102444800000ULL},
        {fixtures::le_bytes(std::uint64_t{4102444800001ULL}), 4102444800ULL},
        {fixtures::le_bytes(std::uint32_t{999}), std::nullopt},
        {fixtures::le_bytes(std::uint32_t{1000}), 1000},
        {{0x02}, std::nullopt}, // zigzag 1: too small
        {fixtures::le_bytes(std::uint64_t{0}), std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(field_timestamp_ms(c.value), c.ms);
    }
    // Zigzag reading only when the u32 reading is below 1000: bytes 0xD0 0x0F read as u32 4048.
    EXPECT_EQ(field_timestamp_ms(Bytes{0xD0, 0x0F}), 4048U);
}

TEST(GarminPlausibleValue, Readings) {
    EXPECT_EQ(plausible_field_value(fixtures::le_bytes(12.5F)), 12.5F);
    // As a float these bytes are about 0.001 and as an integer in thousandths about 981668;
    // neither is accepted. The first byte, 0x6F = 111, is zigzag for -56, which gives -0.056.
    EXPECT_FLOAT_EQ(*plausible_field_value(Bytes{0x6F, 0x12, 0x83, 0x3A}), -0.056F);
    EXPECT_FALSE(plausible_field_value(Bytes{0x10}));
    // Read as a float this would be a tiny number close to zero. The integer reading in
    // thousandths wins, also over the zigzag one, which would give -0.029.
    EXPECT_EQ(plausible_field_value(fixtures::le_bytes(std::int32_t{12345})), 12.345F);
    EXPECT_EQ(plausible_field_value(fixtures::le_bytes(0.0F)), 0.0F);
    EXPECT_FALSE(plausible_field_value(Bytes{0xFF, 0xFF}));
}

TEST(GarminBodyFields, Decoding) {
    const Bytes map = fixtures::encode_field_map(fixtures::garmin_ping_fields({
        .channel_id = 5,
        .depth_mm = 12345,
        .range_start_mm = 1000,
        .range_end_mm = 41000,
        .sample_count = 512,
        .latitude_deg = 45.25,
        .longitude_deg = -122.5,
        .water_temp_c = 14.5F,
        .beam_type = 3,
    }));
    const auto parsed = parse_field_map(map, 0, map.size());
    ASSERT_TRUE(parsed);
    const FieldMap& body = parsed->map;
    EXPECT_EQ(body_channel_id(body), 5U);
    EXPECT_FLOAT_EQ(body_depth_m(body), 12.345F);
    EXPECT_NEAR(body_depth_m(body) * kFeetPerMetre, 40.50F, 0.005F);
    // The range is end minus start, 41000 - 1000 = 40000 mm.
    EXPECT_EQ(body_range_m(body), 40.0F);
    EXPECT_EQ(body_declared_sample_count(body), 512U);
    // One semicircle step is about 8.4e-8 degrees, so the encoded position can miss the original
    // by a little under this tolerance.
    EXPECT_NEAR(body_position(body).latitude, 45.25, 1e-7);
    EXPECT_NEAR(body_position(body).longitude, -122.5, 1e-7);
    EXPECT_EQ(body_water_temp_c(body), 14.5F);
    EXPECT_EQ(body_beam_side(body), 3);

    struct DepthCase {
        std::int64_t mm;
        float metres;
    };
    for (const DepthCase c :
         {DepthCase{501000, 0.0F}, DepthCase{500000, 500.0F}, DepthCase{-5, 0.0F}}) {
        const Bytes m = fixtures::encode_field_map({fixtures::zigzag_field(1, c.mm)});
        EXPECT_EQ(body_depth_m(parse_field_map(m, 0, m.size())->map), c.metres);
    }
    const Bytes odd = fixtures::encode_field_map({
        fixtures::zigzag_field(3, 500),
        fixtures::zigzag_field(4, 500), // start not below end
        fixtures::i32_field(9, fixtures::degrees_to_semicircles(-180.0)),
        fixtures::i32_field(10, fixtures::degrees_to_semicircles(-180.0)),
        GarminField{11, {0, 0, 0x20, 0x42, 0}}, // 5 bytes: not exactly 4
        fixtures::u32_field(12, 300),
    });
    const FieldMap m = parse_field_map(odd, 0, odd.size())->map;
    EXPECT_FALSE(body_range_m(m));
    EXPECT_EQ(body_position(m).latitude, 0.0);
    EXPECT_EQ(body_position(m).longitude, 0.0);
    EXPECT_FALSE(body_water_temp_c(m));
    EXPECT_EQ(body_beam_type(m), 300U);
    EXPECT_FALSE(body_beam_side(m));
}

TEST(GarminSamples, Encodings) {
    SampleList out;
    decode_u8_samples(Bytes{0x00, 0x01, 0xFF}, out);
    // Multiplying by 257 stretches 0..255 over the full 16 bits: 1 becomes 257 and 255 becomes
    // 65535.
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 257, 0xFFFF}));
    out.clear();
    decode_i16_samples(Bytes{0x00, 0x80, 0xFF, 0xFF, 0x34, 0x12, 0x99}, out);
    // Signed little-endian values turned into magnitudes: -32768 gives 32768 and -1 gives 1. The
    // seventh byte has no partner and is dropped.
    EXPECT_EQ(out, (std::vector<std::uint16_t>{32768, 1, 0x1234}));
    out.clear();
    decode_u12_packed_samples(Bytes{0xAB, 0xCD, 0xEF, 0x01, 0x02}, out);
    // Three bytes hold two samples, low bits first. 0xAB with the low half of 0xCD is 0xDAB; the
    // high half with 0xEF is 0xEFC. Both move up four bits to fill 16, and the two bytes left over
    // are dropped.
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0xDAB0, 0xEFC0}));
}

TEST(GarminTrailer, LengthAndChecksum) {
    fixtures::GarminRecordSpec spec;
    spec.body_fields = {fixtures::u32_field(0, 4)};
    spec.samples = {1, 2, 3, 4};
    // Encoded without a trailer, so its size is the offset at which the trailers below begin.
    const Bytes plain = fixtures::encode_garmin_record(spec);

    for (const auto kind : {fixtures::GarminTrailer::length, fixtures::GarminTrailer::checksum,
                            fixtures::GarminTrailer::bad_checksum}) {
        spec.trailer = kind;
        const Bytes bytes = fixtures::encode_garmin_record(spec);
        const RecordTrailer t = read_record_trailer(bytes, plain.size());
        switch (kind) {
        case fixtures::GarminTrailer::length:
            EXPECT_EQ(t.kind, TrailerKind::Length);
            // The stored length covers the whole record, with header, body and the 12 trailer
            // bytes.
            EXPECT_EQ(t.length, bytes.size());
            break;
        case fixtures::GarminTrailer::checksum:
            EXPECT_EQ(t.kind, TrailerKind::Checksum);
            EXPECT_TRUE(t.checksum_ok);
            break;
        default:
            EXPECT_EQ(t.kind, TrailerKind::Checksum);
            // A failed checksum is still recognised as a checksum trailer; the flag alone tells
            // the two apart.
            EXPECT_FALSE(t.checksum_ok);
        }
        // Recognised only when 12 bytes fit after the body end.
        const Bytes cut(bytes.begin(), bytes.end() - 1);
        EXPECT_EQ(read_record_trailer(cut, plain.size()).kind, TrailerKind::None);
    }
    EXPECT_EQ(read_record_trailer(plain, plain.size()).kind, TrailerKind::None);
}

} // namespace
} // namespace kestrune
