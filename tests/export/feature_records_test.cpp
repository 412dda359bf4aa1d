/*
 * Builds synthetic pings and detections and compares the feature records made from them, mostly as
 * complete JSON text. The hardness estimate is tested first on bare sample arrays, since its
 * result reappears in the ArcGIS rows and the viewer features. The remaining tests cover rounding,
 * values that turn into null, the thinning of long tracks, and the points written for detections.
 * full_ping feeds both ping formats, so their differences in fields and decimals can be seen side
 * by side.
 */
#include "export/feature_records.hpp"
#include "fixtures/numbers.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;

// `n` samples of `floor`, with `peak` at `at` and `tail` on the `tail_count` samples after it.
std::vector<std::uint16_t> echo(std::size_t n, std::size_t at, std::uint16_t peak,
                                std::uint16_t tail, std::size_t tail_count,
                                std::uint16_t floor = 0) {
    std::vector<std::uint16_t> samples(n, floor);
    samples[at] = peak;
    // The tail is cut at the end of the array, so a long tail_count is harmless; `at` itself must
    // be below n.
    for (std::size_t i = at + 1; i < std::min(n, at + 1 + tail_count); ++i) {
        samples[i] = tail;
    }
    return samples;
}

TEST(EstimateBottomHardness, TailOfTheStrongestEarlyEcho) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        std::optional<BottomHardness> expected;
    };
    // Tail windows: max(n / 10, 8) samples after the peak.
    std::vector<std::uint16_t> first_peak = echo(100, 5, 1000, 0, 10);
    // Indices 31 to 40 give this second peak a full tail of its own height. Choosing it would
    // yield 1.0 and "hard"; the peak at 5 has a silent tail and yields 0.0.
    first_peak[30] = 1000; // equal, later: not the peak
    for (std::size_t i = 31; i < 41; ++i) {
        first_peak[i] = 1000;
    }
    std::vector<std::uint16_t> late_peak = echo(100, 10, 1000, 300, 10);
    // Three fifths of 100 samples end before index 60, so this is the first position left out.
    // Taken as the peak, it would have a silent tail and give "soft".
    late_peak[60] = 5000; // beyond the first three fifths
    // The expected values follow h = (ratio - 0.08) / 0.45, limited to 0..1 and rounded to three
    // decimals, where ratio is the mean of the tail window over the peak. With ten samples of 800
    // in a window of 20, the mean is 400 and the ratio 0.4. A peak below 16 gives no result,
    // however strong its tail is relative to it.
    const Case cases[] = {
        {"23 samples", std::vector<std::uint16_t>(23, 500), std::nullopt},
        {"24 samples are enough", std::vector<std::uint16_t>(24, 500), BottomHardness{1.0, "hard"}},
        {"early peak of 15", echo(100, 10, 15, 15, 10), std::nullopt},
        {"early peak of 16", echo(100, 10, 16, 0, 10), BottomHardness{0.0, "soft"}},
        {"flat tail equal to the peak: h clamped from 2.04", echo(100, 10, 1000, 1000, 10),
         BottomHardness{1.0, "hard"}},
        {"tail at 8 % of the peak", echo(100, 10, 1000, 80, 10), BottomHardness{0.0, "soft"}},
        // ratio 0.3: h = 0.22 / 0.45 = 0.48888...
        {"tail at 30 %", echo(100, 10, 1000, 300, 10), BottomHardness{0.489, "mixed"}},
        // ratio 0.4: h = 0.7111...; the tail is 20 samples of 400 (n / 10 = 20).
        {"longer ping, longer tail", echo(200, 10, 1000, 400, 20), BottomHardness{0.711, "hard"}},
        // Half the 20-sample window at 800: ratio 0.4 as well.
        {"window is n / 10 samples", echo(200, 10, 1000, 800, 10), BottomHardness{0.711, "hard"}},
        {"the first of equal peaks", first_peak, BottomHardness{0.0, "soft"}},
        {"a later stronger sample is not looked at", late_peak, BottomHardness{0.489, "mixed"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimate_bottom_hardness(c.samples), c.expected) << c.what;
    }
}

SonarPing full_ping() {
    SonarPing ping;
    // A tail at 30 % of the peak, which gives the 0.489 and "mixed" expected in both output
    // formats.
    ping.samples = echo(100, 10, 1000, 300, 10);
    ping.sequence = 7;
    ping.time_ms = 1'700'000'000'123;
    ping.latitude = 45.25;
    ping.longitude = -63.5;
    ping.depth_m = 12.3456F;
    ping.depth_ft = 40.5035F;
    ping.water_temp_c = 21.456F;
    ping.altitude_m = 2.3F;
    ping.heading_deg = 91.5F;
    ping.pitch_deg = 0.1F;
    ping.roll_deg = -2.25F;
    // The channel id and the sample count below exceed 16 bits, so a narrowing on the way to the
    // output would change them. sample_count is set apart from the 100 samples held.
    ping.channel_id = 70000;
    ping.sample_count = 65536;
    return ping;
}

