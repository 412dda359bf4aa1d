/*
 * Draws synthetic side-scan wings with the water column taken out and checks the picture and its
 * report. Pings are built with a known bottom at 6 m and a known slant range, so the expected
 * ground range follows from Pythagoras. Most tests wrap the pings in sides, run the removal, and
 * then read single pixels, where the background colour marks what was not drawn. Sides refer to
 * pings held in the test's own vectors, which must outlive them. The last test repeats removals
 * with a cache and compares them with fresh ones.
 */
#include "imaging/water_column_sides.hpp"
#include "raster/palettes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace kestrune {
namespace {

using fixtures::SidescanPingSpec;
using test::refs;
using test::side_of;
using test::timed_pings;

// Compared exactly with picture pixels to tell undrawn places from drawn ones.
constexpr Rgb kBackground{5, 10, 20};

// `count` pings of one wing, 100 ms apart, bottom at 6 m, sounder depth 6.2 m.
std::vector<SonarPing> wing_pings(std::size_t count, SidescanPingSpec spec = {}) {
    // Zero stands for a depth the caller did not set. A test that wants no usable sounder depth
    // has to pass a small value instead, because zero would become 6.2 m.
    spec.depth_m = spec.depth_m == 0.0F ? 6.2F : spec.depth_m;
    return timed_pings(spec, count);
}

Rgb pixel(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    // Rows are stored one after another with three bytes per pixel. Widening y first keeps the
    // product from overflowing 32 bits. Nothing checks the bounds, so callers must stay inside the
    // picture.
    const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 3];
    return {p[0], p[1], p[2]};
}

int luma(Rgb c) {
    // The weights add up to 256, so the shift by 8 divides by their sum and the result stays
    // within 0 to 255.
    return (54 * c.red + 183 * c.green + 19 * c.blue) >> 8;
}

// The range is cut after the row has been turned to start at the near end. With 2 m at 0.5 m a
// sample, four samples stay: 1 to 4 when the near range comes first, and 6, 5, 4, 3 when the far
// range does. Cutting first would give 4, 3, 2, 1.
TEST(PrepareSidePing, StartsAtTheNearRangeAndStopsAtTheRecordedRange) {
    SonarPing ping;
    ping.samples = {1, 2, 3, 4, 5, 6};
    ping.sample_spacing_m = 0.5F;
    ping.range_m = 2.0F; // 4 samples
    ping.time_ms = 77;
    struct Case {
        bool far_range_first;
        bool with_range;
        std::vector<std::uint16_t> expected;
    };
    for (const Case& c :
         {Case{false, true, {1, 2, 3, 4}}, Case{true, true, {6, 5, 4, 3}},
          Case{false, false, {1, 2, 3, 4, 5, 6}}, Case{true, false, {6, 5, 4, 3, 2, 1}}}) {
        SonarPing input = ping;
        if (!c.with_range) {
            // Without a recorded range there is nothing to cut by, so all six samples must stay.
            input.range_m.reset();
        }
        const SonarPing prepared = prepare_side_ping(input, c.far_range_first);
        EXPECT_EQ(prepared.samples, c.expected) << c.far_range_first << c.with_range;
        // Fields other than the samples pass through, and the range is still absent if it was
        // absent before.
        EXPECT_EQ(prepared.time_ms, 77U);
        EXPECT_EQ(prepared.range_m, input.range_m);
    }
}

