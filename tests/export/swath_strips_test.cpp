#include "export/ping_helpers.hpp"
#include "export/swath_strips.hpp"
#include "raster/palettes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kPi = std::numbers::pi;

// A track of `n` pings starting at (latitude, longitude), each `step_m` further along the
// course, with recorded headings course + i * turn_deg when `turn_deg` is given.
std::vector<SonarPing> track(std::size_t n, double latitude, double longitude, double course_deg,
                             double step_m, std::optional<double> turn_deg = std::nullopt) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < n; ++i) {
        SonarPing ping = test::constant_ping(8, 100);
        const double along = step_m * static_cast<double>(i);
        ping.latitude = latitude + along * std::cos(course_deg * kPi / 180.0) / 111320.0;
        ping.longitude = longitude + along * std::sin(course_deg * kPi / 180.0) /
                                         (111320.0 * std::cos(latitude * kPi / 180.0));
        if (turn_deg) {
            ping.heading_deg = static_cast<float>(
                std::fmod(course_deg + *turn_deg * static_cast<double>(i), 360.0));
        }
        ping.time_ms = 1000 + 100 * i;
        pings.push_back(std::move(ping));
    }
    return pings;
}

TEST(SwathSegmentParams, FollowTheTurnsOfTheTrack) {
    struct Case {
        std::size_t pings;
        std::optional<double> turn_deg; // per ping
        SwathSegmentParams expected;
    };
    const double rad = 180.0 / kPi;
    const std::vector<Case> cases = {
        {19, std::nullopt, {16, 0.22}},
        {1000, std::nullopt, {20, 0.1}}, // straight: the threshold's floor
        {1000, 0.0, {20, 0.1}},          // straight by the recorded headings
        {100, 0.1 * rad, {20, 0.105}},   // 90th percentile turn 0.1 rad
        {100, 0.2 * rad, {15, 0.21}},
        {100, 0.3 * rad, {11, 0.26}}, // threshold capped
        {100, 0.4 * rad, {8, 0.26}},
        {50001, std::nullopt, {23, 0.1}}, // long recordings get 3 more pings a segment
    };
    for (const Case& c : cases) {
        const std::vector<SonarPing> pings = track(c.pings, 10.0, 20.0, 30.0, 1.0, c.turn_deg);
        const SwathSegmentParams params = swath_segment_params(test::refs(pings));
        EXPECT_EQ(params.max_pings, c.expected.max_pings) << c.pings;
        // Recorded headings are floats.
        EXPECT_NEAR(params.turn_rad, c.expected.turn_rad, 1e-6) << c.pings;
    }
    // Positions that give no course at all: no turn is kept.
    std::vector<SonarPing> damaged = track(30, 10.0, 20.0, 0.0, 1.0);
    for (SonarPing& ping : damaged) {
        ping.latitude = std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_EQ(swath_segment_params(test::refs(damaged)), (SwathSegmentParams{24, 0.26}));
}

TEST(SwathHeading, RecordedHeadingsElseTheBearing) {
    SonarPing a = test::constant_ping(8, 1);
    SonarPing b = a;
    a.latitude = 45.0;
    a.longitude = 10.0;
    b.latitude = 45.0;
    b.longitude = 10.001; // due east
    EXPECT_NEAR(swath_heading(a, b), kPi / 2.0, 1e-12);
    a.heading_deg = 350.0F;
    b.heading_deg = 30.0F; // mean across north
    EXPECT_NEAR(swath_heading(a, b), 10.0 * kPi / 180.0, 1e-6);
    b.heading_deg = std::numeric_limits<float>::quiet_NaN(); // unusable: the bearing again
    EXPECT_NEAR(swath_heading(a, b), kPi / 2.0, 1e-12);
}

double metres_between(double lat1, double lon1, double lat2, double lon2) {
    const double dlat = (lat2 - lat1) * 111320.0;
    const double dlon = (lon2 - lon1) * 111320.0 * std::cos((lat1 + lat2) / 2.0 * kPi / 180.0);
    return std::hypot(dlat, dlon);
}

double pair_width(const SwathEdgePair& pair) {
    return metres_between(pair.port_latitude, pair.port_longitude, pair.starboard_latitude,
                          pair.starboard_longitude);
}

TEST(SwathEdgePoints, CornersAcrossTheTrackAndNarrowJunctions) {
    // North along a meridian, then back south: a 180 degree turn between the two segments.
    const std::vector<SonarPing> north = track(20, 0.0, 5.0, 0.0, 2.0);
    std::vector<SonarPing> south = track(20, north.back().latitude, 5.0, 180.0, 2.0);
    const std::vector<const SonarPing*> a = test::refs(north);
    const std::vector<const SonarPing*> b = test::refs(south);
    const std::vector<std::span<const SonarPing* const>> segments{a, b};
    const std::vector<SwathEdgePair> edges = swath_edge_points(segments, std::vector{100.0, 60.0});
    ASSERT_EQ(edges.size(), 3U);
    // Heading north, the port end lies west and the starboard end east of the first ping.
    EXPECT_NEAR(edges[0].port_longitude, 5.0 - 100.0 / 111320.0, 1e-12);
    EXPECT_NEAR(edges[0].starboard_longitude, 5.0 + 100.0 / 111320.0, 1e-12);
    EXPECT_NEAR(edges[0].port_latitude, 0.0, 1e-12);
    EXPECT_NEAR(pair_width(edges[1]), 2.0 * 0.15 * (100.0 + 60.0) / 2.0, 1e-6);
    // Heading south at the end, port is east.
    EXPECT_GT(edges[2].port_longitude, edges[2].starboard_longitude);
    EXPECT_NEAR(pair_width(edges[2]), 2.0 * 60.0, 1e-6);
    EXPECT_TRUE(swath_edge_points({}, {}).empty());
}

TEST(SwathEdgePoints, HalfWidthsAreClampedAndDefaulted) {
    const std::vector<SonarPing> pings = track(3, 50.0, -3.0, 90.0, 1.0);
    const std::vector<const SonarPing*> refs = test::refs(pings);
    const std::vector<std::span<const SonarPing* const>> segments{refs};
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{55.0}, 55.0}, {{5.0}, 10.0}, {{500.0}, 300.0}, {{}, 30.0}};
    for (const auto& [widths, expected] : cases) {
        const std::vector<SwathEdgePair> edges = swath_edge_points(segments, widths);
        ASSERT_EQ(edges.size(), 2U);
        EXPECT_NEAR(pair_width(edges[0]), 2.0 * expected, 1e-3 * expected) << expected;
        EXPECT_NEAR(pair_width(edges[1]), 2.0 * expected, 1e-3 * expected) << expected;
    }
    // A single ping has no course: its boundary lies across north.
    const std::vector<std::span<const SonarPing* const>> one{std::span(refs).first(1)};
    const std::vector<SwathEdgePair> edges = swath_edge_points(one, std::vector{40.0});
    EXPECT_NEAR(edges[0].port_latitude, edges[0].starboard_latitude, 1e-12);
    EXPECT_LT(edges[0].port_longitude, edges[0].starboard_longitude);
}

