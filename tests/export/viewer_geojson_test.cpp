/*
 * Pins down the track and ping GeoJSON that the viewer gets from a recording, as collections and
 * as exact file text. The first three tests fill a SonarLog by hand, so they also set
 * pings_per_channel where the track has to choose a channel; the last one uses the log builder.
 * Each log goes through a collection function and, in the text tests, on through the matching
 * file-text function.
 */
#include "export/viewer_geojson.hpp"
#include "fixtures/sonar_log_builder.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Both depths carry more decimals than the file shows, so the text test also covers rounding:
// 12.3456 becomes 12.35 and 40.504 becomes 40.5. A position of 0, 0 stands for a ping without a
// fix.
SonarPing fixed_ping(std::uint32_t channel, std::uint64_t time_ms, double lon, double lat) {
    SonarPing ping;
    ping.channel_id = channel;
    ping.time_ms = time_ms;
    ping.longitude = lon;
    ping.latitude = lat;
    ping.depth_m = 12.3456F;
    ping.depth_ft = 40.504F;
    ping.samples.assign(30, 0);
    ping.samples[2] = 100; // peak 100, then a tail of zeros: soft bottom
    ping.sample_count = ping.samples.size();
    return ping;
}

TEST(ViewerTrackCollection, BusiestChannelInTimeOrderWithFixesOnly) {
    SonarLog log;
    // Channel 5 is the busier one; its pings are stored out of time order, one without a fix.
    log.pings = {fixed_ping(5, 300, -63.3, 45.3), fixed_ping(2, 50, -60.0, 40.0),
                 fixed_ping(5, 100, -63.1, 45.1), fixed_ping(5, 200, 0.0, 0.0),
                 fixed_ping(2, 60, -60.1, 40.1),  fixed_ping(5, 100, -63.15, 45.15)};
    log.pings_per_channel = {{2, 2}, {5, 4}};
    const GeoJsonFeatureCollection track = viewer_track_collection(log);
    ASSERT_EQ(track.features.size(), 1U);
    EXPECT_EQ(track.features[0].properties.name, "Sonar track");
    // The two pings at time 100 must keep their stored order, -63.1 before -63.15. The ping at
    // time 200 has position 0, 0 and drops out.
    EXPECT_EQ(track.features[0].geometry.coordinates,
              (std::vector<LonLat>{{-63.1, 45.1}, {-63.15, 45.15}, {-63.3, 45.3}}));

    // Without per-channel counts every ping draws the track.
    log.pings_per_channel.clear();
    // Six pings less the one at 0, 0 leave five, now from both channels.
    EXPECT_EQ(viewer_track_collection(log).features[0].geometry.coordinates.size(), 5U);
}

TEST(ViewerGeoJsonFiles, IndentedTextOfBothCollections) {
    SonarLog log;
    log.pings = {fixed_ping(3, 1000, -63.5, 45.25)};
    log.pings[0].sequence = 7;
    log.pings_per_channel = {{3, 1}};
    EXPECT_EQ(track_geojson_file_text(viewer_track_collection(log)), R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "LineString",
        "coordinates": [
          [
            -63.5,
            45.25
          ]
        ]
      },
      "properties": {
        "name": "Sonar track"
      }
    }
  ]
})");
    // Keys are in alphabetical order here, while the track text above puts "type" first, so the
    // two texts can't share one key order.
    EXPECT_EQ(ping_geojson_file_text(viewer_ping_collection(log)), R"({
  "features": [
    {
      "geometry": {
        "coordinates": [
          -63.5,
          45.25
        ],
        "type": "Point"
      },
      "properties": {
        "bottom_hardness": 0.0,
        "bottom_type": "soft",
        "channel": 3,
        "depth_ft": 40.5,
        "depth_m": 12.35,
        "sample_count": 30,
        "sequence": 7,
        "timestamp_ms": 1000
      },
      "type": "Feature"
    }
  ],
  "type": "FeatureCollection"
})");
}

TEST(ViewerGeoJsonFiles, RecordingWithoutAnyFixGivesEmptyLists) {
    SonarLog log;
    log.pings = {fixed_ping(3, 10, 0.0, 0.0), fixed_ping(3, 20, std::nan(""), 45.0)};
    EXPECT_EQ(track_geojson_file_text(viewer_track_collection(log)), R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "LineString",
        "coordinates": []
      },
      "properties": {
        "name": "Sonar track"
      }
    }
  ]
})");
    // The track keeps its one feature with no coordinates, but a ping without a fix leaves no
    // feature at all.
    EXPECT_EQ(ping_geojson_file_text(viewer_ping_collection(log)), R"({
  "features": [],
  "type": "FeatureCollection"
})");
}

TEST(ViewerPingCollection, SampleMixesChannelsInFileOrder) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add(fixtures::PingSeries{
                .channel_id = 1, .count = 3, .shape = fixtures::fixed_shape({1, 2, 3})})
            .add(fixtures::PingSeries{
                .channel_id = 2, .count = 3, .shape = fixtures::fixed_shape({1, 2, 3})})
            .build();
    const nlohmann::json pings = viewer_ping_collection(log);
    std::vector<std::uint32_t> channels;
    for (const nlohmann::json& feature : pings["features"]) {
        channels.push_back(feature["properties"]["channel"].get<std::uint32_t>());
        EXPECT_EQ(feature["properties"]["bottom_type"], "unknown");
        EXPECT_TRUE(feature["properties"]["bottom_hardness"].is_null());
    }
    // Six entries also prove that the loop ran: its checks would pass on an empty list.
    EXPECT_EQ(channels, (std::vector<std::uint32_t>{1, 2, 1, 2, 1, 2}));
}

} // namespace
} // namespace kestrune