TEST(RemoveWaterColumn, RefusesWhatItCannotPlace) {
    SidescanPingSpec no_spacing;
    no_spacing.with_spacing = false;
    SidescanPingSpec no_bottom;
    no_bottom.bottom_m = 0.0;
    // Set to 0.1 and not to zero, because wing_pings replaces a zero depth with 6.2 m and the
    // track would then have a depth to go by.
    no_bottom.depth_m = 0.1F;
    const std::vector<SonarPing> tracked = wing_pings(30);
    const std::vector<SonarPing> unspaced = wing_pings(30, no_spacing);
    const std::vector<SonarPing> flat = wing_pings(30, no_bottom);
    SidescanPingSpec short_rows;
    short_rows.sample_count = 100; // 2 m of slant range over a 6 m deep bottom
    const std::vector<SonarPing> shallow_rows = wing_pings(30, short_rows);

    // Tracking and drawing can use different pings. Here the bottom is found at about 6 m on full
    // rows, while the drawn rows reach just 100 x 0.02 = 2 m, so no ground range is left to show.
    WaterColumnSide narrow = side_of(tracked, true);
    narrow.drawn_pings = refs(shallow_rows);
    struct Case {
        std::vector<WaterColumnSide> sides;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{WaterColumnSide{}, WaterColumnSide{}}, "no side scan pings"},
        {{side_of(unspaced, true)},
         "the file does not give the sample spacing, so ranges cannot be converted to metres"},
        {{side_of(flat, true)},
         "no bottom return could be tracked (0 of 30 pings, no sounder depth in this file)"},
        {{narrow}, "the swath is not wider than the water depth"},
    };
    for (const Case& c : cases) {
        // The sides come from one list and fail at different stages, so the exact text tells which
        // check stopped the removal.
        const auto removed = remove_water_column(c.sides, "amber", 4096, 8192, ImageTuning{});
        ASSERT_FALSE(removed) << c.error;
        EXPECT_EQ(removed.error().full_text(), c.error);
    }
}

// The jitter gives the bottom a texture, which the count of shades at the end depends on. The
// wings differ in length so that the picture's height shows which one sets it.
TEST(RemoveWaterColumn, GroundRangePictureAndReport) {
    SidescanPingSpec textured;
    textured.jitter = 200;
    const std::vector<SonarPing> port = wing_pings(40, textured);
    const std::vector<SonarPing> starboard = wing_pings(20, textured);
    const std::vector<WaterColumnSide> sides = {side_of(port, true), side_of(starboard, false)};
    const auto removed = remove_water_column(sides, "grayscale", 600, 8192, ImageTuning{});
    ASSERT_TRUE(removed) << removed.error().full_text();

    // h = min(1000 samples, 600 / 2); H follows the side with the most pings.
    EXPECT_EQ(removed->picture.width, 600U);
    // The port wing has 40 pings and the starboard wing 20, so the shorter one has to spread over
    // 40 rows. The pixel checks on rows 0 and 39 cover both halves.
    EXPECT_EQ(removed->picture.height, 40U);
    const WaterColumnReport& report = removed->report;
    EXPECT_EQ(report.requested, WaterColumn::remove);
    EXPECT_EQ(report.applied, WaterColumn::remove);
    EXPECT_EQ(report.map, WaterColumn::remove);
    EXPECT_EQ(report.pings, 60U);
    EXPECT_EQ(report.tracked, 60U);
    EXPECT_EQ(report.carried, 0U);
    EXPECT_FALSE(report.note.has_value());
    EXPECT_FALSE(report.downscan_channel.has_value());
    // Asserted before the value is read below. The expected scale is about 19.08 m over 299 steps
    // between 300 columns, or 0.064 m a pixel.
    ASSERT_TRUE(report.metres_per_pixel.has_value());
    // Every reach is sqrt(20^2 - d^2), d the tracked distance close to 6 m.
    EXPECT_NEAR(*report.metres_per_pixel, std::sqrt(400.0 - 36.0) / 299.0, 0.0005);

    // The bottom starts right beside the centre line on both sides, and the far range of a
    // 20 m swath fills every column: nothing is left at the background colour.
    for (const std::uint32_t y : {0U, 39U}) {
        for (std::uint32_t x = 0; x < 600; ++x) {
            EXPECT_NE(pixel(removed->picture, x, y), kBackground) << x << "," << y;
        }
    }
    // A set keeps each brightness once, so its size is the number of distinct shades along one
    // row.
    std::set<int> shades;
    for (std::uint32_t x = 0; x < 600; ++x) {
        shades.insert(luma(pixel(removed->picture, x, 20)));
    }
    EXPECT_GT(shades.size(), 20U); // the bottom's texture survives the gains
}