TEST(ArcGisFeatureRows, OneRowPerPingRoundedAndInFull) {
    SonarPing bare;
    // One sample short of the 24 that the hardness estimate needs.
    bare.samples.assign(23, 500);
    bare.depth_m = 2.3F;
    bare.depth_ft = std::numeric_limits<float>::infinity();
    const std::vector<SonarPing> pings{full_ping(), bare};
    const std::vector<ArcGisFeature> rows = arcgis_feature_rows(pings);
    ASSERT_EQ(rows.size(), 2U);

    // Depths and temperature are rounded, 12.3456 to 12.346 and 21.456 to 21.46. Altitude and
    // angles are just widened from float to double, which is why 2.3 shows as 2.299999952316284.
    EXPECT_EQ(json_tree_text(arcgis_feature_json(rows[0])),
              R"({"attributes":{"altitude_m":2.299999952316284,"bottom_hardness":0.489,)"
              R"("bottom_type":"mixed","channel":70000,"depth_ft":40.5,"depth_m":12.346,)"
              R"("heading_deg":91.5,"pitch_deg":0.10000000149011612,"roll_deg":-2.25,)"
              R"("sample_count":65536,"sequence":7,"timestamp_ms":1700000000123,)"
              R"("water_temp_c":21.46},"geometry":{"spatialReference":{"wkid":4326},)"
              R"("x":-63.5,"y":45.25}})");

    // No fix, no angles, no temperature, too short for a hardness: still a row.
    EXPECT_EQ(json_tree_text(arcgis_feature_json(rows[1])),
              R"({"attributes":{"altitude_m":0.0,"bottom_hardness":null,)"
              R"("bottom_type":"unknown","channel":0,"depth_ft":null,"depth_m":2.3,)"
              R"("heading_deg":null,"pitch_deg":null,"roll_deg":null,)"
              R"("sample_count":0,"sequence":0,"timestamp_ms":0,)"
              R"("water_temp_c":null},"geometry":{"spatialReference":{"wkid":4326},)"
              R"("x":0.0,"y":0.0}})");
}

// 0.0625 x 1000 is 62.5: rounding halves to even would give 0.062, and rounding halves upwards
// would turn the negative case into -0.062. 12.3454 is no half and goes down.
TEST(ArcGisFeatureRows, RoundingHalvesAwayFromZero) {
    struct Case {
        float depth_m;
        double expected;
    };
    // 0.0625 and 0.1875 are exact in binary: true halves at three decimals.
    for (const Case c : {Case{0.0625F, 0.063}, Case{-0.0625F, -0.063}, Case{0.1875F, 0.188},
                         Case{12.3454F, 12.345}}) {
        SonarPing ping;
        ping.depth_m = c.depth_m;
        EXPECT_EQ(arcgis_feature_row(ping).attributes.depth_m, c.expected) << c.depth_m;
    }
}

TEST(ViewerPingFeature, SortedTreeWithRoundedDepths) {
    // The viewer gets depths with two decimals, so 12.3456 becomes 12.35 here and 12.346 in the
    // ArcGIS row. Altitude, angles and temperature are left out.
    EXPECT_EQ(json_tree_text(viewer_ping_feature(full_ping())),
              R"({"geometry":{"coordinates":[-63.5,45.25],"type":"Point"},)"
              R"("properties":{"bottom_hardness":0.489,"bottom_type":"mixed",)"
              R"("channel":70000,"depth_ft":40.5,"depth_m":12.35,"sample_count":65536,)"
              R"("sequence":7,"timestamp_ms":1700000000123},"type":"Feature"})");

    SonarPing bare;
    bare.depth_m = std::numeric_limits<float>::quiet_NaN();
    bare.longitude = kNaN;
    const nlohmann::json feature = viewer_ping_feature(bare);
    EXPECT_TRUE(feature["properties"]["depth_m"].is_null());
    EXPECT_TRUE(feature["properties"]["bottom_hardness"].is_null());
    EXPECT_EQ(feature["properties"]["bottom_type"], "unknown");
    // GeoJSON puts longitude first, so index 0 is the NaN one. The feature is kept although its
    // position is incomplete.
    EXPECT_TRUE(feature["geometry"]["coordinates"][0].is_null());
}

