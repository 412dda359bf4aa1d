#include "nav/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

constexpr double kMetresPerDegree = 111320.0;

// A ping of `channel` at a point `north_m`, `east_m` metres from 45 N, 10 E.
SonarPing ping_at(double north_m, double east_m, std::uint32_t channel = 4) {
    SonarPing p;
    p.channel_id = channel;
    p.latitude = 45.0 + north_m / kMetresPerDegree;
    p.longitude = 10.0 + east_m / (kMetresPerDegree * std::cos(45.0 * M_PI / 180.0));
    return p;
}

std::vector<SonarPing> straight_track(std::size_t n, double bearing_deg, double step_m,
                                      std::uint32_t channel = 4) {
    std::vector<SonarPing> pings;
    const double r = bearing_deg * M_PI / 180.0;
    for (std::size_t i = 0; i < n; ++i) {
        pings.push_back(ping_at(std::cos(r) * step_m * static_cast<double>(i),
                                std::sin(r) * step_m * static_cast<double>(i), channel));
    }
    return pings;
}

TEST(TrackHeading, StraightTracksInEveryQuadrant) {
    for (const double bearing : {0.0, 45.0, 90.0, 180.0, 270.0, 315.0}) {
        auto pings = straight_track(20, bearing, 6.0);
        const HeadingFill fill = fill_heading_from_track(pings);
        EXPECT_EQ(fill, (HeadingFill{20, 0}));
        for (const SonarPing& p : pings) {
            ASSERT_TRUE(p.heading_deg);
            EXPECT_NEAR(*p.heading_deg, bearing, 0.05) << bearing;
            EXPECT_GE(*p.heading_deg, 0.0F);
            EXPECT_LT(*p.heading_deg, 360.0F);
        }
    }
}

TEST(TrackHeading, RecordedHeadingsAreKeptAndNeverSmoothed) {
    auto pings = straight_track(10, 90.0, 6.0);
    for (auto& p : pings) {
        p.heading_deg = 12.0F;
    }
    EXPECT_EQ(fill_heading_from_track(pings), (HeadingFill{0, 0}));
    pings[4].heading_deg.reset();
    EXPECT_EQ(fill_heading_from_track(pings), (HeadingFill{1, 0}));
    EXPECT_NEAR(*pings[4].heading_deg, 90.0, 0.05);
    EXPECT_EQ(*pings[3].heading_deg, 12.0F);
}

TEST(TrackHeading, NoFixesGiveNoHeading) {
    std::vector<SonarPing> pings(5);
    pings[2].latitude = std::numeric_limits<double>::quiet_NaN();
    pings[2].longitude = 3.0;
    EXPECT_EQ(fill_heading_from_track(pings), (HeadingFill{0, 0}));
    for (const auto& p : pings) {
        EXPECT_FALSE(p.heading_deg);
    }
}

TEST(TrackHeading, StopIsInterpolatedTheShortWayRound) {
    // Heading 350 degrees, a stop longer than the neighbour search on one spot, then 10 degrees.
    std::vector<SonarPing> pings = straight_track(15, 350.0, 8.0);
    const SonarPing last = pings.back();
    for (int i = 0; i < 900; ++i) {
        pings.push_back(last);
    }
    const double r = 10.0 * M_PI / 180.0;
    const double north0 = (last.latitude - 45.0) * kMetresPerDegree;
    const double east0 = (last.longitude - 10.0) * kMetresPerDegree * std::cos(45.0 * M_PI / 180.0);
    for (int i = 1; i <= 15; ++i) {
        pings.push_back(ping_at(north0 + std::cos(r) * 8.0 * i, east0 + std::sin(r) * 8.0 * i));
    }
    const HeadingFill fill = fill_heading_from_track(pings);
    EXPECT_EQ(fill.filled, pings.size());
    EXPECT_GT(fill.interpolated, 50U);
    for (const SonarPing& p : pings) {
        const float h = *p.heading_deg;
        EXPECT_TRUE(h >= 340.0F || h <= 20.0F) << h; // never swings through 180
    }
}

TEST(TrackHeading, EndsTakeTheNearestBearing) {
    // Three pings on one spot, then a northbound run, then three more on one spot.
    std::vector<SonarPing> pings(3, ping_at(0, 0));
    for (int i = 1; i <= 10; ++i) {
        pings.push_back(ping_at(10.0 * i, 0));
    }
    for (int i = 0; i < 3; ++i) {
        pings.push_back(ping_at(100.0, 0));
    }
    // No fix for the very first pings: they carry the first bearing.
    pings[0].latitude = pings[0].longitude = 0.0;
    const HeadingFill fill = fill_heading_from_track(pings);
    EXPECT_EQ(fill.filled, pings.size());
    EXPECT_NEAR(*pings[0].heading_deg, 0.0, 0.05);
    EXPECT_NEAR(*pings.back().heading_deg, 0.0, 0.05);
}

TEST(TrackHeading, ChannelsAreIndependent) {
    auto east = straight_track(10, 90.0, 6.0, 4);
    auto south = straight_track(10, 180.0, 6.0, 5);
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < 10; ++i) {
        pings.push_back(east[i]);
        pings.push_back(south[i]);
    }
    fill_heading_from_track(pings);
    for (const SonarPing& p : pings) {
        EXPECT_NEAR(*p.heading_deg, p.channel_id == 4 ? 90.0 : 180.0, 0.05);
    }
}

