/*
 * Checks how one channel of a sonar log becomes rows of brightness values between 0 and 1.
 * channel_row_source picks the channel's pings, side code and nadir gap; gain_corrected_pings
 * makes corrected copies of them; render_corrected_channel_rows finds start offsets and tone
 * levels, writes the levels to a ChannelLevelLog and maps the copies to rows; render_channel_rows
 * runs the whole chain. Rows are keyed by the addresses of the log's own pings, so the log must
 * stay put while they are used. The last tests cover CorrectedPingCache, which lets renders share
 * copies and scales, also between threads.
 */
#include "channels/channel_discovery.hpp"
#include "fixtures/ping_helpers.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "imaging/egn.hpp"
#include "imaging/intensity.hpp"
#include "model/diagnostics.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kestrune {
namespace {

const ImageTuning kNeutral{};

// Plain copies passed as the corrected pings stand for a gain correction that changes nothing, so
// expected values can be computed straight from the log's samples.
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
    // Taking only the samples from the output turns the whole-ping comparison into a check that
    // the other fields, such as latitude and depth_m, came through unchanged.
    SonarPing expected = ping;
    expected.samples = out[0].samples;
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(ping.samples, (std::vector<std::uint16_t>{10, 10, 10, 60000, 7})) << "input kept";
    EXPECT_TRUE(apply_gain_curve({}, std::vector<float>{2.0F}).empty());
}

TEST(ApplyGainCurve, RoundsEveryProductAsTheLibraryDoes) {
    // Products just below and at halves, at the top of the range, and gains that are no number.
    const float inf = std::numeric_limits<float>::infinity();
    // Negative gains have to end at 0 after the clamp. Infinity times the first ping's sample 0 is
    // NaN, just like a product with the NaN gain.
    const std::vector<float> gains{0.5F,  0.49999997F, 1.0F / 3.0F,   1.5F,
                                   -0.2F, -0.0F,       std::nanf(""), inf,
                                   -inf,  1.0001F,     3.0F,          0.999999F};
    std::vector<std::uint16_t> values;
    for (std::uint32_t v = 0; v < 65536; v += 97) {
        values.push_back(static_cast<std::uint16_t>(v));
    }
    values.push_back(65535);
    // Sample 1 times the gain 0.49999997 has to round to 0. Adding 0.5 in float and cutting off
    // the fraction would give 1, because that sum already rounds up to 1.0.
    values.push_back(1);
    // More pings than one block of the pool holds, each shifted so no two are alike.
    std::vector<SonarPing> pings;
    for (std::uint16_t k = 0; k < 70; ++k) {
        std::vector<std::uint16_t> shifted = values;
        for (std::uint16_t& v : shifted) {
            // A value too close to the top stays as it is, since adding k would wrap in 16 bits:
            // with k = 69, 65475 would become 65544 and be stored as 8.
            v = static_cast<std::uint16_t>(v > 65535 - k ? v : v + k);
        }
        pings.push_back(test::ping_with(std::move(shifted)));
    }
    std::vector<const SonarPing*> refs;
    for (const SonarPing& ping : pings) {
        refs.push_back(&ping);
    }
    for (const float gain : gains) {
        // The curve has one gain for each sample, so no sample lies beyond its end and escapes the
        // correction, as the 7 does in the test above.
        const auto out = apply_gain_curve(refs, std::vector<float>(values.size(), gain));
        ASSERT_EQ(out.size(), pings.size());
        for (std::size_t i = 0; i < pings.size(); ++i) {
            for (std::size_t j = 0; j < values.size(); ++j) {
                const float product = static_cast<float>(pings[i].samples[j]) * gain;
                const auto expected =
                    saturating_cast<std::uint16_t>(std::clamp(std::round(product), 0.0F, 65535.0F));
                ASSERT_EQ(out[i].samples[j], expected) << pings[i].samples[j] << " x " << gain;
            }
        }
    }
}

