/*
 * Runs NMEA lines through two stages and checks what comes out of each. parse_nmea_sentence splits
 * a line into type, fields and checksum state, and its result goes to decode_nmea_sentence, which
 * returns an optional variant that the tests open with std::get. A wrong or absent checksum is
 * reported by the first stage rather than refused, while the second gives nothing when a required
 * value is absent or out of range. Lines are either literals or bodies completed by nmea_sentence,
 * and parse_nmea_coordinate is also tested alone.
 */
#include "fixtures/nmea_builder.hpp"
#include "nav/nmea.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using fixtures::nmea_sentence;
using fixtures::NmeaChecksum;

// Decodes to 12:35:19, which is 12*3600 + 35*60 + 19 = 45319 seconds of the day, at latitude 48 +
// 7.038/60 = 48.1173 and longitude 11 + 31/60. The two commas before the star leave the last two
// of its 14 fields empty.
constexpr const char* kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

TEST(ParseNmeaSentence, SplitsAddressFieldsAndChecksum) {
    const auto s = parse_nmea_sentence(kGga);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sentence_type, "GGA");
    EXPECT_EQ(s->checksum, ChecksumState::Ok);
    EXPECT_FALSE(s->proprietary);
    EXPECT_FALSE(s->encapsulated);
    ASSERT_EQ(s->fields.size(), 14U);
    EXPECT_EQ(s->fields[0], "123519");
    EXPECT_EQ(s->fields[12], "");
    EXPECT_EQ(s->fields[13], "");
}

// Fields of every length, so that commas fall on every byte of the words the splitter reads,
// empty ones side by side, and blanks (ASCII and Unicode) trimmed off either end.
TEST(ParseNmeaSentence, FieldsOfEveryLengthAndPlace) {
    // Grows in step with the body: 20 lengths times 3 paddings give 60 values, and the three
    // closing commas add 3 empty ones, so 63 fields are expected.
    std::vector<std::string> expected;
    std::string body = "GPXDR";
    for (std::size_t length = 0; length <= 19; ++length) {
        for (std::size_t pad = 0; pad < 3; ++pad) {
            const std::string value(length, static_cast<char>('a' + length));
            // The three paddings are none, two spaces on both sides, and a two-byte no-break space
            // in front with a plain space behind, so the two ends of a field can need different
            // trimming.
            const std::string blank = pad == 1 ? "  " : pad == 2 ? "\xC2\xA0" : "";
            body += "," + blank + value + (pad == 2 ? " " : blank);
            expected.push_back(value);
        }
    }
    body += ",,,";
    expected.insert(expected.end(), 3, "");
    // With a checksum the last field ends at the star, without one at the end of the line; both
    // must give the same fields.
    for (const NmeaChecksum checksum : {NmeaChecksum::correct, NmeaChecksum::none}) {
        // Kept in a named variable because the view below points into it and must not outlive it.
        const std::string line = nmea_sentence(body, checksum);
        const auto s = parse_nmea_sentence(line);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->fields, expected);
        NmeaSentenceView view; // its fields are views into `line`
        ASSERT_TRUE(parse_nmea_sentence_into(line, view));
        EXPECT_EQ(std::vector<std::string>(view.fields.begin(), view.fields.end()), expected);
        EXPECT_EQ(view.type, NmeaType::Other);
    }
}

// One blank anywhere in the fields is trimmed, wherever it falls in the words read.
TEST(ParseNmeaSentence, ALoneBlankIsTrimmedWhereverItIs) {
    // Each field takes three bytes with its comma, so the blank moves on by three from one field
    // to the next. As 3 and 8 share no factor, it meets every offset within an eight-byte group in
    // eight steps.
    for (std::size_t blank_field = 0; blank_field < 20; ++blank_field) {
        for (const char* blank : {" ", "\t", "\xE3\x80\x80"}) {
            std::string body = "GPXDR";
            for (std::size_t k = 0; k < 20; ++k) {
                body += k == blank_field ? std::string(",ab") + blank : std::string(",ab");
            }
            const std::string line = nmea_sentence(body);
            NmeaSentenceView view;
            ASSERT_TRUE(parse_nmea_sentence_into(line, view));
            EXPECT_EQ(std::vector<std::string>(view.fields.begin(), view.fields.end()),
                      std::vector<std::string>(20, "ab"))
                << "blank after field " << blank_field;
        }
    }
}

