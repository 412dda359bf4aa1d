/*
 * Checks the tuning steps on synthetic logs whose brightness changes at known samples, so that
 * expected values can be worked out by hand. A seabed index per ping feeds the ping selection and
 * the along-range profile, and the profile yields the gains that flattening applies in place;
 * detail sharpening and the suggested settings are tested after that. Where a stage is built from
 * others, the expected log comes from calling those others directly on a copy. The helpers put
 * 1000 samples in a ping, at a default seabed index of 100.
 */
#include "fixtures/ping_helpers.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "imaging/detail_sharpen.hpp"
#include "imaging/ping_tuning.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Passed as a strength to show that a value which is not a number acts as 0 and leaves the samples
// alone.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Levels of a ping below its seabed: profile entries j < 100 near, 100 .. 799 middle, 800 ..
// 899 far. The samples above the seabed carry the near level too, so the depth track finds no
// rise and keeps the sounder depth.
struct Shape {
    // The defaults are equal, so a Shape written as {} gives a ping without any step in level.
    std::uint16_t near = 300;
    std::uint16_t middle = 300;
    std::uint16_t far = 300;
};

constexpr std::size_t kSamples = 1000;
// Profile entry j is sample kBottom + j, so the 1000 samples leave 900 entries, 0 .. 899.
constexpr std::size_t kBottom = 100; // 2 m at 0.02 m a sample

// The depth sets only the recorded sounder value, not where the levels change: a ping with depth_m
// 3 still steps at samples 200 and 900. The range agrees with the samples, 1000 x 0.02 m = 20 m,
// so the whole ping is usable.
SonarPing shaped_ping(const Shape& shape, std::uint64_t time_ms, float depth_m = 2.0F,
                      std::uint32_t channel = 0) {
    SonarPing ping;
    ping.channel_id = channel;
    ping.beam_side = kBeamSidePort;
    ping.time_ms = time_ms;
    ping.depth_m = depth_m;
    ping.sample_spacing_m = 0.02F;
    ping.range_m = 20.0F;
    ping.samples.resize(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        // With kBottom at 100 this gives near for samples 0 .. 199, middle for 200 .. 899 and far
        // for 900 .. 999.
        ping.samples[i] = i < kBottom + 100   ? shape.near
                          : i < kBottom + 800 ? shape.middle
                                              : shape.far;
    }
    ping.sample_count = kSamples;
    return ping;
}

// One channel, 100 ms between pings: 30 pings span 2.9 s, so they all lie within 8 s of each other
// and share one median depth.
SonarLog shaped_log(const Shape& shape, std::size_t pings, float depth_m = 2.0F) {
    SonarLog log;
    for (std::size_t i = 0; i < pings; ++i) {
        log.pings.push_back(shaped_ping(shape, 1000 + i * 100, depth_m));
    }
    return log;
}

using test::refs;

// Pings 100 ms apart with the given sounder depths and nothing in the samples to track.
std::vector<SonarPing> depth_pings(const std::vector<float>& depths,
                                   std::uint64_t interval_ms = 100,
                                   std::optional<float> spacing = 0.02F) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < depths.size(); ++i) {
        SonarPing ping = shaped_ping({}, 1000 + i * interval_ms, depths[i]);
        // Set after the ping is built so that a test can also take the spacing away; the samples
        // and the 20 m range stay as they were.
        ping.sample_spacing_m = spacing;
        pings.push_back(std::move(ping));
    }
    return pings;
}