TEST(ChannelRowSource, PingsSideAndNadirGapOfTheChannel) {
    SonarLog log;
    log.channels = {test::channel_info(4, "port_sidescan"), test::channel_info(7, std::nullopt),
                    test::channel_info(9, "chirp_downscan")};
    // Ids 4, 5, 4, 9, 4 put channel 4 at indexes 0, 2 and 4. The pointers expected below therefore
    // also show that the recording's order is kept.
    for (const std::uint32_t id : {4U, 5U, 4U, 9U, 4U}) {
        log.pings.push_back(test::constant_ping(10, 1, id));
    }
    std::vector<ChannelProfile> profiles(3);
    profiles[0].channel_id = 5;
    profiles[0].nadir_gap = 11;
    profiles[1].channel_id = 4;
    profiles[1].nadir_gap = 33;
    profiles[2].channel_id = 4;
    profiles[2].nadir_gap = 99;

    const ChannelRowSource port = channel_row_source(log, 4, profiles);
    EXPECT_EQ(port.pings,
              (std::vector<const SonarPing*>{&log.pings[0], &log.pings[2], &log.pings[4]}));
    EXPECT_EQ(port.side, 3) << "\"port_sidescan\" holds port and side";
    EXPECT_EQ(port.nadir_gap, 33U) << "the first profile of the channel";

    // Without a key the side code comes from the id: 5 gives 1 and, further down, 7 gives 5. An
    // empty profile list leaves the nadir gap unset, which is not the same as a gap of 0.
    const ChannelRowSource unlisted = channel_row_source(log, 5, {});
    EXPECT_EQ(unlisted.side, 1) << "not listed: \"unknown\", then id 5";
    EXPECT_FALSE(unlisted.nadir_gap.has_value());
    EXPECT_EQ(channel_row_source(log, 7, {}).side, 5) << "no key: \"unknown\", id 7";
    EXPECT_EQ(channel_row_source(log, 9, {}).side, 2);
    EXPECT_TRUE(channel_row_source(log, 42, profiles).pings.empty());
}