// A checksum counts only when exactly two hexadecimal digits follow the last star, with trailing
// blanks allowed. With one digit, three digits or a non-digit the state is Missing and the star
// stays in the last field, as in "*4G". A well-formed but wrong value, 48 in place of 47, is Bad,
// yet the sentence is still returned and the star is cut off.
TEST(ParseNmeaSentence, ChecksumStates) {
    struct Case {
        const char* line;
        ChecksumState state;
        const char* last_field;
    };
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", ChecksumState::Bad,
         ""},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4", ChecksumState::Missing,
         "*4"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4G",
         ChecksumState::Missing, "*4G"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*047",
         ChecksumState::Missing, "*047"},
        {"$GPHDT,274.1,T*35", ChecksumState::Ok, "T"},
        {"$GPHDT,274.1,T*35  ", ChecksumState::Ok, "T"},
        {"$gphdt,274.1,t", ChecksumState::Missing, "t"},
        {"$GPHDT,274.1,T*3x*35", ChecksumState::Bad, "T*3x"}, // only the last '*' counts
    };
    for (const auto& c : cases) {
        const auto s = parse_nmea_sentence(c.line);
        ASSERT_TRUE(s) << c.line;
        EXPECT_EQ(s->checksum, c.state) << c.line;
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(s->fields.empty()) << c.line;
        EXPECT_EQ(s->fields.back(), c.last_field) << c.line;
    }
    // Lower-case hexadecimal digits are accepted.
    const auto lower = parse_nmea_sentence(nmea_sentence("GPVTG,84.4,T", NmeaChecksum::lowercase));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->checksum, ChecksumState::Ok);
}

TEST(ParseNmeaSentence, TagBlockIsSkippedUnread) {
    // The leading blanks and the block between the backslashes are passed over, and the checksum
    // state must come from the 35 at the end of the sentence.
    const auto tagged = parse_nmea_sentence("  \\s:r1,c:16*5C\\$GPHDT,274.1,T*35");
    const auto plain = parse_nmea_sentence("$GPHDT,274.1,T*35");
    ASSERT_TRUE(tagged);
    ASSERT_TRUE(plain);
    EXPECT_EQ(tagged->sentence_type, plain->sentence_type);
    EXPECT_EQ(tagged->fields, plain->fields);
    EXPECT_EQ(tagged->checksum, ChecksumState::Ok);

    // Refused in turn: a block with no closing backslash, a blank between the block and the dollar
    // sign, and a block with no sentence after it.
    for (const char* refused :
         {"\\s:r1,c:16*5C$GPHDT,274.1,T*35", "\\s:r1*5C\\ $GPHDT,274.1,T*35", "\\s:r1*5C\\"}) {
        EXPECT_FALSE(parse_nmea_sentence(refused)) << refused;
    }
}

