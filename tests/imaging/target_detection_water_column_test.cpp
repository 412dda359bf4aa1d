/*
 * Checks how echoes between the transducer and the bottom become target records, one stage at a
 * time. The first test averages a ping's samples into a row of depth bins, the next two turn
 * hand-made blobs of grid cells into classified records, and the last runs the whole detector on
 * synthetic pings. The blob tests share the Frame fixture, whose 10 m depth over 160 bins and 0.5
 * m ping spacing give the expected thicknesses, lengths and ranges.
 */
#include "imaging/target_detection.hpp"
#include "imaging/target_detection/water_column_targets.hpp"
#include "imaging/target_detection_scenes.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::downscan_pings;
using test::DownscanScene;
using test::pointers;

TEST(FillDepthRow, FillsBinsBetweenTheTopAndTheBottomThreePercent) {
    // Sample k holds k; 0.01 m a sample. Bin j of a D m column covers samples
    // floor(j / 160 * D / 0.01) up to ceil((j + 1) / 160 * D / 0.01).
    SonarPing ping;
    // Because values equal indices, a bin's average is the middle of the samples it covered, and a
    // range that is one sample too long shows: 80 to 83 would give 81.5 instead of 81.
    for (std::uint16_t k = 0; k < 3000; ++k) {
        ping.samples.push_back(k);
    }
    struct Case {
        const char* what;
        double depth;
        std::size_t samples;
        std::vector<std::pair<std::size_t, float>> cells;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // 4 m: the top 0.8 m (a fifth) is empty, bin 32 averages samples 80..82.
        {"4 m deep", 4.0, 3000, {{31, 0.0F}, {32, 81.0F}, {154, 386.0F}, {155, 0.0F}}},
        // 20 m: the top tenth is empty, bin 16 averages samples 200..212.
        {"20 m deep", 20.0, 3000, {{15, 0.0F}, {16, 206.0F}, {154, 1931.0F}, {155, 0.0F}}},
        {"bins past the samples", 20.0, 1000, {{16, 206.0F}, {100, 0.001F}}},
        {"shallower than 1 m", 0.9, 3000, {{50, 0.0F}, {100, 0.0F}}},
        {"no depth", kNaN, 3000, {{50, 0.0F}}},
    };
    for (const Case& c : cases) {
        SonarPing p = ping;
        // With 1000 samples, bin 100 of the 20 m column, which begins at sample 1250, lies past
        // the data. Such a bin gets 0.001, not the 0 of the blanked top and bottom.
        p.samples.resize(c.samples);
        // No expected cell is -1, so a bin that fill_depth_row leaves untouched fails the test.
        // Blank bins have to be written as 0, also when the depth is under 1 m or NaN.
        std::vector<float> row(kDepthColumns, -1.0F);
        fill_depth_row(p, c.depth, 0.01, row);
        for (const auto& [column, value] : c.cells) {
            EXPECT_FLOAT_EQ(row[column], value) << c.what << " bin " << column;
        }
    }
}

// A frame of 40 pings over a 10 m bottom, 0.5 m apart along the track.
struct Frame {
    Frame() {
        for (std::size_t i = 0; i < 40; ++i) {
            SonarPing ping;
            // The latitude step only gives each ping its own position to look up. Expected lengths
            // follow the 0.5 m spacing below, not these coordinates.
            ping.latitude = 45.0 + static_cast<double>(i) * 1e-5;
            ping.longitude = -63.0;
            pings.push_back(ping);
        }
        refs = pointers(pings);
        frame.channel_id = 6;
        frame.label = "DownVu";
        frame.pings = refs;
        frame.spacing_m = 0.01;
        // Depths and distances run parallel to the pings, so both need 40 entries.
        frame.depths.assign(40, 10.0);
        for (std::size_t i = 0; i < 40; ++i) {
            frame.distances.push_back(static_cast<double>(i) * 0.5);
        }
        frame.metres_per_ping = 0.5;
        frame.target_threshold = 2.2F;
    }
    // refs holds the addresses of these elements, so the vector must not grow after the
    // constructor, and a copied Frame would still point at the pings of the original.
    std::vector<SonarPing> pings;
    std::vector<const SonarPing*> refs;
    DepthGridFrame frame;
};

