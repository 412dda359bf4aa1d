/*
 * Checks how the distance to the first bottom return is found, from one row of samples up to whole
 * channels of pings. Plain rows go straight to the edge search; built pings then add sample
 * spacing, recorded range and sample direction; groups of pings are followed through a smoothed
 * series to one distance a ping. Groups hold pointers into ping vectors, so a vector must be
 * complete before it is grouped and must outlive the group. Most input is an exact step, so the
 * expected indexes and counts can be worked out by hand.
 */
#include "fixtures/sidescan_builder.hpp"
#include "readers/first_return.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

using fixtures::SidescanPingSpec;

// Each pair overwrites the row from its start to the end, so pairs must come in rising order of
// start and no start may exceed n. {{0, 20}, {300, 400}} gives 300 samples of 20, then 400 to the
// end.
std::vector<std::uint16_t> steps(std::size_t n, std::vector<std::pair<std::size_t, int>> from) {
    std::vector<std::uint16_t> row(n, 0);
    for (const auto& [start, value] : from) {
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(start), row.end(),
                  static_cast<std::uint16_t>(value));
    }
    return row;
}

TEST(FindBottomEdge, FindsTheStepNearTheExpectedDistance) {
    // 0.02 m a sample and 6 m expected: samples 120..599 are searched with boxes of 3.
    const auto row = steps(1000, {{0, 20}, {300, 400}});
    EXPECT_EQ(find_bottom_edge(row, 6.0, 0.02), 300.0);
    // The step must lie inside 0.4 to 2 times the expected index.
    EXPECT_EQ(find_bottom_edge(steps(1000, {{0, 20}, {700, 400}}), 6.0, 0.02), std::nullopt);
    EXPECT_EQ(find_bottom_edge(steps(1000, {{0, 20}, {100, 400}}), 6.0, 0.02), std::nullopt);
}

TEST(FindBottomEdge, RefusesWhatCannotBeSearched) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The last case finds the step in this row, so the refusals before it come from the depth or
    // the spacing. "depth 0.3" uses 0.001 m a sample to keep the expected index at 300, which
    // leaves the depth itself as the reason. NaN fails every ordered comparison, so a guard such
    // as spacing <= 0 would let it through.
    const auto row = steps(1000, {{0, 20}, {300, 400}});
    struct Case {
        const char* what;
        std::size_t n;
        double expected_m;
        double spacing_m;
        bool found;
    };
    const Case cases[] = {
        {"no spacing", 1000, 6.0, 0.0, false},
        {"negative spacing", 1000, 6.0, -0.02, false},
        {"NaN spacing", 1000, 6.0, kNaN, false},
        {"depth 0.3", 1000, 0.3, 0.001, false},
        {"infinite depth", 1000, kInf, 0.02, false},
        {"NaN depth", 1000, kNaN, 0.02, false},
        {"expected index 300", 1000, 6.0, 0.02, true},
    };
    for (const Case& c : cases) {
        const std::span<const std::uint16_t> part(row.data(), c.n);
        EXPECT_EQ(find_bottom_edge(part, c.expected_m, c.spacing_m).has_value(), c.found) << c.what;
    }
}

TEST(FindBottomEdge, ShortIndexesAndRowsNeverGiveAResult) {
    // Expected index 16.5 (lo 6, hi 33) is refused; 17 (lo 6, hi 34) is searched.
    const auto row = steps(100, {{0, 20}, {20, 400}});
    EXPECT_EQ(find_bottom_edge(row, 0.33, 0.02), std::nullopt);
    EXPECT_EQ(find_bottom_edge(row, 0.34, 0.02), 20.0);
    // At 6 m the row must reach sample 148 (lo 120 + 4 w + 16).
    const auto near = steps(148, {{0, 20}, {130, 400}});
    EXPECT_EQ(find_bottom_edge(near, 6.0, 0.02), 130.0);
    // The step at 130 is still in view, yet one sample fewer than 120 + 4 * 3 + 16 = 148 is
    // refused.
    EXPECT_EQ(find_bottom_edge(std::span(near).first(147), 6.0, 0.02), std::nullopt);
}

TEST(FindBottomEdge, StepsMustBeStrongAndLasting) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> row;
        std::optional<double> expected;
    };
    // A step is weighed against the level it reaches: 1010 - 1000 = 10 is far below 0.3 * 1010 =
    // 303. The spike does look like a step, its box of 3 averaging (900 + 20 + 20) / 3 = 313 after
    // a level of 20, but the samples beyond are back at 20. In the last case a step of 300 at 200
    // beats the stronger one of 400 at 400.
    const Case cases[] = {
        {"a step of 3 units", steps(1000, {{0, 20}, {300, 23}}), std::nullopt},
        {"a step of 10 on a bright level", steps(1000, {{0, 1000}, {300, 1010}}), std::nullopt},
        {"a bright spike that does not stay", steps(1000, {{0, 20}, {300, 900}, {301, 20}}),
         std::nullopt},
        {"the first step nearly as strong as the best wins",
         steps(1000, {{0, 20}, {200, 320}, {400, 720}}), 200.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_bottom_edge(c.row, 6.0, 0.02), c.expected) << c.what;
    }
}