// An ordinary address is two talker letters and three type letters, and only the type is kept, in
// upper case. An address starting with P after a dollar sign is proprietary and is kept whole, so
// PGRMZ and the four-letter PUBX come back unshortened.
TEST(ParseNmeaSentence, AddressRules) {
    const auto lower = parse_nmea_sentence("$gphdt,274.1,t");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->sentence_type, "HDT");
    // Only the address is folded to upper case; the field "t" keeps its case.
    EXPECT_EQ(lower->fields, (std::vector<std::string>{"274.1", "t"}));

    const auto garmin = parse_nmea_sentence("$PGRMZ,246,f,3*1B");
    ASSERT_TRUE(garmin);
    EXPECT_TRUE(garmin->proprietary);
    EXPECT_EQ(garmin->sentence_type, "PGRMZ");
    EXPECT_EQ(garmin->checksum, ChecksumState::Ok);

    const auto long_proprietary = parse_nmea_sentence("$PUBX,00,103607.00");
    ASSERT_TRUE(long_proprietary);
    EXPECT_EQ(long_proprietary->sentence_type, "PUBX");

    const auto ais = parse_nmea_sentence("!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26");
    ASSERT_TRUE(ais);
    EXPECT_TRUE(ais->encapsulated);
    EXPECT_FALSE(ais->proprietary);
    EXPECT_EQ(ais->sentence_type, "VDM");
    EXPECT_EQ(ais->checksum, ChecksumState::Ok);
    // Parsing accepts the encapsulated sentence, but there is no decoded form for it, so the
    // result is empty rather than an error.
    EXPECT_FALSE(decode_nmea_sentence(*ais));

    // The first comma creates the first field: without one there are no fields, and with a lone
    // trailing comma there is one empty field.
    const auto no_fields = parse_nmea_sentence("$GPHDT");
    ASSERT_TRUE(no_fields);
    EXPECT_TRUE(no_fields->fields.empty());
    const auto one_empty = parse_nmea_sentence("$GPHDT,");
    ASSERT_TRUE(one_empty);
    EXPECT_EQ(one_empty->fields, std::vector<std::string>{""});

    // These cover addresses of the wrong length, a blank or a non-ASCII letter inside one, a
    // missing start sign, blank input, a proprietary address after an exclamation mark, and text
    // before the dollar sign.
    for (const char* refused : {"$PXY,1", "$GPGGAX,1", "$GP,1", "$GP GA,1", "$GPG\u00C9A,1",
                                "GPGGA,1", "", "   ", "$", "!PXYZ,1", "#$GPHDT,1"}) {
        EXPECT_FALSE(parse_nmea_sentence(refused)) << refused;
    }
}

TEST(DecodeNmeaSentence, Gga) {
    const auto data = decode_nmea_sentence(*parse_nmea_sentence(kGga));
    ASSERT_TRUE(data);
    const auto& gga = std::get<nmea::Gga>(*data);
    EXPECT_EQ(gga.time_of_day, 45319.0);
    EXPECT_NEAR(*gga.lat, 48.1173, 1e-12);
    EXPECT_NEAR(*gga.lon, 11.516666666666667, 1e-12);
    EXPECT_EQ(gga.quality, 1);
    EXPECT_EQ(gga.satellites, 8);
    // The expected value is a float literal because hdop is held as a float, and 0.9 rounds
    // differently in float and double.
    EXPECT_EQ(gga.hdop, 0.9F);
    EXPECT_EQ(gga.altitude_m, 545.4);
}

// Quality 0 withholds latitude and longitude but leaves time, satellites, HDOP and altitude. An
// empty quality field is unknown rather than zero, so the position stays.
TEST(DecodeNmeaSentence, GgaQualityGatesThePosition) {
    const auto decode = [](std::string_view body) {
        // std::get throws if another type was decoded, which the test framework reports as a
        // failure.
        return std::get<nmea::Gga>(
            *decode_nmea_sentence(*parse_nmea_sentence(nmea_sentence(body))));
    };
    const auto no_fix = decode("GPGGA,123519,4807.038,N,01131.000,E,0,03,2.5,12.0,M,,M,,");
    EXPECT_FALSE(no_fix.lat);
    EXPECT_FALSE(no_fix.lon);
    EXPECT_EQ(no_fix.time_of_day, 45319.0);
    EXPECT_EQ(no_fix.satellites, 3);
    EXPECT_EQ(no_fix.hdop, 2.5F);
    EXPECT_EQ(no_fix.altitude_m, 12.0);

    const auto no_quality = decode("GPGGA,123519,4807.038,N,01131.000,E,,08,0.9,545.4,M,,M,,");
    EXPECT_TRUE(no_quality.lat);
    EXPECT_FALSE(no_quality.quality);

    // Quality -3 is raised to 0 and 1.9 satellites is cut to 1. 1e300 is above the largest float,
    // about 3.4e38, so it becomes infinity.
    const auto clamped = decode("GPGGA,,,,,,-3,1.9,1e300,,M,,M,,");
    EXPECT_EQ(clamped.quality, 0);
    EXPECT_EQ(clamped.satellites, 1);
    EXPECT_TRUE(std::isinf(*clamped.hdop)); // an absurd HDOP stays absurd, never undefined
    EXPECT_FALSE(clamped.time_of_day);
}

