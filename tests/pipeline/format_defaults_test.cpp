/*
 * Checks how apply_format_defaults settles the water column mode and the recorded_gain flag from a
 * recording's format and from whether its water column can be tracked. One generated log becomes
 * four: trackable or flat, each in its own format or marked StarFish. A table pairs these logs
 * with option settings, and one loop runs each row through the same comparisons.
 */
#include "fixtures/sidescan_builder.hpp"
#include "imaging/water_column.hpp"
#include "pipeline/presets.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Sets each sample to the same level, which leaves no bottom edge to follow. The log is taken by
// value, so the caller's trackable recording stays as it was.
SonarLog untrackable(SonarLog log) {
    for (SonarPing& ping : log.pings) {
        std::fill(ping.samples.begin(), ping.samples.end(), 300);
    }
    return log;
}

TEST(ApplyFormatDefaults, DecidesTheWaterColumnFromTheRecording) {
    const SonarLog trackable = fixtures::generated_sidescan_log(600);
    ASSERT_TRUE(water_column_trackable(trackable));
    const SonarLog flat = untrackable(trackable);
    ASSERT_FALSE(water_column_trackable(flat));
    SonarLog starfish = trackable;
    starfish.format = SonarFormat::StarFish;
    SonarLog starfish_flat = flat;
    starfish_flat.format = SonarFormat::StarFish;

    struct Case {
        const char* what;
        // A reference, so the logs above must outlive the table.
        const SonarLog& log;
        bool format_defaults;
        bool remove_option;
        bool mosaic;
        WaterColumn requested;
        WaterColumn expected;
        bool recorded_gain;
    };
    // In these rows keep becomes remove only with format_defaults on, remove_option off and a
    // trackable log; a log that is not StarFish needs mosaic as well. recorded_gain depends on
    // format_defaults and StarFish alone.
    const Case cases[] = {
        {"off: unchanged", starfish, false, false, true, WaterColumn::keep, WaterColumn::keep,
         false},
        {"StarFish, trackable", starfish, true, false, true, WaterColumn::keep, WaterColumn::remove,
         true},
        {"StarFish, not trackable", starfish_flat, true, false, true, WaterColumn::keep,
         WaterColumn::keep, true},
        {"StarFish, remove option set", starfish, true, true, true, WaterColumn::keep,
         WaterColumn::keep, true},
        {"StarFish, already chosen", starfish_flat, true, false, true, WaterColumn::downscanFill,
         WaterColumn::downscanFill, true},
        {"StarFish without mosaic", starfish, true, false, false, WaterColumn::keep,
         WaterColumn::remove, true},
        {"other, trackable, mosaic", trackable, true, false, true, WaterColumn::keep,
         WaterColumn::remove, false},
        {"other, no mosaic", trackable, true, false, false, WaterColumn::keep, WaterColumn::keep,
         false},
        {"other, not trackable", flat, true, false, true, WaterColumn::keep, WaterColumn::keep,
         false},
        {"other, remove option set", trackable, true, true, true, WaterColumn::keep,
         WaterColumn::keep, false},
    };
    for (const Case& c : cases) {
        PipelineOptions options;
        options.format_defaults = c.format_defaults;
        options.remove_water_column = c.remove_option;
        options.mosaic = c.mosaic;
        options.tuning.water_column = c.requested;
        const PipelineOptions out = apply_format_defaults(options, c.log);
        EXPECT_EQ(out.tuning.water_column, c.expected) << c.what;
        EXPECT_EQ(out.tuning.recorded_gain, c.recorded_gain) << c.what;
        // With the input's tuning put back, the comparison covers the options outside tuning.
        PipelineOptions rest = out;
        rest.tuning = options.tuning;
        EXPECT_EQ(rest, options) << c.what << ": nothing else changes";
    }
}

} // namespace
} // namespace kestrune
