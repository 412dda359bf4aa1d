/*
 * Checks the rows that magnetometer products are built from: reading offsets, line names, JSON
 * objects for markers, lines and picks, and profile sheets. Each test fills plain structs by hand
 * and compares the result with literal values, so a change in key order, rounding or number format
 * shows up as a failed comparison. Absent numbers are expected as JSON null, while a broken index
 * or an unknown line number must throw InvariantViolation.
 */
#include "mag/product_rows.hpp"
#include "model/invariant.hpp"
#include "model/json_writer.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TEST(MagReadingOffsets, GpsPositionsInTheLocalFrame) {
    std::vector<MagReading> readings(3);
    readings[0].gps_position = MagPosition{50.001, -4.002};
    // This reading has only a layback position, which does not stand in for a GPS fix: asking for
    // index 1 below throws.
    readings[1].layback_position = MagPosition{50.0, -4.0};
    readings[2].gps_position = MagPosition{49.999, -3.998};
    const SurveyOrigin origin{50.0, -4.0, 71474.0};
    // Out of order on purpose: the offsets follow the indices, so reading 2 comes first and
    // reading 0 second.
    const std::vector<std::size_t> indices = {2, 0};
    const EastNorthMetres offsets = mag_reading_offsets(indices, readings, origin);
    ASSERT_EQ(offsets.east_m.size(), 2U);
    // The expected value repeats the subtraction because -3.998 - -4.0 is not exactly 0.002 in
    // doubles. The east scale is the origin's third value; the north scale is the same constant
    // for both readings.
    EXPECT_DOUBLE_EQ(offsets.east_m[0], (-3.998 - -4.0) * 71474.0);
    EXPECT_DOUBLE_EQ(offsets.north_m[0], (49.999 - 50.0) * 111194.93);
    EXPECT_DOUBLE_EQ(offsets.east_m[1], (-4.002 - -4.0) * 71474.0);
    EXPECT_DOUBLE_EQ(offsets.north_m[1], (50.001 - 50.0) * 111194.93);

    // A reading without a GPS fix, or an index past the list, is the caller's broken promise.
    const std::vector<std::size_t> without_fix = {1};
    EXPECT_THROW((void)mag_reading_offsets(without_fix, readings, origin), InvariantViolation);
    const std::vector<std::size_t> past_end = {3};
    EXPECT_THROW((void)mag_reading_offsets(past_end, readings, origin), InvariantViolation);
}

TEST(MagLineLookup, NamesInTheOrderOfTheNumbers) {
    const MagLineNames names = {{1, "L1"}, {2, "L2"}, {7, "T1"}};
    const std::vector<std::uint64_t> numbers = {7, 1, 7};
    EXPECT_EQ(mag_line_lookup(numbers, names), (std::vector<std::string>{"T1", "L1", "T1"}));
    EXPECT_TRUE(mag_line_lookup({}, names).empty());
    const std::vector<std::uint64_t> unknown = {3};
    EXPECT_THROW((void)mag_line_lookup(unknown, names), InvariantViolation);
}

TEST(MagMarkerObjects, KeysInByteOrderAndNullForAbsentValues) {
    std::vector<MagMarker> markers(2);
    markers[0].label = "Buoy \"4\"";
    markers[0].time = 1704456000.25;
    markers[0].kind = MagMarkerKind::user;
    markers[1].label = "Layback 25";
    markers[1].layback_in_force = 25.0;
    // NaN and a value never set, as in the first marker, both come out as null.
    markers[1].offset_in_force = std::numeric_limits<double>::quiet_NaN();
    // Zero is a real time, written as the start of 1970 and not as null.
    markers[1].time = 0.0;
    markers[1].kind = MagMarkerKind::layback;
    EXPECT_EQ(json_tree_text(mag_marker_objects(markers)),
              "[{\"kind\":\"user\",\"label\":\"Buoy \\\"4\\\"\",\"layback\":null,"
              "\"offset\":null,\"t\":\"2024-01-05T12:00:00.250Z\"},"
              "{\"kind\":\"layback\",\"label\":\"Layback 25\",\"layback\":25.0,\"offset\":null,"
              "\"t\":\"1970-01-01T00:00:00.000Z\"}]");
    EXPECT_EQ(json_tree_text(mag_marker_objects({})), "[]");
}

