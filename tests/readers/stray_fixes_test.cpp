/*
 * Checks that clear_stray_fixes removes the position of pings whose fix lies far from the fixes
 * around it and leaves the rest alone. Tracks are written as metres from a corner, turned into
 * pings by pings_at, and compared before and after by cleared_of. The cases circle around the
 * limit of 150 m, bad fixes held over several pings, and tracks that look odd but are real.
 */
#include "model/geodesy.hpp"
#include "readers/reader_support.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// One degree is the circumference divided by 360: 2 * pi * 6,371,000 / 360 is about 111,195 m.
constexpr double kMetresPerDegree = 111'195.0; // of latitude, on the 6,371 km sphere

struct Fix {
    double north_m;
    double east_m;
};

// Pings at 60 N, `repeat` pings to a fix, from positions in metres north and east of a corner.
std::vector<SonarPing> pings_at(const std::vector<Fix>& fixes, int repeat = 1) {
    std::vector<SonarPing> pings;
    for (const Fix& fix : fixes) {
        for (int k = 0; k < repeat; ++k) {
            SonarPing ping;
            ping.latitude = 60.0 + fix.north_m / kMetresPerDegree;
            // The cosine of 60 degrees is 0.5, so a degree of longitude is half as long here as
            // one of latitude. Without the factor, distances to the east would come out at half
            // their size.
            ping.longitude = 10.0 + fix.east_m / (kMetresPerDegree * 0.5);
            pings.push_back(ping);
        }
    }
    return pings;
}

// A boat going east at `speed` metres a fix, for `count` fixes.
std::vector<Fix> straight(int count, double speed) {
    std::vector<Fix> fixes;
    for (int i = 0; i < count; ++i) {
        fixes.push_back({0.0, speed * i});
    }
    return fixes;
}

// Returns the indices of pings that had a fix before and have none after. For all others it
// compares the coordinates bit by bit, because a NaN is not equal to itself and would fail an
// ordinary comparison. Both lists must be of the same length.
std::vector<std::size_t> cleared_of(const std::vector<SonarPing>& before,
                                    const std::vector<SonarPing>& after) {
    std::vector<std::size_t> cleared;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (ping_has_fix(before[i]) && !ping_has_fix(after[i])) {
            cleared.push_back(i);
        } else {
            // Untouched, NaN included.
            EXPECT_EQ(std::memcmp(&after[i].latitude, &before[i].latitude, sizeof(double)), 0) << i;
            EXPECT_EQ(std::memcmp(&after[i].longitude, &before[i].longitude, sizeof(double)), 0)
                << i;
        }
    }
    return cleared;
}

TEST(ClearStrayFixes, OnlyFixesFarFromTheTrackAroundThemAreCleared) {
    struct Case {
        std::string name;
        std::vector<Fix> fixes;
        int repeat;
        std::vector<std::size_t> cleared;
    };
    // Fix 20 belongs at 40 m east. For the sideways cases fix 5 keeps its proper 10 m east, so 151
    // m and 140 m are the pure distance from the track, just beyond and just within the limit.
    std::vector<Fix> spike = straight(40, 2.0);
    spike[20] = {0.0, 5000.0};
    std::vector<Fix> sideways = straight(40, 2.0);
    sideways[5] = {151.0, 10.0};
    std::vector<Fix> near = straight(40, 2.0);
    near[5] = {140.0, 10.0};
    std::vector<Fix> three_bad = straight(40, 2.0);
    for (int i = 12; i < 15; ++i) {
        three_bad[i] = {-3000.0, 800.0};
    }
    std::vector<Fix> first_bad = straight(30, 2.0);
    first_bad[0] = {2000.0, 0.0};
    // A fast boat on a tight turn: 20 m a fix on a circle of 100 m.
    std::vector<Fix> turn;
    // A step of 0.2 radians on a radius of 100 m is 20 m. Opposite points of the circle are 200 m
    // apart, more than the limit, so a fix must be judged by its near neighbours and not by the
    // whole track.
    for (int i = 0; i < 60; ++i) {
        const double a = i * 0.2;
        turn.push_back({100.0 * std::sin(a), 100.0 * std::cos(a)});
    }
    std::vector<std::size_t> held_pings;
    // With eight pings to a fix, fix 20 covers pings 160 to 167. They agree with each other, and
    // that must not save them.
    for (std::size_t p = 20 * 8; p < 21 * 8; ++p) {
        held_pings.push_back(p);
    }
    // The last case has six pings but only two positions. With so few there is no telling which
    // one is wrong, so both stay although they are 9 km apart.
    const Case cases[] = {
        {"a clean track", straight(40, 2.0), 1, {}},
        {"one fix 5 km off", spike, 1, {20}},
        {"a bad fix held over 8 pings", spike, 8, held_pings},
        {"just over 150 m sideways", sideways, 1, {5}},
        {"140 m sideways is kept", near, 1, {}},
        {"three bad fixes in a row", three_bad, 1, {12, 13, 14}},
        {"the first fix", first_bad, 1, {0}},
        {"a fast boat on a tight turn", turn, 1, {}},
        {"two fixes have too few neighbours", {{0.0, 0.0}, {0.0, 9000.0}}, 3, {}},
    };
    for (const Case& c : cases) {
        const std::vector<SonarPing> before = pings_at(c.fixes, c.repeat);
        std::vector<SonarPing> after = before;
        const std::uint64_t count = clear_stray_fixes(after);
        EXPECT_EQ(cleared_of(before, after), c.cleared) << c.name;
        EXPECT_EQ(count, c.cleared.size()) << c.name;
    }
}

TEST(ClearStrayFixes, PingsWithoutAFixNeitherCountNorChange) {
    std::vector<Fix> fixes = straight(30, 2.0);
    fixes[15] = {0.0, 9000.0};
    std::vector<SonarPing> pings = pings_at(fixes);
    // Every other ping has no position: the fixes around the stray are still found.
    std::vector<SonarPing> mixed;
    // Each real ping is followed by one without a position, so ping 15 moves to index 30, the one
    // index expected below.
    for (SonarPing& ping : pings) {
        mixed.push_back(ping);
        SonarPing unplaced;
        unplaced.latitude = 0.0;
        unplaced.longitude = 0.0;
        mixed.push_back(unplaced);
    }
    // Index 3 is one of the added pings, so the NaN replaces a missing position by another kind of
    // missing position. The copy is taken after this line, so that the comparison also covers the
    // NaN.
    mixed[3].latitude = std::nan("");
    const std::vector<SonarPing> before = mixed;
    EXPECT_EQ(clear_stray_fixes(mixed), 1U);
    EXPECT_EQ(cleared_of(before, mixed), (std::vector<std::size_t>{30}));
    EXPECT_TRUE(std::isnan(mixed[3].latitude));

    std::vector<SonarPing> none;
    EXPECT_EQ(clear_stray_fixes(none), 0U);
}

TEST(ClearStrayFixes, NoteOnlyWhenSomethingWasCleared) {
    // A count of zero gives no note at all, so a caller can add the result whenever it holds a
    // value. The first argument becomes the prefix.
    EXPECT_EQ(stray_fix_note("lowrance", 0), std::nullopt);
    EXPECT_EQ(stray_fix_note("lowrance", 3),
              "lowrance: 3 ping(s) carried a GPS fix over 150 m from the fixes around it (a "
              "garbled or foreign fix); they are left without a position");
}

} // namespace
} // namespace kestrune
