/*
 * Checks the steps that take one line of a log to cells and a cell to a value. split_log_fields
 * cuts the line, is_reading_header tests the cells as they stand, and map_log_columns finds the
 * known columns among names that normalise_mag_header has prepared. log_cell then fetches by
 * position, and the parse functions read flags, numbers, identifiers and positions, taking "*" and
 * an empty cell as no value.
 */
#include "readers/mag_csv/log_fields.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Fields = std::vector<std::string>;

TEST(SplitLogFields, QuotesCommasAndTrimming) {
    // Quotes may open and close anywhere in a cell and are dropped; a doubled one inside quotes
    // stays as one. An unclosed quote runs to the end of the line. Blanks are trimmed even if they
    // were quoted, and so are the no-break and the ideographic space. Only a comma outside quotes
    // splits, and an empty line still yields one empty cell.
    const std::pair<std::string_view, Fields> cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,b,\r\n", {"a", "b", ""}},
        {"", {""}},
        {"a\"b\"c", {"abc"}},
        {"\"Buoy, \"\"north\"\" end\",2", {"Buoy, \"north\" end", "2"}},
        {"\" \",\" \",x", {"", "", "x"}},
        {"  48123.5 \t,\xC2\xA0*\xE3\x80\x80", {"48123.5", "*"}},
        {"a\tb;c,d", {"a\tb;c", "d"}},
        {"\"open, to the end", {"open, to the end"}},
        {"\"closed\"", {"closed"}},
        {"\"x\"y\"z\"", {"xyz"}},
    };
    for (const auto& [line, fields] : cases) {
        EXPECT_EQ(split_log_fields(line), fields) << line;
    }
}

TEST(IsReadingHeader, NeedsFiveFieldsWithFieldAndReadingTime) {
    // Either Reading_Date or Reading_Time will do beside Field or Magnetic_Field, given five
    // cells. "Reading Time" with a blank fails because the names have not been normalised at this
    // point, and a tab-separated line is a single cell.
    const std::pair<std::string_view, bool> cases[] = {
        {"Reading_Date,Reading_Time,Field,Depth", false},
        {"Reading_Date,Reading_Time,Field,Depth,Leak", true},
        {"READING_TIME,field,a,b,c", true},
        {"\"Reading_Date\",\"Field\",\"a\",\"b\",\"c\"", true},
        {"Reading Time,Field,a,b,c", false},
        {"Reading_Date\tReading_Time\tField\tDepth\tLeak", false},
        {"Reading_Date,Reading_Time,Magnetic_Field,Depth,Leak", true},
        {"Reading_Date,Reading_Time,Field_Strength,Depth,Leak", false},
        {"Reading_Date,Reading_Time,Depth,Leak,Signal", false},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(is_reading_header(split_log_fields(line)), expected) << line;
    }
}

TEST(NormaliseMagHeader, LowersAsciiAndJoinsWords) {
    // Blanks and hyphens turn into underscores. Lowering touches ASCII letters only, so the bytes
    // of "Ä" pass through unchanged.
    const std::vector<std::string> cells = {"Reading_Date",  "GPS Latitude", "GPS-Longitude",
                                            "already_lower", "Tiefe Ä-Wert", ""};
    EXPECT_EQ(normalise_mag_header(cells),
              (std::vector<std::string>{"reading_date", "gps_latitude", "gps_longitude",
                                        "already_lower", "tiefe_Ä_wert", ""}));
}

