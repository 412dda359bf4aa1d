/*
 * Checks the path from requested tuning values to the ones used for drawing. Requests are first
 * made finite and limited, then copied into the image tuning, whose tone curve is tested on single
 * values. The remaining tests cover the black and white levels for recorded gain: which pings
 * count as side scan, which of their samples are collected, and when there are too few to set any
 * levels.
 */
#include "fixtures/sidescan_builder.hpp"
#include "imaging/tuning.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ClampOutputTuning, ReplacesNonFiniteValuesThenLimits) {
    struct Case {
        const char* what;
        OutputTuning in;
        OutputTuning expected;
    };
    // Builds a default tuning with one change, so each case shows that the fields it does not name
    // keep their defaults.
    const auto with = [](auto change) {
        OutputTuning t;
        change(t);
        return t;
    };
    const Case cases[] = {
        {"gamma low", with([](auto& t) { t.gamma = 0.1F; }), with([](auto& t) { t.gamma = 0.3F; })},
        {"gamma high", with([](auto& t) { t.gamma = 10.0F; }),
         with([](auto& t) { t.gamma = 3.0F; })},
        {"gamma NaN", with([](auto& t) { t.gamma = kNaN; }), OutputTuning{}},
        {"equalize NaN", with([](auto& t) { t.equalize = kNaN; }), OutputTuning{}},
        {"equalize low", with([](auto& t) { t.equalize = -2.0F; }),
         with([](auto& t) { t.equalize = 0.0F; })},
        {"brightness", with([](auto& t) { t.brightness = -5.0F; }),
         with([](auto& t) { t.brightness = -1.0F; })},
        {"contrast inf", with([](auto& t) { t.contrast = kInf; }), OutputTuning{}},
        {"centre trim", with([](auto& t) { t.centre_trim = 2.0F; }),
         with([](auto& t) { t.centre_trim = 1.5F; })},
        {"detail -inf", with([](auto& t) { t.detail = -kInf; }), OutputTuning{}},
        {"range flatten", with([](auto& t) { t.range_flatten = 1.5F; }),
         with([](auto& t) { t.range_flatten = 1.0F; })},
        {"inside every range", with([](auto& t) {
             // The values are assigned by position, in the order OutputTuning declares its fields.
             // Reordering the float fields there would still compile and give these numbers to
             // other settings.
             t = {0.5F, -0.25F, 0.75F, 2.0F, 0.5F, 1.25F, 0.1F, WaterColumn::downscanFill, true};
         }),
         with([](auto& t) {
             t = {0.5F, -0.25F, 0.75F, 2.0F, 0.5F, 1.25F, 0.1F, WaterColumn::downscanFill, true};
         })},
    };
    for (const Case& c : cases) {
        // NaN never equals itself, so a NaN that survived the clamp would fail here. Infinity goes
        // back to the default as well, not to the nearest limit.
        EXPECT_EQ(clamp_output_tuning(c.in), c.expected) << c.what;
    }
}

TEST(CaptureImageTuning, TakesTheClampedPixelValuesAndLeavesTheRestAtRest) {
    OutputTuning request;
    request.brightness = 3.0F;
    request.contrast = kNaN;
    request.gamma = 10.0F;
    request.equalize = 0.25F;
    request.centre_trim = 2.0F;
    request.recorded_gain = true;
    request.detail = 0.9F;
    // Only the fields that should differ from a default ImageTuning are set. Contrast stays at its
    // default because the request held NaN, and the requested detail of 0.9 must leave no mark.
    ImageTuning expected;
    expected.brightness = 1.0F;
    expected.gamma = 3.0F;
    expected.equalize = 0.25F;
    expected.centre_trim = 1.5F;
    expected.recorded_gain = true;
    EXPECT_EQ(capture_image_tuning(request), expected);
    EXPECT_EQ(capture_image_tuning(OutputTuning{}), ImageTuning{});
}

TEST(ApplyTone, IdentityContrastAndGamma) {
    const ImageTuning neutral;
    for (float t : {0.0F, 0.1F, 0.333F, 1.0F}) {
        // The comparison is exact: neutral tuning has to return its input unchanged, without
        // rounding from the gamma step.
        EXPECT_EQ(apply_tone(t, neutral), t);
    }
    ImageTuning flat;
    // Contrast -1 removes all dependence on the input and leaves mid grey, so both ends of the
    // scale give 0.5 + 0.2 = 0.7.
    flat.contrast = -1.0F;
    flat.brightness = 0.2F;
    EXPECT_FLOAT_EQ(apply_tone(0.0F, flat), 0.7F);
    EXPECT_FLOAT_EQ(apply_tone(1.0F, flat), 0.7F);
    // 0.5 + 0.8 = 1.3 is cut to 1.0.
    flat.brightness = 0.8F;
    EXPECT_EQ(apply_tone(0.3F, flat), 1.0F);
    ImageTuning gamma;
    // The exponent is 1 / gamma, so a gamma above 1 brightens: 0.25 to the power 1/2 is 0.5.
    gamma.gamma = 2.0F;
    EXPECT_FLOAT_EQ(apply_tone(0.25F, gamma), 0.5F);
}

// The samples are all 100 because a zero counts as never collected and would not add to the
// levels.
SonarPing ping_of(std::uint32_t channel, std::size_t samples, std::optional<std::uint8_t> side) {
    SonarPing ping;
    ping.channel_id = channel;
    ping.samples.assign(samples, 100);
    ping.beam_side = side;
    return ping;
}

