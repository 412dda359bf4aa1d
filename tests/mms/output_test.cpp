/*
 * Checks how a survey extract becomes a comma-separated log: comment lines that start with a
 * slash, the quoted column names, then a row per reading. The extracts are filled in by hand, so
 * no database is involved. Whole lines are compared, which makes the blanks, the "*" for an absent
 * value and the number of decimals part of the expected result. The UTM zone label, the placing of
 * markers on readings and the small text helpers also have tests of their own.
 */
#include "mms-read/output.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;

namespace {

constexpr std::int64_t kOutputDay = 737'855; // 2021-03-07
// Ticks per second; one tick is 100 ns.
constexpr std::uint64_t kSecond = 10'000'000;

// Takes whole seconds after midnight, whereas marker_at takes ticks, so marker times have to be
// multiplied by kSecond.
SurveyReading reading_at(std::uint64_t seconds, std::int64_t id) {
    SurveyReading r;
    r.reading_id = id;
    r.reading_time = DayTicks{kOutputDay, seconds * kSecond};
    return r;
}

SurveyMarker marker_at(std::uint64_t ticks, std::string label) {
    SurveyMarker m;
    m.marker_time = DayTicks{kOutputDay, ticks};
    m.label = std::move(label);
    return m;
}

// Splits on CR LF and drops the terminators. Text left without a terminator fails the test and is
// not returned; without the break, end + 2 would wrap around to 1 and the loop would carry on from
// there.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

// With no readings the date is "unknown", the UTM zone line is absent, and the output ends with
// the column names.
TEST(WriteMagLogText, EmptySurvey) {
    MagSurveyExtract extract;
    std::string text;
    const auto result = write_mag_log_text(extract, "readings.csv", text);
    EXPECT_TRUE(result.notes.empty());
    const std::string rule = "/" + std::string(75, '-');
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  rule, "/Marine Magnetics Corp. Magnetometer Data Log [unknown]",
                                  "/Survey -- []", "/Filename -- [readings.csv]",
                                  "/Datum -- [WGS-84]", rule, quoted_column_names()}));
    EXPECT_EQ(quoted_column_names().substr(0, 31), "\"Reading_Date\",\"Reading_Time\",\"");
}

TEST(WriteMagLogText, HeaderAndRows) {
    MagSurveyExtract extract;
    // CR and LF each become a space, giving two spaces, so the name cannot split its header line.
    extract.survey_name = "Bay\r\nNorth";
    SurveyReading full = reading_at(14 * 3600 + 5 * 60 + 9, 17);
    // Adds 0.1234567 s to 14:05:09. The row shows 14:05:09.123 and the header shows whole seconds
    // only.
    full.reading_time.ticks += 1'234'567;
    full.field = 52341.5;
    // Padded with zeros to three characters, sign included: 7 becomes 007 and the -5 of the second
    // reading becomes -05.
    full.signal_strength = 7;
    full.measurement_time_span = 1234;
    full.gradient_condition = true;
    // A false flag prints as a blank, just like the unset flags in the second row.
    full.weak = false;
    full.mistuned = true;
    full.leak_sensor = -5;
    full.depth = 12.34;
    // Day 0, tick 0 is a real value and prints as 01-Jan-0001; only an unset optional prints as
    // "*".
    full.system_time = DayTicks{0, 0};
    full.flag = 2;
    // The ship point is written first, then the fish point, and the fish point fills the last pair
    // as well. The second reading has no ship point, so its ship columns hold "*".
    full.position = ReadingPosition{GeoPoint{-33.5, 151.25}, GeoPoint{-33.50000001, 151.2}};
    SurveyReading fish_only = reading_at(14 * 3600 + 6 * 60, 18);
    fish_only.signal_strength = -5;
    fish_only.position = ReadingPosition{std::nullopt, GeoPoint{1.0, 2.0}};
    extract.readings = {full, fish_only};
    // Has exactly the first reading's time, so it lands on that row alone. The inner quotes are
    // doubled and the line feed becomes a space.
    extract.markers = {marker_at(full.reading_time.ticks, "say \"hi\"\n")};
    std::string text;
    write_mag_log_text(extract, "readings.csv", text);
    const auto lines = lines_of(text);
    // Seven header lines, the UTM zone line and two rows.
    ASSERT_EQ(lines.size(), 10U);
    EXPECT_EQ(lines[1], "/Marine Magnetics Corp. Magnetometer Data Log [03/07/2021 14:05:09]");
    EXPECT_EQ(lines[2], "/Survey -- [Bay  North]");
    EXPECT_EQ(lines[5], "/UTM Zone -- [56S]");
    EXPECT_EQ(lines[8], "07-Mar-2021,14:05:09.123,52341.500,007,1234,G, , ,M,-5,12.3,17,"
                        "01-Jan-0001,00:00:00.000,*,*,*,*,*,\"say \"\"hi\"\" \",07-Mar-2021,"
                        "14:05:09.123,X,*,-33.50000000,151.25000000,-33.50000001,151.20000000,"
                        "-33.50000001,151.20000000");
    EXPECT_EQ(lines[9], "07-Mar-2021,14:06:00.000,*,-05,*, , , , ,*,*,18,*,*,*,*,*,*,*,*,*,*, "
                        ",*,*,*,1.00000000,2.00000000,1.00000000,2.00000000");
}

