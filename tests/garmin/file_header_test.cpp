/*
 * Decodes the header block near the start of a recording and checks what survives when parts of it
 * are damaged. The fixtures encode a spec into bytes, read_garmin_file_header finds the block by
 * its magic and parses the field map around it, and garmin_file_header_note turns the result into
 * one line of text. Where a fault has to sit in one exact place, the maps are put together by
 * hand. Without a block there is no header at all, while damage inside a block costs only the
 * start, a descriptor or a value table.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/file_header.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "model/invariant.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace fixtures;
using Bytes = std::vector<std::uint8_t>;

// Other tests pick these channels by index: the first has every value set and a filled table, the
// second has an empty table and an id too large for one byte. Keep that order when changing them.
GarminFileHeaderSpec sample_header() {
    GarminFileHeaderSpec spec;
    spec.start = GarminStartSpec{1234, 5678, 2417, 1000000000};
    spec.channels = {
        {.channel_id = 4,
         .word = 0x1122334455667788ULL,
         .param0 = 1,
         .param1 = 200,
         .param2 = 70000,
         .value_table = {1500, -2500, 0}},
        {.channel_id = 993, .word = 7, .param0 = 3, .param1 = 4, .param2 = 5, .value_table = {}},
    };
    return spec;
}

TEST(GarminFileHeader, ReadsStartAndChannels) {
    GarminRecordingBuilder b;
    b.garbage(10).file_header(sample_header()).garbage(50);
    const auto header = read_garmin_file_header(b.data());
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->start);
    EXPECT_EQ(header->start->firmware, 1234);
    EXPECT_EQ(header->start->unit_id, 5678U);
    EXPECT_EQ(header->start->product_id, 2417);
    EXPECT_EQ(header->start->start_raw, 1000000000U);
    // The raw start counts seconds from 1989-12-31 00:00 UTC, so Unix time is 631065600 larger:
    // 1000000000 + 631065600 = 1631065600.
    EXPECT_EQ(header->start->start_time_s, 1631065600U);
    EXPECT_FALSE(header->truncated);
    ASSERT_EQ(header->channels.size(), 2U);
    const GarminHeaderChannel& first = header->channels[0];
    EXPECT_EQ(first.channel_id, 4U);
    EXPECT_EQ(first.word, 0x1122334455667788ULL);
    EXPECT_EQ(first.param0, 1U);
    EXPECT_EQ(first.param1, 200U);
    EXPECT_EQ(first.param2, 70000U);
    // Table values come back as unsigned words, so the -2500 of the spec reads as 2^32 - 2500 =
    // 0xFFFFF63C.
    EXPECT_EQ(first.value_table, (std::vector<std::uint32_t>{1500, 0xFFFFF63C, 0}));
    EXPECT_EQ(header->channels[1].channel_id, 993U) << "two-byte id form";
    // The firmware number has two implied decimals, so 1234 is shown as 12.34.
    EXPECT_EQ(garmin_file_header_note(*header),
              "File header: fw 12.34, unit 5678, product 2417, start 2021-09-08 01:46:40 UTC");
}

TEST(GarminFileHeader, WhereTheBlockIsLookedFor) {
    // The block's magic sits 2 bytes into its map (count, key); the magic is looked for only
    // while it ends within the first 128 bytes.
    struct Case {
        std::size_t magic_at;
        bool found;
    };
    // The magic is 4 bytes long: at 124 it ends at 128, just inside the limit, and at 125 it ends
    // at 129, one byte too far.
    for (const Case c : {Case{124, true}, Case{125, false}, Case{130, false}, Case{2, true}}) {
        GarminRecordingBuilder b;
        b.garbage(c.magic_at - 2).file_header(sample_header()).garbage(30);
        // With at least 128 bytes present, a miss comes from the search limit and not from the end
        // of the data.
        ASSERT_GE(b.size(), 128U);
        EXPECT_EQ(read_garmin_file_header(b.data()).has_value(), c.found) << c.magic_at;
    }
    // The map may start at most 8 bytes before the magic.
    for (const std::size_t before : {8U, 9U}) {
        // count (1) + padding field (1 + n) + key of field 0 (1)
        const std::size_t padding = before - 3;
        // Field 9 is written ahead of field 0 to push the magic back. For before = 8 it holds 5
        // bytes, and 1 + 6 + 1 = 8.
        const Bytes map = encode_field_map(
            {bytes_field(9, Bytes(padding, 0x11)), u32_field(0, kGarminHeaderBlockMagic)});
        Bytes data(4, 0x11);
        data.insert(data.end(), map.begin(), map.end());
        // Confirms the offset worked out by hand before the result is judged by it: 4 filler
        // bytes, then the map, then the magic.
        ASSERT_EQ(load_le<std::uint32_t>(data.data() + 4 + before), kGarminHeaderBlockMagic);
        EXPECT_EQ(read_garmin_file_header(data).has_value(), before == 8) << before;
    }
    // A field 0 of another length is not the block.
    const Bytes five = encode_field_map({bytes_field(0, {0x7C, 0x4B, 0x26, 0xD9, 0x00})});
    EXPECT_FALSE(read_garmin_file_header(five));
}

TEST(GarminFileHeader, DamagedDescriptorsAreSkipped) {
    GarminHeaderChannelSpec long_table = sample_header().channels[0];
    long_table.value_table.assign(1025, 1); // too long: the table is dropped
    ByteBuilder table;
    // The number of descriptors comes first. Four follow, of which two are expected back.
    table.varint(4);
    table.bytes(encode_garmin_header_channel(long_table));
    // A sound field 2 for the descriptors damaged elsewhere.
    const Bytes good = encode_garmin_header_channel({.channel_id = 9, .param0 = 1});
    const auto parsed = parse_field_map(good, 0, good.size());
    ASSERT_TRUE(parsed);
    const Bytes field2(parsed->map.find(2)->begin(), parsed->map.find(2)->end());
    // Field 1 holds 6 bytes instead of 8: skipped.
    table.bytes(encode_field_map({{0, {1, 1, 9}}, {1, Bytes(6, 0)}, {2, field2}}));
    // Field 0 holds its two varints but no id byte: skipped.
    table.bytes(encode_field_map({{0, {1, 1}}, {1, Bytes(8, 0)}, {2, field2}}));
    // A sound descriptor after the damaged ones shows that reading goes on. Those are still
    // well-formed field maps, so the reader can tell where the next one begins.
    table.bytes(encode_garmin_header_channel(sample_header().channels[1]));
    const Bytes block =
        encode_field_map({u32_field(0, kGarminHeaderBlockMagic), {6, table.take()}});
    const auto header = read_garmin_file_header(block);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->channels.size(), 2U) << "the damaged descriptors are skipped";
    EXPECT_EQ(header->channels[0].channel_id, 4U);
    EXPECT_TRUE(header->channels[0].value_table.empty());
    EXPECT_EQ(header->channels[0].param2, 70000U) << "other values kept";
    EXPECT_EQ(header->channels[0].word, 0x1122334455667788ULL);
    EXPECT_EQ(header->channels[1].channel_id, 993U);
}

TEST(GarminFileHeader, TableLimitsAndMissingStart) {
    GarminFileHeaderSpec spec;
    // Writes more descriptors than the reader keeps: it stops at 64 and still returns the header.
    for (std::uint32_t i = 0; i < 100; ++i) {
        spec.channels.push_back({.channel_id = i, .word = i, .value_table = {1}});
    }
    const auto many = read_garmin_file_header(encode_garmin_file_header(spec));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->channels.size(), 64U);
    EXPECT_FALSE(many->start) << "no field 5";
    EXPECT_FALSE(garmin_file_header_note(*many));

    // The count is only an upper bound: a map that does not parse ends the table.
    spec.channels.resize(3);
    // The block now announces 10 descriptors but holds 3, and the reader must return those 3
    // without failing the header.
    spec.channel_count_override = 10;
    const auto fewer = read_garmin_file_header(encode_garmin_file_header(spec));
    ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->channels.size(), 3U);

    // A start map missing one of its four fields gives no start.
    const Bytes partial = encode_field_map(
        {u32_field(0, kGarminHeaderBlockMagic),
         {5, encode_field_map({u16_field(0, 1), u32_field(1, 2), u16_field(2, 3)})}});
    // The block also has no field 6, where the channel table would be, and still counts as found.
    const auto no_start = read_garmin_file_header(partial);
    ASSERT_TRUE(no_start);
    EXPECT_FALSE(no_start->start);
    EXPECT_TRUE(no_start->channels.empty());
}

TEST(GarminFileHeader, WordListOutsideItsPayloadIsAnInvariant) {
    const Bytes payload(12, 0x01);
    // Two words from offset 4 end exactly at byte 12, the end of the payload. A third would need
    // 16 bytes. Offset 13 fails even for zero words, because the start itself lies outside.
    EXPECT_EQ(garmin_word_list(payload, 4, 2),
              (std::vector<std::uint32_t>{0x01010101, 0x01010101}));
    EXPECT_THROW(garmin_word_list(payload, 4, 3), InvariantViolation);
    EXPECT_THROW(garmin_word_list(payload, 13, 0), InvariantViolation);
}

} // namespace
} // namespace kestrune