TEST(MapLogColumns, FirstOccurrenceWinsAndExtrasKeepTheirOrder) {
    const Fields header = {"Reading_Date", "GPS Latitude", "Temp",    "GPS-Longitude",
                           "Field",        "field",        "Heading", "Magnetic_Field"};
    const MagColumnMap map = map_log_columns(normalise_mag_header(header));
    EXPECT_EQ(map.position(MagColumn::reading_date), 0U);
    EXPECT_EQ(map.position(MagColumn::gps_latitude), 1U);
    EXPECT_EQ(map.position(MagColumn::gps_longitude), 3U);
    // The later "field" and the maker's "Magnetic_Field" are duplicates of Field: neither
    // known nor extra.
    EXPECT_EQ(map.position(MagColumn::field), 4U);
    EXPECT_EQ(map.extra_positions, (std::vector<std::size_t>{2, 6}));
    EXPECT_FALSE(map.has(MagColumn::reading_time));

    // Without a Field column before it, Magnetic_Field itself is the field.
    const MagColumnMap maker = map_log_columns(normalise_mag_header(
        Fields{"Reading_Date", "Reading_Time", "Magnetic_Field", "Signal_Quality"}));
    EXPECT_EQ(maker.position(MagColumn::field), 2U);
    EXPECT_EQ(maker.extra_positions, (std::vector<std::size_t>{3}));

    // A row shorter than its header, or a column the header lacks, reads as an empty cell, so
    // callers need no bounds check of their own.
    const Fields row = {"05-Jan-2024", "x"};
    EXPECT_EQ(log_cell(row, 1), "x");
    EXPECT_EQ(log_cell(row, 2), "");
    EXPECT_EQ(log_cell(row, std::nullopt), "");
}

TEST(LogCellRules, FlagsLeakNumbersAndIdentifiers) {
    struct FlagCase {
        std::string_view cell;
        bool flag;
        bool leak;
    };
    // Anything but an empty cell or "*" sets a flag, even "0". A leak also needs the cell not to
    // be a zero, so "0.0" and "-0" are flags but no leak, while letters and "inf" count as one.
    const FlagCase flags[] = {
        {"", false, false}, {"*", false, false}, {"G", true, true},    {"X", true, true},
        {"1", true, true},  {"0", true, false},  {"0.0", true, false}, {"2.5", true, true},
        {"Y", true, true},  {"-0", true, false}, {"inf", true, true},
    };
    for (const FlagCase& c : flags) {
        EXPECT_EQ(parse_log_flag(c.cell), c.flag) << c.cell;
        EXPECT_EQ(parse_log_leak(c.cell), c.leak) << c.cell;
    }

    // The whole cell has to be a finite number: a unit after it, an overflow such as 1e999, and
    // "inf" or "NaN" give nothing.
    const std::pair<std::string_view, std::optional<double>> numbers[] = {
        {"48123.25", 48123.25}, {"1e3", 1000.0},         {"-7", -7.0},
        {"*", std::nullopt},    {"", std::nullopt},      {"inf", std::nullopt},
        {"NaN", std::nullopt},  {"1e999", std::nullopt}, {"12 m", std::nullopt},
    };
    for (const auto& [cell, value] : numbers) {
        EXPECT_EQ(parse_log_number(cell), value) << cell;
    }

    // The largest 64-bit value is accepted and one more is refused instead of wrapping to 0.
    const std::pair<std::string_view, std::optional<std::uint64_t>> ids[] = {
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"7.0", std::nullopt},
        {"+", std::nullopt},
        {"*", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [cell, value] : ids) {
        EXPECT_EQ(parse_reading_id(cell), value) << cell;
    }
}

TEST(ParseLatLon, RangeAndNoFix) {
    struct Case {
        std::string_view lat;
        std::string_view lon;
        std::optional<MagPosition> position;
    };
    // The limits of 90 and 180 degrees belong to the range. Zero in both cells means no fix,
    // negative zero included, but a zero latitude with longitude 12.5 is a real position.
    const Case cases[] = {
        {"51.40192102", "-8.67865835", MagPosition{51.40192102, -8.67865835}},
        {"-90", "180", MagPosition{-90.0, 180.0}},
        {"0", "0", std::nullopt},
        {"-0.0", "0", std::nullopt},
        {"0", "12.5", MagPosition{0.0, 12.5}},
        {"91", "0", std::nullopt},
        {"10", "-180.5", std::nullopt},
        {"*", "12", std::nullopt},
        {"10", "", std::nullopt},
        {"nan", "12", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_lat_lon(c.lat, c.lon), c.position) << c.lat << " " << c.lon;
    }
}

} // namespace
} // namespace kestrune