TEST(FindBottomEdge, TiesKeepTheEarliestBestAndTheLatestRefinement) {
    // Equal best scores at 150 (level 400) and 320 (level 1400): the earlier one decides the
    // level test, which the later one would fail (0.3 * 1400 > 380).
    auto two_steps = steps(1000, {{0, 20}, {150, 400}, {262, 1020}, {320, 1400}});
    // The ramp lifts the level by 10 a sample, a contrast of 30 between neighbouring boxes of 3,
    // so it adds no rival to the two steps of 380 (400 - 20 and 1400 - 1020).
    for (std::size_t i = 200; i < 262; ++i) {
        two_steps[i] = static_cast<std::uint16_t>(400 + 10 * (i - 200));
    }
    EXPECT_EQ(find_bottom_edge(two_steps, 6.0, 0.02), 150.0);
    // A half-way sample gives equal scores at 300 and 301: the refinement takes 301.
    auto split_step = steps(1000, {{0, 30}, {301, 390}});
    // 210 is half way from 30 to 390. At 300 the boxes average 30 and (210 + 390 + 390) / 3 = 330;
    // at 301 they average (30 + 30 + 210) / 3 = 90 and 390. Both differ by 300.
    split_step[300] = 210;
    EXPECT_EQ(find_bottom_edge(split_step, 6.0, 0.02), 301.0);
}

TEST(EdgeContrast, BoxMeansClippedAtTheSums) {
    // Prefix sums of 10, 10, 10, 50, 50, 50, 50, 50, 50.
    const std::vector<std::uint64_t> sums = {0, 10, 20, 30, 80, 130, 180, 230, 280, 330};
    // The expected pairs fit a box width of 1 and an edge at sample 3: sums[3] - sums[2] = 10
    // before it, sums[4] - sums[3] = 50 after it, contrast 40. The leading 0 lets a box starting
    // at sample 0 use the same subtraction.
    EXPECT_EQ(edge_contrast(sums, 9, 1, 3), (std::pair{40.0, 50.0}));
    // The far box is cut at m = 5: after = 50, far = mean of [4, 5) = 50, before = 10.
    EXPECT_EQ(edge_contrast(sums, 5, 1, 3), (std::pair{40.0, 50.0}));
    // Past m every box is empty and counts as 0.
    EXPECT_EQ(edge_contrast(sums, 3, 1, 3), (std::pair{-10.0, 0.0}));
}

// Sample 300 at the widened 32-bit spacing of 0.02 m.
const double kSixMetres = 300.0 * static_cast<double>(0.02F);

// Stores the addresses of the elements, so pings must outlive the group and must not grow
// afterwards, which could move them.
PingGroup group_of(const std::vector<SonarPing>& pings, bool far_range_first = false) {
    PingGroup group;
    group.far_range_first = far_range_first;
    for (const SonarPing& ping : pings) {
        group.pings.push_back(&ping);
    }
    return group;
}

TEST(FirstReturnInPing, SpacingRangeAndOrientation) {
    struct Case {
        const char* what;
        SidescanPingSpec spec;
        double expected_m;
        std::optional<double> found;
    };
    SidescanPingSpec base;
    base.bottom_m = 6.0;
    SidescanPingSpec no_spacing = base;
    no_spacing.with_spacing = false;
    no_spacing.bottom_m = 3.0; // drawn at 0.02 m a sample: index 150, searched at 0.01 m
    SidescanPingSpec reversed = base;
    reversed.far_range_first = true;
    SidescanPingSpec short_range = base;
    short_range.with_range = false;
    const Case cases[] = {
        {"as drawn", base, 6.0, 6.0},
        {"without a spacing field", no_spacing, 1.5, 1.5},
        {"far range first", reversed, 6.0, 6.0},
        {"no range: every sample", short_range, 6.0, 6.0},
    };
    for (const Case& c : cases) {
        const std::vector<SonarPing> pings = {fixtures::sidescan_ping(c.spec)};
        const PingGroup group = group_of(pings, c.spec.far_range_first);
        const auto found = first_return_in_ping(std::span(&group, 1), 0, 0, c.expected_m);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.what;
        if (found) {
            // The spacing is a 32-bit float: 300 * 0.02F falls about 1.3e-7 short of 6.0, so the
            // comparison needs a margin.
            EXPECT_NEAR(*found, *c.found, 1e-6) << c.what;
        }
    }
}

