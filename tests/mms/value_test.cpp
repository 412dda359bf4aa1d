/*
 * Checks how raw column bytes become typed values, chosen by type number and scale, and how the
 * text decoders treat bytes and code units that have no character. Input that does not fit its
 * type gives a not-decoded value instead of an error, and times past the end of a day are capped
 * at its last tick. The decoders for Windows-1252 and UTF-16 are also tested directly, the latter
 * in a lossy and a strict form.
 */
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/value.hpp"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

ColumnValue decode(std::uint8_t type, std::uint8_t scale, const Bytes& bytes) {
    return decode_column_value(type, scale, bytes);
}

// Shared result for unknown types and lengths a type does not accept. Xml has its own reason and
// is spelled out in its row.
const ColumnValue kNotDecoded = NotDecodedValue{kTypeNotDecoded};

} // namespace

// Length rules differ by type. Integers take what is there, so an empty int is 0, 3 bytes are
// sign-extended and a ninth byte is ignored, while date, guid and real need their exact size.
// Float accepts 4 or 8 bytes.
TEST(DecodeColumnValue, TypesAndLengths) {
    const std::int64_t day_1900 = kDay19000101;
    const struct {
        const char* name;
        std::uint8_t type;
        // For time types a unit is 10^(7 - scale) ticks of 100 ns, so 1 at scale 3 is 10'000
        // ticks; above 7 the factor stays 1. For decimals the scale divides: 12345 at scale 2 is
        // 123.45.
        std::uint8_t scale;
        // Numbers are little-endian, but money stores its high 4 bytes first: the second group
        // 0x2710 is 10000, which is 1.0. A decimal starts with a sign byte, where 1 is positive
        // and the tested 0 and 2 are negative.
        Bytes bytes;
        // Datetime counts 1/300 s, rounded to the nearest tick: 1 gives 33'333, 2 gives 66'667 and
        // 300 gives exactly 10'000'000. Its day number is signed, so -1 is the day before 1900
        // began.
        ColumnValue expected;
    } cases[] = {
        {"guid", 36, 0, Bytes(16, 7), GuidValue{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}}},
        {"guid of 15 bytes", 36, 0, Bytes(15, 7), kNotDecoded},
        {"date", 40, 0, {0x01, 0x02, 0x03}, DateTimeValue{0x030201, 0}},
        {"date of 4 bytes", 40, 0, {1, 2, 3, 4}, kNotDecoded},
        {"time scale 3, 1 ms", 41, 3, {1, 0, 0}, DateTimeValue{0, 10'000}},
        {"time scale 7 at the cap",
         41,
         7,
         {0xFF, 0xBF, 0x69, 0x2A, 0xC9},
         DateTimeValue{0, 863'999'999'999}},
        {"time scale 7 above the cap",
         41,
         7,
         {0x00, 0xC0, 0x69, 0x2A, 0xC9},
         DateTimeValue{0, 863'999'999'999}},
        {"time just below the cap",
         41,
         7,
         {0xFE, 0xBF, 0x69, 0x2A, 0xC9},
         DateTimeValue{0, 863'999'999'998}},
        {"time scale 0 saturates",
         41,
         0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         DateTimeValue{0, 863'999'999'999}},
        {"time scale above 7 multiplies by 1", 41, 9, {5, 0, 0}, DateTimeValue{0, 5}},
        {"time of 6 bytes", 41, 7, Bytes(6, 0), kNotDecoded},
        {"datetime2 scale 7",
         42,
         7,
         {10, 0, 0, 0, 0, 0x5B, 0x95, 0x0A},
         DateTimeValue{0x0A955B, 10}},
        {"datetime2 of 5 bytes", 42, 7, Bytes(5, 0), kNotDecoded},
        {"datetimeoffset",
         43,
         0,
         {2, 0, 0, 0x5B, 0x95, 0x0A, 0x88, 0xFF},
         DateTimeOffsetValue{0x0A955B, 20'000'000, -120}},
        {"datetimeoffset of 11 bytes", 43, 0, Bytes(11, 0), kNotDecoded},
        {"tinyint FF FF", 48, 0, {0xFF, 0xFF}, IntegerValue{65535}},
        {"tinyint empty", 48, 0, {}, IntegerValue{0}},
        {"tinyint of 9 bytes", 48, 0, {1, 0, 0, 0, 0, 0, 0, 0, 9}, IntegerValue{1}},
        {"smallint FF FF", 52, 0, {0xFF, 0xFF}, IntegerValue{-1}},
        {"int empty", 56, 0, {}, IntegerValue{0}},
        {"int of 3 bytes sign-extends", 56, 0, {0x00, 0x00, 0x80}, IntegerValue{-8388608}},
        {"bigint",
         127,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0x80},
         IntegerValue{std::numeric_limits<std::int64_t>::min()}},
        {"smalldatetime 23:59",
         58,
         0,
         {0x9F, 0x05, 0, 0},
         DateTimeValue{day_1900, 1439ULL * 600'000'000}},
        {"smalldatetime minutes capped",
         58,
         0,
         {0xA0, 0x05, 1, 0},
         DateTimeValue{day_1900 + 1, 863'999'999'999}},
        {"real", 59, 0, {0x00, 0x00, 0xC0, 0x3F}, RealValue{1.5}},
        {"real of 8 bytes", 59, 0, Bytes(8, 0), kNotDecoded},
        {"money 1.0", 60, 0, {0, 0, 0, 0, 0x10, 0x27, 0, 0}, RealValue{1.0}},
        {"money -1.0", 60, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xD8, 0xFF, 0xFF}, RealValue{-1.0}},
        {"datetime t=1", 61, 0, {1, 0, 0, 0, 0, 0, 0, 0}, DateTimeValue{day_1900, 33'333}},
        {"datetime t=2", 61, 0, {2, 0, 0, 0, 0, 0, 0, 0}, DateTimeValue{day_1900, 66'667}},
        {"datetime t=299", 61, 0, {0x2B, 1, 0, 0, 0, 0, 0, 0}, DateTimeValue{day_1900, 9'966'667}},
        {"datetime t=300", 61, 0, {0x2C, 1, 0, 0, 0, 0, 0, 0}, DateTimeValue{day_1900, 10'000'000}},
        {"datetime before 1900",
         61,
         0,
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         DateTimeValue{day_1900 - 1, 0}},
        {"datetime time capped",
         61,
         0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         DateTimeValue{day_1900, 863'999'999'999}},
        {"float of 4 bytes", 62, 0, {0x00, 0x00, 0xC0, 0x3F}, RealValue{1.5}},
        {"float of 8 bytes", 62, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, RealValue{1.5}},
        {"float of 5 bytes", 62, 0, Bytes(5, 0), kNotDecoded},
        {"bit", 104, 0, {0xFE}, BooleanValue{false}},
        {"bit set", 104, 0, {0x03}, BooleanValue{true}},
        {"decimal 123.45", 106, 2, {1, 0x39, 0x30, 0, 0}, RealValue{123.45}},
        {"decimal -123.45", 106, 2, {0, 0x39, 0x30, 0, 0}, RealValue{-123.45}},
        {"numeric sign 2 is negative", 108, 0, {2, 5}, RealValue{-5.0}},
        {"decimal of 18 bytes", 106, 0, Bytes(18, 1), kNotDecoded},
        {"decimal empty", 106, 0, {}, kNotDecoded},
        {"smallmoney", 122, 0, {0xF0, 0xD8, 0xFF, 0xFF}, RealValue{-1.0}},
        {"varbinary", 165, 0, {1, 2}, BytesValue{{1, 2}}},
        {"timestamp", 189, 0, {}, BytesValue{{}}},
        {"varchar",
         167,
         0,
         {'a', 0x80, 0x81, 0xE9, ' '},
         TextValue{"a\xe2\x82\xac\xef\xbf\xbd\xc3\xa9 "}},
        {"nvarchar odd length", 231, 0, {'h', 0, 'i', 0, 'x'}, TextValue{"hi"}},
        {"xml", 241, 0, {1, 2}, NotDecodedValue{kXmlNotDecoded}},
        {"unknown type", 98, 0, {1}, kNotDecoded},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.type, c.scale, c.bytes), c.expected) << c.name;
    }
}

TEST(DecodeText, Windows1252ControlRange) {
    // Every byte of 0x80..0x9F maps to the code page's character; five are unassigned.
    Bytes high;
    // The loop counter is an int, and the cast narrows it to a byte for each entry.
    for (int b = 0x80; b <= 0x9F; ++b) {
        high.push_back(static_cast<std::uint8_t>(b));
    }
    const std::string text = decode_windows_1252(high);
    // The first byte, 0x80, is the euro sign, which takes 3 bytes in UTF-8.
    EXPECT_EQ(text.substr(0, 3), "\xe2\x82\xac");
    EXPECT_EQ(text.substr(text.size() - 2), "\xc5\xb8"); // 0x9F: Y with diaeresis
    std::size_t replacements = 0;
    // U+FFFD is EF BF BD in UTF-8. Searching on from at + 1 cannot count one twice, because EF
    // occurs only at its start.
    for (std::size_t at = text.find("\xef\xbf\xbd"); at != std::string::npos;
         at = text.find("\xef\xbf\xbd", at + 1)) {
        ++replacements;
    }
    EXPECT_EQ(replacements, 5U);
    // The length 6 is given because the text starts with a zero byte, which would otherwise end
    // the string at once. 0xA0 and 0xFF take 2 bytes each.
    EXPECT_EQ(decode_windows_1252(Bytes{0x00, 0x7F, 0xA0, 0xFF}),
              std::string("\x00\x7f\xc2\xa0\xc3\xbf", 6));
}

// The lossy decoder puts one U+FFFD in place of each unpaired surrogate and carries on; the strict
// one gives no result at all. After a lone high surrogate the next unit is looked at afresh, so in
// high, high, low the last two still form a pair.
TEST(DecodeText, Utf16Surrogates) {
    const struct {
        const char* name;
        // The pair D83D DE00 is 0x10000 + 0x3D x 0x400 + 0x200 = U+1F600. Where the letter b
        // follows an escape the literal is split, since b would be read as another hex digit.
        std::u16string units;
        std::string lossy;
        bool strict_ok;
    } cases[] = {
        {"pair", u"a\xd83d\xde00", "a\xf0\x9f\x98\x80", true},
        {"lone high then letter",
         u"\xd83d"
         u"b",
         "\xef\xbf\xbd"
         "b",
         false},
        {"high then high pair", u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80", false},
        {"lone low", u"\xde00", "\xef\xbf\xbd", false},
        {"high at end", u"x\xd83d", "x\xef\xbf\xbd", false},
        {"bmp", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", true},
    };
    for (const auto& c : cases) {
        const Bytes bytes = utf16le(c.units);
        EXPECT_EQ(decode_utf16le_lossy(bytes), c.lossy) << c.name;
        EXPECT_EQ(decode_utf16le_strict(bytes).has_value(), c.strict_ok) << c.name;
    }
}