TEST(TrackHeadingBlocks, NeighbourSearchLimitAndDistance) {
    std::vector<SonarPing> pings(402, ping_at(0, 0));
    pings[401] = ping_at(0, 100.0); // 401 positions away: beyond the 400-ping search
    std::vector<std::size_t> channel(pings.size());
    for (std::size_t i = 0; i < channel.size(); ++i) {
        channel[i] = i;
    }
    EXPECT_FALSE(find_track_neighbour(pings, channel, 0, +1));
    EXPECT_EQ(find_track_neighbour(pings, channel, 1, +1), 401U);
    EXPECT_FALSE(find_track_neighbour(pings, channel, 1, -1));
    pings[2] = ping_at(0, 4.9); // closer than 5 m does not count
    EXPECT_EQ(find_track_neighbour(pings, channel, 1, +1), 401U);
}

// A receiver that repeats its last fix between updates: long stretches at one place, crossed
// by the walk at once but still counted position by position against the limit, and fixes
// lost in between.
TEST(TrackHeadingBlocks, RepeatedFixesCountTowardsTheLimit) {
    std::vector<SonarPing> pings(460, ping_at(0, 1.0));
    pings[0] = ping_at(0, 0);
    pings[200].latitude = std::nan(""); // no fix inside the stretch
    pings[451] = ping_at(0, 10.0);
    std::vector<std::size_t> channel(pings.size());
    for (std::size_t i = 0; i < channel.size(); ++i) {
        channel[i] = i;
    }
    const std::pair<std::size_t, int> none[] = {{0, +1}, {1, +1}, {50, +1}, {300, -1}};
    for (const auto& [position, step] : none) {
        EXPECT_FALSE(find_track_neighbour(pings, channel, position, step)) << position;
    }
    const std::tuple<std::size_t, int, std::size_t> found[] = {
        {51, +1, 451}, {450, +1, 451}, {452, -1, 451}, {459, -1, 451}};
    for (const auto& [position, step, neighbour] : found) {
        EXPECT_EQ(find_track_neighbour(pings, channel, position, step), neighbour) << position;
    }
}

TEST(TrackHeadingBlocks, ChordsAndCircularSmoothing) {
    // A westbound run: 270, never -90.
    auto west = straight_track(3, 270.0, 10.0);
    const std::vector<std::size_t> channel = {0, 1, 2};
    const auto raw = assign_track_heading(west, channel);
    ASSERT_EQ(raw.size(), 3U);
    for (const auto& b : raw) {
        EXPECT_NEAR(*b, 270.0, 1e-6);
    }
    const std::vector<std::optional<double>> mixed = {350.0, std::nullopt, 10.0};
    const auto smooth = smooth_bearings(mixed);
    EXPECT_NEAR(*smooth[0], 0.0, 1e-9);
    EXPECT_FALSE(smooth[1]);
    EXPECT_LT(*smooth[2], 1e-9 + 360.0);
    EXPECT_TRUE(*smooth[2] < 1e-9 || *smooth[2] > 360.0 - 1e-9);
}

// The fill runs in blocks over the pool. A winding track of several thousand pings on two
// channels, with a stop and a stretch without fix, must give the same headings on one thread,
// and a list started part-way must be the tail of the whole one.
TEST(TrackHeadingBlocks, SameOnOneThreadAndOnThePool) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < 5000; ++i) {
        const double t = static_cast<double>(i < 2000 ? i : i < 2600 ? 2000 : i - 600);
        SonarPing p =
            ping_at(300.0 * std::sin(t / 400.0), 1.5 * t, static_cast<std::uint32_t>(i % 2));
        if (i >= 4000 && i < 4300) {
            p.latitude = p.longitude = 0.0;
        }
        if (i % 7 == 0) {
            p.heading_deg = 5.0F;
        }
        pings.push_back(p);
    }
    std::vector<SonarPing> alone = pings;
    HeadingFill alone_fill;
    tbb::task_arena(1).execute([&] { alone_fill = fill_heading_from_track(alone); });
    const HeadingFill pooled_fill = fill_heading_from_track(pings);
    EXPECT_EQ(pooled_fill, alone_fill);
    EXPECT_GT(pooled_fill.interpolated, 0U);
    EXPECT_TRUE(pings == alone);

    std::vector<std::size_t> channel(pings.size());
    std::iota(channel.begin(), channel.end(), std::size_t{0});
    const auto raw = assign_track_heading(pings, channel);
    const auto smooth = smooth_bearings(raw);
    for (const std::size_t first : {std::size_t{1}, std::size_t{2050}, std::size_t{4999}}) {
        const auto raw_tail = assign_track_heading(pings, channel, first);
        EXPECT_TRUE(std::equal(raw_tail.begin(), raw_tail.end(), raw.begin() + first, raw.end()))
            << first;
        const auto smooth_tail = smooth_bearings(raw, first);
        EXPECT_TRUE(std::equal(smooth_tail.begin(), smooth_tail.end(), smooth.begin() + first,
                               smooth.end()))
            << first;
    }
}

} // namespace
} // namespace kestrune
