/*
 * Checks how a sonar log becomes track segments: pings turn into time-ordered fixes with a running
 * distance, fixes are classed as straight or turning from the bearings around them, and the
 * stretches become numbered passes and turns that may be cut into pieces. TrackWalk draws the
 * input as a path in metres and converts it to latitude and longitude, so the tests can state
 * lengths and headings directly. Its calls to go and turn build on the position and heading left
 * by the one before.
 */
#include "imaging/passes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kLatitude = 10.0;
constexpr double kLongitude = 20.0;
// Must agree with the scale track_fixes uses, since one test compares a distance to within 1e-6 m.
constexpr double kMetresPerDegree = 111320.0;

// A track walked in metres east and north of a start, one fix every `step` metres.
class TrackWalk {
  public:
    explicit TrackWalk(double heading_deg, double step = 10.0)
        : heading_(heading_deg), step_(step) {
        points_.push_back({0.0, 0.0});
    }
    TrackWalk& go(double metres) {
        // Only whole steps are walked, so a length is rounded to the nearest multiple of the step.
        // The start is already a fix: 180 m at 10 m gives 18 steps and 19 fixes.
        const auto steps = static_cast<int>(std::lround(metres / step_));
        for (int i = 0; i < steps; ++i) {
            advance(step_);
        }
        return *this;
    }
    // A turn to the right (positive degrees) or left on a circle of the given radius.
    TrackWalk& turn(double degrees, double radius) {
        const double arc = std::abs(degrees) * std::numbers::pi / 180.0 * radius;
        // At least one step, so that a tiny radius still turns: 90 degrees at 0.01 m is an arc of
        // 0.016 m, far below the step.
        const auto steps = std::max(1, static_cast<int>(std::lround(arc / step_)));
        for (int i = 0; i < steps; ++i) {
            // Half of the change comes before the move and half after it, so each chord points
            // along the middle of its arc: a right angle from north in one step moves at 45
            // degrees and ends at 90.
            heading_ += degrees / steps / 2.0;
            advance(arc / steps);
            heading_ += degrees / steps / 2.0;
        }
        return *this;
    }
    SonarLog log() const {
        SonarLog log;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            SonarPing ping;
            ping.time_ms = 1000 + 1000 * i;
            ping.latitude = kLatitude + points_[i].second / kMetresPerDegree;
            // A degree of longitude shrinks with the cosine of the latitude; the start's latitude
            // serves for the whole walk.
            ping.longitude =
                kLongitude + points_[i].first / (kMetresPerDegree *
                                                 std::cos(kLatitude * std::numbers::pi / 180.0));
            log.pings.push_back(ping);
        }
        return log;
    }
    std::size_t fixes() const { return points_.size(); }

  private:
    void advance(double metres) {
        // Headings run clockwise from north, so east takes the sine and north the cosine.
        const double h = heading_ * std::numbers::pi / 180.0;
        const auto [e, n] = points_.back();
        points_.push_back({e + metres * std::sin(h), n + metres * std::cos(h)});
    }
    double heading_;
    double step_;
    std::vector<std::pair<double, double>> points_;
};

std::vector<std::string> names_of(const std::vector<TrackSegment>& segments) {
    std::vector<std::string> names;
    for (const TrackSegment& segment : segments) {
        names.push_back(segment.name);
    }
    return names;
}

