/*
 * Checks the JSON building blocks for geographic output: ArcGIS features, GeoJSON collections,
 * position bounds and the lookup by index. Two kinds of output are compared. Trees of
 * nlohmann::json have their members sorted by name, while geojson_collection_text writes them in
 * declaration order, type first. The exact text matters in both, including the ".0" on whole
 * doubles and null for numbers that JSON cannot hold.
 */
#include "export/geo_records.hpp"
#include "fixtures/numbers.hpp"
#include "model/sonar_log.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;

TEST(ArcGisFeatureJson, MembersInByteOrderWithFloatsWidenedAndGapsAsNull) {
    ArcGisFeature feature;
    // The empty third member keeps the default spatial reference, which is written as wkid 4326.
    feature.geometry = {-63.5, 45.25, {}};
    // A reference into the feature, so the later changes through `a` affect the second conversion
    // as well.
    ArcGisAttributes& a = feature.attributes;
    a.sequence = 7;
    a.timestamp_ms = 1'700'000'000'123;
    a.depth_m = 1.5;
    a.depth_ft = 12.35;
    a.altitude_m = 2.3F; // a recorder float, widened: 2.299999952316284
    a.heading_deg = 0.1F;
    a.bottom_hardness = 0.489;
    a.bottom_type = "mixed";
    a.channel = 70000;
    a.sample_count = 65536;
    EXPECT_EQ(json_tree_text(arcgis_feature_json(feature)),
              R"({"attributes":{"altitude_m":2.299999952316284,"bottom_hardness":0.489,)"
              R"("bottom_type":"mixed","channel":70000,"depth_ft":12.35,"depth_m":1.5,)"
              R"("heading_deg":0.10000000149011612,"pitch_deg":null,"roll_deg":null,)"
              R"("sample_count":65536,"sequence":7,"timestamp_ms":1700000000123,)"
              R"("water_temp_c":null},"geometry":{"spatialReference":{"wkid":4326},)"
              R"("x":-63.5,"y":45.25}})");

    // Non-finite values, coordinates included, become null.
    feature.geometry.x = std::numeric_limits<double>::infinity();
    a.depth_m = kNaN;
    a.roll_deg = std::numeric_limits<float>::quiet_NaN();
    const nlohmann::json tree = arcgis_feature_json(feature);
    EXPECT_TRUE(tree["geometry"]["x"].is_null());
    EXPECT_TRUE(tree["attributes"]["depth_m"].is_null());
    EXPECT_TRUE(tree["attributes"]["roll_deg"].is_null());

    // The default feature has sequence 0 and the first one 7, which shows that the list keeps its
    // order.
    const std::vector<ArcGisFeature> two{feature, ArcGisFeature{}};
    const nlohmann::json list = arcgis_features_json(two);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[1]["attributes"]["sequence"], 0);
    EXPECT_EQ(json_tree_text(arcgis_features_json({})), "[]");
}

// Wraps the points in a collection with a single LineString feature. The quotes in its name make
// each output test the escaping too.
GeoJsonFeatureCollection track(std::vector<LonLat> points) {
    return {"FeatureCollection",
            {{"Feature", {"LineString", std::move(points)}, {"Sonar \"track\""}}}};
}

TEST(GeoJsonCollection, DeclarationOrderInBothForms) {
    // A NaN longitude becomes null in its place, so the pair keeps two entries and the latitude
    // stays second.
    const GeoJsonFeatureCollection line = track({{-63.5, 45.0}, {kNaN, 45.000001}});
    EXPECT_EQ(geojson_collection_text(line, JsonLayout::compact),
              R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":)"
              R"({"type":"LineString","coordinates":[[-63.5,45.0],[null,45.000001]]},)"
              R"("properties":{"name":"Sonar \"track\""}}]})");
    // The pretty form indents by two spaces and gives each coordinate its own line.
    EXPECT_EQ(geojson_collection_text(track({{1.0, 2.5}}), JsonLayout::pretty), R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            1.0,
            2.5
          ]
        ]
      },
      "properties": {
        "name": "Sonar \"track\""
      }
    }
  ]
})");
}

TEST(GeoJsonCollection, EmptyTrackAndEmptyCollection) {
    // A track without points keeps its feature, and the empty array stays on one line even in the
    // pretty form.
    const std::string pretty = geojson_collection_text(track({}), JsonLayout::pretty);
    EXPECT_NE(pretty.find("\"coordinates\": []\n"), std::string::npos) << pretty;
    EXPECT_EQ(geojson_collection_text({"FeatureCollection", {}}, JsonLayout::compact),
              R"({"type":"FeatureCollection","features":[]})");
    EXPECT_EQ(json_tree_text(empty_feature_collection()),
              R"({"features":[],"type":"FeatureCollection"})");
    EXPECT_EQ(json_tree_text(empty_feature_collection(), JsonLayout::pretty),
              "{\n  \"features\": [],\n  \"type\": \"FeatureCollection\"\n}");
    // The ids run 2, 1 to show that features are not sorted, unlike the member names around them.
    const std::vector<nlohmann::json> features{nlohmann::json{{"id", 2}},
                                               nlohmann::json{{"id", 1}}};
    EXPECT_EQ(json_tree_text(feature_collection_json(features)),
              R"({"features":[{"id":2},{"id":1}],"type":"FeatureCollection"})");
}

// Takes latitude first, the reverse of the longitude-first points used for tracks.
SonarPing ping_at(double latitude, double longitude) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

TEST(PositionBounds, UsesOnlyPingsWithAFix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(position_bounds({}).has_value());
    // Three ways to have no fix: both coordinates zero, a NaN, or an infinity. One bad coordinate
    // is enough to drop the ping.
    const std::vector<SonarPing> unfixed{ping_at(0, 0), ping_at(nan, 3), ping_at(4, inf)};
    EXPECT_FALSE(position_bounds(unfixed).has_value());

    const std::vector<SonarPing> pings{ping_at(0, 0), ping_at(0, 12.5), ping_at(45.5, -3),
                                       ping_at(nan, 100), ping_at(-1, 2)};
    // The order is lowest and highest latitude, then lowest and highest longitude. The ping at (0,
    // 12.5) counts, since one zero alone is a valid position, and supplies the 12.5. Had the NaN
    // ping counted, the last value would be 100.
    EXPECT_EQ(position_bounds(pings), (PositionBounds{-1, 45.5, -3, 12.5}));
}

TEST(FindByIndex, FirstObjectWithAMatchingNonNegativeInteger) {
    const std::vector<nlohmann::json> values{
        nlohmann::json(2),
        nlohmann::json{{"index", -2}},
        nlohmann::json{{"index", "2"}},
        nlohmann::json{{"index", 2.0}},
        nlohmann::json{{"name", "no index"}},
        nlohmann::json{{"index", 2}, {"name", "a"}},
        nlohmann::json{{"index", 2}, {"name", "b"}},
        nlohmann::json{{"index", 0}, {"name", "zero"}},
    };
    // Passes over the bare number 2, the negative index, the string "2" and the floating-point 2.0
    // before reaching "a"; the later duplicate "b" is ignored.
    const nlohmann::json* two = find_by_index(values, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ((*two)["name"], "a");
    // The object without an index stands earlier in the list, so this also shows that a missing
    // index is not read as 0.
    const nlohmann::json* zero = find_by_index(values, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ((*zero)["name"], "zero");
    EXPECT_EQ(find_by_index(values, 7), nullptr);
    EXPECT_EQ(find_by_index({}, 0), nullptr);
}

} // namespace
} // namespace kestrune
