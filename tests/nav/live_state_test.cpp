/*
 * Checks how a live feed's observations and raw lines accumulate in one LiveState, and how a
 * source's status is read back from it. Observations go through apply_live_observations into the
 * latest values and the track; raw lines go through ingest_live_line into counters kept per source
 * label. update_line_rates turns those counters into a rate at each tick, and build_source_status
 * joins them with the shared SourceHealth. Arrival times are passed in as offsets from a fixed
 * instant, so no test waits on a real clock.
 */
#include "fixtures/nmea_builder.hpp"
#include "nav/nmea_live/live_state.hpp"
#include "nav/nmea_live/live_status.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using std::chrono::milliseconds;

const LiveInstant t0 = LiveInstant{} + std::chrono::hours(1);

// Quality, satellites and HDOP stay unset, as in a sentence that carries only a position; the
// first test relies on that to see a stored quality disappear.
FeedObservation fix_at(double lat, double lon, double time) {
    obs::Fix fix;
    fix.lat = lat;
    fix.lon = lon;
    return FeedObservation{"gps", fix, time, TimeBasis::Sentence};
}

// Metres north of latitude 0 as degrees.
double north(double metres) {
    // Arc length over the 6,371,000 m earth radius gives radians, then degrees: 100 m is about
    // 0.000899 degrees.
    return metres / (12742000.0 / 2.0) * 180.0 / 3.141592653589793;
}

TEST(ApplyLiveObservations, FixesOfOneInstantCountOnce) {
    LiveState state;
    obs::Fix gga;
    gga.lat = 10.0;
    gga.lon = 20.0;
    gga.quality = 1;
    gga.satellites = 8;
    gga.hdop = 0.9F;
    // The two sentences lie 5 ms apart, close enough to be one instant, so the second updates the
    // fix but adds no track point and no length.
    const std::vector<FeedObservation> same_second = {{"gps", gga, 100.0, TimeBasis::Sentence},
                                                      fix_at(10.0, 20.0, 100.005)};
    apply_live_observations(state, same_second, t0);
    ASSERT_TRUE(state.fix);
    EXPECT_FALSE(state.fix->value.quality); // the second sentence's values replace the first's
    EXPECT_EQ(state.fix->value.time_utc, "1970-01-01T00:01:40.005Z");
    EXPECT_EQ(state.track.size(), 1U);
    EXPECT_EQ(state.track_length_m, 0.0);

    const std::vector<FeedObservation> later = {fix_at(10.0 + north(100.0), 20.0, 101.0)};
    apply_live_observations(state, later, t0);
    EXPECT_EQ(state.track.size(), 2U);
    EXPECT_NEAR(state.track_length_m, 100.0, 1e-6);
    EXPECT_EQ(state.track.back()[0], 20.0); // [lon, lat]

    // A fix without both coordinates changes nothing.
    obs::Fix no_lon;
    no_lon.lat = 50.0;
    apply_live_observations(state, std::vector<FeedObservation>{{"gps", no_lon, 102.0, {}}}, t0);
    EXPECT_EQ(state.fix->value.lat, 10.0 + north(100.0));
}

TEST(ApplyLiveObservations, ClosePointsAddLengthButNotPoints) {
    LiveState state;
    // The length sums the three 0.3 m steps, while a point is kept only when it is far enough from
    // the last kept point, not from the last fix.
    for (int i = 0; i < 4; ++i) {
        const std::vector<FeedObservation> step = {fix_at(north(0.3 * i), 0.0, i)};
        apply_live_observations(state, step, t0);
    }
    EXPECT_NEAR(state.track_length_m, 0.9, 1e-9);
    // Kept: 0 m, then 0.6 m (0.3 m is too close), then 0.9 m is only 0.3 m further.
    ASSERT_EQ(state.track.size(), 2U);
    EXPECT_NEAR(state.track[1][1], north(0.6), 1e-15);
}

TEST(ApplyLiveObservations, FullTrackIsThinnedAndSpacingGrows) {
    LiveState state;
    const auto add = [&](int i) {
        const std::vector<FeedObservation> one = {fix_at(north(2.5 * i), 0.0, i)};
        apply_live_observations(state, one, t0);
    };
    // Points 2.5 m apart clear the spacing, so the 4001st takes the track over its limit and every
    // second point goes: indices 0, 2, ... 4000 leave 2001, with both ends kept.
    for (int i = 0; i < 4001; ++i) {
        add(i);
    }
    ASSERT_EQ(state.track.size(), 2001U);
    EXPECT_EQ(state.track.front()[1], 0.0);
    EXPECT_NEAR(state.track.back()[1], north(2.5 * 4000), 1e-12);
    EXPECT_EQ(state.track_spacing_m, 1.0);
    // 2001 points plus 2000 more reach 4001 again, which halves the track a second time and
    // doubles the spacing from 1 m to 2 m.
    for (int i = 4001; i < 6001; ++i) {
        add(i);
    }
    EXPECT_EQ(state.track.size(), 2001U);
    EXPECT_EQ(state.track_spacing_m, 2.0);
}