// A position is taken when its bottom is known (not 0) and more than 32 usable samples lie below
// it. The usable length is range / spacing where both are given, but no more than the ping holds.
TEST(SelectRangeFlattenPings, ExaminesEveryStepthPositionOnly) {
    const auto ping_of = [](std::size_t samples, std::optional<float> range,
                            std::optional<float> spacing) {
        SonarPing ping;
        ping.samples.assign(samples, 1);
        ping.range_m = range;
        ping.sample_spacing_m = spacing;
        return ping;
    };
    struct Case {
        const char* what;
        std::vector<SonarPing> pings;
        std::vector<std::uint64_t> bottoms;
        std::size_t step;
        std::vector<std::size_t> selected;
    };
    // Without range and spacing all 100 samples count as usable, so a bottom of 10 leaves 90, well
    // over the limit.
    const std::vector<SonarPing> five(5, ping_of(100, std::nullopt, std::nullopt));
    // The bottoms sit on either side of the limit. With 50 m / 0.1 m = 500 usable samples, bottom
    // 467 leaves 33 and passes while 468 leaves 32 and fails. Likewise 100 - 67 = 33 passes for a
    // whole ping, but the last ping of that case has only 5 m / 0.1 m = 50 usable samples. The
    // largest 64-bit bottom must be refused without the sum or difference wrapping round.
    const Case cases[] = {
        {"step 1", five, {10, 10, 10, 10, 10}, 1, {0, 1, 2, 3, 4}},
        {"step 2", five, {10, 10, 10, 10, 10}, 2, {0, 2, 4}},
        {"a failing position is not replaced by its neighbour",
         five,
         {10, 10, 0, 10, 10},
         2,
         {0, 4}},
        {"step 0 counts as 1", five, {10, 0, 10, 0, 10}, 0, {0, 2, 4}},
        {"500 usable samples of 1000",
         {ping_of(1000, 50.0F, 0.1F), ping_of(1000, 50.0F, 0.1F)},
         {467, 468},
         1,
         {0}},
        {"no range, no spacing or spacing 0: the whole ping",
         {ping_of(100, std::nullopt, 0.1F), ping_of(100, 5.0F, std::nullopt),
          ping_of(100, 5.0F, 0.0F), ping_of(100, 5.0F, 0.1F)},
         {67, 67, 67, 67},
         1,
         {0, 1, 2}},
        {"32 usable samples are too few",
         {ping_of(32, std::nullopt, std::nullopt), ping_of(34, std::nullopt, std::nullopt)},
         {1, 1},
         1,
         {1}},
        {"only the common length is walked", five, {10, 10}, 1, {0, 1}},
        {"a bottom beyond the ping", five, {std::numeric_limits<std::uint64_t>::max()}, 1, {}},
    };
    for (const Case& c : cases) {
        const std::vector<const SonarPing*> pings = refs(c.pings);
        RangeFlattenSelection selection = select_range_flatten_pings(pings, c.bottoms, c.step);
        std::vector<std::size_t> selected;
        while (const std::optional<BottomPick> pick = selection.next()) {
            // The picks point into c.pings itself, so subtracting its start gives the position;
            // this would be undefined if refs pointed at copies.
            const auto position = static_cast<std::size_t>(pick->ping - c.pings.data());
            EXPECT_EQ(pick->bottom, c.bottoms[position]) << c.what;
            selected.push_back(position);
        }
        EXPECT_EQ(selected, c.selected) << c.what;
        // A selection that has run out stays empty when asked again.
        EXPECT_FALSE(selection.next().has_value()) << c.what;
    }

    // 900 pings with the profile's step of 900 / 300: positions 0, 3, ..., 897.
    const std::vector<SonarPing> many(900, ping_of(100, std::nullopt, std::nullopt));
    const std::vector<std::uint64_t> bottoms(900, 10);
    const std::vector<const SonarPing*> many_refs = refs(many);
    RangeFlattenSelection selection = select_range_flatten_pings(many_refs, bottoms, 3);
    std::size_t count = 0;
    std::size_t last = 0;
    while (const std::optional<BottomPick> pick = selection.next()) {
        last = static_cast<std::size_t>(pick->ping - many.data());
        ++count;
    }
    EXPECT_EQ(count, 300U);
    EXPECT_EQ(last, 897U);
}