// Samples that brighten with range, so the drawn direction of a wing shows.
std::vector<SonarPing> ramp_pings(std::size_t n, std::uint32_t channel) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint16_t> samples(200);
        for (std::size_t j = 0; j < samples.size(); ++j) {
            samples[j] = static_cast<std::uint16_t>(500 + 100 * j);
        }
        pings.push_back(test::ping_with(std::move(samples), channel));
    }
    return pings;
}

int grey_at(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    return picture.pixels[(std::size_t{y} * picture.width + x) * 3];
}

bool is_background(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 3];
    return p[0] == 5 && p[1] == 10 && p[2] == 20;
}

struct StripFixture {
    SonarLog log;
    ImageTuning tuning;
    std::vector<ChannelAlignment> alignments;
    StripContext context() const { return {log, nullptr, alignments, "grayscale", tuning}; }
};

TEST(RenderStripPicture, WingsMeetAtTheNadirWithTheirNearRange) {
    const StripFixture fixture;
    const std::vector<SonarPing> port = ramp_pings(6, 1);
    const std::vector<SonarPing> starboard = ramp_pings(6, 2);
    const std::vector<const SonarPing*> port_refs = test::refs(port);
    const std::vector<const SonarPing*> starboard_refs = test::refs(starboard);
    // Channels unknown: the port wing is mirrored, the starboard wing drawn as stored.
    const RgbPicture both =
        render_strip_picture({port_refs, std::nullopt, nullptr},
                             {starboard_refs, std::nullopt, nullptr}, 41, 6, fixture.context());
    ASSERT_EQ(both.width, 41U);
    ASSERT_EQ(both.height, 6U);
    for (std::uint32_t y = 0; y < 6; ++y) {
        EXPECT_GT(grey_at(both, 0, y), grey_at(both, 19, y));  // port: far range outside
        EXPECT_GT(grey_at(both, 39, y), grey_at(both, 20, y)); // starboard: far range outside
        EXPECT_TRUE(is_background(both, 40, y));               // odd width: last column unused
    }
    // A single wing takes the whole width.
    const RgbPicture single =
        render_strip_picture({{}, std::nullopt, nullptr}, {starboard_refs, std::nullopt, nullptr},
                             41, 6, fixture.context());
    EXPECT_FALSE(is_background(single, 40, 0));
    EXPECT_GT(grey_at(single, 40, 0), grey_at(single, 0, 0));
    // No wing at all: only the background.
    const RgbPicture none = render_strip_picture({}, {}, 4, 3, fixture.context());
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            EXPECT_TRUE(is_background(none, x, y));
        }
    }
}