// The first side is empty but keeps its half of the picture. The width is 2 x 1000 samples, below
// the limit of 4096, and columns 0 to 999 stay at the background colour.
TEST(RemoveWaterColumn, OnlyTheUsedSidesAreDrawnAndCounted) {
    const std::vector<SonarPing> starboard = wing_pings(30);
    const std::vector<WaterColumnSide> sides = {WaterColumnSide{}, side_of(starboard, false)};
    const auto removed = remove_water_column(sides, "amber", 4096, 16, ImageTuning{});
    ASSERT_TRUE(removed) << removed.error().full_text();
    EXPECT_EQ(removed->picture.width, 2000U);
    EXPECT_EQ(removed->picture.height, 16U); // the row limit
    // All 30 pings are counted although just 16 rows are drawn: the row limit shrinks the picture,
    // not the statistics.
    EXPECT_EQ(removed->report.pings, 30U);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 1000; x += 37) {
            EXPECT_EQ(pixel(removed->picture, x, y), kBackground);
        }
        EXPECT_NE(pixel(removed->picture, 1000, y), kBackground);
    }
}

TEST(RemoveWaterColumn, SpacingOfTheFirstTrackedPingServesEverySide) {
    std::vector<SonarPing> port = wing_pings(30);
    // With neither spacing nor range on the first ping, the removal has to assume 0.01 m a sample
    // for the rows. The expected scale is 8 m / 999, about 0.008, while the later pings' own 0.02
    // m would give about 0.019, far outside the tolerance.
    port.front().sample_spacing_m.reset();
    port.front().range_m.reset();
    const std::vector<WaterColumnSide> sides = {side_of(port, true)};
    const auto removed = remove_water_column(sides, "amber", 4096, 8192, ImageTuning{});
    ASSERT_TRUE(removed) << removed.error().full_text();
    // At 0.01 m a sample the 1000-sample rows reach 10 m of slant range; the bottom, tracked at
    // each ping's own 0.02 m, lies at 6 m.
    EXPECT_NEAR(*removed->report.metres_per_pixel, std::sqrt(100.0 - 36.0) / 999.0, 0.0005);
}

TEST(RemoveWaterColumn, NearRangeAtTheCentreOrAtTheOuterEdge) {
    // The centre trim marks where the near range was drawn.
    const std::vector<SonarPing> port = wing_pings(30);
    ImageTuning tuning;
    // A trim of 1 leaves columns nearer than one altitude undrawn, so the background colour shows
    // up at whichever edge holds the near range.
    tuning.centre_trim = 1.0F;
    for (const bool near_at_centre : {true, false}) {
        WaterColumnSide side = side_of(port, true);
        side.near_range_at_centre = near_at_centre;
        const std::vector<WaterColumnSide> sides = {side};
        const auto removed = remove_water_column(sides, "amber", 4096, 8192, tuning);
        ASSERT_TRUE(removed) << removed.error().full_text();
        // The port half covers columns 0 to 999, with 999 beside the centre line and 0 at the
        // outer edge. Turning the side round must move the trimmed columns from one to the other.
        EXPECT_EQ(pixel(removed->picture, 999, 15) == kBackground, near_at_centre);
        EXPECT_EQ(pixel(removed->picture, 0, 15) == kBackground, !near_at_centre);
    }
}

TEST(RemoveWaterColumn, CentreTrimLeavesColumnsNearerThanItsShareOfTheAltitude) {
    const std::vector<SonarPing> starboard = wing_pings(30);
    const std::vector<WaterColumnSide> sides = {side_of(starboard, false)};
    for (const float trim : {0.0F, 1.0F}) {
        ImageTuning tuning;
        tuning.centre_trim = trim;
        const auto removed = remove_water_column(sides, "amber", 4096, 8192, tuning);
        ASSERT_TRUE(removed) << removed.error().full_text();
        const double m = *removed->report.metres_per_pixel;
        // Columns whose ground distance is below one altitude (about 6 m) are trimmed.
        const auto inside = static_cast<std::uint32_t>(5.8 / m);
        const auto outside = static_cast<std::uint32_t>(6.3 / m);
        const RgbPicture& picture = removed->picture;
        EXPECT_EQ(pixel(picture, 1000, 10) == kBackground, trim > 0.0F);
        EXPECT_EQ(pixel(picture, 1000 + inside, 10) == kBackground, trim > 0.0F);
        EXPECT_NE(pixel(picture, 1000 + outside, 10), kBackground);
    }
}