TEST(RenderCorrectedChannelRows, ValuesAreTheToneMappedCorrectedSamples) {
    // Short pings: offset 0, gains all 1 (9 columns), so each value is
    // clamp((s - low) / max(high - low, 1), 0, 1) ^ power with the logged levels.
    SonarLog log;
    for (int i = 0; i < 6; ++i) {
        std::vector<std::uint16_t> samples(9);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // Ping i runs from 100 + 13 * i to 900 + 13 * i, so ping 5 holds 165 to 965 and a row
            // attached to the wrong ping would show in its values.
            samples[k] = static_cast<std::uint16_t>(100 * (k + 1) + 13 * i);
        }
        log.pings.push_back(test::ping_with(samples, 4));
    }
    log.pings.push_back(test::constant_ping(9, 5000, 5)); // another channel
    for (const bool wide : {false, true}) {
        ImageTuning tuning;
        tuning.wide_levels = wide;
        const ChannelRowSource source = channel_row_source(log, 4, {});
        const auto corrected = copies(source.pings);
        ChannelLevelLog levels;
        const ChannelRows rows = render_corrected_channel_rows(
            source.pings, corrected, 4, source.side, source.nadir_gap, true, tuning, levels);
        const auto logged = levels.snapshot();
        ASSERT_EQ(logged.size(), 1U);
        EXPECT_EQ(logged[0].role, "Port") << "id 4 without a key";
        EXPECT_EQ(logged[0].mosaic, wide);
        const float low = logged[0].low;
        // The floor of 1 keeps the division defined when the two levels meet, as they do for a
        // channel of constant samples.
        const float span = std::max(logged[0].high - low, 1.0F);
        // Wide levels lower the exponent and so brighten the middle tones: a sample a quarter of
        // the way from low to high gives 0.5 with them and about 0.41 without.
        const float power = wide ? 0.5F : 0.65F;
        ASSERT_EQ(rows.size(), 6U);
        for (std::size_t p = 0; p < 6; ++p) {
            // The lookup uses the address of the log's ping, not that of the corrected copy. The
            // two lists are paired by index, so entry p of both must describe the same ping.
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
    // Only the copy of the middle ping differs, with 300 against the 100 its original still holds.
    // Its row becomes (300 - 100) / 200 = 1, where the original samples would give 0.
    corrected[1].samples.assign(9, 300);
    ChannelLevelLog levels;
    const ChannelRows rows =
        render_corrected_channel_rows(refs, corrected, 4, 0, std::nullopt, false, kNeutral, levels);
    // Levels of {100 x 18, 300 x 9}: low 100, high 300.
    EXPECT_EQ(levels.snapshot().front(), (RoleLevels{"Port", 100.0F, false, 300.0F}));
    EXPECT_EQ(rows.at(&pings[0]).values, std::vector<float>(9, 0.0F));
    EXPECT_EQ(rows.at(&pings[1]).values, std::vector<float>(9, 1.0F));
}

TEST(RenderCorrectedChannelRows, EmptyChannelStillLogsItsLevels) {
    ChannelLevelLog levels;
    EXPECT_TRUE(
        render_corrected_channel_rows({}, {}, 77, 5, std::nullopt, true, kNeutral, levels).empty());
    // The initialiser order is role, low, mosaic, high. With no samples to measure, the levels
    // fall back to 0 and 1, which still keeps low below high.
    EXPECT_EQ(levels.snapshot(), (std::vector<RoleLevels>{{"Unassigned", 0.0F, false, 1.0F}}));

    ImageTuning recorded;
    recorded.recorded_gain = true;
    // Recorded levels are taken as given, so the empty channel logs 20 and 900 in place of the
    // fallback 0 and 1. The role follows the side code passed in, 1 here, while the id stays 77.
    recorded.recorded_levels_set = true;
    recorded.recorded_black = 20.0F;
    recorded.recorded_white = 900.0F;
    ChannelLevelLog recorded_levels;
    (void)render_corrected_channel_rows({}, {}, 77, 1, std::nullopt, true, recorded,
                                        recorded_levels);
    EXPECT_EQ(recorded_levels.snapshot(),
              (std::vector<RoleLevels>{{"Starboard", 20.0F, false, 900.0F}}));
}

TEST(RenderCorrectedChannelRows, StartPastTheEndGivesAnEmptyRow) {
    // The running median gives the 20-sample ping its neighbours' offset of 60.
    std::vector<SonarPing> pings(5, test::step_ping(400, 60, 9000));
    pings[2] = test::constant_ping(20, 500);
    const auto refs = test::refs(pings);
    ChannelLevelLog levels;
    const ChannelRows rows =
        render_corrected_channel_rows(refs, pings, 4, 0, std::nullopt, true, kNeutral, levels);
    ASSERT_EQ(rows.size(), 5U);
    // The start is not limited to the ping's length: 60 lies past its 20 samples, so code that
    // reads the rows must look at the empty values before using start as an index. The full pings
    // keep 400 - 60 = 340 values.
    EXPECT_EQ(rows.at(&pings[2]).start, 60U);
    EXPECT_TRUE(rows.at(&pings[2]).values.empty());
    EXPECT_EQ(rows.at(&pings[0]).start, 60U);
    EXPECT_EQ(rows.at(&pings[0]).values.size(), 340U);
}

TEST(RenderCorrectedChannelRows, SkipsTheWaterColumnOfASyntheticRecording) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = 120, .shape = fixtures::side_scan_shape(800, 90)})
            .add({.channel_id = 5, .count = 120, .shape = fixtures::side_scan_shape(800, 70)})
            .build();
    // Channel 5 has its first return at 70 and channel 4 at 90, so a start of 70 also shows that
    // the offset is measured on the selected channel alone. Each row then holds 800 - 70 = 730
    // values.
    const ChannelRowSource source = channel_row_source(log, 5, {});
    ASSERT_EQ(source.pings.size(), 120U);
    const auto corrected = copies(source.pings);
    ChannelLevelLog levels;
    const ChannelRows rows = render_corrected_channel_rows(source.pings, corrected, 5, source.side,
                                                           std::nullopt, true, kNeutral, levels);
    ASSERT_EQ(rows.size(), 120U);
    for (const SonarPing* ping : source.pings) {
        const ChannelRow& row = rows.at(ping);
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
    // The switch is set for the life of env, and the capture has to open before the render to
    // collect its line. Both end with the call, so one value cannot carry over into the next
    // check.
    const auto trace_with = [&](const char* value) {
        const ScopedTraceSwitches env({{"KESTRUNE_NORM_DEBUG", value}});
        ChannelLevelLog levels;
        const DiagnosticCapture notes;
        (void)render_corrected_channel_rows(refs, pings, 12, 2, std::nullopt, false, kNeutral,
                                            levels);
        return notes.text();
    };
    EXPECT_EQ(trace_with("1"),
              "[norm-debug] engine ch=12 pings=4 median_skip=0 p2=250.000 p98=250.000\n");
    EXPECT_EQ(trace_with("true"), "");
    EXPECT_EQ(trace_with("1 "), "");
}