TEST(FirstReturnInPing, SamplesBeyondTheRecordedRangeAreNotSearched) {
    for (const bool reversed : {false, true}) {
        SidescanPingSpec spec;
        spec.far_range_first = reversed;
        std::vector<SonarPing> pings = {fixtures::sidescan_ping(spec)};
        const PingGroup group = group_of(pings, reversed);
        EXPECT_TRUE(first_return_in_ping(std::span(&group, 1), 0, 0, 6.0).has_value());
        // The group points at this ping and sees the new range without being rebuilt. The same
        // ping was found just above, so the shorter range alone causes the refusal.
        pings[0].range_m = 5.0F; // 250 samples: the bottom at sample 300 lies beyond
        EXPECT_FALSE(first_return_in_ping(std::span(&group, 1), 0, 0, 6.0).has_value())
            << (reversed ? "far range first" : "near range first");
    }
}

std::vector<SonarPing> channel_pings(std::size_t count, SidescanPingSpec spec,
                                     std::uint64_t step_ms = 100) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < count; ++i) {
        spec.time_ms = 1000 + i * step_ms;
        pings.push_back(fixtures::sidescan_ping(spec));
    }
    return pings;
}

TEST(TrackFirstReturns, FindsEveryPingNearItsDepthOrTheTrack) {
    SidescanPingSpec spec;
    // Close to the echo's six metres but not equal, so the expected distances can only come from
    // the samples, not from the recorded depth.
    spec.depth_m = 6.2F;
    std::vector<SonarPing> pings = channel_pings(40, spec);
    // No sounder depth on a few pings: found in the second pass near the smoothed track.
    for (std::size_t i = 10; i < 15; ++i) {
        pings[i].depth_m = 0.0F;
    }
    pings[20].depth_m = std::numeric_limits<float>::quiet_NaN();
    // At 0.02 m a sample this is index 15, below the smallest expected index that is searched.
    pings[21].depth_m = 0.3F;
    const std::vector<PingGroup> groups = {group_of(pings)};
    const auto tracks = track_first_returns(groups);
    ASSERT_EQ(tracks.size(), 1U);
    EXPECT_EQ(tracks[0].tracked, 40U);
    EXPECT_EQ(tracks[0].bridged, 0U);
    EXPECT_EQ(tracks[0].carried, 0U);
    EXPECT_EQ(tracks[0].distances, std::vector<double>(40, kSixMetres));
}

TEST(TrackFirstReturns, PingsWithoutAReturnAreBridgedOrCarried) {
    SidescanPingSpec spec;
    spec.depth_m = 6.2F;
    std::vector<SonarPing> pings = channel_pings(30, spec);
    spec.bottom_m = 0.0; // no bottom in the echo
    for (std::size_t i = 30; i < 40; ++i) {
        spec.time_ms = 1000 + i * 100;
        pings.push_back(fixtures::sidescan_ping(spec));
    }
    const std::vector<PingGroup> groups = {group_of(pings)};
    const auto tracks = track_first_returns(groups);
    ASSERT_EQ(tracks.size(), 1U);
    // Gap limit 4 x 100 ms: the first four untracked pings lie within it of the last tracked.
    EXPECT_EQ(tracks[0].tracked, 30U);
    // The last tracked ping is at 3900 ms, so the limit reaches 4300 ms inclusive: pings 30 to 33
    // are bridged, 34 to 39 carried. Both kinds take over the last distance found, not their depth
    // of 6.2 m.
    EXPECT_EQ(tracks[0].bridged, 4U);
    EXPECT_EQ(tracks[0].carried, 6U);
    EXPECT_EQ(tracks[0].distances, std::vector<double>(40, kSixMetres));

    const ChannelFirstReturns channel = first_return_track_for_channel(groups[0].pings, false);
    EXPECT_EQ(channel.tracked, 30U);
    EXPECT_EQ(channel.untracked, 10U);
    EXPECT_EQ(channel.distances, tracks[0].distances);
}