// The starboard wing is tracked in full, 7 of 7, and still fails because a track needs at least 8
// located pings. The message gives the figures of the failing wing and not the total of 37.
TEST(RemoveWaterColumn, EveryTrackNeedsEightLocatedPings) {
    // Enough tracked pings over both wings, but the second wing locates only 7.
    const std::vector<SonarPing> port = wing_pings(30);
    const std::vector<SonarPing> starboard = wing_pings(7);
    const std::vector<WaterColumnSide> sides = {side_of(port, true), side_of(starboard, false)};
    const auto removed = remove_water_column(sides, "amber", 4096, 8192, ImageTuning{});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().full_text(), "no bottom return could be tracked (7 of 7 pings)");
}

// A kept removal draws what a removal from scratch draws, whatever changes between pictures:
// the tone only (drawn again from the kept rows) or what decides the rows (worked out again).
TEST(RemoveWaterColumn, KeptRemovalDrawsTheSamePictures) {
    SidescanPingSpec textured;
    textured.jitter = 200;
    const std::vector<SonarPing> port = wing_pings(40, textured);
    const std::vector<SonarPing> starboard = wing_pings(36, textured);
    const std::vector<WaterColumnSide> both = {side_of(port, true), side_of(starboard, false)};
    const std::vector<WaterColumnSide> one = {side_of(port, true)};
    // One picture in a sequence that shares a cache. The order matters, because tone_only compares
    // a step with the one just before it.
    struct Step {
        const char* what;
        const std::vector<WaterColumnSide>* sides;
        std::uint32_t max_width;
        ImageTuning tuning;
        bool tone_only; // the kept rows serve again
    };
    ImageTuning brighter;
    brighter.brightness = 0.2F;
    ImageTuning toned = brighter;
    toned.contrast = -0.3F;
    toned.gamma = 1.7F;
    ImageTuning trimmed = toned;
    trimmed.centre_trim = 0.8F;
    // Copied from the toned settings, not the trimmed ones, so this step also sets the centre trim
    // back while it turns recorded gain on.
    ImageTuning recorded = toned;
    recorded.recorded_gain = true;
    // The last step asks for the first picture again and still expects new rows, since the steps
    // between have replaced what the cache held.
    const Step steps[] = {
        {"first", &both, 600, ImageTuning{}, false},
        {"brightness", &both, 600, brighter, true},
        {"contrast, gamma", &both, 600, toned, true},
        {"centre trim", &both, 600, trimmed, false},
        {"recorded gain", &both, 600, recorded, false},
        {"narrower", &both, 400, recorded, false},
        {"one side", &one, 400, recorded, false},
        {"back to the first", &both, 600, ImageTuning{}, false},
    };
    RemovalCache cache;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Read before the removal runs, so that comparing it with last() afterwards shows whether
        // the kept rows were replaced.
        const auto before = cache.last();
        // Runs without the cache and is the reference for both the picture and the report of the
        // cached run.
        const auto fresh =
            remove_water_column(*step.sides, "amber", step.max_width, 8192, step.tuning);
        const auto kept =
            remove_water_column(*step.sides, "amber", step.max_width, 8192, step.tuning, &cache);
        ASSERT_TRUE(fresh) << fresh.error().full_text();
        ASSERT_TRUE(kept) << kept.error().full_text();
        EXPECT_TRUE(kept->picture == fresh->picture);
        EXPECT_EQ(kept->report, fresh->report);
        EXPECT_EQ(cache.last() == before, step.tone_only);
    }
}

} // namespace
} // namespace kestrune
