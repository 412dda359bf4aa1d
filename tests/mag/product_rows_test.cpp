#include "mag/product_rows.hpp"
#include "model/invariant.hpp"
#include "model/json_writer.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TEST(NormaliseMagHeader, LowersAsciiAndJoinsWords) {
    const std::vector<std::string> cells = {"Reading_Date",  "GPS Latitude", "GPS-Longitude",
                                            "already_lower", "Tiefe Ä-Wert", ""};
    EXPECT_EQ(normalise_mag_header(cells),
              (std::vector<std::string>{"reading_date", "gps_latitude", "gps_longitude",
                                        "already_lower", "tiefe_Ä_wert", ""}));
}

TEST(MagReadingOffsets, GpsPositionsInTheLocalFrame) {
    std::vector<MagReading> readings(3);
    readings[0].gps_position = MagPosition{50.001, -4.002};
    readings[1].layback_position = MagPosition{50.0, -4.0};
    readings[2].gps_position = MagPosition{49.999, -3.998};
    const SurveyOrigin origin{50.0, -4.0, 71474.0};
    const std::vector<std::size_t> indices = {2, 0};
    const EastNorthMetres offsets = mag_reading_offsets(indices, readings, origin);
    ASSERT_EQ(offsets.east_m.size(), 2U);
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
    markers[1].offset_in_force = std::numeric_limits<double>::quiet_NaN();
    markers[1].time = 0.0;
    markers[1].kind = MagMarkerKind::layback;
    EXPECT_EQ(json_tree_text(mag_marker_objects(markers)),
              "[{\"kind\":\"user\",\"label\":\"Buoy \\\"4\\\"\",\"layback\":null,"
              "\"offset\":null,\"t\":\"2024-01-05T12:00:00.250Z\"},"
              "{\"kind\":\"layback\",\"label\":\"Layback 25\",\"layback\":25.0,\"offset\":null,"
              "\"t\":\"1970-01-01T00:00:00.000Z\"}]");
    EXPECT_EQ(json_tree_text(mag_marker_objects({})), "[]");
}

} // namespace
} // namespace kestrune