TEST(UtmZoneLabel, FirstUsablePointDecides) {
    auto positioned = [](std::optional<GeoPoint> ship, std::optional<GeoPoint> fish) {
        SurveyReading r;
        r.position = ReadingPosition{ship, fish};
        return r;
    };
    // The zone is floor((longitude + 180) / 6) + 1: -79 gives 101 / 6 = 16.8, hence 17. Longitude
    // 180 would give 61 and is held at 60. Latitude -0.0 counts as north. A first point that is
    // not finite ends the search without a label, even though a usable point follows.
    const struct {
        const char* name;
        std::vector<SurveyReading> readings;
        std::optional<std::string> label;
    } cases[] = {
        {"longitude 180", {positioned(GeoPoint{10, 180}, {})}, "60N"},
        {"longitude -180", {positioned(GeoPoint{10, -180}, {})}, "1N"},
        {"negative zero latitude", {positioned(GeoPoint{-0.0, -79}, {})}, "17N"},
        {"fish point when no ship", {positioned({}, GeoPoint{-1, 3})}, "31S"},
        {"non-finite first point",
         {positioned(GeoPoint{10, NAN}, {}), positioned(GeoPoint{1, 1}, {})},
         std::nullopt},
        {"passes over readings without a point",
         {SurveyReading{}, positioned({}, {}), positioned(GeoPoint{1, 1}, {})},
         "31N"},
        {"no readings", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utm_zone_label(c.readings), c.label) << c.name;
    }
}

TEST(AttachMarkers, CandidatesAndTakenReadings) {
    // Readings at 10 s, 20 s and 30 s, listed out of time order.
    const std::vector<SurveyReading> readings = {reading_at(20, 2), reading_at(10, 1),
                                                 reading_at(30, 3)};
    // Each result holds a marker index. A marker at 15 s goes to both neighbours, 10 s and 20 s. A
    // second one at 16 s finds both taken and moves on to 30 s. With two markers at 30 s there is
    // no later reading, so the second falls back to 20 s. A fourth marker for three readings stays
    // unplaced.
    const struct {
        const char* name;
        std::vector<SurveyMarker> markers;
        std::vector<std::optional<std::size_t>> attached; // per reading in list order
        std::size_t unplaced;
    } cases[] = {
        {"exact time", {marker_at(20 * kSecond, "a")}, {0, std::nullopt, std::nullopt}, 0},
        {"between two readings", {marker_at(15 * kSecond, "a")}, {0, 0, std::nullopt}, 0},
        {"before the first", {marker_at(5 * kSecond, "a")}, {std::nullopt, 0, std::nullopt}, 0},
        {"after the last", {marker_at(35 * kSecond, "a")}, {std::nullopt, std::nullopt, 0}, 0},
        {"second marker between the same readings goes to the next free one",
         {marker_at(15 * kSecond, "a"), marker_at(16 * kSecond, "b")},
         {0, 0, 1},
         0},
        {"no free reading after: the previous free one",
         {marker_at(30 * kSecond, "a"), marker_at(30 * kSecond, "b")},
         {1, std::nullopt, 0},
         0},
        {"nothing free",
         {marker_at(5 * kSecond, "a"), marker_at(20 * kSecond, "b"), marker_at(30 * kSecond, "c"),
          marker_at(30 * kSecond, "d")},
         {1, 0, 2},
         1},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so an expected 0 shows that the function really set
        // it.
        std::size_t unplaced = 99;
        EXPECT_EQ(attach_markers_to_readings(readings, c.markers, unplaced), c.attached) << c.name;
        EXPECT_EQ(unplaced, c.unplaced) << c.name;
    }
}

TEST(WriteMagLogText, NotesMarkersWithoutAFreeReading) {
    MagSurveyExtract extract;
    extract.readings = {reading_at(10, 1)};
    extract.markers = {marker_at(10 * kSecond, "a"), marker_at(10 * kSecond, "b")};
    std::string text;
    const auto result = write_mag_log_text(extract, "readings.csv", text);
    EXPECT_EQ(result.notes, (std::vector<std::string>{
                                "1 markers found no reading row without a marker and are not "
                                "written"}));
}

TEST(LogText, SmallForms) {
    EXPECT_EQ(double_quotes(""), "\"\"");
    EXPECT_EQ(double_quotes("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(integer_text(-12), "-12");
    // The literal is split because a hex escape takes in following hex digits, and c and d are
    // such digits. The tab, the DEL and the two-byte U+0085 each become one space, while the
    // two-byte U+00E9 is kept.
    EXPECT_EQ(without_control_characters("a\tb\x7f"
                                         "c\xc2\x85"
                                         "d\xc3\xa9"),
              "a b c d\xc3\xa9");
}
