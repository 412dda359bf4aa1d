/*
 * Checks the value readers and the time logic that a navigation feed relies on. The number, time
 * and date functions take text or integers and return an optional, empty when the input is
 * refused, so most tests are tables of input and expected result. resolve_time_of_day differs in
 * that it reads and updates a FeedClassifier: each call can move latest_time, last_dated_time and
 * clock_offset, which then steer where the next time is placed. The order of calls in those tests
 * is therefore part of what they check.
 */
#include "nav/feed_classifier.hpp"
#include "nav/nmea_values.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Shared by the number and time tables; an empty expected value means that the text must be
// refused.
struct NumberCase {
    const char* text;
    std::optional<double> expected;
};

TEST(ParseFinite, ReadsPlainDecimalsOnly) {
    // Unlike std::from_chars, the reader takes a leading plus and outer blanks, Unicode ones
    // included, and turns away "nan" and "inf". A value too large for a double is refused, while
    // one too small becomes zero.
    const NumberCase cases[] = {
        {" 12.5 ", 12.5},
        {"\t12.5", 12.5},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+7", 7.0},
        {"-2.5E-1", -0.25},
        {"1e-400", 0.0},
        {"\u00A012\u3000", 12.0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"12 m", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"Infinity", std::nullopt},
        {"1e400", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"--1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_finite(c.text), c.expected) << '"' << c.text << '"';
    }
    const auto negative_zero = parse_finite("-0");
    ASSERT_TRUE(negative_zero);
    // Zero and negative zero compare equal, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(*negative_zero));
    const auto tiny_negative = parse_finite("-1e-400");
    ASSERT_TRUE(tiny_negative);
    EXPECT_TRUE(std::signbit(*tiny_negative));
    EXPECT_EQ(parse_finite("1e-310"), 1e-310); // subnormals are kept, not flushed
}

// Short decimals are read without from_chars: the value must be the one it gives, to the bit,
// on both sides of the length where the short way stops.
TEST(ParseFinite, ShortDecimalsReadAsFromCharsDoes) {
    // Includes 15 and 16 digit texts, and 9007199254740993, which is 2^53 + 1 and has no exact
    // double, so its rounding matters.
    std::vector<std::string> texts = {"0.1",
                                      "0.3",
                                      "5222.3215",
                                      "-0.0",
                                      "000.5",
                                      "1.000000000000001",
                                      "123456789012345",
                                      "1234567890123456",
                                      "0.000000000000001",
                                      "9007199254740993",
                                      "4807.038",
                                      "99999999999999.9"};
    // A fixed starting state gives the same texts on every run. It must not be zero, since these
    // shifts and exclusive-ors would then yield zero for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        const auto digits = std::to_string(next() % 100000000000000000ULL); // up to 17 digits
        // The point may fall before the first digit or after the last, so forms such as ".123" and
        // "123." occur too.
        const std::size_t point = next() % (digits.size() + 1);
        texts.push_back((next() % 2 == 0 ? "-" : "") + digits.substr(0, point) + "." +
                        digits.substr(point));
    }
    for (const std::string& text : texts) {
        double expected = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto value = parse_finite(text);
        ASSERT_TRUE(value) << text;
        // Comparing bits catches a difference in the last place and also a lost minus sign on
        // zero, which comparing doubles would miss.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(expected))
            << text;
    }
    // 08:54:11 is 32051 seconds. The expected value is written as a sum so that it is rounded in
    // the same way as a fraction read separately and then added.
    EXPECT_EQ(parse_nmea_time("085411.1234567890123"), 32051.0 + 0.1234567890123);
    EXPECT_EQ(parse_nmea_time("085411.12345678901234567"), 32051.0 + 0.12345678901234567);
}

