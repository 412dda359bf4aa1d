/*
 * Checks the painting of downscan echoes into the water column gap at the centre of a stitched
 * side scan picture. Synthetic side and downscan pings share one clock, so each picture row can be
 * matched to a downscan ping by time. Each test passes them with a wing geometry through
 * fill_with, which starts from a picture of one uniform colour, and then reads the report and
 * looks for changed pixels. Covered are refusals, the width of the gap, missing wings, mirroring,
 * time matching, a missing sample spacing and the debug trace.
 */
#include "imaging/water_column_fill.hpp"
#include "imaging/water_column_sides.hpp"
#include "model/diagnostics.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SidescanPingSpec;
using test::refs;
using test::side_of;
using test::timed_pings;

constexpr std::uint32_t kColumns = 200;
constexpr std::uint32_t kRows = 30;
// A pixel painted in exactly this grey would pass for undrawn, since drawn() compares with nothing
// else.
constexpr std::uint8_t kUndrawn = 77; // every channel of the picture before the fill

// 30 side pings 100 ms apart from 1000 ms: 1000 samples of 0.02 m, bottom at 6 m.
std::vector<SonarPing> side_pings(SidescanPingSpec spec = {}, std::size_t count = kRows) {
    // Depth and jitter are overwritten whatever the caller passes; other fields of the spec, such
    // as bottom_m or with_spacing, are kept. The sounder depth of 6.2 m is deliberately not the 6
    // m of the echo, which lies at sample 300.
    spec.depth_m = 6.2F;
    spec.jitter = 40;
    return timed_pings(spec, count);
}

// Downscan pings at the side pings' times plus `offset_ms`, 600 samples, bottom at 9 m.
std::vector<SonarPing> downscan_pings(std::size_t count = kRows, std::int64_t offset_ms = 0) {
    SidescanPingSpec spec;
    // Has to agree with the channel number in source_of, which the report gives back.
    spec.channel_id = 2;
    spec.sample_count = 600;
    spec.bottom_m = 9.0;
    spec.depth_m = 9.1F;
    spec.jitter = 60;
    return timed_pings(spec, count, offset_ms);
}

// The wings as a stitched picture draws them at full rows, first sample at the centre line.
WingGeometry wing_geometry() {
    WingGeometry wing;
    // One entry per picture row. Starting at sample 0, the 1000 samples spread over 200 columns at
    // 5 a column, so the return at sample 300 falls on column 60.
    wing.first_drawn_samples.assign(kRows, 0);
    wing.gains = {1.0F};
    wing.low = 20.0F;
    wing.high = 440.0F;
    return wing;
}

// kColumns is the width of one wing; the picture that goes with this geometry is twice as wide,
// with the centre line between columns 199 and 200.
StitchGeometry both_wings() {
    return StitchGeometry{wing_geometry(), wing_geometry(), kColumns, kRows};
}

RgbPicture undrawn_picture() {
    return RgbPicture{2 * kColumns, kRows,
                      std::vector<std::uint8_t>(std::size_t{2} * kColumns * kRows * 3, kUndrawn)};
}

bool drawn(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 3];
    return p[0] != kUndrawn || p[1] != kUndrawn || p[2] != kUndrawn;
}

DownscanSource source_of(const std::vector<SonarPing>& pings) {
    return DownscanSource{refs(pings), 2, false};
}

struct Fill {
    RgbPicture picture = undrawn_picture();
    // Starts as a failure, so a Fill whose call never ran cannot pass for a success.
    Result<WaterColumnReport> report = fail("not run");
};

Fill fill_with(const StitchGeometry& geometry, const std::vector<WaterColumnSide>& sides,
               const DownscanSource& downscan) {
    Fill out;
    // The picture is changed in place while the report is returned, which is why Fill keeps both.
    out.report = fill_water_column_from_downscan(out.picture, geometry, sides, downscan, "amber",
                                                 ImageTuning{});
    return out;
}