// Row and bin bounds are inclusive at both ends. The echo sum is 3.3 per cell, so the mean stays
// 3.3 for any cell count, and the peak is 6.0. The count is independent of the box, which lets a
// case claim 60 cells in a box of 3 by 2.
EchoBlob blob(std::uint64_t r0, std::uint64_t r1, std::uint64_t c0, std::uint64_t c1,
              std::uint64_t cells) {
    return EchoBlob{r0, r1, c0, c1, cells, 3.3 * static_cast<double>(cells), 6.0F};
}

TEST(WaterColumnTarget, ClassifiesByCellsThicknessLengthAndHeight) {
    const Frame f;
    struct Case {
        const char* what;
        EchoBlob blob;
        const char* classification; // empty: no record
        const char* size_class;
        const char* behavior;
        const char* note;
    };
    // One bin is 10 / 160 = 0.0625 m and one ping 0.5 m. Bins 50 to 52 are therefore 0.1875 m
    // thick and centred at 51.5 * 0.0625 = 3.22 m, which the note prints as 3.2 m, with 6.8 m left
    // to the bottom. Most neighbouring cases sit on either side of one limit, such as 60 or 59
    // cells, 8 or 7 pings, and 15 or 15.5 m.
    const Case cases[] = {
        {"two pings long", blob(0, 1, 50, 55, 12), "", "", "", ""},
        {"13 pings and two bins tall", blob(0, 12, 50, 51, 26), "", "", "", ""},
        {"13 pings and three bins tall", blob(0, 12, 50, 52, 39), "fish", "small", "suspended",
         "single echo suspended at 3.2 m, 6.8 m off the bottom"},
        {"60 cells: a bait ball whatever its shape", blob(0, 2, 50, 51, 60), "baitball", "school",
         "schooling", "dense aggregate 0.1 m thick, 2 m along track: bait ball or school"},
        {"59 cells, 8 pings, 1.5 m thick", blob(0, 7, 50, 73, 59), "baitball", "school",
         "schooling", "dense aggregate 1.5 m thick, 4 m along track: bait ball or school"},
        {"59 cells, 7 pings, 1.5 m thick", blob(0, 6, 50, 73, 59), "fish", "large", "suspended",
         "single echo suspended at 3.9 m, 6.1 m off the bottom"},
        {"a school 15 m long", blob(0, 29, 50, 60, 100), "baitball", "school", "schooling",
         "dense aggregate 0.7 m thick, 15 m along track: bait ball or school"},
        {"a school 15.5 m long", blob(0, 30, 50, 60, 100), "baitball", "large school", "schooling",
         "dense aggregate 0.7 m thick, 16 m along track: bait ball or school"},
        // 0.9 m above a 10 m bottom, under the limit of max(1.2, 1) m.
        {"near the bottom", blob(0, 3, 145, 145, 4), "fish", "small", "bottom-oriented",
         "single echo 0.9 m off the bottom: fish holding on the bottom or on structure"},
        {"just above the bottom limit", blob(0, 3, 140, 140, 4), "fish", "small", "suspended",
         "single echo suspended at 8.8 m, 1.2 m off the bottom"},
        {"2 m below the surface", blob(0, 3, 31, 32, 8), "fish", "small", "near-surface",
         "single echo at 2.0 m: fish near the surface"},
        {"0.3 m thick", blob(0, 3, 50, 54, 20), "fish", "medium", "suspended",
         "single echo suspended at 3.3 m, 6.7 m off the bottom"},
    };
    for (const Case& c : cases) {
        const std::optional<TargetDetection> t = water_column_target(c.blob, f.frame);
        // The view compares the text; comparing the pointer itself would test an address.
        if (std::string_view(c.classification).empty()) {
            EXPECT_FALSE(t.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(t.has_value()) << c.what;
        EXPECT_EQ(t->classification, c.classification) << c.what;
        EXPECT_EQ(t->size_class, c.size_class) << c.what;
        EXPECT_EQ(t->behavior, c.behavior) << c.what;
        EXPECT_EQ(t->note, c.note) << c.what;
    }
}

TEST(WaterColumnTarget, FillsTheRecordFromTheMiddlePing) {
    const Frame f;
    // Rows 10 to 15 (middle 12), bins 64 to 67 of a 10 m column: 0.25 m thick at 4.125 m.
    const std::optional<TargetDetection> t = water_column_target(blob(10, 15, 64, 67, 20), f.frame);
    ASSERT_TRUE(t.has_value());
    // The middle is rounded down: (10 + 15) / 2 = 12.
    EXPECT_EQ(t->ping_index, 12U);
    // Bin 64 starts at 4.0 m, sample 400. The end is the far edge of bin 67, 68 * 0.0625 = 4.25 m,
    // sample 425.
    EXPECT_EQ(t->sample_start, 400U);
    EXPECT_EQ(t->sample_end, 425U);
    EXPECT_EQ(t->latitude, f.pings[12].latitude);
    EXPECT_EQ(t->longitude, -63.0);
    EXPECT_DOUBLE_EQ(t->width_m, 0.25);
    // Six pings count in full, 6 * 0.5 m, rather than the 2.5 m between the first and the last.
    EXPECT_DOUBLE_EQ(t->length_m, 3.0);
    EXPECT_DOUBLE_EQ(t->range_m, 4.125);
    ASSERT_TRUE(t->estimated_depth_m.has_value());
    EXPECT_DOUBLE_EQ(*t->estimated_depth_m, 4.125);
    ASSERT_TRUE(t->height_m.has_value());
    EXPECT_DOUBLE_EQ(*t->height_m, 5.875);
    EXPECT_EQ(t->shadow_m, std::nullopt);
    EXPECT_EQ(t->depth_m, 10.0);
    EXPECT_EQ(t->blob_area, 20.0);
    EXPECT_EQ(t->intensity, 6.0);
    EXPECT_FLOAT_EQ(static_cast<float>(t->avg_intensity), 3.3F);
    // Mean 3.3 over the threshold 2.2: excess 0.5; 20 cells of 40.
    EXPECT_NEAR(t->confidence, 0.2 + 0.4 * 0.5 + 0.3 * 0.5, 1e-6);
    EXPECT_EQ(t->channel, 6U);
    EXPECT_EQ(t->channel_type, "DownVu");
    EXPECT_EQ(t->sightings, 1U);
}

TEST(DetectWaterColumnTargets, FindsEchoesBetweenTheTransducerAndTheBottom) {
    DownscanScene scene;
    scene.echoes = {{50, 55, 5.0, 5.2, 1200}, {80, 100, 3.0, 5.0, 1000}};
    const std::vector<SonarPing> pings = downscan_pings(scene);
    const std::vector<TargetDetection> targets =
        detect_water_column_targets(6, "2D sonar", pointers(pings), DetectionOptions{});
    // The checks below index the result, so they also fix its order: the echo at pings 50 to 55
    // comes before the one at 80 to 100.
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_EQ(targets[0].classification, "fish");
    EXPECT_EQ(targets[0].behavior, "suspended");
    EXPECT_NEAR(targets[0].range_m, 5.1, 0.15);
    EXPECT_NEAR(static_cast<double>(targets[0].ping_index), 52.5, 1.0);
    EXPECT_EQ(targets[1].classification, "baitball");
    EXPECT_NEAR(targets[1].width_m, 2.0, 0.2);
    EXPECT_NEAR(targets[1].range_m, 4.0, 0.2);
    for (const TargetDetection& t : targets) {
        EXPECT_EQ(t.channel_type, "2D sonar");
        EXPECT_NEAR(t.depth_m, 10.0, 0.1);
        EXPECT_GE(t.confidence, 0.2);
        EXPECT_LE(t.confidence, 0.9);
    }

    // Under 1 m of water nothing is looked at.
    DownscanScene shallow = scene;
    // The echoes are kept from the first scene, so the empty result comes from the depth and not
    // from a lack of echoes.
    shallow.bottom_m = 0.9;
    shallow.sounder_depth_m = 0.9F;
    const std::vector<SonarPing> shallow_pings = downscan_pings(shallow);
    EXPECT_TRUE(
        detect_water_column_targets(6, "DownVu", pointers(shallow_pings), DetectionOptions{})
            .empty());

    // A damaged sounder depth far beyond any sample is no bottom either.
    DownscanScene absurd = scene;
    // 1e30 is finite, so a test for NaN or infinity alone would let it through, and as a sample
    // index it would not fit any integer type.
    absurd.sounder_depth_m = 1e30F;
    const std::vector<SonarPing> absurd_pings = downscan_pings(absurd);
    EXPECT_TRUE(detect_water_column_targets(6, "DownVu", pointers(absurd_pings), DetectionOptions{})
                    .empty());
}

} // namespace
} // namespace kestrune