TEST(BottomIndexTrack, HeldAroundTheMedianOfTheTimeWindow) {
    struct Case {
        const char* what;
        std::vector<SonarPing> pings;
        std::vector<std::uint64_t> expected;
    };
    // All 30 pings share one window with a median index of 2 m / 0.02 m = 100, so an index may
    // range from 80 to 120.
    std::vector<float> depths(30, 2.0F);
    depths[10] = 3.0F; // index 150, above 1.2 x 100
    depths[11] = 0.0F; // unknown: the median
    depths[12] = 1.7F; // index 85, inside 80 .. 120
    // Index 150 is pulled down to 120, 85 is kept, and the unknown ping 11 takes the median, which
    // is already the 100 filled in here.
    std::vector<std::uint64_t> held(30, 100);
    held[10] = 120;
    held[12] = 85;

    // Only four pings with a depth: too few for a median, each keeps its own index.
    std::vector<float> sparse(30, 0.0F);
    sparse[3] = sparse[9] = sparse[15] = 2.0F;
    sparse[20] = 3.0F;
    // Without a median nothing is held or filled in: an unknown depth stays 0, and 3 m stays at
    // index 150.
    std::vector<std::uint64_t> sparse_raw(30, 0);
    sparse_raw[3] = sparse_raw[9] = sparse_raw[15] = 100;
    sparse_raw[20] = 150;

    // Two stretches 100 s apart: the unknown ping of the deep stretch takes the deep median.
    std::vector<float> stretches(20, 2.0F);
    std::fill(stretches.begin() + 10, stretches.end(), 3.0F);
    stretches[15] = 0.0F;
    std::vector<std::uint64_t> stretch_track(20, 100);
    std::fill(stretch_track.begin() + 10, stretch_track.end(), 150);
    // At one ping a second each stretch lasts 9 s. The added 100 s keeps the stretches out of each
    // other's windows, so ping 15 sees nine known depths, all of 3 m.
    std::vector<SonarPing> apart = depth_pings(stretches, 1000);
    for (std::size_t i = 10; i < apart.size(); ++i) {
        apart[i].time_ms += 100'000;
    }

    // The clock jumps back after ping 20: every ping still sees itself in its window.
    std::vector<float> jumping(40, 2.0F);
    jumping[20] = 0.0F;
    jumping[25] = 3.0F;
    std::vector<std::uint64_t> jumping_track(40, 100);
    jumping_track[25] = 120;
    std::vector<SonarPing> jump = depth_pings(jumping);
    // Pings 0 .. 19 move 1000 s ahead, so time falls between index 19 and 20. Ping 20, the first
    // after the jump, must still find the median of its own neighbours, and ping 25 must still be
    // held at 120.
    for (std::size_t i = 0; i < 20; ++i) {
        jump[i].time_ms += 1'000'000;
    }

    const Case cases[] = {
        {"held within 0.8 .. 1.2 of the median", depth_pings(depths), held},
        {"four values are too few", depth_pings(sparse), sparse_raw},
        {"the window is 8 s either side", apart, stretch_track},
        {"a clock jumping back", jump, jumping_track},
        {"no spacing: 0.01 m", depth_pings(std::vector<float>(25, 2.0F), 100, std::nullopt),
         std::vector<std::uint64_t>(25, 200)},
        {"depths of 0.3 m or less are unknown", depth_pings(std::vector<float>(25, 0.3F)),
         std::vector<std::uint64_t>(25, 0)},
        {"no pings", {}, {}},
    };
    // Two cases rest on fixed numbers: without a spacing 2 m / 0.01 m gives index 200, and a depth
    // of exactly 0.3 m still counts as unknown, giving 0.
    for (const Case& c : cases) {
        EXPECT_EQ(bottom_index_track(refs(c.pings)), c.expected) << c.what;
    }
}

