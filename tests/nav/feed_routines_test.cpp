/*
 * Feeds small literal inputs to four helpers and compares their results: reading five-digit values
 * from one column of split rows, turning tabs and line ends into spaces, walking text line by
 * line, and folding the times of several lists into one span. The tests share no state, so they
 * can run in any order. Empty input is part of each test.
 */
#include "nav/feed_routines.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MagColumnCandidates, FiveDigitIntegerPartAsWritten) {
    struct Case {
        std::string_view field;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"48123.456", 48123.456},    {"-48123.4", -48123.4},
        {"48123", 48123.0},          {"48123.", 48123.0},
        {"--48123.4", std::nullopt}, // the signs are skipped, the number does not read
        {"4812.3", std::nullopt},    {"481234.5", std::nullopt},
        {" 48123.4", std::nullopt}, // a blank before the digits counts towards the length
        {"48123.4 ", 48123.4},      // after them it does not
        {"48123.4x", std::nullopt},  {"", std::nullopt},
        {"     ", std::nullopt},
    };
    std::vector<std::vector<std::string_view>> rows;
    for (const Case& c : cases) {
        // The clock time fills column 0, so the field under test is column 1, the index passed
        // below.
        rows.push_back({"12:00:00", c.field});
    }
    // Added after the cases so that values[i] still pairs with cases[i] and this row's result is
    // values.back().
    rows.push_back({"48123.4"}); // a short row has no such column
    const auto values = mag_column_candidates(rows, 1);
    // A row without a reading still gets an entry; a wrong size must stop the test before the
    // indexing below.
    ASSERT_EQ(values.size(), rows.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(values[i], cases[i].value) << "'" << cases[i].field << "'";
    }
    EXPECT_FALSE(values.back().has_value());
    EXPECT_EQ(mag_column_candidates(rows, 0)[0], std::nullopt) << "a clock time is no reading";
}

TEST(FlattenLineBreaks, OnlyTabsAndLineEndsBecomeSpaces) {
    // One space per byte: "\r\n" gives two, so the length stays 11.
    EXPECT_EQ(flatten_line_breaks("gps\tport\r\nB"), "gps port  B");
    EXPECT_EQ(flatten_line_breaks("Échosondeur 1, a|b"), "Échosondeur 1, a|b");
    EXPECT_EQ(flatten_line_breaks(""), "");
}

TEST(NextProbeLine, SkipsBlankAndCommentLines) {
    // The tab before "#x" does not stop it being a comment, and "last" is returned although only
    // "\r" follows it.
    ProbeLineWalker walker{"# header\r\n\r\n   \n  $GPHDT,274.1,T*35  \r\n\t#x\nlast\r"};
    std::vector<std::string_view> lines;
    while (const auto line = next_probe_line(walker)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string_view>{"$GPHDT,274.1,T*35", "last"}));
    ProbeLineWalker empty{""};
    EXPECT_FALSE(next_probe_line(empty).has_value());
}

TEST(SeriesMinMax, FoldsEveryListAndSkipsNaNAfterTheFirst) {
    NmeaSeries series;
    // With no entries the duration is 0.0, not NaN or a negative number.
    SeriesTimeSpan none = series_min_max(series);
    EXPECT_FALSE(none.seen);
    EXPECT_EQ(none.duration(), 0.0);

    series.depth = {{7.0, 1.0}};
    EXPECT_TRUE(series_min_max(series).seen);
    EXPECT_EQ(series_min_max(series).duration(), 0.0) << "a single entry spans nothing";

    // The fixes come first: their NaN time starts the fold and gives way to the next number.
    series.fixes = {FixPoint{kNaN, 1.0, 2.0, {}, {}, {}}};
    // The NaN here comes after a number and must leave the span alone: 3.0 from mag and 20.0 from
    // this list give 17.0.
    series.heading_magnetic = {{20.0, 1.0}, {kNaN, 2.0}};
    series.mag = {MagPoint{3.0, 48000.0, {}, {}, {}, false}};
    const SeriesTimeSpan span = series_min_max(series);
    EXPECT_TRUE(span.seen);
    EXPECT_EQ(span.min, 3.0);
    EXPECT_EQ(span.max, 20.0);
    EXPECT_EQ(span.duration(), 17.0);
}

} // namespace
} // namespace kestrune