TEST(TrackFirstReturns, WithoutAnyReturnEveryPingKeepsItsDepth) {
    SidescanPingSpec spec;
    spec.bottom_m = 0.0;
    spec.depth_m = 4.5F;
    const std::vector<SonarPing> flat = channel_pings(12, spec);
    const std::vector<SonarPing> none;
    const std::vector<PingGroup> groups = {group_of(flat), group_of(none)};
    const auto tracks = track_first_returns(groups);
    ASSERT_EQ(tracks.size(), 2U);
    // With nothing tracked there is no distance to take over. 4.5 is exact in float and double, so
    // plain equality works.
    EXPECT_EQ(tracks[0], (FirstReturnTrack{std::vector<double>(12, 4.5), 0, 0, 12}));
    // An empty group keeps its place in the result, so tracks[i] goes on matching groups[i].
    EXPECT_EQ(tracks[1], FirstReturnTrack{});
    EXPECT_TRUE(track_first_returns({}).empty());
}

TEST(TrackFirstReturns, AnyPoolSizeGivesTheSameTracks) {
    const SonarLog log = fixtures::generated_sidescan_log(2000);
    std::vector<PingGroup> groups(2);
    for (const SonarPing& ping : log.pings) {
        // The channel id is used directly as an index, so the log may hold channels 0 and 1 only.
        groups[ping.channel_id].pings.push_back(&ping);
    }
    const auto pooled = track_first_returns(groups);
    tbb::task_arena single(1);
    std::vector<FirstReturnTrack> alone;
    single.execute([&] { alone = track_first_returns(groups); });
    // Doubles are compared exactly, so no result may depend on how the work was split between
    // threads.
    EXPECT_EQ(pooled, alone);
    EXPECT_GT(pooled[0].tracked, 900U);
}

TEST(FirstReturnSeries, SmoothsOutliersAndSetsTheGapLimit) {
    SidescanPingSpec spec;
    const std::vector<SonarPing> pings = channel_pings(30, spec, 250);
    const std::vector<PingGroup> groups = {group_of(pings)};
    std::vector<std::vector<std::optional<double>>> tracks(1);
    for (std::size_t i = 0; i < 30; ++i) {
        tracks[0].push_back(i == 12 ? 9.0 : 6.0);
    }
    tracks[0][3] = std::nullopt;
    const auto series = first_return_series(groups, tracks);
    ASSERT_TRUE(series.has_value());
    EXPECT_EQ(series->gap_limit_ms, 1000U);
    // The ping without a value gets no entry, so an index into the series is not an index into the
    // pings.
    EXPECT_EQ(series->times.size(), 29U);
    EXPECT_EQ(series->values, std::vector<double>(29, 6.0));

    // Without intervals (one ping) the gap limit is 2000 ms; without values there is none.
    tracks[0].assign(30, std::nullopt);
    EXPECT_FALSE(first_return_series(groups, tracks).has_value());
    const std::vector<PingGroup> single = {PingGroup{{&pings[0]}, false}};
    const std::vector<std::vector<std::optional<double>>> one = {{6.0}};
    EXPECT_EQ(first_return_series(single, one)->gap_limit_ms, 2000U);
}

TEST(FirstReturnSeries, EqualTimesKeepGroupOrder) {
    // Three groups of one ping each at the same time, values 3, 9, 6: with the median window
    // covering all, each median is the sorted middle (6); the times keep one entry per group.
    SidescanPingSpec spec;
    spec.time_ms = 500;
    const std::vector<SonarPing> pings = {fixtures::sidescan_ping(spec),
                                          fixtures::sidescan_ping(spec),
                                          fixtures::sidescan_ping(spec)};
    const std::vector<PingGroup> groups = {PingGroup{{&pings[0]}, false},
                                           PingGroup{{&pings[1]}, false},
                                           PingGroup{{&pings[2]}, false}};
    // The value in the middle by position is 9, so a median of 6 shows that the values are sorted
    // first.
    const std::vector<std::vector<std::optional<double>>> tracks = {{3.0}, {9.0}, {6.0}};
    const auto series = first_return_series(groups, tracks);
    ASSERT_TRUE(series.has_value());
    EXPECT_EQ(series->times, (std::vector<std::uint64_t>{500, 500, 500}));
    EXPECT_EQ(series->values, (std::vector<double>{6.0, 6.0, 6.0}));
}

TEST(NearestSeriesIndex, EqualDistancesPickTheEarlierTime) {
    FirstReturnSeries series;
    series.times = {100, 200, 300};
    series.values = {1, 2, 3};
    // 150 is 50 away from both neighbours and goes to the earlier; at 151 the distances are 51 and
    // 49. Times outside the series go to its first or last entry. The times are unsigned, so 0 -
    // 100 would wrap round instead of turning negative.
    const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 0},   {100, 0}, {150, 0}, {151, 1},
                                                           {250, 1}, {251, 2}, {300, 2}, {5000, 2}};
    for (const auto& [t, index] : cases) {
        EXPECT_EQ(nearest_series_index(series, t), index) << t;
    }
}

} // namespace
} // namespace kestrune
