/*
 * Checks how StarFish recordings yield positions, headings and a corrected clock, from single
 * helpers up to complete pings. StarFishBuilder assembles a recording in memory; records_of walks
 * its records, and navigation_of hands these with the settings to starfish_navigation. Series hold
 * pairs of time in milliseconds and value, and interpolate_starfish_series reads them at a given
 * moment. Most expected times compare the recording computer's clock, starting at kStart, with the
 * time inside a GPS sentence. The last test runs read_starfish, where all of this meets.
 */
#include "fixtures/starfish_builder.hpp"
#include "readers/starfish_parser.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::starfish_clock_after;
using fixtures::starfish_echo;
using fixtures::StarFishBlockSpec;
using fixtures::StarFishBuilder;
using fixtures::StarFishClock;

const StarFishClock kStart{}; // 2024-05-17 10:00:00.000 on the recording computer
// kStart in milliseconds since 1970: 19860 whole days plus 10 hours, or 1715940000000. It must be
// changed together with the default StarFishClock.
constexpr std::int64_t kStartMs = 19'860LL * 86'400'000LL + 10 * 3'600'000LL;

// Collects the records in file order: it starts where the settings end, passes over zero bytes,
// then goes from header to header until the data ends or something other than a record is found.
std::vector<StarFishRecord> records_of(std::span<const std::uint8_t> bytes) {
    std::vector<StarFishRecord> out;
    std::uint64_t p = parse_starfish_settings(bytes, 128).end_offset;
    // The bounds test has to come first, or a file with nothing but zeros after the settings would
    // be read past its end.
    while (p < bytes.size() && bytes[p] == 0) {
        ++p;
    }
    while (p < bytes.size()) {
        const auto test = parse_starfish_record_header(bytes, p);
        // The parser returns a variant; get_if gives null for any alternative but a record, and
        // that ends the walk.
        const auto* record = std::get_if<StarFishRecord>(&test);
        if (record == nullptr) {
            break;
        }
        out.push_back(*record);
        // One more byte follows each payload. A payload of 20 bytes at offset 100 puts the next
        // header at 121; without the + 1 it would be looked for one byte early.
        p = record->payload_offset + record->payload_length + 1;
    }
    return out;
}

StarFishNavigation navigation_of(const StarFishBuilder& file) {
    // Kept in a named variable because the calls below only take a view of the bytes, which must
    // stay alive until they return.
    const auto bytes = file.bytes();
    return starfish_navigation(bytes, records_of(bytes),
                               parse_starfish_settings(bytes, 128).entries);
}

// Text is degrees directly followed by minutes, and digits is the width of the degrees: 2 for
// latitude, 3 for longitude. "4807.038" splits into 48 and 7.038, so 48 + 7.038 / 60 = 48.1173; S
// and W make it negative. The hemisphere must be exactly one known letter. The literal with the
// degree sign is split in two because a hex escape would otherwise swallow the 7 after it.
TEST(ParseStarFishCoordinate, DegreesMinutesAndHemisphere) {
    struct Case {
        std::string_view text;
        std::string_view hemisphere;
        std::size_t digits;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"4807.038", "S", 2, -(48.0 + 7.038 / 60.0)},
        {"4807.038", "N", 2, 48.0 + 7.038 / 60.0},
        {"01131.000", "E", 3, 11.0 + 31.0 / 60.0},
        {"01131.000", "W", 3, -(11.0 + 31.0 / 60.0)},
        {"48O7.038", "N", 2, std::nullopt}, // a letter O
        {"4860.000", "N", 2, std::nullopt}, // minutes must stay below 60
        {"48", "N", 2, std::nullopt},
        {"4807.038", "X", 2, std::nullopt},
        {"4807.038", "NN", 2, std::nullopt},
        {"4807.038", "", 2, std::nullopt},
        {"48\xC2\xB0"
         "7.0",
         "N", 2, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = parse_starfish_coordinate(c.text, c.hemisphere, c.digits);
        // Stops on a mismatch, so that c.expected is not dereferenced below while empty.
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text << " " << c.hemisphere;
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.expected) << c.text;
        }
    }
}

