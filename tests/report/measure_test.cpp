#include "report/measure.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kestrune {
namespace {

// The format's row says where heights come from; the report names the source.
TEST(DefaultHeightSource, TheFormatsSourceByItsReportName) {
    const std::pair<SonarFormat, const char*> cases[] = {
        {SonarFormat::Unknown, "depth_sounder"},
        {SonarFormat::LowranceSl2, "depth_sounder"},
        {SonarFormat::Xtf, "altimeter"},
        {SonarFormat::StarFish, "first_return"},
    };
    for (const auto& [format, source] : cases) {
        EXPECT_EQ(default_height_source(format), source) << format_display_name(format);
    }
}

std::vector<double> window_of(std::size_t positive, double value) {
    std::vector<double> heights(31, 0.0);
    for (std::size_t k = 0; k < positive; ++k) {
        heights[k] = value;
    }
    heights[15] = value; // the ping under test always has a height
    return heights;
}

TEST(HeightUncertainty, FirstReturnNeedsSixTenthsOfTheWindow) {
    // 19 of 31 heights pass (19 >= 18.6), 18 do not.
    std::vector<double> nineteen = window_of(19, 8.0);
    std::vector<double> eighteen = window_of(18, 8.0);
    const HeightUncertainty stable = height_uncertainty(nineteen, 15, "first_return");
    EXPECT_TRUE(stable.stable);
    EXPECT_DOUBLE_EQ(stable.sigma, 0.8); // 0.1 x median beats the zero deviation
    EXPECT_FALSE(height_uncertainty(eighteen, 15, "first_return").stable);
    // Other sources are stable with their own floor.
    const HeightUncertainty sounder = height_uncertainty(eighteen, 15, "depth_sounder");
    EXPECT_TRUE(sounder.stable);
    EXPECT_DOUBLE_EQ(sounder.sigma, 0.24);
}

TEST(HeightUncertainty, WideSpreadEmptySeriesAndWindowEdges) {
    std::vector<double> spread(31, 8.0);
    spread[0] = 4.0;
    spread[30] = 10.0;
    EXPECT_FALSE(height_uncertainty(spread, 15, "first_return").stable);

    const std::vector<double> zeros(40, 0.0);
    for (std::size_t i : {std::size_t{0}, std::size_t{20}, std::size_t{39}}) {
        const HeightUncertainty h = height_uncertainty(zeros, i, "altimeter");
        EXPECT_FALSE(h.stable);
        EXPECT_TRUE(std::isnan(h.sigma));
    }

    // At ping 0 the window is pings 0..15 (w = 16): 10 heights pass (10 >= 9.6), 9 do not.
    std::vector<double> edge(40, 0.0);
    for (std::size_t k = 0; k < 10; ++k) {
        edge[k] = 5.0;
    }
    edge[20] = 5.0; // outside the window of ping 0
    EXPECT_TRUE(height_uncertainty(edge, 0, "first_return").stable);
    edge[9] = 0.0;
    EXPECT_FALSE(height_uncertainty(edge, 0, "first_return").stable);
}

SonarPing ping_at(std::uint64_t ms, double lat, double lon) {
    SonarPing p;
    p.time_ms = ms;
    p.latitude = lat;
    p.longitude = lon;
    return p;
}

std::vector<const SonarPing*> refs(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    for (const SonarPing& p : pings) {
        out.push_back(&p);
    }
    return out;
}

TEST(MeasurePingTrack, RepeatedFixesAreInterpolatedAndCourseIsNorth) {
    // Ten pings a second heading north at about 2 m/s; the GPS repeats each fix for ten pings.
    std::vector<SonarPing> pings;
    const double step = 2.0 / 111195.0; // degrees of latitude a second
    for (int i = 0; i < 200; ++i) {
        const int second = i / 10;
        pings.push_back(
            ping_at(1000000 + static_cast<std::uint64_t>(i) * 100, 50.0 + second * step, 4.0));
    }
    const PingTrack track = measure_ping_track(refs(pings), 1000000);
    ASSERT_TRUE(track.has_positions);
    ASSERT_EQ(track.t.size(), 200U);
    EXPECT_DOUBLE_EQ(track.t[15], 1.5);
    // Ping 15 lies half way between the fixes at 1 s and 2 s.
    EXPECT_NEAR(track.lat[15], 50.0 + 1.5 * step, 1e-12);
    EXPECT_NEAR(track.speed[100], 2.0, 0.01);
    EXPECT_NEAR(track.crs[100], 0.0, 1e-6);
    EXPECT_GE(track.u[100], 0.03);
    EXPECT_LE(track.u[100], 1.0);
    for (std::size_t i = 1; i < 200; ++i) {
        EXPECT_GE(track.s[i], track.s[i - 1]);
    }
    EXPECT_NEAR(track.s[199], 2.0 * 19.9, 0.1); // speed is held after the last fix
}

// Ten pings a second heading north at 2 m/s, a fix a second that wanders by up to 3 m: where
// the pings carry the speed over ground, it makes the speed and the distance along the track
// (the course still comes from the fixes); the fixes make them otherwise (zeros are what a
// recorder without a speed leaves).
TEST(MeasurePingTrack, RecordedSpeedMakesTheDistanceAlongTheTrack) {
    struct Case {
        const char* what;
        std::optional<float> speed;
        bool recorded;
    };
    for (const Case& c : {Case{"recorded", 2.0F, true}, Case{"none", std::nullopt, false},
                          Case{"zeros", 0.0F, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<SonarPing> pings;
        const double step = 2.0 / 111195.0;
        for (int i = 0; i < 200; ++i) {
            const int second = i / 10;
            const double wander = 3.0 / 111195.0 * (second % 2 == 0 ? 1.0 : -1.0);
            pings.push_back(ping_at(1000000 + static_cast<std::uint64_t>(i) * 100,
                                    50.0 + second * step + wander, 4.0));
            pings.back().speed_ms = c.speed;
        }
        const PingTrack track = measure_ping_track(refs(pings), 1000000);
        ASSERT_TRUE(track.has_positions);
        EXPECT_EQ(track.recorded_speed, c.recorded);
        if (c.recorded) {
            for (std::size_t i = 0; i < 200; ++i) {
                EXPECT_FLOAT_EQ(track.speed[i], 2.0);
                EXPECT_GE(track.u[i], 0.03);
                EXPECT_LT(track.u[i], 0.9);
            }
            EXPECT_NEAR(track.s[199], 2.0 * 19.9, 1e-6);
        }
        EXPECT_NEAR(track.crs[100], 0.0, 1e-6);
    }
}

TEST(MeasurePingTrack, BackwardTimesAreSortedAndRestGivesNoCourse) {
    std::vector<SonarPing> pings;
    for (int i = 0; i < 20; ++i) {
        // Times run backwards; the boat drifts 1 cm a second.
        pings.push_back(ping_at(static_cast<std::uint64_t>(20 - i) * 1000, 10.0 + i * -1e-7, 20.0));
    }
    const PingTrack track = measure_ping_track(refs(pings), 0);
    ASSERT_TRUE(track.has_positions);
    EXPECT_DOUBLE_EQ(track.s[19], 0.0); // the earliest ping is the last one in input order
    for (std::size_t i = 0; i + 1 < 20; ++i) {
        EXPECT_GE(track.s[i], track.s[i + 1]);
        EXPECT_TRUE(std::isnan(track.crs[i]));
        EXPECT_NEAR(track.speed[i], 0.0, 0.02);
    }
    EXPECT_DOUBLE_EQ(track.u[10], 1.0);
}

TEST(MeasurePingTrack, WithoutTwoFixesEverythingButTimeIsUnknown) {
    std::vector<SonarPing> pings = {ping_at(5000, 0.0, 0.0), ping_at(6000, 45.0, 7.0),
                                    ping_at(7000, 45.0, 7.0)};
    const PingTrack track = measure_ping_track(refs(pings), 4000);
    EXPECT_FALSE(track.has_positions);
    EXPECT_EQ(track.t, (std::vector<double>{1.0, 2.0, 3.0}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isnan(track.lat[i]));
        EXPECT_TRUE(std::isnan(track.s[i]));
        EXPECT_EQ(track.u[i], 1.0);
    }
    EXPECT_TRUE(measure_ping_track({}, 0).t.empty());
}

TEST(FixSpeedSamples, SkipsPairsCloserThanAFifthOfATenthOfASecond) {
    const std::vector<FixTableEntry> fixes = {
        {0.0, 0.0, 0.0}, {0.04, 0.0, 0.001}, {1.04, 0.0, 0.002}};
    const std::vector<SpeedSample> samples = fix_speed_samples(fixes);
    ASSERT_EQ(samples.size(), 1U);
    EXPECT_DOUBLE_EQ(samples[0].t, 0.54);
    EXPECT_NEAR(samples[0].speed, 111.19, 0.01);
    EXPECT_EQ(interpolate_fix_position(fixes, -1.0).lon, 0.0);
    EXPECT_EQ(interpolate_fix_position(fixes, 9.0).lon, 0.002);
    EXPECT_NEAR(interpolate_fix_position(fixes, 0.54).lon, 0.0015, 1e-12);
}

} // namespace
} // namespace kestrune
