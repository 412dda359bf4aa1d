/*
 * Checks the way from the pings of a recording to the tone-mapped rows of one channel.
 * channel_row_source finds the channel's pings, side and nadir gap; render_corrected_channel_rows
 * takes these with corrected copies of the same pings, logs the levels it used and returns rows
 * keyed by the address of the original ping. The two ping lists must run in parallel, and the
 * original pings must not move while the rows are in use. apply_gain_curve, tested first, returns
 * changed copies of pings and leaves its input as it was.
 */
#include "export/intensity.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "garmin/channel_discovery.hpp"
#include "ping_helpers.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

const ImageTuning kNeutral{};

// Copies in the order of the pointers, so that out[i] can stand as the corrected form of pings[i].
std::vector<SonarPing> copies(std::span<const SonarPing* const> pings) {
    std::vector<SonarPing> out;
    for (const SonarPing* ping : pings) {
        out.push_back(*ping);
    }
    return out;
}

TEST(ApplyGainCurve, RoundsLimitsAndLeavesTheRestAlone) {
    SonarPing ping = test::ping_with({10, 10, 10, 60000, 7});
    ping.latitude = 45.0;
    ping.depth_m = 3.5F;
    const std::vector<const SonarPing*> refs{&ping};
    const auto out = apply_gain_curve(refs, std::vector<float>{0.25F, 0.15F, 1.45F, 2.0F});
    ASSERT_EQ(out.size(), 1U);
    // 2.5 -> 3 (halves away from zero), 1.5 -> 2, 14.5 -> 15, 120000 -> 65535, 7 beyond the curve.
    EXPECT_EQ(out[0].samples, (std::vector<std::uint16_t>{3, 2, 15, 65535, 7}));
    // Comparing whole pings shows that nothing but the samples changed: a lost latitude or depth
    // would fail here.
    SonarPing expected = ping;
    expected.samples = out[0].samples;
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(ping.samples, (std::vector<std::uint16_t>{10, 10, 10, 60000, 7})) << "input kept";
    EXPECT_TRUE(apply_gain_curve({}, std::vector<float>{2.0F}).empty());
}

TEST(ChannelRowSource, PingsSideAndNadirGapOfTheChannel) {
    SonarLog log;
    log.channels = {test::channel_info(4, "port_sidescan"), test::channel_info(7, std::nullopt),
                    test::channel_info(9, "chirp_downscan")};
    // Channel 4 sits at indexes 0, 2 and 4 with other channels in between, so its pings have to be
    // picked by id and kept in order.
    for (const std::uint32_t id : {4U, 5U, 4U, 9U, 4U}) {
        log.pings.push_back(test::constant_ping(10, 1, id));
    }
    // The first profile belongs to channel 5, so the gap must be looked up by id and not by
    // position. The second entry for channel 4 must not replace the first.
    std::vector<ChannelProfile> profiles(3);
    profiles[0].channel_id = 5;
    profiles[0].nadir_gap = 11;
    profiles[1].channel_id = 4;
    profiles[1].nadir_gap = 33;
    profiles[2].channel_id = 4;
    profiles[2].nadir_gap = 99;

    const ChannelRowSource port = channel_row_source(log, 4, profiles);
    // Addresses are compared here, not contents. The source points into log.pings, so adding pings
    // to the log afterwards could leave its pointers dangling.
    EXPECT_EQ(port.pings,
              (std::vector<const SonarPing*>{&log.pings[0], &log.pings[2], &log.pings[4]}));
    EXPECT_EQ(port.side, 3) << "\"port_sidescan\" holds port and side";
    EXPECT_EQ(port.nadir_gap, 33U) << "the first profile of the channel";

    const ChannelRowSource unlisted = channel_row_source(log, 5, {});
    EXPECT_EQ(unlisted.side, 1) << "not listed: \"unknown\", then id 5";
    EXPECT_FALSE(unlisted.nadir_gap.has_value());
    EXPECT_EQ(channel_row_source(log, 7, {}).side, 5) << "no key: \"unknown\", id 7";
    EXPECT_EQ(channel_row_source(log, 9, {}).side, 2);
    // An id without pings gives an empty list and no error.
    EXPECT_TRUE(channel_row_source(log, 42, profiles).pings.empty());
}