TEST(FillWaterColumnFromDownscan, FailsBeforeDrawingAnything) {
    const std::vector<SonarPing> port = side_pings();
    // With the bottom at 0 m no ping has a return to track, which gives the 0 of 30 in the
    // expected error.
    SidescanPingSpec flat;
    flat.bottom_m = 0.0;
    const std::vector<SonarPing> untrackable = side_pings(flat);
    const std::vector<SonarPing> downscan = downscan_pings();
    // Seven pings are refused, while the trace test below succeeds with nine.
    const std::vector<SonarPing> seven = downscan_pings(7);

    WaterColumnSide reversed = side_of(port, true);
    reversed.far_range_first = true;
    DownscanSource reversed_downscan = source_of(downscan);
    reversed_downscan.far_range_first = true;
    StitchGeometry outer = both_wings();
    // Turning the port wing alone is enough to refuse the picture, even though the starboard wing
    // still has its near range at the centre.
    outer.port->near_range_at_centre = false;

    struct Case {
        StitchGeometry geometry;
        std::vector<WaterColumnSide> sides;
        DownscanSource downscan;
        std::string error;
    };
    const std::vector<Case> cases = {
        {both_wings(),
         {side_of(port, true)},
         reversed_downscan,
         "the downscan channel is stored far-range first: not supported"},
        {both_wings(),
         {WaterColumnSide{}, WaterColumnSide{}},
         source_of(downscan),
         "no side scan pings"},
        {both_wings(),
         {reversed},
         source_of(downscan),
         "a side scan channel is stored far-range first: the gap cannot be located in the "
         "recorded picture"},
        {both_wings(),
         {side_of(untrackable, true)},
         source_of(downscan),
         "no bottom return could be tracked on a side (0 of 30 pings)"},
        {both_wings(), {side_of(port, true)}, source_of(seven), "too few downscan pings"},
        {outer,
         {side_of(port, true)},
         source_of(downscan),
         "the picture has the nearest range at the outer edge: the gap is not at the centre"},
    };
    for (const Case& c : cases) {
        const Fill fill = fill_with(c.geometry, c.sides, c.downscan);
        // Stops the test if a case succeeds, because there would be no error to read on the next
        // line.
        ASSERT_FALSE(fill.report) << c.error;
        EXPECT_EQ(fill.report.error().full_text(), c.error);
        // An error must leave the picture as it was, so every check has to come before the first
        // painted row.
        EXPECT_EQ(fill.picture, undrawn_picture()) << c.error;
    }
}

TEST(FillWaterColumnFromDownscan, PaintsEachGapFromTheCentreLineToTheFirstReturn) {
    const std::vector<SonarPing> port = side_pings();
    const std::vector<SonarPing> starboard = side_pings();
    const std::vector<SonarPing> downscan = downscan_pings();
    const Fill fill = fill_with(both_wings(), {side_of(port, true), side_of(starboard, false)},
                                source_of(downscan));
    ASSERT_TRUE(fill.report) << fill.report.error().full_text();
    const WaterColumnReport& report = *fill.report;
    EXPECT_EQ(report.requested, WaterColumn::downscanFill);
    EXPECT_EQ(report.applied, WaterColumn::downscanFill);
    EXPECT_EQ(report.map, WaterColumn::remove);
    EXPECT_EQ(report.downscan_channel, 2U);
    // Pings are counted over both sides, 30 + 30, but filled counts picture rows, so a row painted
    // on both wings adds one.
    EXPECT_EQ(report.pings, 60U);
    EXPECT_EQ(report.tracked, 60U);
    EXPECT_EQ(report.filled, kRows);
    EXPECT_EQ(report.unfilled, 0U);
    EXPECT_FALSE(report.metres_per_pixel.has_value());

    // The first return lies at sample 300 of 1000 drawn over 200 columns: a gap of about 60
    // columns, of which the first ck - 1 are painted.
    for (std::uint32_t y = 0; y < kRows; ++y) {
        // c counts outwards from the centre line, so port columns run down from 199 and starboard
        // columns up from 200. Columns 58 to 61 are not checked, which lets the tracked return
        // move by some samples at 5 samples a column.
        for (std::uint32_t c = 0; c < 58; ++c) {
            EXPECT_TRUE(drawn(fill.picture, kColumns - 1 - c, y)) << c << "," << y;
            EXPECT_TRUE(drawn(fill.picture, kColumns + c, y)) << c << "," << y;
        }
        for (std::uint32_t c = 62; c < kColumns; ++c) {
            EXPECT_FALSE(drawn(fill.picture, kColumns - 1 - c, y)) << c << "," << y;
            EXPECT_FALSE(drawn(fill.picture, kColumns + c, y)) << c << "," << y;
        }
    }
}

