/*
 * Checks the steps that turn sonar pings into display rows: first returns give start offsets,
 * offsets shape the column gains, and both feed the black and white levels that scale a row. Each
 * step takes earlier results as arguments, so the order matters. The pings are built with known
 * steps, which lets the expected numbers be worked out by hand. The chain test runs offsets, gains
 * and levels together on one thread and on the pool; the level log stands apart and is tested for
 * concurrent appends.
 */
#include "fixtures/ping_helpers.hpp"
#include "imaging/intensity.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <thread>

namespace kestrune {
namespace {

const ImageTuning kNeutral{};

TEST(FirstReturnIndex, FindsTheFirstRunOfFiveAboveTheThreshold) {
    const auto with = [](SampleList samples,
                         std::initializer_list<std::pair<std::size_t, std::uint16_t>> set) {
        for (const auto& [i, v] : set) {
            samples[i] = v;
        }
        return samples;
    };
    struct Case {
        const char* what;
        SampleList samples;
        std::uint64_t expected;
    };
    // The index returned is where the run begins, not where it reaches five, and 0 also stands for
    // no return. In the last case 40 and 41 are a run of only two before 42 breaks it, so counting
    // starts again at 43.
    const Case cases[] = {
        {"step at 40", test::step_ping(100, 40, 1000).samples, 40},
        {"31 samples never return", test::step_ping(31, 10, 1000).samples, 0},
        {"32 samples are enough", test::step_ping(32, 10, 1000).samples, 10},
        {"flat ping: nothing above floor + 0.2", SampleList(100, 500), 0},
        {"a run of four is passed over",
         with(test::step_ping(100, 40, 1000).samples,
              {{10, 1000}, {11, 1000}, {12, 1000}, {13, 1000}}),
         40},
        {"a run of exactly five counts",
         with(test::step_ping(100, 40, 1000).samples,
              {{10, 1000}, {11, 1000}, {12, 1000}, {13, 1000}, {14, 1000}}),
         10},
        // floor = 0, p90 = 1000: threshold 200, and a sample of exactly 200 breaks the run.
        {"at the threshold resets", with(test::step_ping(100, 40, 1000).samples, {{42, 200}}), 43},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_return_index(c.samples), c.expected) << c.what;
    }
}

TEST(RunningMedian, WindowIsAFiftiethOfTheListBetween3And31) {
    EXPECT_TRUE(running_median({}).empty());
    // The window shrinks at both ends, and an even count takes the upper middle value: the first
    // entry sees {5, 1} and gives 5, the last sees {9, 3} and gives 9.
    EXPECT_EQ(running_median(std::vector<std::uint64_t>{5, 1, 9, 3}),
              (std::vector<std::uint64_t>{5, 5, 3, 9}));
    // A run of equal spikes survives a window only when it fills more than half of it.
    struct Case {
        std::size_t length;
        std::size_t run;
        bool survives;
    };
    // The window is length / 50, rounded down for 199. With the cap at 31, 16 equal values are a
    // majority and 15 are not; a window of 40 would smooth away both.
    const Case cases[] = {
        {199, 2, true},                      // window 3
        {250, 2, false},                     // window 5
        {250, 3, true},   {2000, 15, false}, // window 40 capped at 31
        {2000, 16, true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> values(c.length, 0);
        // Mid-list the shortened windows at the ends play no part. The check below looks at the
        // centre of the run, where the window covers as much of it as it can.
        const std::size_t from = c.length / 2;
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(from), c.run, 7);
        const auto smoothed = running_median(values);
        EXPECT_EQ(smoothed[from + c.run / 2] == 7, c.survives) << c.length << " " << c.run;
    }
}

TEST(PingStartOffsets, FixedFormTakesTheMedianReturnCappedAt30) {
    const std::vector<SonarPing> deep{test::step_ping(200, 50, 900), test::step_ping(200, 60, 900),
                                      test::step_ping(200, 40, 900)};
    // Returns of 50, 60 and 40 have the median 50, which the cap brings down to 30 for all pings
    // alike.
    EXPECT_EQ(ping_start_offsets(test::refs(deep), false, std::nullopt, kNeutral),
              (std::vector<std::uint64_t>{30, 30, 30}));
    const std::vector<SonarPing> shallow{
        test::step_ping(200, 12, 900), test::step_ping(200, 20, 900), test::constant_ping(20, 900)};
    EXPECT_EQ(ping_start_offsets(test::refs(shallow), false, std::nullopt, kNeutral),
              (std::vector<std::uint64_t>{12, 12, 12}));
    const std::vector<SonarPing> no_return{
        test::constant_ping(200, 5), test::step_ping(200, 20, 900), test::constant_ping(20, 900)};
    EXPECT_EQ(ping_start_offsets(test::refs(no_return), false, std::nullopt, kNeutral),
              (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_TRUE(ping_start_offsets({}, true, 20, kNeutral).empty());
}

TEST(PingStartOffsets, AdaptiveFormUsesTheReturnTheCapAndTheNadirGap) {
    struct Case {
        const char* what;
        std::size_t samples;
        std::size_t step; // first return; == samples: none
        std::optional<std::uint64_t> gap;
        std::uint64_t expected;
    };
    // The cap is 18 % of the samples but at least 40: 180 for 1000 samples, and 40 for 100, where
    // 18 % is only 18. A gap bounds the return on both sides: 20 allows at most 1.35 x 20 + 15 =
    // 42, and 30 lifts a return at 25 to 30. Were the gap of 9 counted, it would limit the return
    // to 27.
    const Case cases[] = {
        {"return, no profile", 1000, 100, std::nullopt, 100},
        {"return above the 18 % cap", 1000, 300, std::nullopt, 180},
        {"cap at least 40", 100, 60, std::nullopt, 40},
        {"return limited by 1.35 gap + 15", 1000, 100, 20, 42},
        {"gap 9 does not count", 1000, 100, 9, 100},
        {"no return, gap counts", 1000, 1000, 20, 20},
        {"no return, no gap", 1000, 1000, std::nullopt, 0},
        {"short pings get 0, then the gap", 31, 31, 20, 20},
        {"return below the gap is raised to it", 1000, 25, 30, 30},
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings(5, c.step >= c.samples
                                            ? test::constant_ping(c.samples, 5)
                                            : test::step_ping(c.samples, c.step, 900));
        const auto offsets = ping_start_offsets(test::refs(pings), true, c.gap, kNeutral);
        EXPECT_EQ(offsets, std::vector<std::uint64_t>(5, c.expected)) << c.what;
    }
}

TEST(PingStartOffsets, SounderSnapForConsumerFishfinders) {
    // Sounder bottom 1.0 m at 1 cm a sample = 100 samples; first returns at 95 or 90.
    const auto channel = [](std::size_t count, std::size_t step) {
        // At 1000 samples the 18 % cap is 180, so neither the returns nor the bottom at 100 run
        // into it.
        std::vector<SonarPing> pings(count, test::step_ping(1000, step, 900));
        for (SonarPing& ping : pings) {
            ping.depth_m = 1.0F;
            ping.sample_spacing_m = 0.01F;
        }
        return pings;
    };
    ImageTuning fishfinder;
    fishfinder.consumer_fishfinder = true;
    struct Case {
        const char* what;
        std::size_t pings;
        std::size_t step;
        const ImageTuning& tuning;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"95 % of the bottom is kept", 40, 95, fishfinder, 95},
        {"90 % is moved to the bottom", 40, 90, fishfinder, 100},
        {"not a fishfinder", 40, 90, kNeutral, 90},
        {"fewer than 40 pings", 39, 90, fishfinder, 90},
    };
    for (const Case& c : cases) {
        const auto pings = channel(c.pings, c.step);
        EXPECT_EQ(ping_start_offsets(test::refs(pings), true, std::nullopt, c.tuning),
                  std::vector<std::uint64_t>(c.pings, c.expected))
            << c.what;
    }
    // The snap needs a smoothed bottom (5 depths within 15 pings) on at least half the pings:
    // depths on the first 8 pings give 19 of 40, on the first 9 pings 20 of 40.
    for (const std::size_t with_depth : {8U, 9U}) {
        auto sparse = channel(40, 90);
        for (std::size_t i = with_depth; i < 40; ++i) {
            // Neither 0 nor 0.3 m is expected to count as a depth, so only the first pings can
            // support a smoothed bottom.
            sparse[i].depth_m = i % 2 == 0 ? 0.0F : 0.3F;
        }
        std::vector<std::uint64_t> expected(40, 90);
        if (with_depth == 9) {
            // Ping 19 is the last with five depths within reach: pings 4 to 8 lie at most 15
            // before it. Pings 20 to 39 have no smoothed bottom and keep 90. With 8 depths the
            // reach ends at ping 18, and 19 of 40 is under half, so nothing moves.
            std::fill_n(expected.begin(), 20, 100);
        }
        EXPECT_EQ(ping_start_offsets(test::refs(sparse), true, std::nullopt, fishfinder), expected)
            << with_depth;
    }
}

// Pings whose column c holds `column_level(c)` at every ping.
std::vector<SonarPing> column_channel(std::size_t columns,
                                      std::uint16_t (*column_level)(std::size_t)) {
    std::vector<std::uint16_t> samples(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        samples[c] = column_level(c);
    }
    // The eight pings are copies, so the mean of a column equals its level.
    return std::vector<SonarPing>(8, test::ping_with(samples));
}

TEST(ColumnGainProfile, EvensColumnsTowardsTheMiddleHalf) {
    // Columns 0-49 dark (2), 50-149 at the reference (100), 150-199 bright (10000).
    const auto pings = column_channel(200, [](std::size_t c) -> std::uint16_t {
        return c < 50 ? 2 : c < 150 ? 100 : 10000;
    });
    // Raw gain is reference / column mean: 100 / 2 = 50, limited to 15, and 100 / 10000 = 0.01,
    // raised to 0.3. Columns 20, 100 and 180 are more than 10 away from a step, so smoothing
    // leaves their gains unchanged.
    const auto gains = column_gain_profile(test::refs(pings), {}, kNeutral);
    ASSERT_EQ(gains.size(), 200U);
    EXPECT_FLOAT_EQ(gains[20], 15.0F) << "lifted at most 15 times";
    EXPECT_FLOAT_EQ(gains[100], 1.0F);
    EXPECT_FLOAT_EQ(gains[180], 0.3F) << "lowered to 0.3 times";
    // Smoothed over 21 raw gains: column 50 sees 10 dark columns and 11 at the reference.
    EXPECT_FLOAT_EQ(gains[50], (10 * 15.0F + 11 * 1.0F) / 21.0F);
}

TEST(ColumnGainProfile, NeutralCases) {
    const auto ones = [](std::size_t n) { return std::vector<float>(n, 1.0F); };
    EXPECT_EQ(column_gain_profile({}, {}, kNeutral), ones(1)) << "no pings";
    const std::vector<SonarPing> nine{test::step_ping(9, 0, 5), test::step_ping(3, 0, 80)};
    EXPECT_EQ(column_gain_profile(test::refs(nine), {}, kNeutral), ones(9));
    // Start offsets shorten the columns: 20 samples from offset 11 leave 9.
    const std::vector<SonarPing> offset{test::step_ping(20, 0, 5)};
    EXPECT_EQ(column_gain_profile(test::refs(offset), std::vector<std::uint64_t>{11}, kNeutral),
              ones(9));
    ImageTuning recorded;
    recorded.recorded_gain = true;
    // Under neutral tuning the dark columns would be lifted: 90 / 3 = 30, limited to 15. A
    // recorded gain turns the evening off.
    const auto varied =
        column_channel(40, [](std::size_t c) -> std::uint16_t { return c < 10 ? 3 : 90; });
    EXPECT_EQ(column_gain_profile(test::refs(varied), {}, recorded), ones(40));
    // A column whose mean is exactly 1 keeps gain 1 (it would be lifted were 1 counted).
    const auto dim_edge =
        column_channel(40, [](std::size_t c) -> std::uint16_t { return c == 0 ? 1 : 100; });
    EXPECT_EQ(column_gain_profile(test::refs(dim_edge), {}, kNeutral), ones(40));
    // Nothing above 1 anywhere: all ones.
    const auto black = column_channel(40, [](std::size_t) -> std::uint16_t { return 1; });
    EXPECT_EQ(column_gain_profile(test::refs(black), {}, kNeutral), ones(40));
}

TEST(ColumnGainProfile, ReferenceFallsBackToAllColumnsAndCountsFromTheOffset) {
    // Middle half dark (1): the reference comes from the bright outer columns (50), so the
    // outer columns get gain 1; and samples before each ping's offset are ignored.
    const auto level = [](std::size_t c) -> std::uint16_t { return c >= 10 && c < 30 ? 1 : 50; };
    std::vector<SonarPing> pings;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint16_t> samples(45, 60000); // 5 ignored samples, then 40 columns
        for (std::size_t c = 0; c < 40; ++c) {
            samples[5 + c] = level(c);
        }
        pings.push_back(test::ping_with(samples));
    }
    // Columns 10 to 29 have a mean of 1, which is not counted, so they keep gain 1 instead of
    // being lifted; the outer ones give 50 / 50 = 1.
    const auto gains =
        column_gain_profile(test::refs(pings), std::vector<std::uint64_t>(8, 5), kNeutral);
    EXPECT_EQ(gains, std::vector<float>(40, 1.0F));
}

TEST(IntensityLevels, PercentilesWideLevelsAndRecordedLevels) {
    std::vector<std::uint16_t> samples(100);
    for (std::size_t i = 0; i < 100; ++i) {
        samples[i] = static_cast<std::uint16_t>(i + 1);
    }
    const std::vector<SonarPing> ramp{test::ping_with(samples), test::constant_ping(5, 0)};
    const auto refs = test::refs(ramp);
    EXPECT_EQ(intensity_levels(refs, {}, {}, kNeutral), (DisplayLevels{3.0F, 99.0F}));
    // Black is the third smallest of the 100 nonzero samples and white the second largest. With
    // the gains the smallest become 4, 5 and 6, so black moves from 3 to 6; columns past the end
    // of the gain list keep their value, so white stays 99.
    EXPECT_EQ(intensity_levels(refs, {}, std::vector<float>{10.0F, 10.0F, 10.0F}, kNeutral),
              (DisplayLevels{6.0F, 99.0F}))
        << "gains apply before the percentiles: 1, 2, 3 become 10, 20, 30";

    ImageTuning wide;
    wide.wide_levels = true;
    EXPECT_EQ(intensity_levels(refs, {}, {}, wide), (DisplayLevels{1.0F, 100.0F}));
    const std::vector<SonarPing> flat{test::constant_ping(64, 700)};
    // Wide levels run from the smallest to the largest nonzero sample; when these are equal, white
    // is set 1 higher so that the range is not zero.
    EXPECT_EQ(intensity_levels(test::refs(flat), {}, {}, wide), (DisplayLevels{700.0F, 701.0F}));
    EXPECT_EQ(intensity_levels(test::refs(flat), {}, {}, kNeutral), (DisplayLevels{700.0F, 700.0F}))
        << "no adjustment outside wide levels";

    ImageTuning recorded;
    recorded.recorded_gain = true;
    EXPECT_EQ(intensity_levels(refs, {}, {}, recorded), (DisplayLevels{3.0F, 99.0F}))
        << "recorded gain without recorded levels";
    recorded.recorded_levels_set = true;
    recorded.recorded_black = 12.5F;
    recorded.recorded_white = 4000.0F;
    EXPECT_EQ(intensity_levels(refs, {}, {}, recorded), (DisplayLevels{12.5F, 4000.0F}));
    recorded.wide_levels = true;
    EXPECT_EQ(intensity_levels(refs, {}, {}, recorded), (DisplayLevels{1.0F, 100.0F}))
        << "wide levels come first";

    const std::vector<SonarPing> dark{test::constant_ping(10, 0)};
    EXPECT_EQ(intensity_levels(test::refs(dark), {}, {}, kNeutral), (DisplayLevels{0.0F, 1.0F}));
    EXPECT_EQ(intensity_levels(test::refs(dark), {}, {}, wide), (DisplayLevels{0.0F, 1.0F}));
    // The offset of 100 uses up the ramp. The list has no entry for the second ping, whose zeros
    // add nothing either way, so the levels fall back to 0 and 1.
    EXPECT_EQ(intensity_levels(refs, std::vector<std::uint64_t>{100}, {}, kNeutral),
              (DisplayLevels{0.0F, 1.0F}))
        << "samples before the offset are never used";
}

TEST(RenderPingRow, ScalesTruncatesAndSmooths) {
    // Smoothing is rounded down: (0 + 0 + 127) / 4 = 31 before the step and (0 + 254 + 127) / 4 =
    // 95 after it. The last column stays at 127, so the end of the row is not blended with zero.
    const SonarPing ping =
        test::ping_with({0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 100, 100, 100, 100, 100});
    // Values 0 or 0.5 -> 0 or 127 (127.5 truncated), then 1-2-1 across the step.
    EXPECT_EQ(render_ping_row(ping, 0, 16, 1.0F, 0.0F, 200.0F, {}, kNeutral),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 31, 95, 127, 127, 127, 127, 127, 127,
                                         127}));
    EXPECT_EQ(render_ping_row(ping, 16, 9, 1.0F, 0.0F, 200.0F, {}, kNeutral),
              std::vector<std::uint8_t>(9, 0))
        << "an offset that leaves no sample";
}

