/*
 * Checks both halves of magnetometer text parsing: detect_mag_rule infers a column layout from
 * sample lines, and apply_mag_rule reads one line by such a rule. Detection tries separators in
 * turn and settles the field column, a time column and a prefix; the tests vary the generated
 * lines to show what tips the choice. Applying a rule gives a reading or nothing, and an
 * unreadable optional column costs just that value. serialize_feed_format writes a rule as JSON
 * with a fixed set of keys.
 */
#include "fixtures/nmea_builder.hpp"
#include "model/json_writer.hpp"
#include "nav/mag_rule.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

constexpr double kNoon = 1709294400.0; // 2024-03-01T12:00:00Z

std::optional<MagRule> detect(const std::vector<std::string>& lines) {
    // The views point into the strings of lines, which must outlive the call.
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return detect_mag_rule(views);
}

// Ten readings whose field rises by varying amounts, one second apart, in the layout given.
std::vector<std::string> sample(const char* layout, int count = 10) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        // The squared term makes the steps uneven (0.37, then 1.11, then 1.85), so the column
        // cannot pass for a counter; the last column only cycles through 80 to 86.
        const double field = 48123.45 + 0.37 * i * i;
        const std::string time = fixtures::nmea_time_text(kNoon + 1 + i);
        lines.push_back(
            fmt::format(fmt::runtime(layout), field, time.substr(0, time.size() - 1), 80 + i % 7));
    }
    return lines;
}

TEST(DetectMagRule, CommaSeparatedFieldAndTime) {
    const auto rule = detect(sample("{:.2f},{},{}"));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->delimiter, ",");
    EXPECT_EQ(rule->field, 0U);
    EXPECT_EQ(rule->timeField, 1U);
    EXPECT_FALSE(rule->prefix);
    EXPECT_FALSE(rule->signalField);
    EXPECT_EQ(rule->scale, 1.0);
    EXPECT_EQ(rule->minNt, 20000.0);
    EXPECT_EQ(rule->maxNt, 70000.0);
    EXPECT_TRUE(rule->autoDetected);
}

TEST(DetectMagRule, SeparatorsDecideThePass) {
    const auto spaced = detect(sample("{:.2f}   {} {}"));
    ASSERT_TRUE(spaced);
    // Without a delimiter, runs of white space separate: the three blanks count as one, which
    // leaves the time in column 1.
    EXPECT_FALSE(spaced->delimiter);
    EXPECT_EQ(spaced->timeField, 1U);

    const auto tabbed = detect(sample("{:.2f}\t{}\t{}"));
    ASSERT_TRUE(tabbed);
    EXPECT_EQ(tabbed->delimiter, "\t");

    const auto semicolons = detect(sample("{:.2f};{};{}"));
    ASSERT_TRUE(semicolons);
    EXPECT_EQ(semicolons->delimiter, ";");

    // The comma pass and the white-space pass score the same; the comma pass came first, and
    // its second column ("120001.5 87") is no time.
    const auto mixed = detect(sample("{:.2f}, {} {}"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->delimiter, ",");
    EXPECT_EQ(mixed->field, 0U);
    EXPECT_FALSE(mixed->timeField);
}

TEST(DetectMagRule, PrefixedLinesCarryTheirPrefix) {
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) {
        lines.push_back(fmt::format("$MAG,{:.1f},12:00:{:02}", 48123.4 + 1.3 * i * i, i));
    }
    const auto rule = detect(lines);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->prefix, "$MAG");
    // Columns are numbered after the prefix is taken off, so the reading next to "$MAG" is column
    // 0.
    EXPECT_EQ(rule->field, 0U);
    EXPECT_EQ(rule->timeField, 1U);

    const auto reading = apply_mag_rule(*rule, "$MAG,48130.0,12:00:05");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->field_nt, 48130.0);
    // 12 * 3600 + 5 = 43205 seconds since midnight.
    EXPECT_EQ(reading->time_of_day, 43205.0);
    EXPECT_FALSE(apply_mag_rule(*rule, "$XYZ,48130.0,12:00:05"));
}