TEST(ApplyLiveObservations, LatestValuesAndMagRuleOrigin) {
    LiveState state;
    obs::Mag learnt;
    learnt.auto_detected = true;
    learnt.field_nt = 48000.0;
    obs::Motion speed_only;
    speed_only.speed_kn = 4.5;
    const std::vector<FeedObservation> list = {{"a", obs::HeadingTrue{274.1}, 1.0, {}},
                                               {"a", obs::HeadingMagnetic{270.0}, 1.0, {}},
                                               {"a", speed_only, 1.0, {}},
                                               {"a", obs::Depth{12.5}, 1.0, {}},
                                               {"a", obs::WaterTemp{15.0}, 1.0, {}},
                                               {"a", learnt, 1.0, {}},
                                               {"a", obs::Sentence{"XYZ", "$GPXYZ"}, 1.0, {}}};
    apply_live_observations(state, list, t0);
    EXPECT_EQ(state.heading_true->value, 274.1);
    EXPECT_EQ(state.heading_magnetic->value, 270.0);
    EXPECT_EQ(state.speed_kn->value, 4.5);
    EXPECT_FALSE(state.course_deg);
    EXPECT_EQ(state.depth_m->value, 12.5);
    EXPECT_EQ(state.temp_c->value, 15.0);
    EXPECT_EQ(state.mag_nt->value, 48000.0);
    EXPECT_TRUE(state.mag_auto_detected);
    // The origin flag follows the newest reading, so the mark of a learnt rule does not stick.
    learnt.auto_detected = false;
    apply_live_observations(state, std::vector<FeedObservation>{{"a", learnt, 2.0, {}}}, t0);
    EXPECT_FALSE(state.mag_auto_detected);
}

TEST(IngestLiveLine, CountsLinesAndBadChecksumsOnly) {
    LiveState state;
    const std::string good = fixtures::nmea_sentence("GPHDT,274.1,T");
    const std::string bad = fixtures::nmea_sentence("GPHDT,274.1,T", fixtures::NmeaChecksum::wrong);
    // The wrong checksum counts once, for the text line; the same payload marked binary and the
    // text without a checksum raise only the line count.
    for (const auto& [payload, binary] : std::vector<std::pair<std::string, bool>>{
             {good, false}, {bad, false}, {bad, true}, {"plain text", false}}) {
        ingest_live_line(state, SessionLine{1.0, binary, payload, "gps"}, t0);
    }
    EXPECT_EQ(state.line_stats["gps"].lines, 4U);
    EXPECT_EQ(state.line_stats["gps"].checksum_failures, 1U);
}

TEST(UpdateLineRates, FiveSecondWindowAndSilence) {
    LiveState state;
    auto& stats = state.line_stats["gps"];
    update_line_rates(state, t0); // first tick: no span yet
    EXPECT_EQ(stats.lines_per_s, 0.0);
    for (int tick = 1; tick <= 40; ++tick) {
        stats.lines += 5; // 10 lines a second at 4 ticks a second... of 500 ms
        update_line_rates(state, t0 + milliseconds(500 * tick));
    }
    // The window spans 15 s to 20 s: 11 samples in steps of 500 ms, 50 lines over 5 s, so 10 a
    // second.
    EXPECT_NEAR(stats.lines_per_s, 10.0, 1e-9);
    EXPECT_EQ(stats.rate_window.size(), 11U); // samples exactly 5 s old stay

    // The status shows 0 once the last line is more than 5 s old.
    stats.last_line_at = t0 + milliseconds(20000);
    // The label's blanks are kept for display, yet the counters filed under "gps" are found.
    LiveSourceEntry entry{" gps ", source::Udp{10110}, std::make_shared<SourceHealth>()};
    const LiveSourceStatus fresh = build_source_status(entry, state, t0 + milliseconds(25000));
    EXPECT_EQ(fresh.label, " gps ");
    EXPECT_NEAR(fresh.lines_per_s, 10.0, 1e-9);
    // The stored rate has not been recomputed; the age, 26 s - 20 s = 6 s, is what turns it to 0.
    const LiveSourceStatus silent = build_source_status(entry, state, t0 + milliseconds(26000));
    EXPECT_EQ(silent.lines_per_s, 0.0);
    EXPECT_NEAR(*silent.last_line_age_s, 6.0, 1e-9);
    EXPECT_EQ(silent.lines, 200U);
}

TEST(BuildSourceStatus, DescriptionsHealthAndUnseenSource) {
    auto health = std::make_shared<SourceHealth>();
    health->connected = true;
    health->bytes = 7;
    health->reconnects = 2;
    health->dropped_chunks = 1;
    health->set_last_error("read failed: x");
    // No line counters exist for "Nav", so lines, age and rate must come out empty while the
    // health fields still show.
    const LiveState state;
    struct Case {
        SourceKind kind;
        const char* description;
    };
    for (const Case& c : {Case{source::Serial{"COM3", 4800}, "serial COM3 @ 4800"},
                          Case{source::Udp{10110}, "UDP port 10110 on every interface"},
                          Case{source::Udp{10110, "0.0.0.0"}, "UDP port 10110 on every interface"},
                          Case{source::Udp{9, " 127.0.0.1 "}, "UDP port 9 on 127.0.0.1"},
                          Case{source::Tcp{"10.0.0.2", 2000}, "TCP 10.0.0.2:2000"}}) {
        const LiveSourceStatus s = build_source_status({"Nav", c.kind, health}, state, t0);
        EXPECT_EQ(s.description, c.description);
        EXPECT_EQ(s.lines, 0U);
        EXPECT_FALSE(s.last_line_age_s);
        EXPECT_EQ(s.lines_per_s, 0.0);
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.bytes, 7U);
        EXPECT_EQ(s.reconnects, 2U);
        EXPECT_EQ(s.dropped_chunks, 1U);
        EXPECT_EQ(s.last_error, "read failed: x");
    }
}

} // namespace
} // namespace kestrune