TEST(AlongRangeProfile, MedianLevelsBelowTheSeabedSmoothed) {
    const Shape shape{600, 300, 10};
    std::vector<SonarPing> pings;
    // Twenty pings are the fewest that give a profile; the check with nineteen below shows the
    // other side of that limit.
    for (std::size_t i = 0; i < 20; ++i) {
        pings.push_back(shaped_ping(shape, i * 100));
    }
    // Four longer pings reach 100 entries further, too few for a median there.
    for (std::size_t i = 0; i < 4; ++i) {
        SonarPing ping = shaped_ping(shape, 2000 + i * 100);
        ping.samples.resize(1100, 10);
        // The range must grow with the samples, 1100 x 0.02 m = 22 m; at 20 m the usable length
        // would end at 1000 and the extra entries would not be reached.
        ping.range_m = 22.0F;
        pings.push_back(std::move(ping));
    }
    const std::vector<const SonarPing*> channel = refs(pings);
    const std::vector<std::uint64_t> bottoms(channel.size(), kBottom);
    const std::optional<std::vector<float>> profile = along_range_profile(channel, bottoms);
    ASSERT_TRUE(profile.has_value());
    // The longest ping sets the length: 1100 samples less the 100 above the seabed. Entries 900 ..
    // 999 have values from four pings only and stay 0.
    ASSERT_EQ(profile->size(), 1000U);
    EXPECT_EQ((*profile)[0], 600.0F);
    // The last entry whose window, 89 .. 99, lies wholly in the near level.
    EXPECT_EQ((*profile)[94], 600.0F);
    // Half-width 1000 / 200 = 5: entry 102 mixes three entries of 600 and eight of 300.
    EXPECT_EQ((*profile)[102], static_cast<float>(4200.0 / 11.0));
    EXPECT_EQ((*profile)[400], 300.0F);
    EXPECT_EQ((*profile)[850], 10.0F);
    // Entries 900 .. 904 in the window are left out of the mean; counted as zeros they would pull
    // the result below 10.
    EXPECT_EQ((*profile)[899], 10.0F); // its window reaches only zero entries beyond
    EXPECT_EQ((*profile)[905], 0.0F);
    EXPECT_EQ((*profile)[999], 0.0F);

    // 19 pings, or fewer than 10 with a known bottom, give no profile.
    const std::vector<const SonarPing*> nineteen(channel.begin(), channel.begin() + 19);
    EXPECT_FALSE(along_range_profile(nineteen, bottoms).has_value());
    std::vector<std::uint64_t> few(channel.size(), 0);
    // Nine known bottoms among 24 pings: the ping count is sufficient here, so it is the missing
    // bottoms that prevent a profile.
    std::fill(few.begin(), few.begin() + 9, kBottom);
    EXPECT_FALSE(along_range_profile(channel, few).has_value());
}

// The gain is K / profile, limited to 20 and then raised to the power of the strength. At strength
// 0.5 near becomes 600 x sqrt(0.5) = 424.3 and far 10 x sqrt(20) = 44.7, stored as 424 and 45;
// limiting after the power would give 10 x sqrt(30) = 55. A strength of 1.7 acts as 1.
TEST(ApplyRangeFlatten, BringsTheProfileToItsMidRangeLevel) {
    struct Case {
        float strength;
        std::uint16_t near;
        std::uint16_t far;
    };
    // Near twice K: gain 0.5; far 30 times darker than K: raised only by 20.
    const Case cases[] = {
        {1.0F, 300, 200}, {0.5F, 424, 45}, {1.7F, 300, 200}, {0.0F, 600, 10}, {kNaN, 600, 10},
    };
    for (const Case& c : cases) {
        SonarLog log = shaped_log({600, 300, 10}, 30);
        apply_range_flatten(log, c.strength);
        for (const SonarPing& ping : log.pings) {
            EXPECT_EQ(ping.samples[50], 600) << c.strength << ": above the seabed";
            EXPECT_EQ(ping.samples[kBottom], c.near) << c.strength;
            // Entry 90 is far enough from the step at entry 100 that smoothing does not mix in the
            // middle level.
            EXPECT_EQ(ping.samples[kBottom + 90], c.near) << c.strength;
            EXPECT_EQ(ping.samples[kBottom + 500], 300) << c.strength;
            EXPECT_EQ(ping.samples[kBottom + 850], c.far) << c.strength;
        }
    }
}

