/*
 * Checks the text that turns sonar pings into a layer of point features, and the function that
 * writes it to a file. The text is compared either as a whole, a fixed head followed by the
 * features, or after parsing it as JSON. The writing tests check that the file holds what
 * arcgis_layer_text gives for the same pings, and that a refused write leaves an earlier file
 * alone. The last test lets GDAL read the file where ogrinfo is installed.
 */
#include "export/arcgis.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/tool_run.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Everything before the features list: the same for every recording.
constexpr std::string_view kLayerHead = R"({
  "displayFieldName": "",
  "geometryType": "esriGeometryPoint",
  "spatialReference": {
    "wkid": 4326
  },
  "fields": [
    {
      "name": "sequence",
      "type": "esriFieldTypeInteger"
    },
    {
      "name": "timestamp_ms",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "depth_m",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "depth_ft",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "water_temp_c",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "altitude_m",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "heading_deg",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "pitch_deg",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "roll_deg",
      "type": "esriFieldTypeDouble"
    },
    {
      "name": "bottom_hardness",
      "type": "esriFieldTypeDouble"
    },
    {
      "length": 16,
      "name": "bottom_type",
      "type": "esriFieldTypeString"
    },
    {
      "name": "channel",
      "type": "esriFieldTypeInteger"
    },
    {
      "name": "sample_count",
      "type": "esriFieldTypeInteger"
    }
  ],
)";

// Without pings the text is still a complete layer, with an empty list on the same line as its
// key.
TEST(ArcGisLayerText, EmptyRecordingKeepsTheFieldList) {
    EXPECT_EQ(arcgis_layer_text({}), std::string(kLayerHead) + "  \"features\": []\n}");
}

// Compares the whole text, so indentation, key order and number format are all fixed here. The
// attributes come out in alphabetical order, unlike the fields list in the head.
TEST(ArcGisLayerText, OneIndentedFeatureAPing) {
    SonarPing ping;
    ping.samples.assign(23, 500); // too short for a hardness
    ping.sequence = 3;
    ping.time_ms = 1'700'000'000'123;
    ping.latitude = 45.25;
    ping.longitude = -63.5;
    // Depths and temperature are rounded to two decimals: 7.546 becomes 7.55, and 14.125, which a
    // float holds exactly, goes up to 14.13. The heading is not rounded, so 0.1F appears as its
    // float value widened to double, 0.10000000149011612.
    ping.depth_m = 2.3F;
    ping.depth_ft = 7.546F;
    ping.water_temp_c = 14.125F;
    ping.heading_deg = 0.1F;
    // This number and the sample count are both above 65535, so passing through 16 bits anywhere
    // would change the output.
    ping.channel_id = 70000;
    ping.sample_count = 65536;
    // Altitude, pitch and roll were not set above. Altitude comes out as 0.0, the other two as
    // null.
    const std::vector<SonarPing> pings{ping};
    EXPECT_EQ(arcgis_layer_text(pings), std::string(kLayerHead) + R"(  "features": [
    {
      "attributes": {
        "altitude_m": 0.0,
        "bottom_hardness": null,
        "bottom_type": "unknown",
        "channel": 70000,
        "depth_ft": 7.55,
        "depth_m": 2.3,
        "heading_deg": 0.10000000149011612,
        "pitch_deg": null,
        "roll_deg": null,
        "sample_count": 65536,
        "sequence": 3,
        "timestamp_ms": 1700000000123,
        "water_temp_c": 14.13
      },
      "geometry": {
        "spatialReference": {
          "wkid": 4326
        },
        "x": -63.5,
        "y": 45.25
      }
    }
  ]
})");
}