TEST(DetectMagRule, RefusesCountersConstantsAndSparseColumns) {
    const auto build = [](auto value_of) {
        std::vector<std::string> lines;
        for (int i = 0; i < 10; ++i) {
            lines.push_back(value_of(i));
        }
        return lines;
    };
    // A counter rising by exactly 1, a constant, too few five-digit values in range.
    EXPECT_FALSE(detect(build([](int i) { return fmt::format("{},x", 50001 + i); })));
    EXPECT_FALSE(detect(build([](int) { return std::string("48123.5,x"); })));
    // Just two of the ten lines, 48000.5 and 48001.5, hold a value between 20000 and 70000; the
    // rest run from 482.5 to 489.5.
    EXPECT_FALSE(detect(build([](int i) {
        return i < 2 ? fmt::format("{}.5,x", 48000 + i * i) : fmt::format("{}.5,x", 480 + i);
    })));
    EXPECT_FALSE(detect(build([](int i) { return fmt::format("{}.5,x", 90000 + i * i); })));
    // A rising counter by a step that is not whole is a reading, not a counter.
    EXPECT_TRUE(detect(build([](int i) { return fmt::format("{:.1f},x", 50001 + 0.5 * i); })));
    // 90 % of the lines is enough.
    EXPECT_TRUE(detect(build([](int i) {
        return i == 3 ? std::string("n/a,x") : fmt::format("{}.5,x", 48000 + i * i);
    })));
}

TEST(DetectMagRule, GroupNeedsFiveLines) {
    EXPECT_FALSE(detect(sample("{:.2f},{},{}", 4)));
    EXPECT_TRUE(detect(sample("{:.2f},{},{}", 5)));
}

TEST(DetectMagRule, TiesGoToDecimalPointsThenTheLowerColumn) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
        // All three columns vary within the range; only the middle one carries decimal points, so
        // it wins over the lower column 0.
        lines.push_back(
            fmt::format("{},{:.1f},{}", 51000 + i * i, 48000.5 + 3 * i * i, 52000 + 2 * i * i));
    }
    const auto pointed = detect(lines);
    ASSERT_TRUE(pointed);
    EXPECT_EQ(pointed->field, 1U);

    lines.clear();
    for (int i = 0; i < 10; ++i) {
        lines.push_back(fmt::format("{},{}", 51000 + i * i, 52000 + 2 * i * i));
    }
    const auto lower = detect(lines);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->field, 0U);
}

TEST(DetectMagRule, TimeColumnMustAdvanceAndBeLongEnough) {
    // Short clock texts read as times but could be anything.
    std::vector<std::string> short_times;
    for (int i = 0; i < 10; ++i) {
        short_times.push_back(fmt::format("{:.1f},1:2:{}", 48000.5 + 3 * i * i, i));
    }
    const auto rule = detect(short_times);
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->timeField);

    // Times that jump back by more than a second are not a time column; a wrap past midnight
    // is.
    std::vector<std::string> backwards;
    std::vector<std::string> wrapping;
    // The backwards list falls 5 s a line, from 12:00:50 to 12:00:05. The wrapping list drops
    // once, from 23:59:59 to 00:00:00, which is a change of day rather than a step back.
    for (int i = 0; i < 10; ++i) {
        backwards.push_back(fmt::format("{:.1f},12:00:{:02}", 48000.5 + 3 * i * i, 50 - 5 * i));
        wrapping.push_back(
            fmt::format("{:.1f},{}", 48000.5 + 3 * i * i,
                        i < 5 ? fmt::format("23:59:5{}", 5 + i) : fmt::format("00:00:0{}", i - 5)));
    }
    EXPECT_FALSE(detect(backwards)->timeField);
    EXPECT_EQ(detect(wrapping)->timeField, 1U);
}

TEST(DetectMagRule, TrailingChecksumIsDropped) {
    const auto rule = detect(sample("{:.2f},{},{}*5A"));
    ASSERT_TRUE(rule);
    // The signal column reads without its checksum.
    MagRule with_signal = *rule;
    with_signal.signalField = 2;
    // A star and two hex digits are cut off before the column is read. "G" is no hex digit and a
    // lone "5" is too short, so there the text stays, is no number, and the signal is lost while
    // the reading survives.
    EXPECT_EQ(apply_mag_rule(with_signal, "48123.45,120001.5,87*5A")->signal, 87.0);
    EXPECT_FALSE(apply_mag_rule(with_signal, "48123.45,120001.5,87*5G")->signal);
    EXPECT_FALSE(apply_mag_rule(with_signal, "48123.45,120001.5,87*5")->signal);
    EXPECT_FALSE(detect({"*5A", "*5A", "*5A", "*5A", "*5A"}));
}