// The plan is the log's own: one plan flattens copies at any strength as a fresh one would,
// and a plan of a longer log reaches no ping the shorter log lacks.
TEST(ApplyRangeFlatten, OnePlanServesEveryCopyOfTheLog) {
    const SonarLog log = shaped_log({600, 300, 10}, 30);
    const RangeFlattenPlan plan = plan_range_flatten(log);
    // An empty plan would leave both copies untouched, and the comparisons below would then pass
    // without testing anything.
    ASSERT_FALSE(plan.channels.empty());
    for (const float strength : {1.0F, 0.5F, 0.25F, 0.0F}) {
        // Flattening changes the log in place, so each strength starts from a new copy; otherwise
        // the gains would add up from one round to the next.
        SonarLog planned = log;
        apply_range_flatten(planned, strength, plan);
        SonarLog fresh = log;
        apply_range_flatten(fresh, strength);
        EXPECT_EQ(planned, fresh) << strength;
    }

    SonarLog shorter = log;
    // Ten pings are too few for a profile of their own, so the level of 300 below can only come
    // from the plan made on the full log.
    shorter.pings.resize(10);
    apply_range_flatten(shorter, 1.0F, plan);
    ASSERT_EQ(shorter.pings.size(), 10U);
    for (const SonarPing& ping : shorter.pings) {
        EXPECT_EQ(ping.samples[kBottom], 300) << "the pings it has are flattened";
    }
}

TEST(ApplyRangeFlatten, ChannelsLeftAlone) {
    struct Case {
        const char* what;
        SonarLog log;
    };
    // It has enough pings and known depths, so only the kind of channel can keep it from being
    // flattened.
    SonarLog downscan = shaped_log({600, 300, 10}, 30);
    for (SonarPing& ping : downscan.pings) {
        ping.beam_side.reset();
    }
    downscan.channels = {fixtures::channel_info(0, "chirp_downscan")};
    // 19 pings are one short of a profile. With a depth of 0 the samples would have to show the
    // seabed, and they have no rise at it to track.
    const Case cases[] = {
        {"19 pings", shaped_log({600, 300, 10}, 19)},
        {"no depths", shaped_log({600, 300, 10}, 30, 0.0F)},
        {"not side-scan", downscan},
    };
    for (const Case& c : cases) {
        SonarLog log = c.log;
        apply_range_flatten(log, 1.0F);
        EXPECT_EQ(log, c.log) << c.what;
    }
}

TEST(ApplyDetail, SharpensSideScanRows) {
    SonarLog log;
    // A square wave of 25 samples low and 25 high, because a level row would have no edges for
    // sharpening to change.
    std::vector<std::uint16_t> row(400);
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<std::uint16_t>(i % 50 < 25 ? 1000 : 3000);
    }
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        SonarPing ping;
        ping.channel_id = channel;
        ping.samples = row;
        log.pings.push_back(ping);
    }
    log.pings.push_back(SonarPing{}); // no samples
    // Channels 0 and 1 are not listed and have no beam side, yet they are sharpened; it is the
    // downscan entry that exempts channel 2.
    log.channels = {fixtures::channel_info(2, "chirp_downscan")};
    const SonarLog before = log;

    apply_detail(log, 0.0F);
    EXPECT_EQ(log, before);
    apply_detail(log, kNaN);
    EXPECT_EQ(log, before);

    apply_detail(log, 0.75F);
    std::vector<std::uint16_t> sharpened = row;
    // The setting is doubled on its way to the row function: 0.75 becomes 1.5.
    detail_sharpen_row(sharpened, 1.5F);
    // Makes sure that the sharpened row differs, so that the equalities below prove something.
    ASSERT_NE(sharpened, row);
    EXPECT_EQ(log.pings[0].samples, sharpened);
    EXPECT_EQ(log.pings[1].samples, sharpened) << "reversed channels are sharpened too";
    EXPECT_EQ(log.pings[2].samples, row) << "downscan";
    EXPECT_TRUE(log.pings[3].samples.empty());
}