SonarPing fix_at(std::uint64_t time, double latitude, double longitude) {
    SonarPing ping;
    ping.time_ms = time;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

TEST(TrackFixes, SortedByTimeWithoutRepeatsOrPingsWithoutFix) {
    const std::vector<SonarPing> pings = {
        fix_at(3000, 1.0, 1.0),          fix_at(1000, 0.0, 0.0), // no fix
        fix_at(2000, 0.0, 5.0),                                  // a fix on the equator
        fix_at(2000, 9.0, 9.0),                                  // same time: dropped
        fix_at(4000, std::nan(""), 1.0), fix_at(5000, 1.0, 1.001),
    };
    const std::vector<TrackFix> fixes = track_fixes(pings);
    ASSERT_EQ(fixes.size(), 3U);
    // TrackFix holds longitude before latitude, the reverse of fix_at. Of the two pings at 2000
    // the first in the input is kept.
    EXPECT_EQ(fixes[0], (TrackFix{2000, 5.0, 0.0, 0.0}));
    EXPECT_EQ(fixes[1].time_ms, 3000U);
    EXPECT_EQ(fixes[2].time_ms, 5000U);
    // Equirectangular metres from the fix before: 0.001 degrees east at latitude 1.
    EXPECT_NEAR(fixes[2].distance_m - fixes[1].distance_m,
                0.001 * kMetresPerDegree * std::cos(std::numbers::pi / 180.0), 1e-6);
}

// 19 steps of 0.25 m give 20 fixes, so the third track fails on its length alone; a walk of 6 m is
// long enough.
TEST(SplitPasses, TooFewFixesOrTooShortATrack) {
    EXPECT_TRUE(split_passes(TrackWalk(90.0).go(180.0).log(), 0.0).empty());      // 19 fixes
    EXPECT_EQ(split_passes(TrackWalk(90.0).go(190.0).log(), 0.0).size(), 1U);     // 20 fixes
    EXPECT_TRUE(split_passes(TrackWalk(90.0, 0.25).go(4.75).log(), 0.0).empty()); // 4.75 m
    EXPECT_EQ(split_passes(TrackWalk(90.0, 0.3).go(6.0).log(), 0.0).size(), 1U);
}

TEST(SplitPasses, ShortTurningEndsMergeIntoTheLine) {
    // 4 km east with a right-angle hook of 30 m at each end: L = 66.7 m.
    const SonarLog log =
        TrackWalk(0.0).go(30.0).turn(90.0, 5.0).go(4000.0).turn(90.0, 5.0).go(30.0).log();
    // Each hook is 30 m plus a quarter circle of 7.85 m, so the one pass measures 4000 + 2 x 37.85
    // = 4075.7 m and must reach from the log's first ping to its last.
    const std::vector<TrackSegment> segments = split_passes(log, 0.0);
    ASSERT_EQ(segments.size(), 1U);
    const TrackSegment& pass = segments[0];
    EXPECT_EQ(pass.kind, "pass");
    EXPECT_EQ(pass.name, "Pass 1");
    EXPECT_EQ(pass.index, 1U);
    EXPECT_EQ(pass.start_ms, log.pings.front().time_ms);
    EXPECT_EQ(pass.end_ms, log.pings.back().time_ms);
    EXPECT_EQ(pass.start, (std::array{log.pings.front().longitude, log.pings.front().latitude}));
    EXPECT_NEAR(pass.length_m, 4076.0, 5.0);
}

TEST(SplitPasses, LongPassesAreCutIntoPiecesSharingTheirEnds) {
    // 2000 / 600 is rounded up to 4 pieces of 500 m. Cuts fall on fixes, 10 m apart, hence the
    // tolerance of 15 m.
    const std::vector<TrackSegment> pieces = split_passes(TrackWalk(45.0).go(2000.0).log(), 600.0);
    ASSERT_EQ(names_of(pieces),
              (std::vector<std::string>{"Pass 1a", "Pass 1b", "Pass 1c", "Pass 1d"}));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].index, i + 1);
        EXPECT_NEAR(pieces[i].length_m, 500.0, 15.0);
        EXPECT_NEAR(pieces[i].heading_deg, 45.0, 0.1);
        if (i > 0) {
            EXPECT_EQ(pieces[i].start_ms, pieces[i - 1].end_ms);
            EXPECT_EQ(pieces[i].start, pieces[i - 1].end);
        }
    }
    // 700 m is not more than 1.25 x 600 m; a length of 0 cuts nothing.
    EXPECT_EQ(names_of(split_passes(TrackWalk(45.0).go(700.0).log(), 600.0)),
              std::vector<std::string>{"Pass 1"});
    EXPECT_EQ(split_passes(TrackWalk(45.0).go(2000.0).log(), 0.0).size(), 1U);
    EXPECT_EQ(split_passes(TrackWalk(45.0).go(2000.0).log(), std::nan("")).size(), 1U);
}

TEST(SplitPasses, PieceNamesRunPastTheAlphabet) {
    const std::vector<TrackSegment> pieces = split_passes(TrackWalk(90.0).go(2950.0).log(), 100.0);
    ASSERT_EQ(pieces.size(), 30U);
    EXPECT_EQ(pieces[0].name, "Pass 1a");
    EXPECT_EQ(pieces[25].name, "Pass 1z");
    EXPECT_EQ(pieces[26].name, "Pass 1-27");
    EXPECT_EQ(pieces[29].name, "Pass 1-30");
}

TEST(SplitPasses, SparseFixesGiveFewerPieces) {
    // 20 fixes 100 m apart cannot make 64 pieces of 30 m: every piece keeps two fixes.
    const SonarLog log = TrackWalk(0.0, 100.0).go(1900.0).log();
    const std::vector<TrackSegment> pieces = split_passes(log, 30.0);
    // 20 fixes have 19 gaps, and neighbouring pieces share a fix, so 19 is the most that can be
    // made.
    ASSERT_EQ(pieces.size(), 19U);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LT(pieces[i].start_ms, pieces[i].end_ms);
        if (i > 0) {
            EXPECT_EQ(pieces[i].start_ms, pieces[i - 1].end_ms);
        }
    }
    EXPECT_EQ(pieces.back().end_ms, log.pings.back().time_ms);
    EXPECT_EQ(pieces.back().name, "Pass 1s");
}