// 20 pings of 10 samples whose first bin is ten times darker than the rest: the gain curve
// lifts bin 0 tenfold unless the channel's role caps it.
std::vector<SonarPing> dark_first_bin(std::uint32_t channel = 4) {
    std::vector<std::uint16_t> samples(10, 100);
    samples[0] = 10;
    std::vector<SonarPing> pings(20, test::ping_with(samples, channel));
    for (std::size_t i = 0; i < pings.size(); ++i) {
        // Distinct times tell the otherwise equal pings apart, which lets the gain test see that
        // the output keeps the input's order.
        pings[i].time_ms = 1000 + i;
    }
    return pings;
}

TEST(GainCorrectedPings, EmpiricalCurveCappedByTheSideCode) {
    const std::vector<SonarPing> pings = dark_first_bin();
    const auto refs = test::refs(pings);
    struct Case {
        // The expected bin 0 is its raw 10 times the allowed gain: a cap of 2 gives 20, a cap of
        // 1.5 gives 15 and the free gain of 10 gives 100. The other bins need a gain of 1, so no
        // cap touches them.
        std::uint8_t side;
        std::uint16_t first;
    };
    // Port and starboard wings cap their first two bins at 2; centre, unassigned and unknown
    // codes leave them free; a single-side port wing caps its first four bins at 1.5, a
    // single-side starboard wing only its far end.
    for (const Case c : {Case{0, 20}, Case{1, 20}, Case{2, 100}, Case{3, 15}, Case{4, 100},
                         Case{5, 100}, Case{200, 100}}) {
        const std::vector<SonarPing> out = gain_corrected_pings(refs, c.side, kNeutral);
        ASSERT_EQ(out.size(), pings.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::vector<std::uint16_t> expected(10, 100);
            expected[0] = c.first;
            EXPECT_EQ(out[i].samples, expected) << "side " << int{c.side};
            EXPECT_EQ(out[i].time_ms, pings[i].time_ms);
        }
    }
    EXPECT_EQ(pings[0].samples[0], 10) << "input kept";
}

TEST(GainCorrectedPings, RecordedGainLevelsAlongTheTrack) {
    std::vector<SonarPing> pings(9, test::constant_ping(200, 100));
    pings[4] = test::constant_ping(200, 50);
    const auto refs = test::refs(pings);
    ImageTuning recorded;
    recorded.recorded_gain = true;
    // With recorded_gain set, the side code and the per-bin curve play no part; brightness is
    // evened out from ping to ping instead. The darker ping rises from 50 to 63, only part of the
    // way to its neighbours' 100.
    const std::vector<SonarPing> out = gain_corrected_pings(refs, 0, recorded);
    EXPECT_EQ(out, level_pings_along_track(refs));
    EXPECT_EQ(out[4].samples, std::vector<std::uint16_t>(200, 63));

    EXPECT_TRUE(gain_corrected_pings({}, 0, recorded).empty());
    EXPECT_TRUE(gain_corrected_pings({}, 0, kNeutral).empty());
    const std::vector<SonarPing> short_pings(25, test::constant_ping(7, 300));
    EXPECT_EQ(gain_corrected_pings(test::refs(short_pings), 0, kNeutral), short_pings)
        << "pings of 7 samples get no curve";
}