// Up to and including 10 s outside the series the end value is held; beyond that there is no
// value. Fixes 2 s apart are interpolated: at 51000 the result is 2 + (4 - 2) / 2 = 3. Across the
// 40 s gap the nearer fix is used instead, the earlier one on a tie, even 15 s away from it, so
// the 10 s limit concerns only the ends.
TEST(InterpolateStarFishSeries, EndsGapsAndAngles) {
    const StarFishSeries fixes = {{10'000, 1.0}, {50'000, 2.0}, {52'000, 4.0}};
    // Angles turn the short way through north: from 350 to 10 is +20, so a quarter gives 355 and
    // the half 360, which must come back as 0.
    const StarFishSeries headings = {{0, 350.0}, {2'000, 10.0}, {4'000, 350.0}};
    struct Case {
        const char* what;
        const StarFishSeries* series;
        std::int64_t t;
        bool angular;
        std::optional<double> expected;
    };
    const StarFishSeries empty;
    const Case cases[] = {
        {"empty", &empty, 0, false, std::nullopt},
        {"10.5 s before the first", &fixes, -500, false, std::nullopt},
        {"9 s before the first", &fixes, 1'000, false, 1.0},
        {"at the first", &fixes, 10'000, false, 1.0},
        {"15 s into a 40 s gap", &fixes, 25'000, false, 1.0},
        {"halfway in a 40 s gap", &fixes, 30'000, false, 1.0},
        {"25 s into a 40 s gap", &fixes, 35'000, false, 2.0},
        {"linear", &fixes, 51'000, false, 3.0},
        {"10 s after the last", &fixes, 62'000, false, 4.0},
        {"10.001 s after the last", &fixes, 62'001, false, std::nullopt},
        {"350 to 10 the short way", &headings, 1'000, true, 0.0},
        {"350 to 10 a quarter", &headings, 500, true, 355.0},
        {"10 to 350 the short way", &headings, 3'000, true, 0.0},
    };
    for (const Case& c : cases) {
        const auto value = interpolate_starfish_series(*c.series, c.t, c.angular);
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.what;
        if (value) {
            EXPECT_NEAR(*value, *c.expected, 1e-9) << c.what;
            EXPECT_LT(*value, 360.0) << c.what;
        }
    }
}

// RMC carries date and time, so it gives both a fix and a clock offset; GGA has no date and gives
// a fix only. An RMC sentence with a bad date or latitude is dropped whole, losing both. Any
// talker prefix tried here, GP or GN, is accepted, also without a checksum.
TEST(StarFishNavigation, RmcAndGgaSentences) {
    struct Case {
        const char* what;
        std::string sentence;
        bool offset;
        bool fix;
    };
    const Case cases[] = {
        {"RMC valid", "$GPRMC,095955.00,A,4807.038,N,01131.000,E,0.0,0.0,170524,,*6A", true, true},
        {"RMC void", "$GPRMC,095955.00,V,4807.038,N,01131.000,E,0.0,0.0,170524,,*6A", false, false},
        {"RMC of another talker", "$GNRMC,095955.00,A,4807.038,N,01131.000,E,0,0,170524", true,
         true},
        {"RMC bad date", "$GPRMC,095955.00,A,4807.038,N,01131.000,E,0,0,17052,,", false, false},
        {"RMC bad latitude", "$GPRMC,095955.00,A,48O7.038,N,01131.000,E,0,0,170524,,", false,
         false},
        {"GGA with a fix", "$GPGGA,095955.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M", false, true},
        {"GGA without a fix", "$GPGGA,095955.00,4807.038,N,01131.000,E,0,08,0.9,545.4,M", false,
         false},
        {"GGA empty quality", "$GPGGA,095955.00,4807.038,N,01131.000,E,,08,0.9,545.4,M", false,
         false},
        {"no dollar", "GPRMC,095955.00,A,4807.038,N,01131.000,E,0,0,170524,,", false, false},
    };
    for (const Case& c : cases) {
        StarFishBuilder file;
        file.nmea(kStart, c.sentence);
        const StarFishNavigation nav = navigation_of(file);
        // The correction is GPS time minus computer time: 09:59:55 against 10:00:00 gives -5000
        // ms.
        EXPECT_EQ(nav.correction_ms, c.offset ? -5000 : 0) << c.what;
        EXPECT_EQ(nav.latitude.size(), c.fix ? 1U : 0U) << c.what;
        if (c.fix) {
            // A fix is stamped with the computer time of its record plus the correction, not with
            // the time in the sentence.
            EXPECT_EQ(nav.latitude[0].first, kStartMs + nav.correction_ms) << c.what;
            EXPECT_DOUBLE_EQ(nav.longitude[0].second, 11.0 + 31.0 / 60.0) << c.what;
        }
    }
}

// Position and checksum text are the same in every sentence, so only time and date (day, month,
// year) can change a result.
std::string rmc_at(std::string_view hhmmss, std::string_view date = "170524") {
    return "$GPRMC," + std::string(hhmmss) + ",A,4807.038,N,01131.000,E,0.0,0.0," +
           std::string(date) + ",,*00";
}

TEST(StarFishNavigation, ClockCorrectionAndItsNote) {
    struct Case {
        const char* what;
        std::vector<std::string> gps_times; // one RMC a second from the start
        std::optional<double> utc_offset_hours;
        std::string date;
        std::int64_t correction;
        std::optional<std::string> note;
    };
    // In the first case the three offsets have a mean of about -4667, so only the median gives
    // -5000. Small corrections are applied silently. In the last case the GPS date is refused, but
    // the two hours from the settings still count, and the note tells that GPS was ignored.
    const Case cases[] = {
        {"median of -5000, -4000, -5000",
         {"095955.000", "095957.000", "095957.000"},
         {},
         "170524",
         -5000,
         "starfish: PC clock corrected by -5.0 s to the GPS time in the NMEA stream"},
        {"600 ms: applied without a note", {"100000.600"}, {}, "170524", 600, std::nullopt},
        {"local clock two hours ahead", {}, 2.0, "170524", -7'200'000, std::nullopt},
        {"GPS date two days away",
         {"100000.000"},
         2.0,
         "190524",
         -7'200'000,
         "starfish: GPS date/time and PC clock disagree by over a day; PC clock used as written"},
    };
    for (const Case& c : cases) {
        StarFishBuilder file;
        // Written only when a case asks for it, so the other cases also cover a recording without
        // this setting.
        if (c.utc_offset_hours) {
            file.settings({{"\\Environment", "UtcOffset", std::to_string(*c.utc_offset_hours)}});
        }
        for (std::size_t i = 0; i < c.gps_times.size(); ++i) {
            // Sentence i is recorded i seconds after the start: 09:59:57 in second place meets
            // 10:00:01 and gives -4000.
            file.nmea(starfish_clock_after(kStart, i * 1000), rmc_at(c.gps_times[i], c.date));
        }
        const StarFishNavigation nav = navigation_of(file);
        EXPECT_EQ(nav.correction_ms, c.correction) << c.what;
        EXPECT_EQ(nav.clock_note, c.note) << c.what;
    }
}

TEST(StarFishNavigation, PositionSourceAndHeadings) {
    // A single UTM record does not displace the NMEA fixes: the result has exactly the 20 of them,
    // with the UTM position not mixed in.
    StarFishBuilder one_utm;
    one_utm.utm(kStart, 'U', 31, 5'411'724.0, 448'251.0);
    for (int i = 0; i < 20; ++i) {
        one_utm.nmea(starfish_clock_after(kStart, i * 1000), rmc_at("100000.000"));
    }
    EXPECT_EQ(navigation_of(one_utm).latitude.size(), 20U);

    StarFishBuilder two_utm = one_utm;
    // A lower-case band counts as valid, so with the copied record there are two good UTM
    // positions. These now win over the 20 NMEA fixes. The three records after it each have one
    // bad value, the last an easting below 100000, and must not be counted.
    two_utm.utm(starfish_clock_after(kStart, 1000), 'u', 31, 5'411'734.0, 448'251.0);
    two_utm.utm(starfish_clock_after(kStart, 2000), 'A', 31, 5'411'734.0, 448'251.0); // bad band
    two_utm.utm(starfish_clock_after(kStart, 3000), 'U', 61, 5'411'734.0, 448'251.0); // bad zone
    two_utm.utm(starfish_clock_after(kStart, 4000), 'U', 31, 5'411'734.0, 99'999.0);
    const StarFishNavigation from_utm = navigation_of(two_utm);
    ASSERT_EQ(from_utm.latitude.size(), 2U);
    EXPECT_NEAR(from_utm.latitude[0].second, 48.858, 0.005);

    StarFishBuilder headings;
    // Only 350 survives: 361 and -1 lie outside the circle, and NaN is dropped as well.
    headings.heading(kStart, 350.0).heading(kStart, 361.0).heading(kStart, -1.0);
    headings.heading(kStart, std::nan(""));
    EXPECT_EQ(navigation_of(headings).heading.size(), 1U);
    // The heading records are still in the builder; this setting alone makes the reader ignore
    // them.
    headings.settings({{"\\Units", "Heading", 1U}});
    EXPECT_TRUE(navigation_of(headings).heading.empty());
}

TEST(ReadStarFish, PingsTakeCorrectedTimesFixesAndHeadings) {
    StarFishBuilder file;
    // GPS 5 s behind the PC clock, fixes every 2 s; headings 350 and 10 degrees 2 s apart.
    const char* gps_times[] = {"095955.000", "095957.000", "095959.000",
                               "100001.000", "100003.000", "100005.000"};
    for (int i = 0; i < 6; ++i) {
        // The minutes run from 10 to 15, two digits each, which keeps the fixed width of the
        // coordinate text.
        file.nmea(starfish_clock_after(kStart, i * 2000), "$GPRMC," + std::string(gps_times[i]) +
                                                              ",A,48" + std::to_string(10 + i) +
                                                              ".000,N,01100.000,E,0,0,170524,,");
    }
    file.heading(kStart, 350.0).heading(starfish_clock_after(kStart, 2000), 10.0);
    for (int i = 0; i < 10; ++i) {
        // Each of the 10 ping records has two blocks, and each block becomes a ping of its own,
        // hence 20 below.
        file.ping(starfish_clock_after(kStart, 1000 + i * 100),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, 240)},
                   StarFishBlockSpec{50.0F, starfish_echo(1000, 240)}});
    }
    const SonarLog log = read_starfish(file.bytes());
    ASSERT_EQ(log.pings.size(), 20U);
    EXPECT_EQ(log.notes.front(),
              "starfish: PC clock corrected by -5.0 s to the GPS time in the NMEA stream");
    const SonarPing& ping = log.pings[0];
    // Pings, fixes and headings must all shift by the same -5000. If only the ping moved, it would
    // lie 4 s before the first fix, take that held value and show 48 10' instead of the midpoint.
    EXPECT_EQ(ping.time_ms, static_cast<std::uint64_t>(kStartMs + 1000 - 5000));
    // Halfway between the fixes of 48 10' and 48 11'.
    EXPECT_DOUBLE_EQ(ping.latitude, 48.0 + 10.5 / 60.0);
    EXPECT_DOUBLE_EQ(ping.longitude, 11.0);
    ASSERT_TRUE(ping.heading_deg.has_value());
    EXPECT_NEAR(*ping.heading_deg, 0.0F, 1e-4F); // halfway from 350 to 10
}

} // namespace
} // namespace kestrune