TEST(MagLineObjects, RoundedWholeNumbersKeptAsFloats) {
    std::vector<MagLine> lines(2);
    lines[0].name = "L1";
    lines[0].length_m = 1234.5;
    // Rounds to 360.0 and is not wrapped to 0.0.
    lines[0].mean_heading_deg = 359.6;
    lines[0].sample_count = 12;
    lines[0].start_time = 1704456000.0;
    lines[1].name = "L2";
    lines[1].mean_heading_deg = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(json_tree_text(mag_line_objects(lines)),
              "[{\"headingDeg\":360.0,\"lengthM\":1235.0,\"name\":\"L1\",\"samples\":12,"
              "\"start\":\"2024-01-05T12:00:00.000Z\"},{\"headingDeg\":null,\"lengthM\":0.0,"
              "\"name\":\"L2\",\"samples\":0,\"start\":\"1970-01-01T00:00:00.000Z\"}]");
}

TEST(MagPickObjects, ShortAndFullFormsStopAtTheLimit) {
    std::vector<MagAnomaly> anomalies(3);
    for (std::size_t i = 0; i < anomalies.size(); ++i) {
        anomalies[i].pick = i + 1;
        anomalies[i].shape = "single-sided positive";
        anomalies[i].lines = {2, 1};
    }
    anomalies[0].lat = std::numeric_limits<double>::quiet_NaN();
    anomalies[0].width_m = 4.5;
    const MagLineNames names = {{1, "L1"}, {2, "L2"}};
    // The limit cuts the list from the end: 2 of 3 picks remain here, while a limit of 10 below
    // keeps all 3.
    const nlohmann::json short_form = mag_pick_objects(anomalies, 2);
    ASSERT_EQ(short_form.size(), 2U);
    EXPECT_EQ(json_tree_text(short_form[0]),
              "{\"id\":1,\"lat\":null,\"lon\":0.0,\"offLine\":false,\"ppNt\":0.0,"
              "\"shape\":\"single-sided positive\"}");
    const nlohmann::json full = mag_pick_objects_full(anomalies, 10, names);
    ASSERT_EQ(full.size(), 3U);
    // Names follow the anomaly's own order, {2, 1}, not the order of the numbers.
    EXPECT_EQ(full[0]["lines"], (nlohmann::json{"L2", "L1"}));
    EXPECT_EQ(full[0]["widthM"], 4.5);
    EXPECT_TRUE(full[1]["widthM"].is_null());
    EXPECT_TRUE(mag_pick_objects({}, 5).empty());
}

TEST(MagProfileSheets, TitleSeriesAndMarks) {
    std::vector<MagSample> samples(3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].along_m = 5.0 * static_cast<double>(i);
        samples[i].residual_nt = static_cast<double>(i);
        samples[i].analytic_signal_nt = 10.0 + static_cast<double>(i);
        samples[i].lat = 50.0 + 0.001 * static_cast<double>(i);
    }
    MagLine line;
    line.name = "north 2";
    line.number = 1;
    line.first_sample = 1;
    line.last_sample = 1; // a single sample: two one-point series
    line.sample_count = 1;
    // The title shows 2.5 as 2 and 100.5 as 100, unlike mag_line_objects, which turns 1234.5 into
    // 1235.
    line.mean_heading_deg = 2.5;
    line.length_m = 100.5;
    MagAnomaly a;
    a.lat = 50.0;
    a.lines = {1};
    const std::vector<MagLine> lines = {line};
    const std::vector<MagAnomaly> anomalies = {a};
    const std::vector<MagProfileSheet> sheets = mag_profile_sheets(lines, samples, anomalies);
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(sheets[0].title,
              "NORTH 2 HEADING 2 DEG LENGTH 100 M  RESIDUAL (BLUE) ANALYTIC SIGNAL (GREY) NT");
    EXPECT_EQ(sheets[0].analytic.points, (std::vector<std::pair<double, double>>{{5.0, 11.0}}));
    EXPECT_EQ(sheets[0].residual.colour, (std::array<std::uint8_t, 3>{30, 80, 190}));
    // The anomaly's latitude equals that of sample 0, but the line holds only sample 1, so the
    // mark falls at 5.0 m and not at 0.
    EXPECT_EQ(sheets[0].pick_marks_m, (std::vector<double>{5.0}));

    // The last sample is inclusive, so with three samples 2 is the highest valid index and 3 must
    // throw.
    line.last_sample = 3;
    const std::vector<MagLine> broken = {line};
    EXPECT_THROW((void)mag_profile_sheets(broken, samples, anomalies), InvariantViolation);
}

} // namespace
} // namespace kestrune