TEST(FillWaterColumnFromDownscan, WingsWithoutGeometryStayAsDrawn) {
    const std::vector<SonarPing> port = side_pings();
    const std::vector<SonarPing> starboard = side_pings();
    const std::vector<SonarPing> downscan = downscan_pings();
    const std::vector<WaterColumnSide> sides = {side_of(port, true), side_of(starboard, false)};

    StitchGeometry port_only = both_wings();
    // The starboard pings are still passed in; only the place to draw them is gone. A row counts
    // as filled when one wing could be painted.
    port_only.starboard.reset();
    const Fill one = fill_with(port_only, sides, source_of(downscan));
    ASSERT_TRUE(one.report) << one.report.error().full_text();
    EXPECT_EQ(one.report->filled, kRows);
    for (std::uint32_t x = kColumns; x < 2 * kColumns; ++x) {
        EXPECT_FALSE(drawn(one.picture, x, 5)) << x; // two sides used: no mirror
    }
    EXPECT_TRUE(drawn(one.picture, kColumns - 1, 5));

    StitchGeometry neither = both_wings();
    neither.port.reset();
    neither.starboard.reset();
    const Fill none = fill_with(neither, sides, source_of(downscan));
    // Having no wing to paint is not an error: the call succeeds and reports all rows as unfilled.
    ASSERT_TRUE(none.report) << none.report.error().full_text();
    EXPECT_EQ(none.report->filled, 0U);
    EXPECT_EQ(none.report->unfilled, kRows);
    EXPECT_EQ(none.picture, undrawn_picture());
}

