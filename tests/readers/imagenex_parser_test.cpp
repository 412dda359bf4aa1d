/*
 * Tests the reader of Imagenex .81S sonar files layer by layer: the check of one record, the
 * grammars of its text fields, the spreading of whole-second clock times, the cleaning of times
 * and GPS fixes, and last the whole reader. The record and reader tests encode specs into bytes
 * and join them with file_of, while the clock and fix tests start one step later and hand decoded
 * record infos straight to imagenex_times_and_fixes. The time zone comes in as a lookup function,
 * so a test can fix it, refuse it or watch what it is asked. Tests share only constants and
 * helpers that build fresh data, so they can run in any order.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/imagenex_builder.hpp"
#include "readers/imagenex_parser.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::encode_81s_record;
using fixtures::Imagenex81sRecordSpec;

// Joins the records back to back with nothing between or after them, so each record starts at the
// sum of the encoded sizes before it. Tests that want foreign or trailing bytes add them on top.
std::vector<std::uint8_t> file_of(const std::vector<Imagenex81sRecordSpec>& specs) {
    std::vector<std::uint8_t> out;
    for (const auto& spec : specs) {
        const auto record = encode_81s_record(spec);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

// The span points into the string and owns nothing, so the string must outlive its use. A
// temporary argument is fine inside one full expression, as in the date test, but the span must
// not be stored.
ByteSpan text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// No zone anywhere: times stay as written.
const TimeZoneLookup kNoZone = [](double, double) { return std::optional<std::string>(); };

// The lambda keeps its own copy of the name, so the lookup stays valid after the argument is gone.
// It gives the same answer for every position.
TimeZoneLookup fixed_zone(std::string name) {
    return [name](double, double) { return std::optional<std::string>(name); };
}

// Each row changes one thing in a valid record, so a refusal can be traced to that change. The
// smallest valid length is the echo count plus 113: two echoes give 115, ten give 123.
TEST(Imagenex81s, RecordTest) {
    struct Case {
        const char* what;
        Imagenex81sRecordSpec spec;
        std::size_t cut = 0; // bytes removed from the end of the file
        std::optional<Imagenex81sRecord> expected;
    };
    // Base records for the table: v7 is version 'H' with two echoes, v6 is version 'G' with ten.
    // Version 'G' stores its count 12 too high, so stored values of 11, 12 and 13 leave -1, 0 and
    // 1 echoes, all refused, just as a stored 1 is for 'H'.
    Imagenex81sRecordSpec v7;
    v7.echoes.assign(2, 5);
    Imagenex81sRecordSpec v6 = v7;
    v6.version = 'G';
    v6.echoes.assign(10, 5);
    // Takes the spec by value, so each row edits its own copy and the base records stay as they
    // were for the rows after it.
    const auto with = [](Imagenex81sRecordSpec s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        {"v7 with two echoes", v7, 0, Imagenex81sRecord{115, 2, 'H', 3, 30}},
        {"v6 takes 12 off the stored count", v6, 0, Imagenex81sRecord{123, 10, 'G', 3, 30}},
        {"v6 stored 12", with(v6, [](auto& s) { s.stored_count = 12; }), 0, std::nullopt},
        {"v6 stored 13", with(v6, [](auto& s) { s.stored_count = 13; }), 0, std::nullopt},
        {"v6 stored 11", with(v6, [](auto& s) { s.stored_count = 11; }), 0, std::nullopt},
        {"v7 stored 1", with(v7, [](auto& s) { s.stored_count = 1; }), 0, std::nullopt},
        {"count groups ignore bit 7",
         with(v7,
              [](auto& s) {
                  // The set top bit of 0x8002 is bit 7 of its upper byte. Once bit 7 of each byte
                  // is dropped, a count of 2 remains, which matches the two echoes.
                  s.stored_count = 0x8002;
                  s.echoes.assign(2, 1);
              }),
         0, Imagenex81sRecord{115, 2, 'H', 3, 30}},
        {"file ends before the end byte", v7, 1, std::nullopt},
        {"wrong end byte", with(v7, [](auto& s) { s.end_byte = 0xFD; }), 0, std::nullopt},
        {"length 8192 accepted",
         with(v7,
              [](auto& s) {
                  // The record is 115 bytes without padding, so 8192 - 115 = 8077 more make the
                  // file as long as its length field claims. The row for 8193 pads in the same
                  // way, so the two differ only in which side of the limit they fall on.
                  s.length = 8192;
                  s.padding = 8192 - 115;
              }),
         0, Imagenex81sRecord{8192, 2, 'H', 3, 30}},
        {"length 8193 refused",
         with(v7,
              [](auto& s) {
                  s.length = 8193;
                  s.padding = 8193 - 115;
              }),
         0, std::nullopt},
        {"length below n + 113", with(v7, [](auto& s) { s.length = 114; }), 0, std::nullopt},
        {"side mask 0", with(v7, [](auto& s) { s.side_mask = 0; }), 0, std::nullopt},
        {"side mask 4", with(v7, [](auto& s) { s.side_mask = 4; }), 0, std::nullopt},
        {"side mask 1", with(v7, [](auto& s) { s.side_mask = 1; }), 0,
         Imagenex81sRecord{115, 2, 'H', 1, 30}},
        {"range 0", with(v7, [](auto& s) { s.range_m = 0; }), 0, std::nullopt},
        {"version letter F", with(v7, [](auto& s) { s.version = 'F'; }), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto bytes = encode_81s_record(c.spec);
        // With a cut of 1 the 115-byte record shrinks to 114 bytes and loses its last byte; the
        // other rows cut nothing.
        bytes.resize(bytes.size() - c.cut);
        EXPECT_EQ(check_81s_record(bytes, 0), c.expected) << c.what;
    }
    // Letters I and X and the magic.
    for (const std::size_t at : {0, 1, 2, 100, 102}) {
        // Encodes afresh in each round so that only one byte is wrong at a time. Each of these
        // positions must be enough on its own to refuse the record.
        auto bytes = encode_81s_record(v7);
        bytes[at] = '?';
        EXPECT_EQ(check_81s_record(bytes, 0), std::nullopt) << at;
    }
    // Offsets at or past the header's reach.
    const auto bytes = file_of({v7});
    EXPECT_EQ(check_81s_record(bytes, bytes.size()), std::nullopt);
    // Adding any header size to this offset would wrap round to a small number, so the bounds
    // check has to hold without relying on such a sum.
    EXPECT_EQ(check_81s_record(bytes, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

// The day is checked against 1 to 31 whatever the month, so 31-FEB passes here and the later steps
// must cope with dates that do not exist. Years run from 1980 to 2200 inclusive, month names may
// be in either case, and a one-digit day is accepted.
TEST(Imagenex81s, DateGrammar) {
    struct Case {
        std::string text;
        std::optional<Imagenex81sDate> expected;
    };
    const Case cases[] = {
        {"07-JUN-2021", Imagenex81sDate{2021, 6, 7}},
        {"07-jun-2021", Imagenex81sDate{2021, 6, 7}},
        {"7-Dec-1980", Imagenex81sDate{1980, 12, 7}},
        {" 31-FEB-2200 ", Imagenex81sDate{2200, 2, 31}},
        {std::string("01-JAN-2021\0XY", 14), Imagenex81sDate{2021, 1, 1}},
        {"07-JUNE-2021", std::nullopt},
        {"07-JUN-21", std::nullopt},
        {"07-JUN-2021-X", std::nullopt},
        {"00-JUN-2021", std::nullopt},
        {"32-JUN-2021", std::nullopt},
        {"07-JUN-1979", std::nullopt},
        {"07-JUN-2201", std::nullopt},
        {"0x-JUN-2021", std::nullopt},
        {"-JUN-2021", std::nullopt},
        {"07-JUN-20a1", std::nullopt},
        {"07-J\xC3\x9CN-2021", std::nullopt},
        {"07-JUN-2021\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string field = c.text;
        // Short texts are padded with NULs and long ones cut, so the parser gets exactly 12 bytes.
        // "07-JUN-2021-X" therefore arrives as "07-JUN-2021-" and is refused for the trailing
        // dash, while the text with an embedded NUL arrives as the date and that NUL.
        field.resize(std::max<std::size_t>(field.size(), 12), '\0');
        EXPECT_EQ(parse_81s_date(text_bytes(field.substr(0, 12))), c.expected) << c.text;
    }
    // Either argument alone is enough to make the result true: a letter in the first, a space
    // inside the second.
    EXPECT_TRUE(has_non_digit("0a", "2021"));
    EXPECT_TRUE(has_non_digit("07", "20 1"));
    EXPECT_FALSE(has_non_digit("07", "2021"));
}

// The result is seconds since midnight, so the largest is 23:59:59 = 86399. Unlike the day of a
// date, the hour needs two digits, but a leading space is allowed.
TEST(Imagenex81s, TimeGrammar) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"14:05:09", 14 * 3600 + 5 * 60 + 9},
        {" 09:05:07", 9 * 3600 + 5 * 60 + 7},
        {"23:59:59", 86399},
        {"00:00:00", 0},
        {"9:05:07", std::nullopt},
        {"24:00:00", std::nullopt},
        {"12:60:00", std::nullopt},
        {"12:00:60", std::nullopt},
        {"12:00", std::nullopt},
        {"12:00:00:00", std::nullopt},
        {"1a:00:00", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string field = c.text;
        // The field is 9 bytes: " 09:05:07" fills it, eight-character times get one NUL, and
        // "12:00:00:00" is cut to "12:00:00:", which still has one colon too many.
        field.resize(9, '\0');
        EXPECT_EQ(parse_81s_time(text_bytes(field)), c.expected) << c.text;
    }
}

// A coordinate is degrees, two-digit minutes and the decimals of the minutes, then a letter:
// "41.26.5930N" is 41 + 26.5930 / 60 = 41.4432 degrees. S and W make it negative. The letter does
// not choose the axis, so the caller passes the limit, 90 or 180, which is itself still allowed.
// All zeros count as no position.
TEST(Imagenex81s, CoordinateGrammar) {
    struct Case {
        std::string text;
        double limit;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"41.26.5930N", 90, 41.0 + 26.5930 / 60.0},
        {"70.15.1200 W", 180, -(70.0 + 15.12 / 60.0)},
        {"070.15.1200W", 180, -(70.0 + 15.12 / 60.0)},
        {"33.51.0000S", 90, -(33.0 + 51.0 / 60.0)},
        {"151.12.0000E", 180, 151.2},
        {"41.26.5930E", 90, 41.0 + 26.5930 / 60.0}, // either field takes any letter
        {"90.00.0000N", 90, 90.0},
        {"90.00.0001N", 90, std::nullopt},
        {"00.00.0000N", 90, std::nullopt},
        {"41.26N", 90, std::nullopt},
        {"41.26.5930n", 90, std::nullopt},
        {"41.60.0000N", 90, std::nullopt},
        {"41.6.0000N", 90, std::nullopt},
        {"41.26.N", 90, std::nullopt},
        {".26.5930N", 90, std::nullopt},
        {"41.26.59x0N", 90, std::nullopt},
        {"N", 90, std::nullopt},
        {"", 90, std::nullopt},
        {"123456789012", 180, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string field = c.text;
        field.resize(12, '\0');
        const auto got = parse_81s_coordinate(text_bytes(field), c.limit);
        // Stops the test on a mismatch, because the comparison below dereferences both optionals
        // and is only valid when both hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-12) << c.text;
        }
    }
}

// A run of n records with the same clock time is spread over that second in steps of 1000 / n, and
// record i gets i * 1000 / n in whole milliseconds: for three records 0, 333 and 666. A record
// without a time joins the run before it, or the first run if none came before. With no clock at
// all, each time is the sum of the periods before it, with 100 ms in place of 0 and 20000.
TEST(Imagenex81s, SpreadClockTimes) {
    using T = std::optional<std::int64_t>;
    struct Case {
        const char* what;
        std::vector<T> times;
        std::vector<std::uint32_t> periods;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"five in one second",
         {5000, 5000, 5000, 5000, 5000},
         {0, 0, 0, 0, 0},
         {5000, 5200, 5400, 5600, 5800}},
        {"three in one second", {5000, 5000, 5000}, {0, 0, 0}, {5000, 5333, 5666}},
        {"a gap joins the run before it", {5000, T(), 6000}, {0, 0, 0}, {5000, 5500, 6000}},
        {"leading gaps take the first time", {T(), T(), 7000}, {0, 0, 0}, {7000, 7333, 7666}},
        {"no clock: running sum of the periods",
         {T(), T(), T(), T()},
         {250, 0, 20000, 10000},
         {0, 250, 350, 450}},
        {"single records keep their times", {1000, 2000}, {0, 0}, {1000, 2000}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spread_clock_times(c.times, c.periods), c.expected) << c.what;
    }
}

// Records one a second along a straight line north, 5 m apart, at 14:00:00 + r.
std::vector<ImagenexRecordInfo> track(std::size_t n, double step_m = 5.0) {
    std::vector<ImagenexRecordInfo> out(n);
    for (std::size_t r = 0; r < n; ++r) {
        // 111195 m is one degree of latitude on a sphere of mean Earth radius, so a 5 m step is
        // about 0.000045 degrees. Longitude stays at 10, which lets the tests see any sideways
        // shift directly.
        out[r].fix = ImagenexFix{45.0 + static_cast<double>(r) * step_m / 111195.0, 10.0};
        out[r].clock = ImagenexClock{{2021, 6, 7}, static_cast<std::int32_t>(14 * 3600 + r)};
        out[r].ping_period_ms = 1000;
    }
    return out;
}

// A degree of longitude shrinks with the cosine of the latitude: at 45 degrees north it is about
// 78627 m. Tests divide by metres_east(1.0) to turn metres into degrees, so 300 m east is about
// 0.0038 degrees. It holds only near the latitude that track uses.
double metres_east(double longitude_offset_deg) {
    return longitude_offset_deg * 111195.0 * std::cos(45.0 * M_PI / 180.0);
}

TEST(Imagenex81sFixes, MedianTestRejectsASingleFarFix) {
    // The plain track moves 5 m each second, below the 8 m/s limit, so none of the untouched
    // records may be rejected.
    auto records = track(30);
    records[12].fix->longitude += 300.0 / metres_east(1.0);
    const auto result = imagenex_times_and_fixes(records, kNoZone);
    EXPECT_EQ(result.rejected_records, 1U);
    // Bridged from its neighbours.
    ASSERT_TRUE(result.fixes[12]);
    EXPECT_NEAR(result.fixes[12]->longitude, 10.0, 1e-12);
    EXPECT_NEAR(result.fixes[12]->latitude,
                (records[11].fix->latitude + records[13].fix->latitude) / 2, 1e-12);
    ASSERT_EQ(result.notes.size(), 3U);
    EXPECT_EQ(result.notes[2],
              "imagenex: 1 ping(s) carried a GPS fix off the track around it (over 150 m from "
              "the fixes nearby, or a jump out and back faster than 8 m/s; digits garbled on "
              "the GPS serial line, the file keeps no checksum); their positions are bridged "
              "from the good fixes");
}

TEST(Imagenex81sFixes, OutAndBackTestRejectsAShortExcursion) {
    auto records = track(30);
    // Two fixes 50 m sideways, each held by two records: inside 150 m of the median, but
    // reached and left at 50 m/s.
    for (const std::size_t r : {10, 11, 12, 13}) {
        records[r].fix->longitude += 50.0 / metres_east(1.0);
    }
    records[11].fix = records[10].fix;
    records[13].fix = records[12].fix;
    const auto result = imagenex_times_and_fixes(records, kNoZone);
    // The count is of records, not of distinct fixes: two bad fixes held by two records each make
    // four.
    EXPECT_EQ(result.rejected_records, 4U);
    for (std::size_t r = 10; r <= 13; ++r) {
        EXPECT_NEAR(result.fixes[r]->longitude, 10.0, 1e-12) << r;
    }
}

TEST(Imagenex81sFixes, TwoFixesAreBothGoodAndFixesOnlyInTheMiddleAreHeld) {
    // Records 0 and 1 come before the first fix and take it over; 4 and 5 come after the last and
    // keep that one. Nothing is extrapolated beyond the known fixes.
    std::vector<ImagenexRecordInfo> records(6);
    records[2].fix = ImagenexFix{45.0, 10.0};
    records[3].fix = ImagenexFix{46.0, 11.0}; // a 130 km jump, yet too few fixes to judge
    const auto result = imagenex_times_and_fixes(records, kNoZone);
    EXPECT_EQ(result.rejected_records, 0U);
    const std::vector<std::optional<ImagenexFix>> expected = {
        ImagenexFix{45.0, 10.0}, ImagenexFix{45.0, 10.0}, ImagenexFix{45.0, 10.0},
        ImagenexFix{46.0, 11.0}, ImagenexFix{46.0, 11.0}, ImagenexFix{46.0, 11.0}};
    EXPECT_EQ(result.fixes, expected);
}

// A GPS fix that is repeated over several records would make the track stand still and then jump.
// The group is spread toward the next distinct fix instead: with four records, record r lies r / 4
// of the way, so record 2 is at 45.00005.
TEST(Imagenex81sFixes, RecordsOfOneFixGroupMoveTowardTheNextFix) {
    std::vector<ImagenexRecordInfo> records(5);
    for (auto& r : records) {
        r.fix = ImagenexFix{45.0, 10.0};
    }
    records[4].fix = ImagenexFix{45.0001, 10.0};
    const auto result = imagenex_times_and_fixes(records, kNoZone);
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_NEAR(result.fixes[r]->latitude, 45.0 + 0.0001 * static_cast<double>(r) / 4.0, 1e-12);
    }
}

TEST(Imagenex81sClock, NoClockAndNoFix) {
    std::vector<ImagenexRecordInfo> records(3);
    // Periods of 0 and 20000 ms are both replaced by 100 ms, which gives the times 0, 100 and 200.
    records[0].ping_period_ms = 0;
    records[1].ping_period_ms = 20000;
    const auto result = imagenex_times_and_fixes(records, fixed_zone("Europe/Berlin"));
    EXPECT_EQ(result.times_ms, (std::vector<std::int64_t>{0, 100, 200}));
    // The lookup would name Berlin for any position, but there is no fix to ask it about, so the
    // zone stays empty.
    EXPECT_FALSE(result.zone);
    const std::vector<std::string> expected = {
        "imagenex: an .81S record stores the PC clock in whole seconds with no time zone, and "
        "there is no GPS position to look one up: times are the PC clock as written",
        "imagenex: pings inside one clock second are spread evenly over it",
        "imagenex: no readable GPS position in the file; pings are placed at 0, 0"};
    EXPECT_EQ(result.notes, expected);
    EXPECT_TRUE(
        std::all_of(result.fixes.begin(), result.fixes.end(), [](const auto& f) { return !f; }));
}

TEST(Imagenex81sClock, LocalClockReadInTheZoneAtTheFirstFix) {
    auto records = track(4);
    double asked_latitude = 0;
    // Records the latitude it is asked about. Only the first record of the track lies at exactly
    // 45.0, so the check below shows that the first fix is the one used.
    const TimeZoneLookup lookup = [&](double latitude, double) {
        asked_latitude = latitude;
        return std::optional<std::string>("Europe/Berlin");
    };
    const auto result = imagenex_times_and_fixes(records, lookup);
    EXPECT_DOUBLE_EQ(asked_latitude, 45.0);
    ASSERT_EQ(result.zone, "Europe/Berlin");
    // 2021-06-07 14:00:00 CEST = 12:00:00 UTC.
    EXPECT_EQ(result.times_ms[0], 1623067200000);
    // Each record has a clock second of its own, so nothing is spread and the fourth is exactly
    // 3000 ms after the first.
    EXPECT_EQ(result.times_ms[3], 1623067203000);
    EXPECT_EQ(result.notes[0],
              "imagenex: an .81S record stores the PC clock in whole seconds with no time zone; "
              "read as local time at the survey position (Europe/Berlin, UTC+2 at the start) "
              "and converted to UTC. If the PC clock was not on local time, every time is off "
              "by the difference");
}

// The two rows pin one rule for each clock change. In the gap, 02:30 minus the winter offset of
// one hour is 01:30 UTC; in the fold, the earlier 02:30 still has the summer offset of two hours
// and is 00:30 UTC.
TEST(Imagenex81sClock, DaylightSavingGapAndFold) {
    struct Case {
        const char* what;
        ImagenexClock clock;
        std::int64_t expected_utc_ms;
    };
    const Case cases[] = {
        // 28 March 2021 02:30 does not exist in Berlin: read with the winter offset.
        {"gap", {{2021, 3, 28}, 2 * 3600 + 1800}, 1616895000000},
        // 31 October 2021 02:30 occurs twice: the earlier instant.
        {"fold", {{2021, 10, 31}, 2 * 3600 + 1800}, 1635640200000},
    };
    for (const Case& c : cases) {
        // The single track record supplies the fix without which no zone would be looked up; only
        // its clock is replaced.
        auto records = track(1);
        records[0].clock = c.clock;
        const auto result = imagenex_times_and_fixes(records, fixed_zone("Europe/Berlin"));
        EXPECT_EQ(result.times_ms[0], c.expected_utc_ms) << c.what;
    }
}

// A lookup without an answer and one that names an unknown zone must end the same way: no zone,
// and the clock digits taken as UTC, two hours later than the same clock read in Berlin summer
// time.
TEST(Imagenex81sClock, ZoneNamesOutsideTheDatabaseLeaveTheClockAsWritten) {
    auto records = track(2);
    for (const auto& lookup : {kNoZone, fixed_zone("Atlantis/Capital")}) {
        const auto result = imagenex_times_and_fixes(records, lookup);
        EXPECT_FALSE(result.zone);
        EXPECT_EQ(result.times_ms[0], 1623074400000); // 14:00:00 taken as UTC
        EXPECT_NE(result.notes[0].find("no GPS position to look one up"), std::string::npos);
    }
}

TEST(Imagenex81sClock, ADayPastTheMonthEndRunsOnAsWrittenButHasNoLocalTime) {
    auto records = track(2);
    records[1].clock = ImagenexClock{{2021, 6, 31}, 14 * 3600};
    const auto written = imagenex_times_and_fixes(records, kNoZone);
    EXPECT_EQ(written.times_ms[1], 1625148000000); // 1 July 14:00 UTC
    // Etc/UTC has no offset, so the two results can differ only in how they treat the impossible
    // date. Two records in one second are 1000 / 2 = 500 ms apart.
    const auto zoned = imagenex_times_and_fixes(records, fixed_zone("Etc/UTC"));
    // No UTC time for 31 June: it joins the run of the record before it.
    EXPECT_EQ(zoned.times_ms[1], zoned.times_ms[0] + 500);
}

// A survey file: records every 100 ms of clock, one clock second per ten records.
std::vector<Imagenex81sRecordSpec> survey(std::size_t n) {
    std::vector<Imagenex81sRecordSpec> specs(n);
    for (std::size_t r = 0; r < n; ++r) {
        auto& s = specs[r];
        // Integer division gives ten records in a row the same second, starting at 12:00:00, and
        // the same fix below. The fix moves 0.00001 degrees a second, about 1.1 m, far under the
        // speed limit for good fixes.
        s.time = fixtures::format_81s_time(static_cast<int>(12 * 3600 + r / 10));
        s.latitude =
            fixtures::format_81s_coordinate(45.0 + static_cast<double>(r / 10) * 1e-5, true);
        s.longitude = fixtures::format_81s_coordinate(10.0, false);
        s.side_mask = 3;
        s.echoes.clear();
        const auto port = fixtures::side_with_bottom(200, 80);
        const auto starboard = fixtures::side_with_bottom(200, 60);
        // In a two-sided record the samples alternate, starboard first: starboard takes the even
        // positions and port the odd ones, 400 bytes in all. The reader must undo this order.
        for (std::size_t i = 0; i < 200; ++i) {
            s.echoes.push_back(starboard[i]);
            s.echoes.push_back(port[i]);
        }
    }
    return specs;
}

TEST(Imagenex81sReader, TwoSidedSurvey) {
    const auto bytes = file_of(survey(30));
    const SonarLog log = read_imagenex(bytes, fixed_zone("Etc/UTC"));
    ASSERT_FALSE(log.error);
    // Each two-sided record yields two pings, port before starboard, so record r becomes pings 2r
    // and 2r + 1, and records_parsed counts both.
    ASSERT_EQ(log.pings.size(), 60U);
    EXPECT_EQ(log.records_parsed, 60U);
    EXPECT_EQ(log.resync_count, 0U);
    EXPECT_EQ(log.skipped_bytes, 0U);
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 30}, {1, 30}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0], (ChannelInfo{"Imagenex Port", "port_sidescan", "81s", 0, 1}));
    EXPECT_EQ(log.channels[1],
              (ChannelInfo{"Imagenex Starboard", "starboard_sidescan", "81s", 1, 1}));
    const SonarPing& port = log.pings[0];
    const SonarPing& starboard = log.pings[1];
    EXPECT_EQ(port.channel_id, 0U);
    EXPECT_EQ(port.beam_side, kBeamSidePort);
    EXPECT_EQ(starboard.channel_id, 1U);
    EXPECT_EQ(starboard.beam_side, kBeamSideStarboard);
    EXPECT_EQ(port.encoding, "imagenex81s/u7/30m_range/hf");
    EXPECT_EQ(port.samples.size(), 200U);
    EXPECT_EQ(port.samples[0], 0U);
    // Echoes are scaled from 0..127 to 0..65535 with integer division: 10 becomes 5160 and 100
    // becomes 51602.
    EXPECT_EQ(port.samples[1], 10U * 65535U / 127U);
    EXPECT_EQ(port.samples[80], 100U * 65535U / 127U);
    EXPECT_EQ(port.range_m, 30.0F);
    // The range is divided by the 200 samples of one side, not by the 400 bytes of the interleaved
    // block, giving 0.15 m.
    EXPECT_EQ(port.sample_spacing_m, 30.0F / 200.0F);
    EXPECT_EQ(port.sample_offset, 112U);
    EXPECT_EQ(port.sample_bytes, 400U);
    EXPECT_EQ(port.sample_count, 200U);
    EXPECT_EQ(port.heading_deg, 0.0F);
    // The echoes start at byte 112 and one byte follows them, so a record with 400 echoes takes
    // 513 bytes and the second starts at offset 513.
    EXPECT_EQ(log.pings[2].record_offset, 113U + 400U);
    EXPECT_EQ(log.pings[2].sequence, 1U);
    // Ten records a clock second, spread over it.
    EXPECT_EQ(log.pings[0].time_ms, 1623067200000U);
    EXPECT_EQ(log.pings[2].time_ms, 1623067200100U);
    EXPECT_EQ(log.pings[20].time_ms, 1623067201000U);
    // Depth: the nearer (starboard) return at sample 60 of 200 over 30 m.
    EXPECT_NEAR(port.depth_m, 60 * 0.15, 1e-4);
    EXPECT_EQ(port.altitude_m, port.depth_m);
    EXPECT_FLOAT_EQ(port.depth_ft, static_cast<float>(static_cast<double>(port.depth_m) * 3.28084));
    EXPECT_NEAR(port.latitude, 45.0, 1e-9);
    EXPECT_NEAR(log.pings[10].latitude, 45.0 + 0.5e-5, 1e-7); // bridged toward the next fix
    EXPECT_EQ(log.notes.size(), 2U);
}

TEST(Imagenex81sReader, SidesSamplesHeadingsAndGains) {
    Imagenex81sRecordSpec starboard_only;
    starboard_only.side_mask = 1;
    starboard_only.echoes = {200, 127, 126, 0, 255};
    starboard_only.heading_tenths = 3600;
    starboard_only.aux_byte = 20;
    starboard_only.aux_offset_byte = 0x80 | 45; // +1.5
    starboard_only.frequency = 0;
    starboard_only.range_m = 15;
    Imagenex81sRecordSpec second = starboard_only;
    second.heading_tenths = 3601;
    second.version = 'G';
    Imagenex81sRecordSpec port = starboard_only;
    port.side_mask = 2;
    port.heading_tenths = 1234;
    auto bytes = file_of({starboard_only, second, port});
    bytes.push_back(0);
    const SonarLog log = read_imagenex(bytes, kNoZone);
    ASSERT_EQ(log.pings.size(), 3U);
    // The first echo, 200, comes out as 0, while 255 gives full scale just like 127. 126 becomes
    // 126 * 65535 / 127 = 65018, rounded down.
    EXPECT_EQ(log.pings[0].samples, (std::vector<std::uint16_t>{0, 65535, 65018, 0, 65535}));
    EXPECT_EQ(log.pings[1].samples[1], 65535U);
    EXPECT_EQ(log.pings[0].encoding, "imagenex81s/u7/15m_range/lf");
    // Headings are in tenths of a degree: 3600 is a full turn and wraps to 0, 3601 is out of range
    // and leaves the heading empty, and 1234 gives 123.4.
    EXPECT_EQ(log.pings[0].heading_deg, 0.0F);
    EXPECT_FALSE(log.pings[1].heading_deg);
    EXPECT_FLOAT_EQ(*log.pings[2].heading_deg, 123.4F);
    // The same two bytes give a different gain on each side: the offset of 1.5 is added for
    // starboard, 20 + 1.5 = 21.5, and subtracted for port, 20 - 1.5 = 18.5.
    EXPECT_FLOAT_EQ(*log.pings[0].gain_db, 21.5F);
    EXPECT_FLOAT_EQ(*log.pings[2].gain_db, 18.5F);
    EXPECT_EQ(log.pings[2].channel_id, 0U);
    EXPECT_EQ(log.pings[2].beam_side, kBeamSidePort);
    EXPECT_EQ(log.pings[0].depth_m, 0.0F); // too few candidates
}

TEST(Imagenex81sReader, OddInterleavedBlockAndFirstVersion) {
    Imagenex81sRecordSpec first;
    first.version = 'G';
    first.echoes.assign(501, 3);
    // The versions are mixed in one file although they store the count differently. Each record
    // must be read by its own letter, or the reader would lose its place and the zero skipped
    // bytes below would not hold.
    Imagenex81sRecordSpec later = first;
    later.version = 'H';
    const SonarLog log = read_imagenex(file_of({first, later, later}), kNoZone);
    ASSERT_EQ(log.pings.size(), 6U);
    EXPECT_EQ(log.pings[0].samples.size(), 250U); // port: odd positions
    EXPECT_EQ(log.pings[1].samples.size(), 251U); // starboard: even positions
    // With 501 interleaved echoes the even positions 0 to 500 are one more than the odd ones, so
    // the sides differ in length by one. Both pings still report the whole shared block of 501
    // bytes.
    EXPECT_EQ(log.pings[0].sample_bytes, 501U);
    EXPECT_EQ(log.pings[1].sample_bytes, 501U);
    EXPECT_EQ(log.pings[0].sequence, log.pings[1].sequence);
    EXPECT_EQ(log.records_parsed, 6U);
    EXPECT_EQ(log.skipped_bytes, 0U);
}

TEST(Imagenex81sReader, ResynchronisesAndCountsForeignBytes) {
    Imagenex81sRecordSpec spec;
    spec.side_mask = 2;
    spec.echoes.assign(100, 9);
    const auto record = encode_81s_record(spec); // 213 bytes

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t pings;
        std::uint64_t places, skipped;
        std::vector<std::string> extra_notes;
    };
    const auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const std::vector<std::uint8_t> foreign37(37, '8');
    const std::vector<std::uint8_t> tail50(50, 0);
    const std::vector<std::uint8_t> foreign13(13, 0xFC);
    // This record is accepted and its length of 300 is followed, so the search goes on 87 bytes
    // inside the second record. The remaining 213 - 87 = 126 bytes of that one are skipped, and
    // the two pings come from the first and third records.
    auto long_length = spec;
    long_length.length = 300; // reaches 87 bytes into the next record
    const Case cases[] = {
        {"foreign bytes first",
         join({foreign37, record, record, tail50}),
         2,
         1,
         37 + 50,
         {"imagenex: 37 byte(s) in 1 place(s) belong to no valid ping record and were skipped",
          "imagenex: the last 50 byte(s) do not make a whole ping record"}},
        {"length stops short",
         join({record, foreign13, record, tail50}),
         2,
         1,
         13 + 50,
         {"imagenex: 13 byte(s) in 1 place(s) belong to no valid ping record and were skipped",
          "imagenex: the last 50 byte(s) do not make a whole ping record"}},
        {"length reaches past the next record",
         join({encode_81s_record(long_length), record, record, tail50}),
         2,
         1,
         (213 - 87) + 50,
         {"imagenex: 126 byte(s) in 1 place(s) belong to no valid ping record and were skipped",
          "imagenex: the last 50 byte(s) do not make a whole ping record"}},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_imagenex(c.bytes, kNoZone);
        ASSERT_FALSE(log.error) << c.what;
        EXPECT_EQ(log.pings.size(), c.pings) << c.what;
        // The 50 bytes at the end count as skipped but not as a place, since no valid record
        // follows them; they get a note of their own.
        EXPECT_EQ(log.resync_count, c.places) << c.what;
        EXPECT_EQ(log.skipped_bytes, c.skipped) << c.what;
        // Makes sure that stepping back from the end stays inside the vector. Only the last notes
        // are compared, because notes about clock and position come before them.
        ASSERT_GE(log.notes.size(), c.extra_notes.size()) << c.what;
        const std::vector<std::string> tail(
            log.notes.end() - static_cast<std::ptrdiff_t>(c.extra_notes.size()), log.notes.end());
        EXPECT_EQ(tail, c.extra_notes) << c.what;
    }
}

TEST(Imagenex81sReader, DepthNeedsFiveCandidatesNearby) {
    auto specs = survey(20);
    // Only records 0..3 give a return; the rest are flat.
    for (std::size_t r = 4; r < specs.size(); ++r) {
        // A flat side has no bottom return to find. Four records with one are too few, so even
        // those four get a depth of 0 rather than their own measurement.
        specs[r].echoes.assign(400, 10);
    }
    const SonarLog log = read_imagenex(file_of(specs), kNoZone);
    for (const SonarPing& p : log.pings) {
        EXPECT_EQ(p.depth_m, 0.0F);
        EXPECT_EQ(p.altitude_m, 0.0F);
    }
}

TEST(Imagenex81sReader, FilesWithoutRecords) {
    // 112 bytes is one less than the 113 that a record needs besides its echoes, so no record
    // could fit.
    EXPECT_EQ(read_imagenex(std::vector<std::uint8_t>(112, '8'), kNoZone).error,
              "No Imagenex .81S ping record found");
    const SonarLog empty = read_imagenex(ByteSpan{}, kNoZone);
    EXPECT_EQ(empty.error, "No Imagenex .81S ping record found");
    EXPECT_TRUE(empty.pings.empty());
    EXPECT_EQ(empty.generation, kNotGarmin);

    const SonarLog missing = read_imagenex_file("/nonexistent/folder/survey.81s", kNoZone);
    ASSERT_TRUE(missing.error);
    // rfind with position 0 matches only at the very start, so this tests the prefix and leaves
    // the rest of the message free to vary.
    EXPECT_EQ(missing.error->rfind("Cannot read .81S file: ", 0), 0U);
}

TEST(Imagenex81sReader, ReadsFromAPathWithTheEmbeddedZones) {
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_imagenex_path_test";
    auto bytes = file_of(survey(3));
    bytes.push_back(0);
    fixtures::write_file(folder / "survey.81s", bytes);
    // No lookup is passed here, so the reader's default one finds the zone from the fix.
    const SonarLog log = read_imagenex_file(folder / "survey.81s");
    // The folder is removed before the first assertion, which would otherwise leave it behind when
    // it fails and ends the test.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(log.pings.size(), 6U);
    // 45 N, 10 E lies in Italy: 12:00:00 CEST is 10:00:00 UTC.
    EXPECT_EQ(log.pings[0].time_ms, 1623060000000U);
    EXPECT_NE(log.notes[0].find("(Europe/Rome, UTC+2 at the start)"), std::string::npos);
}

} // namespace
} // namespace kestrune
