/*
 * Checks how one record is parsed out of a page and how its fixed and variable columns are then
 * fetched. build_record makes the bytes, page_with places them at byte 96, and parse_record takes
 * the record's offset and the end of the record area, both counted from the page start. Offsets
 * inside the parsed record count from the record's own first byte. The failure tests cut the area
 * short or alter single bytes so that each check is reached in turn.
 */
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/record.hpp"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

// A page-sized buffer with `record` at byte 96 and the record area ending at `area_end`.
Bytes page_with(const Bytes& record) {
    Bytes page(8192, 0);
    // The copy has no bounds check, so a record must fit in the 8096 bytes after the header. The
    // bytes behind it stay zero.
    std::copy(record.begin(), record.end(), page.begin() + 96);
    return page;
}

std::string parse_error(const Bytes& page, std::uint64_t offset, std::uint64_t end) {
    const auto record = parse_record(page, offset, end);
    // An unexpected success becomes ordinary text, so the comparison fails and prints it instead
    // of reading an error that does not exist.
    return record ? std::string("no error") : backup_error_text(record.error());
}

std::vector<std::uint8_t> copy(ByteSpan bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

// The fixed part is 4 + 6 = 10 bytes long. The column count takes bytes 10 and 11, and 9 columns
// need 2 bitmap bytes, with column bits filled from the lowest: columns 1 and 8, counted from 0,
// give 0x02 and 0x01.
TEST(ParseRecord, DecodesFixedNullBitmapAndVariableColumns) {
    const Bytes record = build_record(
        {.fixed = {1, 2, 3, 4, 5, 6},
         .nulls = std::vector<bool>{false, true, false, false, false, false, false, false, true},
         .variable = {{0xAA, 0xBB}, {}, {0xCC}},
         .complex = {false, false, true}});
    const Bytes page = page_with(record);
    const auto parsed = parse_record(page, 96, 8000);
    ASSERT_TRUE(parsed) << backup_error_text(parsed.error());
    EXPECT_EQ(parsed->record_type, 0);
    EXPECT_EQ(parsed->fixed_end, 10U);
    EXPECT_EQ(parsed->column_count, 9);
    EXPECT_EQ(copy(parsed->null_bitmap), (Bytes{0x02, 0x01}));
    // P = 10 + 2 + 2; D = P + 2 + 3 x 2.
    EXPECT_EQ(parsed->variable_data_start, 22U);
    // The span reaches to the end of the record area, not to the end of this record, because a
    // record does not store its own length.
    EXPECT_EQ(parsed->bytes.size(), 8000U - 96U);

    // The offset counts from the record start, so 6 skips the 4 leading bytes and the first two
    // values.
    const auto fixed = fixed_column(*parsed, 6, 4);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(copy(*fixed), (Bytes{3, 4, 5, 6}));

    // Variable columns are numbered from 1. Column 2 is empty because it ends where column 1 does,
    // at 24; it is still present, unlike columns 0 and 4.
    const struct {
        std::uint64_t index;
        Bytes bytes;
        bool complex;
    } columns[] = {{1, {0xAA, 0xBB}, false}, {2, {}, false}, {3, {0xCC}, true}};
    for (const auto& c : columns) {
        const auto column = variable_column(*parsed, c.index);
        ASSERT_TRUE(column) << c.index;
        EXPECT_EQ(copy(column->bytes), c.bytes) << c.index;
        EXPECT_EQ(column->complex, c.complex) << c.index;
    }
    EXPECT_EQ(variable_column(*parsed, 0), std::nullopt);
    EXPECT_EQ(variable_column(*parsed, 4), std::nullopt);
}

TEST(ParseRecord, WithoutBitmapOrVariableColumns) {
    const Bytes page = page_with(build_record({.fixed = {9, 9}}));
    const auto parsed = parse_record(page, 96, 200);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->column_count, std::nullopt);
    EXPECT_TRUE(parsed->null_bitmap.empty());
    EXPECT_TRUE(parsed->variable_ends.empty());
    EXPECT_EQ(parsed->variable_data_start, parsed->fixed_end);
    EXPECT_EQ(variable_column(*parsed, 1), std::nullopt);
}

TEST(ParseRecord, OtherRecordTypesAreReturnedWithTheirTypeOnly) {
    for (std::uint8_t type = 2; type <= 7; ++type) {
        Bytes page(8192, 0);
        // The type sits in bits 1 to 3, and 0x30 also sets the flags for a null bitmap and
        // variable columns. The area is a single byte, so parsing succeeds only if it stops after
        // the status byte.
        page[100] = static_cast<std::uint8_t>((type << 1) | 0x30);
        const auto parsed = parse_record(page, 100, 101);
        ASSERT_TRUE(parsed) << int(type);
        EXPECT_EQ(parsed->record_type, type);
        EXPECT_EQ(parsed->fixed_end, 0U);
        EXPECT_EQ(parsed->variable_data_start, 0U);
        EXPECT_EQ(parsed->column_count, std::nullopt);
    }
}

TEST(ParseRecord, AVariableColumnMayEndInsideTheFollowingRecord) {
    // The span runs to the slot array, so an end past the record's own bytes is accepted.
    Bytes record = build_record({.fixed = {}, .variable = {{1}}});
    // The record is 9 bytes: 4 leading, 2 for the count, 2 for the end offset and 1 of data. So
    // size - 3 is byte 6, and column 1 now runs from 8 to 40.
    record[record.size() - 3] = 40; // the end offset of column 1, low byte
    const Bytes page = page_with(record);
    const auto parsed = parse_record(page, 96, 200);
    ASSERT_TRUE(parsed) << backup_error_text(parsed.error());
    const auto column = variable_column(*parsed, 1);
    ASSERT_TRUE(column);
    EXPECT_EQ(column->bytes.size(), 40U - 8U);
}