TEST(RenderChannelRows, CorrectsTheChannelAndLogsItsLevels) {
    // Port (id 4, no key): bin 0 corrected to 20, then column gains of 1.4 everywhere
    // (column 0 raw 5, the rest 1, averaged over all ten); levels 28 and 140. As a
    // single-side starboard wing nothing is capped: all samples 100, levels 100 and 100.
    struct Case {
        std::optional<std::string> key;
        RoleLevels logged;
    };
    // The port average is (5 + 9 * 1) / 10 = 1.4, which turns the corrected 20 into 28 and the 100
    // into 140. In the starboard case low and high coincide, which the renderer has to accept.
    for (const Case& c :
         {Case{std::nullopt, {"Port", 28.0F, false, 140.0F}},
          Case{"starboard_sidescan", {"SingleSideStarboard", 100.0F, false, 100.0F}}}) {
        SonarLog log;
        log.channels = {test::channel_info(4, c.key)};
        log.pings = dark_first_bin();
        // This ping has to be added before the render: the rows are keyed by addresses in
        // log.pings, and a later push_back could move the elements. It lands at index 20, right
        // after the 20 pings of channel 4.
        log.pings.push_back(test::constant_ping(10, 9000, 5));
        ChannelLevelLog levels;
        const ChannelRows rows = render_channel_rows(log, 4, false, false, {}, kNeutral, levels);
        ASSERT_EQ(rows.size(), 20U);
        EXPECT_FALSE(rows.contains(&log.pings[20])) << "other channels are left out";
        const auto logged = levels.snapshot();
        ASSERT_EQ(logged.size(), 1U);
        EXPECT_EQ(logged[0].role, c.logged.role);
        EXPECT_FLOAT_EQ(logged[0].low, c.logged.low) << c.logged.role;
        EXPECT_FLOAT_EQ(logged[0].high, c.logged.high) << c.logged.role;
        EXPECT_EQ(rows.at(&log.pings[0]).values.size(), 10U);
    }
}

TEST(RenderChannelRows, EitherSwitchTurnsOnTheAdaptiveStart) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = 60, .shape = fixtures::side_scan_shape(800, 90)})
            .build();
    struct Case {
        bool skip_nadir_gap;
        bool nadir_not_raw;
        std::uint64_t start;
    };
    // The fixed form stops at 30 samples; the adaptive one finds the first return at 90.
    for (const Case c : {Case{false, false, 30}, Case{true, false, 90}, Case{false, true, 90},
                         Case{true, true, 90}}) {
        ChannelLevelLog levels;
        const ChannelRows rows =
            render_channel_rows(log, 4, c.skip_nadir_gap, c.nadir_not_raw, {}, kNeutral, levels);
        ASSERT_EQ(rows.size(), 60U);
        EXPECT_EQ(rows.at(&log.pings[10]).start, c.start)
            << c.skip_nadir_gap << " " << c.nadir_not_raw;
    }
    // The measured start is 90 and the profile's gap is 120, so the larger one, 120, becomes the
    // start.
    std::vector<ChannelProfile> profiles(1);
    profiles[0].channel_id = 4;
    profiles[0].nadir_gap = 120;
    // One level log collects entries over several renders: channel 4 and then the empty channel 9
    // both write to it, which gives the two entries counted at the end.
    ChannelLevelLog levels;
    EXPECT_EQ(render_channel_rows(log, 4, true, false, profiles, kNeutral, levels)
                  .at(&log.pings[10])
                  .start,
              120U)
        << "offsets are raised to the profile's nadir gap";
    EXPECT_TRUE(render_channel_rows(log, 9, true, true, profiles, kNeutral, levels).empty());
    EXPECT_EQ(levels.snapshot().size(), 2U) << "an empty channel still logs its levels";
}