TEST(RenderCorrectedChannelRows, ValuesAreTheToneMappedCorrectedSamples) {
    // Short pings: offset 0, gains all 1 (9 columns), so each value is
    // clamp((s - low) / max(high - low, 1), 0, 1) ^ power with the logged levels.
    SonarLog log;
    // The samples run from 100 up to 900 + 13 * 5 = 965. The step of 13 between pings makes the
    // rows differ, so a row stored under the wrong ping would show.
    for (int i = 0; i < 6; ++i) {
        std::vector<std::uint16_t> samples(9);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = static_cast<std::uint16_t>(100 * (k + 1) + 13 * i);
        }
        log.pings.push_back(test::ping_with(samples, 4));
    }
    // Its 5000 is far above channel 4's highest value of 965, and no row may come from it.
    log.pings.push_back(test::constant_ping(9, 5000, 5)); // another channel
    for (const bool wide : {false, true}) {
        ImageTuning tuning;
        tuning.wide_levels = wide;
        const ChannelRowSource source = channel_row_source(log, 4, {});
        const auto corrected = copies(source.pings);
        // A fresh log for each pass, because one render must add exactly one entry.
        ChannelLevelLog levels;
        const ChannelRows rows = render_corrected_channel_rows(
            source.pings, corrected, 4, source.side, source.nadir_gap, true, tuning, levels);
        const auto logged = levels.snapshot();
        ASSERT_EQ(logged.size(), 1U);
        EXPECT_EQ(logged[0].role, "Port") << "id 4 without a key";
        EXPECT_EQ(logged[0].mosaic, wide);
        // The expected values are worked out from the logged levels, so this test fixes the tone
        // curve and not the way the levels are found.
        const float low = logged[0].low;
        // Kept at 1 or more, so that equal levels do not lead to a division by zero.
        const float span = std::max(logged[0].high - low, 1.0F);
        // Halfway between the levels, a power of 0.5 gives about 0.71 and a power of 0.65 about
        // 0.64, so wide levels brighten the middle tones more.
        const float power = wide ? 0.5F : 0.65F;
        ASSERT_EQ(rows.size(), 6U);
        for (std::size_t p = 0; p < 6; ++p) {
            const auto row = rows.find(&log.pings[p]);
            ASSERT_NE(row, rows.end()) << "keyed by the recording's own ping " << p;
            EXPECT_EQ(row->second.start, 0U);
            ASSERT_EQ(row->second.values.size(), 9U);
            for (std::size_t k = 0; k < 9; ++k) {
                const float s = log.pings[p].samples[k];
                EXPECT_FLOAT_EQ(row->second.values[k],
                                std::pow(std::clamp((s - low) / span, 0.0F, 1.0F), power));
            }
        }
    }
}

TEST(RenderCorrectedChannelRows, RowsComeFromTheCorrectedCopies) {
    std::vector<SonarPing> pings(3, test::constant_ping(9, 100));
    const auto refs = test::refs(pings);
    std::vector<SonarPing> corrected = pings;
    corrected[1].samples.assign(9, 300);
    ChannelLevelLog levels;
    const ChannelRows rows =
        render_corrected_channel_rows(refs, corrected, 4, 0, std::nullopt, false, kNeutral, levels);
    // Levels of {100 x 18, 300 x 9}: low 100, high 300.
    EXPECT_EQ(levels.snapshot().front(), (RoleLevels{"Port", 100.0F, false, 300.0F}));
    // With these levels (100 - 100) / 200 = 0 and (300 - 100) / 200 = 1. The rows are looked up by
    // the original pings, whose own samples are all 100, so the row of ones must have been read
    // from the changed copy.
    EXPECT_EQ(rows.at(&pings[0]).values, std::vector<float>(9, 0.0F));
    EXPECT_EQ(rows.at(&pings[1]).values, std::vector<float>(9, 1.0F));
}

TEST(RenderCorrectedChannelRows, EmptyChannelStillLogsItsLevels) {
    ChannelLevelLog levels;
    EXPECT_TRUE(
        render_corrected_channel_rows({}, {}, 77, 5, std::nullopt, true, kNeutral, levels).empty());
    // Without samples the levels fall back to 0 and 1. The role comes from the side passed in and
    // not from the id: the same id 77 is logged as Unassigned for side 5 and as Starboard for side
    // 1 below.
    EXPECT_EQ(levels.snapshot(), (std::vector<RoleLevels>{{"Unassigned", 0.0F, false, 1.0F}}));

    ImageTuning recorded;
    recorded.recorded_gain = true;
    recorded.recorded_levels_set = true;
    recorded.recorded_black = 20.0F;
    recorded.recorded_white = 900.0F;
    ChannelLevelLog recorded_levels;
    (void)render_corrected_channel_rows({}, {}, 77, 1, std::nullopt, true, recorded,
                                        recorded_levels);
    // Recorded levels are logged as they were set, although there are no samples to measure.
    EXPECT_EQ(recorded_levels.snapshot(),
              (std::vector<RoleLevels>{{"Starboard", 20.0F, false, 900.0F}}));
}