// Channels 4 and 5 alternate, so grouping by channel would break the order of the sequence
// numbers. These start at 10, which keeps them apart from the positions in the list.
TEST(ArcGisLayerText, EveryPingOfEveryChannelInFileOrder) {
    std::vector<SonarPing> pings(5);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].sequence = static_cast<std::uint32_t>(10 + i);
        pings[i].channel_id = i % 2 == 0 ? 4 : 5;
        pings[i].latitude = 45.0;
        pings[i].longitude = -63.0;
    }
    pings[1].latitude = pings[1].longitude = 0.0; // no fix: kept as recorded
    // JSON has no NaN, so this coordinate has to become null. The feature itself stays in the
    // list, or the ones after it would move up.
    pings[3].longitude = std::numeric_limits<double>::quiet_NaN();
    const nlohmann::json layer = nlohmann::json::parse(arcgis_layer_text(pings));
    ASSERT_EQ(layer["features"].size(), 5U);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const nlohmann::json& feature = layer["features"][i];
        EXPECT_EQ(feature["attributes"]["sequence"], 10 + i);
        EXPECT_EQ(feature["attributes"]["channel"], pings[i].channel_id);
    }
    EXPECT_EQ(layer["features"][1]["geometry"]["x"], 0.0);
    EXPECT_EQ(layer["features"][1]["geometry"]["y"], 0.0);
    EXPECT_TRUE(layer["features"][3]["geometry"]["x"].is_null());
}

TEST(WriteArcGisLayer, WritesOrReplacesTheFileAndNamesThePathOnFailure) {
    const fixtures::TemporaryFolder folder;
    const std::filesystem::path path = folder / kArcGisLayerName;
    // The earlier contents make both outcomes visible: they must survive the refused write and be
    // gone after the successful one.
    ASSERT_TRUE(write_file_atomic(path, std::string_view("old contents")));
    std::vector<SonarPing> pings(2);
    // Not one ping to place: the earlier file stays as it was.
    const Status unplaced = write_arcgis_layer(pings, path);
    ASSERT_FALSE(unplaced);
    EXPECT_EQ(unplaced.error().message(), "no ping has a geographic position: no feature to place");
    EXPECT_EQ(read_file_text(path).value_or(""), "old contents");
    // One ping with a position is enough for the file to be written, and the text then still
    // covers both pings.
    pings[1].latitude = 42.9;
    pings[1].longitude = -70.6;
    ASSERT_TRUE(write_arcgis_layer(pings, path));
    const Result<std::string> text = read_file_text(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, arcgis_layer_text(pings));

    // The folder "gone" does not exist, so the write has to fail, and the message must name the
    // full path.
    const std::filesystem::path missing = folder / "gone" / kArcGisLayerName;
    const Status failed = write_arcgis_layer(pings, missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to write ArcGIS sidecar: " + missing.string());
    EXPECT_GT(failed.error().full_text().size(), failed.error().message().size())
        << "the system's error follows as the cause";
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(WriteArcGisLayer, GdalOpensItWithoutAFormatPrefix) {
    if (!fixtures::tool_installed("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo not installed: GDAL's reading not checked";
    }
    // Enough features that their text runs far past what format detection reads.
    std::vector<SonarPing> pings(400);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].sequence = static_cast<std::uint32_t>(i);
        // Small steps keep the points distinct yet close together: the last latitude is 42.9 + 399
        // * 1e-5 = 42.90399.
        pings[i].latitude = 42.9 + static_cast<double>(i) * 1e-5;
        pings[i].longitude = -70.6 - static_cast<double>(i) * 1e-5;
        pings[i].depth_m = 12.5F;
    }
    const fixtures::TemporaryFolder folder;
    const std::filesystem::path path = folder / kArcGisLayerName;
    ASSERT_TRUE(write_arcgis_layer(pings, path));
    // Only the path is given, so GDAL has to recognise the format by itself. The options ask for a
    // read-only summary of all layers, which prints the feature count, the geometry type and the
    // field types searched for below.
    const fixtures::ToolOutput info =
        fixtures::run_tool("ogrinfo -ro -so -al " + fixtures::shell_quoted(path));
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("Feature Count: 400"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("Geometry: Point"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("depth_m: Real"), std::string::npos) << info.text;
}

} // namespace
} // namespace kestrune