// Status V withholds the position only; speed, course, time and date are still decoded. Any-case A
// makes the position valid.
TEST(DecodeNmeaSentence, RmcStatusCourseAndDate) {
    const auto decode = [](std::string_view line) {
        return std::get<nmea::Rmc>(*decode_nmea_sentence(*parse_nmea_sentence(line)));
    };
    const auto rmc = decode("$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,290224,003.1,W*7D");
    EXPECT_FALSE(rmc.lat);
    EXPECT_FALSE(rmc.lon);
    EXPECT_EQ(rmc.speed_kn, 22.4);
    EXPECT_EQ(rmc.course_deg, 84.4);
    EXPECT_EQ(rmc.time_of_day, 45319.0);
    EXPECT_EQ(rmc.date_days, 19782);

    struct DateCase {
        const char* date;
        std::optional<std::int64_t> days;
    };
    // The day is checked against 1 to 31 and not against the month, so 31 February 2024 runs on to
    // 2 March, day 19784. Year 80 is read as 1980 and 79 as 2079. Day 0, month 13, a length other
    // than six and a letter each give no date.
    const DateCase dates[] = {
        {"310224", 19784},       {"000124", std::nullopt},  {"010185", 5479},
        {"010180", 3652},        {"311279", 40176},         {"011324", std::nullopt},
        {"01012", std::nullopt}, {"0101245", std::nullopt}, {"01a124", std::nullopt}};
    for (const auto& d : dates) {
        const auto r = decode(nmea_sentence(
            std::string("GPRMC,123519,a,4807.038,N,01131.000,W,0.0,361.0,") + d.date + ",,"));
        EXPECT_EQ(r.date_days, d.days) << d.date;
        EXPECT_TRUE(r.lat) << "status a is active";
        EXPECT_LT(*r.lon, 0.0);
        // A course of 361 is dropped, not wrapped to 1, and the rest of the record survives.
        EXPECT_FALSE(r.course_deg) << "course above 360";
    }
}