TEST(IsSidescanChannel, BeamSideThenKeyThenRowLength) {
    SonarLog log;
    log.channels = {fixtures::channel_info(1, "port_sidescan"),
                    fixtures::channel_info(2, "chirp_downscan"),
                    fixtures::channel_info(3, std::nullopt)};
    struct Case {
        SonarPing ping;
        bool expected;
    };
    // The cases follow the order of precedence. A beam side decides alone, then the channel key,
    // and only without either does the length count, with 256 samples as the shortest side scan
    // row.
    const Case cases[] = {
        {ping_of(9, 10, 2), true},
        {ping_of(9, 10, 3), true},
        {ping_of(1, 2000, 4), false}, // a known beam side wins over the key
        {ping_of(1, 100, std::nullopt), true},
        {ping_of(2, 2000, std::nullopt), false},
        {ping_of(3, 256, std::nullopt), true}, // listed without a key
        {ping_of(3, 255, std::nullopt), false},
        {ping_of(9, 256, std::nullopt), true}, // not listed
        {ping_of(9, 255, std::nullopt), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_sidescan_channel(log, c.ping), c.expected)
            << "channel " << c.ping.channel_id << ", " << c.ping.samples.size() << " samples";
    }
}

OutputTuning recorded_gain_request() {
    OutputTuning request;
    request.recorded_gain = true;
    return request;
}

TEST(SetRecordedGainLevels, QuantilesOfTheSidescanSamples) {
    SonarLog log;
    SonarPing ping = ping_of(0, 110, 2);
    // 10 zeros (never collected), then 100 values 1..100 in descending order.
    for (std::size_t i = 0; i < 110; ++i) {
        // Sample 10 gets 100 and sample 109 gets 1, so the levels come out right only if the
        // values are sorted.
        ping.samples[i] = i < 10 ? 0 : static_cast<std::uint16_t>(110 - i);
    }
    // Were its 500 samples of 100 counted, the levels would be 13 and 100 instead of 3 and 99.
    log.pings = {ping, ping_of(5, 500, 4)}; // the downscan ping adds nothing
    ImageTuning tuning;
    set_recorded_gain_levels(log, recorded_gain_request(), tuning);
    ASSERT_TRUE(tuning.recorded_levels_set);
    EXPECT_EQ(tuning.recorded_black, 3.0F);  // sorted index 100 / 50 = 2
    EXPECT_EQ(tuning.recorded_white, 99.0F); // sorted index 100 * 49 / 50 = 98

    // One fewer sample leaves the levels unset; a request without recorded gain clears them.
    log.pings[0].samples[10] = 0;
    // The flag is still true from the first call, so this also shows that too few samples clear
    // old levels.
    set_recorded_gain_levels(log, recorded_gain_request(), tuning);
    EXPECT_FALSE(tuning.recorded_levels_set);
    // Set by hand because the call before has just cleared it; otherwise the next check would hold
    // even if the function did nothing.
    tuning.recorded_levels_set = true;
    set_recorded_gain_levels(log, OutputTuning{}, tuning);
    EXPECT_FALSE(tuning.recorded_levels_set);
}

TEST(SetRecordedGainLevels, StartsBelowTheDepthAndEndsAtTheRange) {
    struct Case {
        float depth_m;
        std::optional<float> range_m;
        bool expected_set;
    };
    // 200 samples at 0.1 m; 100 collected samples are needed.
    const Case cases[] = {
        {0.3F, std::nullopt, true},                        // a depth of 0.3 m counts as none
        {10.0F, std::nullopt, true},                       // starts at sample 100: 100 samples left
        {10.1F, std::nullopt, false}, {0.0F, 9.9F, false}, // usable end 99
        {25.0F, std::nullopt, false},                      // beyond the usable end
    };
    for (const Case& c : cases) {
        SonarLog log;
        SonarPing ping = ping_of(0, 200, 3);
        ping.sample_spacing_m = 0.1F;
        ping.range_m = c.range_m;
        ping.depth_m = c.depth_m;
        log.pings = {ping};
        ImageTuning tuning;
        set_recorded_gain_levels(log, recorded_gain_request(), tuning);
        EXPECT_EQ(tuning.recorded_levels_set, c.expected_set) << c.depth_m;
    }
}

TEST(SetRecordedGainLevels, DecidesEachChannelOnItsFirstPingWithSamples) {
    SonarLog log;
    // Channel 7 is unlisted: its first ping with samples holds 300, so the channel counts,
    // including its later short pings; channel 8's first ping is short, so it never counts.
    log.pings = {ping_of(7, 0, std::nullopt), ping_of(7, 300, std::nullopt),
                 ping_of(8, 50, std::nullopt), ping_of(8, 5000, std::nullopt)};
    ImageTuning tuning;
    set_recorded_gain_levels(log, recorded_gain_request(), tuning);
    EXPECT_TRUE(tuning.recorded_levels_set);
    // Removes the ping with 300 samples. Channel 7 is left with an empty ping that decides
    // nothing, and channel 8 stays out although its second ping alone has 5000 samples.
    log.pings.erase(log.pings.begin() + 1);
    set_recorded_gain_levels(log, recorded_gain_request(), tuning);
    EXPECT_FALSE(tuning.recorded_levels_set);
}

} // namespace
} // namespace kestrune