std::vector<SonarPing> fixed_pings(std::size_t n) {
    std::vector<SonarPing> pings(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The sequence equals the index, so a feature tells which ping it was made from.
        pings[i].sequence = static_cast<std::uint32_t>(i);
        pings[i].latitude = 45.0;
        pings[i].longitude = -63.0 + 1e-5 * static_cast<double>(i);
    }
    return pings;
}

TEST(CollectViewerPingFeatures, EveryStepthPingWithAFix) {
    struct Case {
        std::size_t pings, step, features;
    };
    // The steps match pings / 2000 in whole numbers, but at least 1: 5999 gives 2 and 6000 gives
    // 3. Ping 0 is visited too, so the count rounds up: 5999 pings at step 2 make 3000 features.
    for (const Case c : {Case{1999, 1, 1999}, Case{4000, 2, 2000}, Case{5999, 2, 3000},
                         Case{6000, 3, 2000}, Case{10000, 5, 2000}, Case{0, 1, 0}}) {
        EXPECT_EQ(viewer_ping_step(c.pings), c.step) << c.pings;
        const std::vector<SonarPing> pings = fixed_pings(c.pings);
        const auto features = collect_viewer_ping_features(pings, viewer_ping_step(c.pings));
        ASSERT_EQ(features.size(), c.features) << c.pings;
        if (c.features > 1) {
            EXPECT_EQ(features[1]["properties"]["sequence"], c.step) << c.pings;
        }
    }

    // A visited ping without a fix is dropped; its neighbour does not stand in.
    std::vector<SonarPing> pings = fixed_pings(6);
    pings[0].latitude = pings[0].longitude = 0.0;
    pings[4].longitude = std::numeric_limits<double>::infinity();
    // Step 2 visits pings 0, 2 and 4, and of these just ping 2 still has a fix.
    const auto features = collect_viewer_ping_features(pings, 2);
    ASSERT_EQ(features.size(), 1U);
    EXPECT_EQ(features[0]["properties"]["sequence"], 2);
    // At step 1 the pings with a fix are 1, 2, 3 and 5.
    EXPECT_EQ(collect_viewer_ping_features(pings, 0).size(), 4U) << "step 0 counts as 1";
}

// A type local to this test, which detection_point_features can take because it works on member
// names and not on one fixed detection type. The defaults describe a fully placed target with no
// height.
struct Detection {
    std::string classification = "wreck";
    std::string size_class = "large";
    std::string channel_type = "sidescan port";
    std::string behavior = "elongated";
    std::string note = "Hull \"shape\"";
    double longitude = -63.5;
    double latitude = 45.25;
    double blob_area = 12.345;
    double width_m = -0.05;
    double length_m = 2.25;
    double avg_intensity = 3.14159;
    double confidence = 0.875;
    double depth_m = 18.005;
    double range_m = 40.125;
    std::optional<double> height_m;
    std::optional<double> shadow_m = 4.45;
    std::uint32_t channel = 70000;
    std::uint32_t sightings = 2;
};

TEST(DetectionPointFeatures, OnePointPerTargetRoundedInDouble) {
    Detection unplaced;
    unplaced.latitude = kNaN;
    unplaced.height_m = 1.25;
    unplaced.shadow_m.reset();
    const std::vector<Detection> detections{Detection{}, unplaced};
    // The span is spelled out because a template parameter cannot be deduced through the
    // conversion from vector to span.
    const std::vector<nlohmann::json> features =
        detection_point_features(std::span<const Detection>(detections));
    ASSERT_EQ(features.size(), 2U);
    // Lengths and intensity get one decimal, confidence, depth and range two, and blob_area stays
    // as it is. The depth 18.005 must become 18.01; narrowed to float first it would be about
    // 18.004999 and come out as 18.0.
    EXPECT_EQ(json_tree_text(features[0]),
              R"({"geometry":{"coordinates":[-63.5,45.25],"type":"Point"},"properties":{)"
              R"("avg_intensity":3.1,"behavior":"elongated","blob_area":12.345,)"
              R"("channel":70000,"channel_type":"sidescan port","classification":"wreck",)"
              R"("confidence":0.88,"depth_m":18.01,"experimental":true,"height_m":null,)"
              R"("length_m":2.3,"note":"Hull \"shape\"","range_m":40.13,"shadow_m":4.5,)"
              R"("sightings":2,"size_class":"large","width_m":-0.1},"type":"Feature"})");
    EXPECT_TRUE(features[1]["geometry"]["coordinates"][1].is_null());
    EXPECT_EQ(features[1]["properties"]["height_m"], 1.3);
    EXPECT_TRUE(features[1]["properties"]["shadow_m"].is_null());
    EXPECT_EQ(features[1]["properties"]["experimental"], true);
    EXPECT_TRUE(detection_point_features(std::span<const Detection>()).empty());
}

} // namespace
} // namespace kestrune