TEST(RenderCorrectedChannelRows, StartPastTheEndGivesAnEmptyRow) {
    // The running median gives the 20-sample ping its neighbours' offset of 60.
    std::vector<SonarPing> pings(5, test::step_ping(400, 60, 9000));
    // With just 20 samples this ping ends before an offset of 60, so nothing of it is left to map.
    pings[2] = test::constant_ping(20, 500);
    const auto refs = test::refs(pings);
    ChannelLevelLog levels;
    const ChannelRows rows =
        render_corrected_channel_rows(refs, pings, 4, 0, std::nullopt, true, kNeutral, levels);
    ASSERT_EQ(rows.size(), 5U);
    // The start stays at 60 and is not cut back to the length of 20. The ping also keeps its
    // entry, so a lookup of its row does not fail.
    EXPECT_EQ(rows.at(&pings[2]).start, 60U);
    EXPECT_TRUE(rows.at(&pings[2]).values.empty());
    EXPECT_EQ(rows.at(&pings[0]).start, 60U);
    // 400 samples less the 60 skipped ones.
    EXPECT_EQ(rows.at(&pings[0]).values.size(), 340U);
}

TEST(RenderCorrectedChannelRows, SkipsTheWaterColumnOfASyntheticRecording) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = 120, .shape = fixtures::side_scan_shape(800, 90)})
            .add({.channel_id = 5, .count = 120, .shape = fixtures::side_scan_shape(800, 70)})
            .build();
    const ChannelRowSource source = channel_row_source(log, 5, {});
    ASSERT_EQ(source.pings.size(), 120U);
    const auto corrected = copies(source.pings);
    ChannelLevelLog levels;
    const ChannelRows rows = render_corrected_channel_rows(source.pings, corrected, 5, source.side,
                                                           std::nullopt, true, kNeutral, levels);
    ASSERT_EQ(rows.size(), 120U);
    for (const SonarPing* ping : source.pings) {
        const ChannelRow& row = rows.at(ping);
        // This is channel 5's own 70 and not the 90 of channel 4, and it leaves 800 - 70 = 730
        // values.
        EXPECT_EQ(row.start, 70U);
        EXPECT_EQ(row.values.size(), 730U);
        EXPECT_TRUE(std::all_of(row.values.begin(), row.values.end(),
                                [](float v) { return v >= 0.0F && v <= 1.0F; }));
    }
    EXPECT_EQ(levels.snapshot().front().role, "Starboard");
}

TEST(RenderCorrectedChannelRows, NormaliserTraceOnlyForExactlyOne) {
    std::vector<SonarPing> pings(4, test::constant_ping(9, 250));
    const auto refs = test::refs(pings);
    // Renders once with the variable set and stderr captured, then removes the variable so that
    // later tests run without it. The three values are tried in one process, so the setting has to
    // be read at each render and not kept from the first.
    const auto trace_with = [&](const char* value) {
        ::setenv("KESTRUNE_NORM_DEBUG", value, 1);
        ChannelLevelLog levels;
        testing::internal::CaptureStderr();
        (void)render_corrected_channel_rows(refs, pings, 12, 2, std::nullopt, false, kNeutral,
                                            levels);
        const std::string text = testing::internal::GetCapturedStderr();
        ::unsetenv("KESTRUNE_NORM_DEBUG");
        return text;
    };
    // With equal samples of 250, p2 and p98 must agree. The comparison covers the whole stderr
    // output of the call, so any extra line would fail too.
    EXPECT_EQ(trace_with("1"),
              "[norm-debug] engine ch=12 pings=4 median_skip=0 p2=250.000 p98=250.000\n");
    EXPECT_EQ(trace_with("true"), "");
    EXPECT_EQ(trace_with("1 "), "");
}

} // namespace
} // namespace kestrune