TEST(DecodeNmeaSentence, GllVtgHeadingDepthTemperature) {
    // Hands the optional back unopened, because many of the sentences below must decode to
    // nothing.
    const auto decode = [](std::string_view line) {
        const auto sentence = parse_nmea_sentence(line);
        return sentence ? decode_nmea_sentence(*sentence) : std::nullopt;
    };
    // Status V hides the position but keeps the time, 22*3600 + 54*60 + 44 = 82484. The next
    // sentence stops after the four position fields and is still accepted, with its position and
    // no time.
    const auto gll_void = std::get<nmea::Gll>(*decode("$GPGLL,4916.45,N,12311.12,W,225444,V"));
    EXPECT_FALSE(gll_void.lat);
    EXPECT_EQ(gll_void.time_of_day, 82484.0);
    const auto gll_no_status = std::get<nmea::Gll>(*decode("$GPGLL,4916.45,S,12311.12,W"));
    EXPECT_NEAR(*gll_no_status.lat, -49.274166666666666, 1e-12);
    EXPECT_FALSE(gll_no_status.time_of_day);

    // The knots field is empty, so the speed is taken from the km/h field and divided by 1.852.
    const auto vtg_kmh = std::get<nmea::Vtg>(*decode("$GPVTG,054.7,T,034.4,M,,N,010.2,K"));
    EXPECT_EQ(vtg_kmh.course_deg, 54.7);
    EXPECT_DOUBLE_EQ(*vtg_kmh.speed_kn, 10.2 / 1.852);
    // A record with every value empty is still returned here, whereas a heading, depth or
    // temperature without its value gives nothing at all.
    const auto vtg_empty = std::get<nmea::Vtg>(*decode("$GPVTG,,T,,M,,N,,K"));
    EXPECT_FALSE(vtg_empty.course_deg);
    EXPECT_FALSE(vtg_empty.speed_kn);

    // The range includes 360 itself; 360.5 and -0.1 are refused, not wrapped.
    EXPECT_EQ(std::get<nmea::HeadingTrue>(*decode("$GPHDT,360.0,T")).heading_deg, 360.0);
    EXPECT_FALSE(decode("$GPHDT,360.5,T"));
    EXPECT_FALSE(decode("$GPHDT,,T"));
    EXPECT_FALSE(decode("$GPHDT,-0.1,T"));
    EXPECT_EQ(std::get<nmea::HeadingMagnetic>(*decode("$IIHDG,70.6,,,,W*2F")).heading_deg, 70.6);
    EXPECT_EQ(std::get<nmea::HeadingMagnetic>(*decode("$IIHDM,70.6,M*13")).heading_deg, 70.6);

    // 50 degrees Fahrenheit is (50 - 32) * 5/9 = 10 Celsius. Only a unit of exactly F converts, so
    // "FF" leaves the value as Celsius.
    EXPECT_DOUBLE_EQ(std::get<nmea::WaterTemp>(*decode("$IIMTW,50.0,F")).temp_c, 10.0);
    EXPECT_EQ(std::get<nmea::WaterTemp>(*decode("$IIMTW,10.0,C")).temp_c, 10.0);
    EXPECT_EQ(std::get<nmea::WaterTemp>(*decode("$IIMTW,10.0,FF")).temp_c, 10.0);
    EXPECT_FALSE(decode("$IIMTW,,C"));

    // Metres win when present, so 4.2 is kept although 10 feet would give 3.048. Otherwise feet
    // are multiplied by 0.3048, or fathoms by 1.8288, as in 2.0 * 1.8288 = 3.6576.
    EXPECT_DOUBLE_EQ(std::get<nmea::Depth>(*decode("$SDDBT,10.0,f,,M,,F")).depth_m, 3.048);
    EXPECT_EQ(std::get<nmea::Depth>(*decode("$SDDBT,10.0,f,4.2,M,,F")).depth_m, 4.2);
    EXPECT_DOUBLE_EQ(std::get<nmea::Depth>(*decode("$SDDBS,,f,,M,2.0,F")).depth_m, 3.6576);
    EXPECT_FALSE(decode("$SDDBT,,f,,M,,F"));
    // The depth is the first field as sent: the 0.3 offset is not added and a negative value
    // passes.
    EXPECT_EQ(std::get<nmea::Depth>(*decode("$SDDPT,4.5,0.3")).depth_m, 4.5);
    EXPECT_EQ(std::get<nmea::Depth>(*decode("$SDDPT,-1.5,0.3")).depth_m, -1.5);
    EXPECT_FALSE(decode("$SDDPT,,0.3"));
}

TEST(DecodeNmeaSentence, Zda) {
    const auto decode = [](std::string_view line) {
        return std::get<nmea::Zda>(*decode_nmea_sentence(*parse_nmea_sentence(line)));
    };
    const auto zda = decode("$GNZDA,103607.00,06,03,2021,00,00*7F");
    EXPECT_EQ(zda.time_of_day, 38167.0);
    EXPECT_EQ(zda.date_days, 18692);
    // A date before 1970, an empty day or a year too large to use costs only the date; the record
    // itself still comes back. Fractions are cut, so 6.9, 3.2 and 2021.7 give 6 March 2021.
    EXPECT_FALSE(decode("$GPZDA,103607.00,06,03,1969,00,00").date_days);
    EXPECT_FALSE(decode("$GPZDA,103607.00,,03,2021,00,00").date_days);
    EXPECT_EQ(decode("$GPZDA,103607.00,6.9,3.2,2021.7,00,00").date_days, 18692);
    EXPECT_FALSE(decode("$GPZDA,103607.00,6,3,1e12,00,00").date_days);
}