// Both settings are limited to 0 .. 1, and NaN becomes 0. The second case is the only one with
// both stages at work, so it alone shows that detail is applied to the flattened samples.
TEST(ApplyPreviewTuning, FlattenThenDetailWithLimitedValues) {
    struct Case {
        float range_flatten;
        float detail;
        float applied_flatten;
        float applied_detail;
    };
    const Case cases[] = {
        {2.0F, kNaN, 1.0F, 0.0F},
        {0.5F, 0.25F, 0.5F, 0.25F},
        {-1.0F, 4.0F, 0.0F, 1.0F},
    };
    for (const Case& c : cases) {
        SonarLog log = shaped_log({600, 300, 10}, 30);
        SonarLog expected = log;
        apply_range_flatten(expected, c.applied_flatten);
        apply_detail(expected, c.applied_detail);
        OutputTuning tuning;
        tuning.range_flatten = c.range_flatten;
        tuning.detail = c.detail;
        apply_preview_tuning(log, tuning);
        EXPECT_EQ(log, expected) << c.range_flatten << " " << c.detail;
    }
}

TEST(SuggestOutputTuning, RangeFlattenFromTheUnevenestProfile) {
    struct Case {
        Shape shape;
        float range_flatten;
    };
    // The larger ratio between an end and the middle decides, whichever of the two is brighter: 2
    // and 3 suggest 0.7, 4 and 10 suggest 1.0, and 1.5 suggests nothing. In the last case near is
    // 2.25 times far, yet the result is 0, because the ends are not compared with each other.
    const Case cases[] = {
        {{1200, 300, 300}, 1.0F},                          // near four times the middle
        {{600, 300, 300}, 0.7F},  {{300, 300, 100}, 0.7F}, // middle three times the far range
        {{300, 300, 30}, 1.0F},   {{300, 300, 300}, 0.0F}, {{450, 300, 200}, 0.0F},
    };
    for (const Case& c : cases) {
        const OutputTuning tuning = suggest_output_tuning(shaped_log(c.shape, 30));
        EXPECT_EQ(tuning.range_flatten, c.range_flatten)
            << c.shape.near << "/" << c.shape.middle << "/" << c.shape.far;
        // Everything but rangeFlatten, centreTrim and waterColumn is neutral.
        OutputTuning neutral = tuning;
        neutral.range_flatten = 0.0F;
        neutral.centre_trim = 0.0F;
        neutral.water_column = WaterColumn::keep;
        EXPECT_EQ(neutral, OutputTuning{});
    }

    // A channel of 19 pings does not count.
    EXPECT_EQ(suggest_output_tuning(shaped_log({1200, 300, 300}, 19)).range_flatten, 0.0F);
}

TEST(SuggestOutputTuning, CentreTrimForDeepWaterAndTheWaterColumn) {
    struct Case {
        std::vector<float> depths;
        float centre_trim;
    };
    // The trim starts above a median depth of 25 m, and exactly 25 m gives none. In the fifth case
    // 0.2 m counts as unknown, leaving 24 and 30 with 30 as the upper median; had it counted, the
    // median would be 24 and the trim 0.
    const Case cases[] = {
        {{25.0F}, 0.0F},
        {{25.5F}, 0.35F},
        {{}, 0.0F},
        {{10.0F, 25.5F, 30.0F}, 0.35F},
        {{0.2F, 24.0F, 30.0F}, 0.35F}, // the upper median of the two real depths
        {{10.0F, 12.0F, 30.0F}, 0.0F},
    };
    for (const Case& c : cases) {
        SonarLog log;
        for (const float depth : c.depths) {
            SonarPing ping;
            ping.depth_m = depth;
            log.pings.push_back(ping);
        }
        const OutputTuning tuning = suggest_output_tuning(log);
        EXPECT_EQ(tuning.centre_trim, c.centre_trim) << c.depths.size();
        EXPECT_EQ(tuning.water_column, WaterColumn::keep);
    }
    // The pings above hold no samples and keep their water column; the generated recording covers
    // the opposite outcome.
    EXPECT_EQ(suggest_output_tuning(fixtures::generated_sidescan_log(600)).water_column,
              WaterColumn::remove);
}

} // namespace
} // namespace kestrune