// Rows drawn through the kept copies and scales equal rows drawn from scratch, whatever moves
// between them; the copies are shared where pings, side and gain switch are the same, and a
// scale is shared only across moves of the tone.
TEST(CorrectedPingCache, KeptCopiesAndScalesDrawTheSameRows) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = 60, .shape = fixtures::side_scan_shape(800, 90)})
            .add({.channel_id = 5, .count = 60, .shape = fixtures::side_scan_shape(700, 80)})
            .build();
    ImageTuning brighter = kNeutral;
    brighter.brightness = 0.3F;
    brighter.contrast = 0.2F;
    brighter.gamma = 0.6F;
    // wide and recorded each differ from brighter by a single switch, so what they change in the
    // cache's behaviour can be put down to that switch and not to the tone.
    ImageTuning wide = brighter;
    wide.wide_levels = true;
    ImageTuning recorded = brighter;
    recorded.recorded_gain = true;
    struct Step {
        const char* what;
        std::uint32_t channel;
        bool adaptive;
        ImageTuning tuning;
    };
    // The order matters, because each step meets what the earlier ones left in the cache. The last
    // step returns to the first settings after five others, where a stale or mixed-up entry would
    // show as a difference from the fresh rows.
    const Step steps[] = {
        {"first", 4, false, kNeutral},
        {"tone", 4, false, brighter},
        {"adaptive start", 4, true, brighter},
        {"wide levels", 4, true, wide},
        {"recorded gain", 4, true, recorded},
        {"other channel", 5, true, recorded},
        {"back to the first", 4, false, kNeutral},
    };
    CorrectedPingCache cache;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ChannelLevelLog fresh_levels;
        ChannelLevelLog kept_levels;
        const ChannelRows fresh = render_channel_rows(log, step.channel, step.adaptive, false, {},
                                                      step.tuning, fresh_levels);
        // Both renders read the same log, so their rows are keyed by the same addresses and the
        // two maps can be compared whole. Only this one is given the cache.
        const ChannelRows kept = render_channel_rows(log, step.channel, step.adaptive, false, {},
                                                     step.tuning, kept_levels, &cache);
        EXPECT_EQ(kept, fresh);
        EXPECT_EQ(kept_levels.snapshot(), fresh_levels.snapshot());
    }

    const ChannelRowSource source = channel_row_source(log, 4, {});
    // Comparing two results of corrected compares handles, so equality means that the copies are
    // shared. Only the dereferenced comparison on the next line looks at the samples.
    const auto copies = cache.corrected(source.pings, source.side, kNeutral);
    EXPECT_EQ(*copies, gain_corrected_pings(source.pings, source.side, kNeutral));
    EXPECT_EQ(cache.corrected(source.pings, source.side, brighter), copies) << "tone only";
    EXPECT_NE(cache.corrected(source.pings, source.side, recorded), copies);
    EXPECT_NE(cache.corrected(source.pings, 3, kNeutral), copies) << "another side";
    // Requests for another gain switch and another side have come in between, and they must not
    // push the first copies out.
    EXPECT_TRUE(cache.keeps(copies));

    int made = 0;
    const auto make = [&] {
        ++made;
        return ChannelScale{};
    };
    // The "first" step already made this scale, so make is not called here, nor for brighter,
    // which moves only the tone. The wide request makes one, since the rows used wide levels only
    // with the adaptive start, and the gap of 120 makes the second.
    const auto scale = cache.scale(*copies, false, std::nullopt, kNeutral, make);
    EXPECT_EQ(cache.scale(*copies, false, std::nullopt, brighter, make), scale);
    EXPECT_NE(cache.scale(*copies, false, std::nullopt, wide, make), scale);
    EXPECT_NE(cache.scale(*copies, false, 120, kNeutral, make), scale);
    EXPECT_EQ(made, 2) << "only the two keys the rows above did not use are made";
    // Pings that are no kept copy get a scale made for them alone.
    const std::vector<SonarPing> loose = *copies;
    EXPECT_NE(cache.scale(loose, false, std::nullopt, kNeutral, make),
              cache.scale(loose, false, std::nullopt, kNeutral, make));
}

// The map and the waterfall of one change ask for the same copies at once: they are made once
// and every caller gets that one copy, from threads inside and outside the pool.
TEST(CorrectedPingCache, CopiesAskedForAtOnceAreMadeOnce) {
    const SonarLog log =
        fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = 3000, .shape = fixtures::side_scan_shape(2000, 90)})
            .build();
    const ChannelRowSource source = channel_row_source(log, 4, {});
    CorrectedPingCache cache;
    constexpr std::size_t kCallers = 6;
    // Sizing the vector beforehand gives each caller its own element to write, so no lock is
    // needed and no element moves while threads hold references to it. Five threads fill indexes 0
    // to 4, and the call through parallel_for_each_index fills the last.
    std::vector<CorrectedPingCache::Copies> got(kCallers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i + 1 < kCallers; ++i) {
        // i is captured by value, because the loop moves on while a new thread may not have
        // started yet.
        threads.emplace_back(
            [&, i] { got[i] = cache.corrected(source.pings, source.side, kNeutral); });
    }
    parallel_for_each_index(
        1, [&](std::size_t) { got.back() = cache.corrected(source.pings, source.side, kNeutral); });
    // The joins have to come before the results are read, since they are what orders the threads'
    // writes before the comparisons.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& copies : got) {
        EXPECT_EQ(copies, got.front());
    }
    EXPECT_TRUE(cache.keeps(got.front()));
    EXPECT_EQ(*got.front(), gain_corrected_pings(source.pings, source.side, kNeutral));
}

} // namespace
} // namespace kestrune