TEST(ParseRecord, ComplexEndIsCheckedOnItsLowBits) {
    Bytes record = build_record({.variable = {{1, 2}}, .complex = {true}});
    const Bytes page = page_with(record);
    // The area ends exactly with the record. If the top bit, which marks a complex column, were
    // counted as part of the offset, the end would lie far outside it. The stored value keeps the
    // bit.
    const auto parsed = parse_record(page, 96, 96 + record.size());
    ASSERT_TRUE(parsed) << backup_error_text(parsed.error());
    EXPECT_EQ(parsed->variable_ends[0], 0x8000 | record.size());
}

TEST(ParseRecord, Failures) {
    const Bytes plain = build_record({.fixed = {1, 2}});
    const Bytes with_bitmap = build_record({.fixed = {1, 2}, .nulls = std::vector<bool>(9)});
    // The fixed part ends at 6, the count is at 6, the two end offsets are at 8 and 10, and the
    // data starts at 12. The columns end at 14 and 15.
    const Bytes with_variable = build_record({.fixed = {1, 2}, .variable = {{7, 7}, {8}}});
    Bytes fixed_low = plain;
    fixed_low[2] = 3;
    Bytes fixed_high = plain;
    fixed_high[2] = 7;
    Bytes out_of_order = with_variable;
    // Column 2 ends before column 1 (at D = 12 instead of 15).
    out_of_order[10] = 12;
    Bytes before_data = with_variable;
    // Byte 8 is the low byte of column 1's end, so the column now ends at 11, before the data
    // starts at 12.
    before_data[8] = 11;
    Bytes type0_short = {0x00, 0x00, 0x04};
    // A fixed part that fills the whole span is allowed, so the error comes from the next step:
    // status 0x10 asks for a column count at byte 4.
    Bytes fixed_is_span = {0x10, 0x00, 0x04, 0x00};

    const struct {
        const char* name;
        Bytes record;
        std::uint64_t offset;
        std::uint64_t span; // record area end = offset + span
        std::string text;
    } cases[] = {
        {"area past page", plain, 96, 8200 - 96,
         "truncated: record area at byte 96 runs past the end of its data"},
        {"status", plain, 96, 0,
         "truncated: record status at byte 0 runs past the end of its data"},
        {"span below 4", type0_short, 96, 3,
         "truncated: record fixed-length end at byte 2 runs past the end of its data"},
        {"fixed end below 4", fixed_low, 96, 6,
         "bad structure: record at byte 96: fixed part ends at 3, outside 4..6"},
        {"fixed end past span", fixed_high, 96, 6,
         "bad structure: record at byte 96: fixed part ends at 7, outside 4..6"},
        {"fixed end at span, count cut", fixed_is_span, 96, 4,
         "truncated: record column count at byte 4 runs past the end of its data"},
        {"bitmap cut", with_bitmap, 96, 9,
         "truncated: record null bitmap at byte 8 runs past the end of its data"},
        {"variable count cut", with_variable, 96, 7,
         "truncated: record variable column count at byte 6 runs past the end of its data"},
        {"offset array cut", with_variable, 96, 11,
         "truncated: record variable offset array at byte 8 runs past the end of its data"},
        {"end before previous", out_of_order, 96, 15,
         "bad structure: record at byte 96: variable column 2 ends at 12, outside 14..15"},
        {"end before data", before_data, 96, 15,
         "bad structure: record at byte 96: variable column 1 ends at 11, outside 12..15"},
        {"end past span", with_variable, 96, 14,
         "bad structure: record at byte 96: variable column 2 ends at 15, outside 14..14"},
    };
    for (const auto& c : cases) {
        const Bytes page = page_with(c.record);
        EXPECT_EQ(parse_error(page, c.offset, c.offset + c.span), c.text) << c.name;
    }
    // With the start behind the end, the error gives the position in the page, 300. The truncation
    // errors for parts of a record give positions within the record.
    EXPECT_EQ(parse_error(page_with(plain), 300, 200),
              "truncated: record at byte 300 runs past the end of its data");
}

TEST(FixedColumn, BoundsOfTheFixedPart) {
    const Bytes page = page_with(build_record({.fixed = {1, 2, 3, 4}}));
    const auto parsed = parse_record(page, 96, 200);
    ASSERT_TRUE(parsed);
    // The fixed part covers bytes 4 to 8. An empty column at 8 is accepted, but not one at 9 or
    // inside the 4 leading bytes. The two huge values would wrap round to 3 and 1 if offset and
    // width were simply added.
    const struct {
        std::uint64_t offset;
        std::uint64_t width;
        bool ok;
    } cases[] = {
        {4, 4, true},  {8, 0, true},      {2, 0, false},     {5, 4, false},
        {9, 0, false}, {4, ~0ULL, false}, {~0ULL, 2, false},
    };
    for (const auto& c : cases) {
        const auto column = fixed_column(*parsed, c.offset, c.width);
        EXPECT_EQ(column.has_value(), c.ok) << c.offset << "+" << c.width;
    }
    EXPECT_EQ(backup_error_text(fixed_column(*parsed, 2, 0).error()),
              "bad structure: fixed column at 2+0 lies outside the fixed part (ends at 8)");
}