TEST(FillWaterColumnFromDownscan, SingleWingGapIsMirroredAcrossTheCentreLine) {
    const std::vector<SonarPing> port = side_pings();
    const std::vector<SonarPing> downscan = downscan_pings();
    // The starboard wing has geometry but no pings of its own, which is what calls for the mirror
    // image.
    const Fill fill = fill_with(both_wings(), {side_of(port, true)}, source_of(downscan));
    ASSERT_TRUE(fill.report) << fill.report.error().full_text();
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &fill.picture.pixels[(std::size_t{y} * fill.picture.width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    for (std::uint32_t c = 0; c < 58; ++c) {
        // Without this check the comparison below would also hold for two pixels that were never
        // painted.
        EXPECT_TRUE(drawn(fill.picture, kColumns - 1 - c, 12));
        EXPECT_EQ(at(kColumns + c, 12), at(kColumns - 1 - c, 12)) << c;
    }
    EXPECT_FALSE(drawn(fill.picture, kColumns + 70, 12));
}

TEST(FillWaterColumnFromDownscan, NearestDownscanPingWithinOneAndAHalfSeconds) {
    // Every downscan ping lies after the last side ping (at 3900 ms) by at least the offset.
    const std::vector<SonarPing> port = side_pings();
    // At 1500 the first downscan ping is at 5400 ms, just within reach of the last row at 3900 ms;
    // the row before, at 3800 ms, is 1600 ms away. One millisecond more leaves no row filled, so
    // the limit itself still counts.
    for (const auto& [offset, filled] :
         {std::pair<std::int64_t, std::uint64_t>{1500, 1}, {1501, 0}}) {
        const std::vector<SonarPing> downscan = downscan_pings(10, 2900 + offset);
        const Fill fill = fill_with(both_wings(), {side_of(port, true)}, source_of(downscan));
        ASSERT_TRUE(fill.report) << fill.report.error().full_text();
        EXPECT_EQ(fill.report->filled, filled) << offset;
        EXPECT_EQ(fill.report->unfilled, kRows - filled) << offset;
    }
}

TEST(FillWaterColumnFromDownscan, EquallyNearPingsGiveTheRowToTheEarlierOne) {
    // Each side ping lies halfway between a recorded downscan ping and one without samples;
    // only when the recorded one is the earlier does the picture match the recorded pings alone.
    const std::vector<SonarPing> port = side_pings();
    // Side pings are 100 ms apart, so the two pings 30 ms to either side are nearer than any
    // others: the next ones are 70 ms away.
    for (const auto& [recorded_offset, same] :
         {std::pair<std::int64_t, bool>{-30, true}, {30, false}}) {
        const std::vector<SonarPing> recorded = downscan_pings(kRows, recorded_offset);
        std::vector<SonarPing> both = recorded;
        for (SonarPing ping : downscan_pings(kRows, -recorded_offset)) {
            // A ping without samples still takes part in the match, so when it wins, the row loses
            // the recorded echo.
            ping.samples.clear();
            ping.depth_m = 0.0F;
            // The recorded pings come first in the list in both cases, yet the result differs, so
            // the tie has to be settled by time and not by place in the list.
            both.push_back(std::move(ping));
        }
        const Fill alone = fill_with(both_wings(), {side_of(port, true)}, source_of(recorded));
        const Fill tie = fill_with(both_wings(), {side_of(port, true)}, source_of(both));
        ASSERT_TRUE(alone.report) << alone.report.error().full_text();
        ASSERT_TRUE(tie.report) << tie.report.error().full_text();
        EXPECT_EQ(tie.picture == alone.picture, same) << recorded_offset;
    }
}

TEST(FillWaterColumnFromDownscan, FileWithoutSampleSpacingIsFilledAtOneCentimetre) {
    SidescanPingSpec unspaced;
    unspaced.with_spacing = false;
    const std::vector<SonarPing> port = side_pings(unspaced);
    const std::vector<SonarPing> downscan = downscan_pings();
    const Fill fill = fill_with(both_wings(), {side_of(port, true)}, source_of(downscan));
    ASSERT_TRUE(fill.report) << fill.report.error().full_text();
    EXPECT_EQ(fill.report->filled, kRows);
    // The bottom at sample 300 is taken for 3 m at 0.01 m a sample: the gap is still 60
    // columns wide in the picture.
    EXPECT_TRUE(drawn(fill.picture, kColumns - 50, 3));
    EXPECT_FALSE(drawn(fill.picture, kColumns - 70, 3));
}

TEST(FillWaterColumnFromDownscan, DebugTraceWhenTheVariableIsSetEvenEmpty) {
    const std::vector<SonarPing> port = side_pings();
    const std::vector<SonarPing> downscan = downscan_pings(9);
    for (const bool set : {true, false}) {
        // An empty string sets the variable and a null pointer unsets it. The object needs a name,
        // because a temporary would restore the environment before the fill runs.
        const ScopedTraceSwitches env({{"KESTRUNE_WC_DEBUG", set ? "" : nullptr}});
        // Must exist before the fill, since it collects what the call writes.
        const DiagnosticCapture notes;
        const Fill fill = fill_with(both_wings(), {side_of(port, true)}, source_of(downscan));
        const std::string trace = notes.text();
        ASSERT_TRUE(fill.report) << fill.report.error().full_text();
        if (!set) {
            // Without the variable the fill still succeeds but writes nothing at all.
            EXPECT_EQ(trace, "");
            continue;
        }
        // Pings 3 and 4 of 9; the bottom at 9 m lies at sample 450.
        EXPECT_NE(trace.find("[wc-debug] beam ping 3: first return at sample 450 (md 0.0200); "
                             "samples every 10 up to 300 then every 100 to the return:\n"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("[wc-debug] beam ping 4: "), std::string::npos);
        const std::size_t values = trace.find("[wc-debug]   [");
        // substr would throw if the position were npos.
        ASSERT_NE(values, std::string::npos);
        // Cuts out the first line of values only. Ping 4 writes its own, and its commas would
        // spoil the count.
        const std::string line = trace.substr(values, trace.find('\n', values) - values);
        // 30 values up to 290, then samples 300 and 400 below the return.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 29 + 1);
        EXPECT_NE(line.find("] ... ["), std::string::npos);
    }
}

} // namespace
} // namespace kestrune