TEST(RenderStripPicture, OverridesFlipAndInvertAKnownChannel) {
    StripFixture fixture;
    const std::vector<SonarPing> starboard = ramp_pings(4, 7);
    const std::vector<const SonarPing*> refs = test::refs(starboard);
    const auto draw = [&](bool flip, bool invert) {
        fixture.alignments = {{7, "starboard_sidescan", "", flip, invert}};
        return render_strip_picture({}, {refs, 7U, nullptr}, 32, 4, fixture.context());
    };
    const RgbPicture plain = draw(false, false);
    const RgbPicture flipped = draw(true, false);
    const RgbPicture inverted = draw(false, true);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            EXPECT_EQ(grey_at(flipped, x, y), grey_at(plain, 31 - x, y));
            const int sum = grey_at(plain, x, y) + grey_at(inverted, x, y);
            EXPECT_TRUE(sum == 254 || sum == 255) << sum;
        }
    }
}

TEST(RenderStripPicture, RowsSamplePingsAndFixedLevelsApply) {
    const StripFixture fixture;
    std::vector<SonarPing> pings = ramp_pings(2, 3);
    for (std::uint16_t& sample : pings[1].samples) {
        sample = static_cast<std::uint16_t>(sample / 4);
    }
    const std::vector<const SonarPing*> refs = test::refs(pings);
    const RgbPicture picture =
        render_strip_picture({}, {refs, std::nullopt, nullptr}, 16, 4, fixture.context());
    const auto row = [&](const RgbPicture& p, std::uint32_t y) {
        return std::vector<std::uint8_t>(p.pixels.begin() + y * 16 * 3,
                                         p.pixels.begin() + (y + 1) * 16 * 3);
    };
    // Four rows from two pings: rows 0-1 show ping 0, rows 2-3 ping 1.
    EXPECT_EQ(row(picture, 0), row(picture, 1));
    EXPECT_EQ(row(picture, 2), row(picture, 3));
    EXPECT_NE(row(picture, 1), row(picture, 2));
    // Levels far above every sample draw the wing black whatever its own levels would be.
    WingLevels dark;
    dark.levels = {60000.0F, 65535.0F};
    const RgbPicture fixed =
        render_strip_picture({}, {refs, std::nullopt, &dark}, 16, 4, fixture.context());
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(grey_at(fixed, x, y), 0);
        }
    }
}

TEST(OverlayRgbaFromLuma, AlphaFromLumaAndFeatheredEdges) {
    RgbPicture picture{1024, 3, std::vector<std::uint8_t>(1024 * 3 * 3, 200)};
    // Row 1: pure black at column 100, luma 3 at column 101.
    for (int c = 0; c < 3; ++c) {
        picture.pixels[(1024 + 100) * 3 + c] = 0;
        picture.pixels[(1024 + 101) * 3 + c] = 3;
    }
    const auto alpha = [](const RgbaPicture& p, std::uint32_t x, std::uint32_t y) {
        return int{p.pixels[(std::size_t{y} * p.width + x) * 4 + 3]};
    };
    const RgbaPicture plain = overlay_rgba_from_luma(picture, 0.0);
    EXPECT_EQ(alpha(plain, 0, 0), 255);
    EXPECT_EQ(alpha(plain, 1023, 2), 255);
    EXPECT_EQ(alpha(plain, 100, 1), 0);
    EXPECT_EQ(alpha(plain, 101, 1), 127);
    EXPECT_EQ(plain.pixels[(1024 + 101) * 4], 3); // colour copied

    // 3 % of 1024 columns: a ramp of 30 columns on each side; first and last rows clear.
    const RgbaPicture feathered = overlay_rgba_from_luma(picture, 0.03);
    const std::vector<std::pair<std::uint32_t, int>> columns = {
        {0, 0}, {15, 127}, {29, 254}, {30, 255}, {500, 255}, {993, 255}, {1008, 127}, {1023, 0}};
    for (const auto& [x, expected] : columns) {
        EXPECT_EQ(alpha(feathered, x, 1), expected) << x;
        EXPECT_EQ(alpha(feathered, x, 0), 0) << x;
        EXPECT_EQ(alpha(feathered, x, 2), 0) << x;
    }
    // Narrow pictures still fade over at least two columns.
    const RgbaPicture narrow =
        overlay_rgba_from_luma(RgbPicture{10, 3, std::vector<std::uint8_t>(90, 200)}, 0.03);
    EXPECT_EQ(alpha(narrow, 0, 1), 0);
    EXPECT_EQ(alpha(narrow, 1, 1), 127);
    EXPECT_EQ(alpha(narrow, 2, 1), 255);
}

} // namespace
} // namespace kestrune
