/*
 * Runs write_detections_geojson on real TargetDetection values and checks the tree it returns;
 * despite the name, the function hands back JSON and the caller turns it into text. One test
 * compares the complete output of a filled detection, the other follows missing and non-finite
 * values.
 */
#include "export/geojson.hpp"
#include "model/json_writer.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TargetDetection debris() {
    TargetDetection d;
    d.longitude = -63.123456789;
    d.latitude = 45.5;
    d.classification = "debris";
    d.size_class = "medium";
    d.blob_area = 3.14159;
    d.width_m = -0.05;
    d.length_m = 2.25;
    d.avg_intensity = 2.25;
    d.confidence = 0.875;
    d.depth_m = 6.125;
    d.range_m = 8.004;
    d.channel = 70000;
    d.channel_type = "sidescan port";
    d.shadow_m = 1.25;
    d.behavior = "compact";
    d.note = "a <note>";
    d.sightings = 2;
    return d;
}

TEST(WriteDetectionsGeojson, WritesRoundedPropertiesInNameOrder) {
    const std::vector<TargetDetection> detections = {debris()};
    // Longitude and blob_area come out with all their digits, whereas 8.004 is cut to 8.0 and
    // -0.05 moves away from zero to -0.1.
    EXPECT_EQ(json_tree_text(write_detections_geojson(detections), JsonLayout::pretty),
              R"({
  "features": [
    {
      "geometry": {
        "coordinates": [
          -63.123456789,
          45.5
        ],
        "type": "Point"
      },
      "properties": {
        "avg_intensity": 2.3,
        "behavior": "compact",
        "blob_area": 3.14159,
        "channel": 70000,
        "channel_type": "sidescan port",
        "classification": "debris",
        "confidence": 0.88,
        "depth_m": 6.13,
        "experimental": true,
        "height_m": null,
        "length_m": 2.3,
        "note": "a <note>",
        "range_m": 8.0,
        "shadow_m": 1.3,
        "sightings": 2,
        "size_class": "medium",
        "width_m": -0.1
      },
      "type": "Feature"
    }
  ],
  "type": "FeatureCollection"
})");
}

TEST(WriteDetectionsGeojson, KeepsUnplacedDetectionsWithNullForWhatIsNotFinite) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    TargetDetection fish;
    fish.classification = "fish";
    fish.latitude = kNaN;
    fish.longitude = std::numeric_limits<double>::infinity();
    fish.width_m = kNaN;
    fish.height_m = 2.04;
    // Its coordinates are left at their defaults, which the test expects as 0, 0.
    TargetDetection unplaced;
    unplaced.classification = "wreck";
    const std::vector<TargetDetection> detections = {fish, unplaced};
    const nlohmann::json collection = write_detections_geojson(detections);
    ASSERT_EQ(collection["features"].size(), 2U);
    const nlohmann::json& first = collection["features"][0];
    // Both coordinates turn into null, but the array keeps its two places.
    EXPECT_EQ(first["geometry"]["coordinates"], nlohmann::json::parse("[null, null]"));
    EXPECT_TRUE(first["properties"]["width_m"].is_null());
    // 2.04 goes down to one decimal, which shows that a set height is written while the unset
    // shadow is null.
    EXPECT_EQ(first["properties"]["height_m"], 2.0);
    EXPECT_TRUE(first["properties"]["shadow_m"].is_null());
    EXPECT_EQ(first["properties"]["experimental"], true);
    // A ping without a fix keeps its feature at 0, 0.
    EXPECT_EQ(collection["features"][1]["geometry"]["coordinates"],
              nlohmann::json::parse("[0.0, 0.0]"));
    // The classification proves that the second feature is the unplaced wreck, so input order is
    // kept.
    EXPECT_EQ(collection["features"][1]["properties"]["classification"], "wreck");

    EXPECT_EQ(json_tree_text(write_detections_geojson({})),
              R"({"features":[],"type":"FeatureCollection"})");
}

} // namespace
} // namespace kestrune