TEST(DecodeNmeaSentence, MissingChecksumNeedsTheFullFieldCount) {
    EXPECT_FALSE(
        decode_nmea_sentence(*parse_nmea_sentence("$GPGGA,123519,4807.038,N,01131.000,E,1,08")));
    // The same seven fields that were refused without a checksum are accepted with one, and the
    // absent trailing values are simply left empty.
    const auto with_checksum = decode_nmea_sentence(
        *parse_nmea_sentence(nmea_sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08")));
    ASSERT_TRUE(with_checksum);
    const auto& gga = std::get<nmea::Gga>(*with_checksum);
    EXPECT_FALSE(gga.hdop);
    EXPECT_FALSE(gga.altitude_m);
    EXPECT_TRUE(gga.lat);

    // Every decoded type with one field too few and no checksum gives nothing.
    const std::pair<const char*, int> minimums[] = {{"GGA", 9}, {"RMC", 9}, {"GLL", 4}, {"VTG", 5},
                                                    {"HDT", 1}, {"HDM", 1}, {"HDG", 1}, {"ZDA", 4},
                                                    {"DBT", 3}, {"DBS", 3}, {"DPT", 1}, {"MTW", 1}};
    for (const auto& [type, count] : minimums) {
        std::string body = std::string("GP") + type;
        // Adds one field fewer than the minimum, so GGA gets eight and HDT, with a minimum of one,
        // gets none.
        for (int i = 0; i + 1 < count; ++i) {
            body += ",1";
        }
        const auto short_sentence = parse_nmea_sentence("$" + body);
        ASSERT_TRUE(short_sentence) << type;
        EXPECT_FALSE(decode_nmea_sentence(*short_sentence)) << type;
        // Shows that the type is known, so the refusal above comes from the field count.
        EXPECT_TRUE(is_decoded_sentence_type(type));
    }
    EXPECT_FALSE(decode_nmea_sentence(*parse_nmea_sentence("$GPXDR,C,19.5,C,AIR")));
    EXPECT_FALSE(is_decoded_sentence_type("XDR"));
}

TEST(ParseNmeaCoordinate, DegreesMinutesAndHemisphere) {
    struct Case {
        const char* value;
        const char* hemisphere;
        bool longitude;
        std::optional<double> expected;
    };
    // The last two digits before the point belong to the minutes, so 4807.038 is 48 degrees and
    // 7.038 minutes. Minutes must be below 60, and exactly 90 or 180 degrees is allowed but
    // nothing beyond. The sign comes from the hemisphere letter alone, which must suit the axis,
    // so a signed value is refused.
    const Case cases[] = {
        {"4807.038", "n", false, 48.1173},
        {"4807.038", " S ", false, -48.1173},
        {"4807.038", "E", false, std::nullopt},
        {"01131.000", "N", true, std::nullopt},
        {"-4807.038", "N", false, std::nullopt},
        {"4860.0", "N", false, std::nullopt},
        {"9100.0", "N", false, std::nullopt},
        {"9000.5", "N", false, std::nullopt},
        {"9000.0", "N", false, 90.0},
        {"4807.038", "NN", false, std::nullopt},
        {"4807.038", "", false, std::nullopt},
        {"18000.000", "W", true, -180.0},
        {"18000.001", "W", true, std::nullopt},
        {"", "N", false, std::nullopt},
        {"0.0", "N", false, 0.0},
    };
    for (const auto& c : cases) {
        const auto v = parse_nmea_coordinate(c.value, c.hemisphere, c.longitude);
        // Stopping on a mismatch here makes it valid to open the expected value whenever v holds
        // one.
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.value << " " << c.hemisphere;
        if (v) {
            EXPECT_NEAR(*v, *c.expected, 1e-12) << c.value << " " << c.hemisphere;
        }
    }
}

} // namespace
} // namespace kestrune