TEST(ChannelLevelLog, EachRequestKeepsItsOwnEntries) {
    ChannelLevelLog run;
    ChannelLevelLog preview;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&run, t] {
            for (int i = 0; i < 100; ++i) {
                run.append({"Port", static_cast<float>(t), false, static_cast<float>(i)});
            }
        });
    }
    preview.append({"Starboard", 1.0F, true, 2.0F});
    // Joining first makes the count of 400 exact, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(run.snapshot().size(), 400U);
    EXPECT_EQ(preview.snapshot(), (std::vector<RoleLevels>{{"Starboard", 1.0F, true, 2.0F}}));
    EXPECT_TRUE(ChannelLevelLog().snapshot().empty()) << "a new request starts empty";
}

TEST(IntensityChain, SameResultOnOneThreadAsOnThePool) {
    std::vector<SonarPing> pings;
    for (int i = 0; i < 500; ++i) {
        std::vector<std::uint16_t> samples(300);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // Varied but repeatable values from 0 to 4999, which fit 16 bits; the low first 40
            // samples leave a step for the offsets to find.
            samples[k] = static_cast<std::uint16_t>(k < 40 ? 3 : (k * 7919 + i * 104729) % 5000);
        }
        pings.push_back(test::ping_with(samples));
    }
    const auto refs = test::refs(pings);
    const auto run = [&] {
        const auto offsets = ping_start_offsets(refs, true, 20, kNeutral);
        const auto gains = column_gain_profile(refs, offsets, kNeutral);
        return std::make_tuple(offsets, gains, intensity_levels(refs, offsets, gains, kNeutral));
    };
    tbb::task_arena single(1);
    // An arena of one slot keeps the work on a single thread, while the plain call may use the
    // pool. The tuples are compared exactly, floats included, so results must not depend on how
    // the work is split or in which order parts are summed.
    EXPECT_EQ(single.execute(run), run());
}

} // namespace
} // namespace kestrune