TEST(SplitPasses, PassesAndTurnsAreNumberedApart) {
    const SonarLog log =
        TrackWalk(90.0).go(500.0).turn(180.0, 50.0).go(2000.0).turn(-180.0, 50.0).go(500.0).log();
    // A cut needs more than 1.25 x 1100 = 1375 m, so only the 2000 m pass is split, in two. The
    // index counts all segments in order, while the names count passes and turns separately.
    const std::vector<TrackSegment> segments = split_passes(log, 1100.0);
    EXPECT_EQ(names_of(segments), (std::vector<std::string>{"Pass 1", "Turn 1", "Pass 2a",
                                                            "Pass 2b", "Turn 2", "Pass 3"}));
    ASSERT_EQ(segments.size(), 6U);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].index, i + 1);
        EXPECT_EQ(segments[i].kind, segments[i].name.starts_with("Turn") ? "turn" : "pass");
    }
    EXPECT_NEAR(segments[0].heading_deg, 90.0, 1.0);
    EXPECT_NEAR(segments[2].heading_deg, 270.0, 1.0);
}

TEST(ClassifyTurnFix, CompareBearingsBehindAndAhead) {
    struct Case {
        const char* what;
        double first_heading, second_heading;
        bool turning;
    };
    const Case cases[] = {
        {"right angle", 0.0, 90.0, true},
        {"30 degree bend", 0.0, 30.0, false},
        {"350 to 10 is 20 degrees", 350.0, 10.0, false},
        {"300 to 10 is 70 degrees", 300.0, 10.0, true},
    };
    for (const Case& c : cases) {
        TrackWalk walk(c.first_heading);
        walk.go(200.0);
        // The corner is the last fix before the turn. At a radius of 0.01 m the turn covers only
        // centimetres, so even the one from 350 to 10, walked as -340 degrees, leaves the track a
        // plain bend of 20 degrees.
        const std::size_t corner = walk.fixes() - 1;
        walk.turn(c.second_heading - c.first_heading, 0.01);
        const SonarLog log = walk.go(200.0).log();
        const std::vector<TrackFix> fixes = track_fixes(log.pings);
        EXPECT_EQ(classify_turn_fix(fixes, corner, 20.0), c.turning) << c.what;
        EXPECT_FALSE(classify_turn_fix(fixes, 2, 20.0)) << c.what;
    }
    // Near the start the stretch behind is shorter than L / 2: straight, even at a corner.
    const SonarLog hook = TrackWalk(0.0, 2.0).go(6.0).turn(90.0, 0.01).go(200.0).log();
    const std::vector<TrackFix> fixes = track_fixes(hook.pings);
    EXPECT_FALSE(classify_turn_fix(fixes, 3, 20.0));
    EXPECT_TRUE(classify_turn_fix(fixes, 11, 20.0)); // 20 m in: both stretches long enough
    // The range is half open: the flags cover fixes 2 to 11, so front is fix 2 and back is fix 11.
    const std::vector<bool> flags = turn_flags(fixes, 20.0, 2, 12);
    EXPECT_EQ(flags.size(), 10U);
    EXPECT_FALSE(flags.front());
    EXPECT_TRUE(flags.back());
}

TEST(DefaultSegmentLength, TenthOfTheTrackWithinLimits) {
    // A tenth of 1 km is 100 m, raised to 600; a tenth of 50 km is 5000 m, lowered to 3000. An
    // empty log gets the lower limit.
    EXPECT_EQ(default_segment_length(TrackWalk(90.0).go(1000.0).log()), 600.0);
    EXPECT_NEAR(default_segment_length(TrackWalk(90.0, 100.0).go(10000.0).log()), 1000.0, 1.0);
    EXPECT_EQ(default_segment_length(TrackWalk(90.0, 1000.0).go(50000.0).log()), 3000.0);
    EXPECT_EQ(default_segment_length(SonarLog{}), 600.0);
}

TEST(SerializeTrackSegment, MembersInRecordOrder) {
    TrackSegment segment;
    segment.index = 2;
    segment.kind = "turn";
    segment.name = "Turn 1";
    segment.start_ms = 1700000000000ULL;
    segment.end_ms = 1700000060000ULL;
    segment.length_m = 120.5;
    segment.heading_deg = 90.0;
    segment.start = {-63.1, 45.25};
    segment.end = {-63.0, 45.0};
    JsonWriter writer;
    serialize_track_segment(writer, segment);
    EXPECT_EQ(writer.text(),
              R"({"index":2,"kind":"turn","name":"Turn 1","startMs":1700000000000,)"
              R"("endMs":1700000060000,"lengthM":120.5,"headingDeg":90.0,"start":[-63.1,45.25],)"
              R"("end":[-63.0,45.0]})");
}

TEST(TrackBearing, CompassDegreesInRange) {
    // Each point is given as east, then north. In the last check, adding 360 to a bearing of about
    // -6e-17 degrees would round to exactly 360, which is outside the range.
    EXPECT_NEAR(track_bearing_deg(0.0, 0.0, 0.0, 1.0), 0.0, 1e-12);
    EXPECT_NEAR(track_bearing_deg(0.0, 0.0, 1.0, 0.0), 90.0, 1e-12);
    EXPECT_NEAR(track_bearing_deg(0.0, 0.0, -1.0, -1.0), 225.0, 1e-12);
    // A bearing a hair west of north stays below 360.
    EXPECT_LT(track_bearing_deg(0.0, 0.0, -1e-18, 1.0), 360.0);
}

} // namespace
} // namespace kestrune