// Hours stop at 23 and minutes at 59, but second 60 is accepted, so 235960 gives 86400, a full
// day. A bare trailing point counts as no fraction.
TEST(ParseNmeaTime, ReadsSixDigitsAndAFraction) {
    const NumberCase cases[] = {
        {"123519", 45319.0},       {"123519.25", 45319.25},      {"123519.", 45319.0},
        {" 000000 ", 0.0},         {"235960", 86400.0},          {"240000", std::nullopt},
        {"126000", std::nullopt},  {"123560.5", 45360.5},        {"12351", std::nullopt},
        {"1235190", std::nullopt}, {"123519.5.3", std::nullopt}, {"12:35:19", std::nullopt},
        {"12a519", std::nullopt},  {"123519.5x", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_nmea_time(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Each part is filled up to two digits, so 9:5:3 reads as 09:05:03, or 32703 seconds, and an empty
// part is 00. Text without colons is read in the six-digit form. Two parts, four parts, a
// three-digit part or a blank inside are refused.
TEST(ParseClockTime, PadsShortPartsAndRefusesOthers) {
    const NumberCase cases[] = {
        {"12:35:19", 45319.0},
        {"9:5:3", 32703.0},
        {"12:35:19.5", 45319.5},
        {"12::19", 43219.0},
        {"::", 0.0},
        {" 09:05:03 ", 32703.0},
        {"123519", 45319.0},
        {"12:35", std::nullopt},
        {"12:35:19:00", std::nullopt},
        {"123:5:19", std::nullopt},
        {"12: 35:19", std::nullopt},
        {"24:00:00", std::nullopt},
        {"1.5:00:00", std::nullopt},
        {"12:35:19.x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_clock_time(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(DaysFromDate, OnlyInsideTheLoggersRange) {
    // Days up to 31 are accepted in any month and run over: 1 February 2024 is day 19754, and 30
    // more make 19784, which is 2 March.
    EXPECT_EQ(days_from_date(2024, 2, 31), 19784);
    EXPECT_EQ(days_from_date(2200, 12, 31), 84370);
    EXPECT_EQ(days_from_date(1970, 1, 1), 0);
    EXPECT_FALSE(days_from_date(1969, 12, 31));
    EXPECT_FALSE(days_from_date(2201, 1, 1));
    EXPECT_FALSE(days_from_date(2024, 0, 1));
    EXPECT_FALSE(days_from_date(2024, 13, 1));
    EXPECT_FALSE(days_from_date(2024, 1, 0));
    EXPECT_FALSE(days_from_date(2024, 1, 32));
}

// Time is rounded to whole milliseconds before it is split up. -0.0005 becomes -1 ms, which must
// borrow from the previous day and show 23:59:59.999. NaN is written as the epoch, and years past
// 9999 get a fifth digit.
TEST(FormatUtcMillis, RoundsHalvesAwayAndCountsBackBefore1970) {
    struct Case {
        double time;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "1970-01-01T00:00:00.000Z"},
        {1700000000.1234, "2023-11-14T22:13:20.123Z"},
        {0.0005, "1970-01-01T00:00:00.001Z"},
        {-0.0005, "1969-12-31T23:59:59.999Z"},
        {-1.0, "1969-12-31T23:59:59.000Z"},
        {std::nan(""), "1970-01-01T00:00:00.000Z"},
        {951782400.0, "2000-02-29T00:00:00.000Z"},
        {253402300799.999, "9999-12-31T23:59:59.999Z"},
        {253402300800.0, "10000-01-01T00:00:00.000Z"},
        {-62135596800.0, "0001-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_millis(c.time), c.text) << c.time;
    }
    // Out-of-range times saturate instead of overflowing.
    EXPECT_FALSE(format_utc_millis(std::numeric_limits<double>::infinity()).empty());
    EXPECT_FALSE(format_utc_millis(-1e300).empty());
}

TEST(PushQcExample, KeepsFiveOfEachKind) {
    QcExamples examples;
    for (std::uint32_t line = 1; line <= 6; ++line) {
        push_qc_example(examples, "bad_time", line);
    }
    push_qc_example(examples, "bad_row_length", 7);
    ASSERT_EQ(examples.size(), 6U);
    EXPECT_EQ(examples[4], (std::pair<std::string, std::uint32_t>{"bad_time", 5}));
    EXPECT_EQ(examples[5], (std::pair<std::string, std::uint32_t>{"bad_row_length", 7}));
}

constexpr double kMarch1 = 1709251200.0; // 2024-03-01T00:00:00Z

TEST(ResolveTimeOfDay, PicksTheDayNearestTheLatestTime) {
    FeedClassifier c = new_feed_classifier({});
    c.latest_time = kMarch1 + 86390.0; // 23:59:50
    // Placed on the same day, 00:00:05 would be 86385 seconds back; on the next day it is only 15
    // seconds ahead, so the next day is chosen.
    EXPECT_EQ(resolve_time_of_day(c, 5.0, std::nullopt, std::nullopt), kMarch1 + 86400.0 + 5.0);

    FeedClassifier same_day = new_feed_classifier({});
    same_day.latest_time = kMarch1 + 86390.0;
    EXPECT_EQ(resolve_time_of_day(same_day, 86395.0, std::nullopt, std::nullopt),
              kMarch1 + 86395.0);
}

TEST(ResolveTimeOfDay, FallsBackToHintThenReceiveTimeThenEpoch) {
    FeedClassifier from_receive = new_feed_classifier({});
    const double receive = kMarch1 + 43200.0;
    EXPECT_EQ(resolve_time_of_day(from_receive, 43190.0, std::nullopt, receive), kMarch1 + 43190.0);
    // The offset is receive time minus resolved time, 43200 - 43190 = 10 seconds.
    EXPECT_EQ(from_receive.clock_offset, 10.0);
    EXPECT_EQ(from_receive.latest_time, kMarch1 + 43190.0);

    FeedOptions hinted;
    hinted.date_hint = 19783; // 2024-03-01
    FeedClassifier from_hint = new_feed_classifier(hinted);
    EXPECT_EQ(resolve_time_of_day(from_hint, 3600.0, std::nullopt, std::nullopt), kMarch1 + 3600.0);
    // Without a receive time there is nothing to measure the offset against, so it stays unset.
    EXPECT_FALSE(from_hint.clock_offset);

    FeedClassifier nothing_known = new_feed_classifier({});
    // With no date from any source the time lands on day 0.
    EXPECT_EQ(resolve_time_of_day(nothing_known, 3600.0, std::nullopt, std::nullopt), 3600.0);
}

TEST(ResolveTimeOfDay, LatestTimeNeverMovesBack) {
    FeedClassifier c = new_feed_classifier({});
    const double t = resolve_time_of_day(c, 43200.0, 19783, std::nullopt);
    // An explicit date decides the day, so an earlier time is returned as it is, but latest_time
    // stays at the later one.
    EXPECT_EQ(resolve_time_of_day(c, 100.0, 19783, std::nullopt), kMarch1 + 100.0);
    EXPECT_EQ(c.latest_time, t);
    EXPECT_EQ(resolve_time_of_day(c, 50000.0, 19783, std::nullopt), kMarch1 + 50000.0);
    EXPECT_EQ(c.latest_time, kMarch1 + 50000.0);
}

TEST(ResolveTimeOfDay, EqualDistanceTakesTheEarlierDay) {
    FeedClassifier c = new_feed_classifier({});
    c.latest_time = kMarch1; // midnight: 12:00 lies half a day either side
    EXPECT_EQ(resolve_time_of_day(c, 43200.0, std::nullopt, std::nullopt),
              kMarch1 - 86400.0 + 43200.0);
}

// A live feed's undated times follow its latest date, not a guess from the receive clock made
// before the first date came, and cross midnight with it; files keep the latest time.
TEST(ResolveTimeOfDay, UndatedTimesFollowTheLastDateWhenAsked) {
    // A whole number of days after midnight, so times of day can be added to it directly.
    const double years_later = kMarch1 + 10 * 365 * 86400.0;
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        FeedOptions options;
        options.times_follow_last_date = follow;
        FeedClassifier c = new_feed_classifier(options);
        // The first undated time can only be placed by the receive clock.
        EXPECT_EQ(resolve_time_of_day(c, 86395.0, std::nullopt, years_later + 86395.0),
                  years_later + 86395.0);
        EXPECT_FALSE(c.last_dated_time);
        EXPECT_EQ(resolve_time_of_day(c, 86396.0, 19783, years_later + 86396.0), kMarch1 + 86396.0);
        EXPECT_EQ(c.last_dated_time, kMarch1 + 86396.0);
        const double next = resolve_time_of_day(c, 2.0, std::nullopt, years_later + 86402.0);
        // The dated time lies before the receive-clock guess, so latest_time still holds
        // years_later + 86395. Following the last date, 00:00:02 is nearest to 23:59:56 on 1 March
        // and falls on 2 March; otherwise it falls on the day after years_later.
        EXPECT_EQ(next, follow ? kMarch1 + 86400.0 + 2.0 : years_later + 86400.0 + 2.0);
    }
}

TEST(IsBlankText, OnlyUnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank_text("\r\n \u2003"));
    // Text with no characters counts as blank.
    EXPECT_TRUE(is_blank_text(""));
    EXPECT_FALSE(is_blank_text(" x "));
}

} // namespace
} // namespace kestrune