TEST(ApplyMagRule, ScaleRangeAndOptionalColumns) {
    MagRule rule;
    rule.delimiter = ",";
    rule.field = 2;
    rule.scale = 0.1;
    rule.signalField = 0;
    rule.depthField = 3;
    // The line has four columns, so column 9 is missing. For an optional value that leaves it
    // unset, whereas a missing field column refuses the line.
    rule.altitudeField = 9;
    const auto reading = apply_mag_rule(rule, " ok,x,481234,12.5 ");
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->field_nt, 48123.4);
    EXPECT_FALSE(reading->signal); // text in the signal column keeps the line
    EXPECT_EQ(reading->depth, 12.5);
    EXPECT_FALSE(reading->altitude);
    EXPECT_FALSE(reading->time_of_day);

    rule.maxNt = 48000.0;
    EXPECT_FALSE(apply_mag_rule(rule, "ok,x,481234,12.5"));
    // Raised above 48123.4 again, so the refusals below come from the column: 7 lies past the end,
    // and column 1 of "ok,,481234" is empty.
    rule.maxNt = 100000.0;
    rule.field = 7;
    EXPECT_FALSE(apply_mag_rule(rule, "ok,x,481234,12.5"));
    rule.field = 1;
    EXPECT_FALSE(apply_mag_rule(rule, "ok,,481234"));
}

TEST(ApplyMagRule, DelimitedColumnsKeepEmptiesWhiteSpaceColumnsDoNot) {
    MagRule delimited;
    delimited.delimiter = ",";
    delimited.field = 2;
    EXPECT_EQ(apply_mag_rule(delimited, "a,,48000")->field_nt, 48000.0);

    MagRule spaced; // no delimiter: blanks, commas and semicolons, runs count once
    spaced.field = 1;
    EXPECT_EQ(apply_mag_rule(spaced, "a ,; \t48000 ;x")->field_nt, 48000.0);
    spaced.delimiter = "";
    EXPECT_EQ(apply_mag_rule(spaced, "a\u00A048000")->field_nt, 48000.0);

    MagRule multi;
    multi.delimiter = "::";
    multi.field = 1;
    // Blanks left around a column do not stop its number from being read.
    EXPECT_EQ(apply_mag_rule(multi, "x :: 48000 ::y")->field_nt, 48000.0);
}

TEST(ApplyMagRule, PrefixRemoval) {
    MagRule spaced;
    spaced.prefix = "MAG";
    spaced.timeField = 1;
    const auto a = apply_mag_rule(spaced, "MAG, 48000.5 9:05:03");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->field_nt, 48000.5);
    // 9 * 3600 + 5 * 60 + 3 = 32703; the same time without colons gives the same value below.
    EXPECT_EQ(a->time_of_day, 32703.0);
    EXPECT_FALSE(apply_mag_rule(spaced, "mag,48000.5"));

    MagRule delimited = spaced;
    delimited.delimiter = ";";
    EXPECT_EQ(apply_mag_rule(delimited, "MAG;48000.5;090503")->time_of_day, 32703.0);
    // One delimiter is removed after the prefix, not two.
    EXPECT_FALSE(apply_mag_rule(delimited, "MAG;;48000.5"));
}

// Unset options appear as null rather than being left out, so a reader finds the same keys in a
// sparse rule as in a full one.
TEST(SerializeFeedFormat, WritesAllTwelveKeys) {
    MagRule learnt;
    learnt.delimiter = ",";
    learnt.field = 0;
    learnt.scale = 1.0;
    learnt.minNt = 20000.0;
    learnt.maxNt = 70000.0;
    learnt.autoDetected = true;
    EXPECT_EQ(json_tree_text(serialize_feed_format(learnt)),
              R"({"altitudeField":null,"autoDetected":true,"delimiter":",","depthField":null,)"
              R"("field":0,"maxNt":70000.0,"minNt":20000.0,"prefix":null,"scale":1.0,)"
              R"("signalField":null,"sourceLabel":null,"timeField":null})");

    MagRule odd;
    odd.prefix = "$MAG";
    odd.timeField = 3;
    odd.sourceLabel = "mag \"1\"";
    // JSON has no number for NaN or infinity, so both become null.
    odd.scale = std::numeric_limits<double>::quiet_NaN();
    odd.maxNt = std::numeric_limits<double>::infinity();
    const nlohmann::json j = serialize_feed_format(odd);
    EXPECT_TRUE(j["scale"].is_null());
    EXPECT_TRUE(j["maxNt"].is_null());
    EXPECT_EQ(j["timeField"], 3);
    EXPECT_EQ(j["prefix"], "$MAG");
    EXPECT_EQ(j["sourceLabel"], "mag \"1\"");
    // Not set above, so this is the default of MagRule, lower than the 20000 nT that detection
    // writes.
    EXPECT_EQ(j["minNt"], 1000.0);
    EXPECT_EQ(j.size(), 12U);
}

} // namespace
} // namespace kestrune
