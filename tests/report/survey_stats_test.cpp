#include "fixtures/humminbird_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/number_text.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/lowrance_parser.hpp"
#include "readers/xtf_parser.hpp"
#include "report/report_page/survey_stats.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace kestrune {
namespace {

using fixtures::HumminbirdRecordSpec;

constexpr double kMetresPerDegree = 111194.92664455873; // on the 6,371 km sphere

SonarPing stats_ping_at(std::uint64_t ms, double lat, double lon) {
    SonarPing p;
    p.time_ms = ms;
    p.latitude = lat;
    p.longitude = lon;
    return p;
}

ReportSide side_of(const std::vector<SonarPing>& pings, std::string name = "port") {
    ReportSide side{std::move(name), {}, 0, {}};
    for (const SonarPing& p : pings) {
        side.pings.push_back(&p);
    }
    return side;
}

// The shared figures of the sides (no recording behind them) and the report's own.
ReportSurvey stats_of(std::span<const ReportSide> sides) {
    return compute_survey_stats(survey_figures(SonarLog{}, sides), sides);
}

TEST(ComputeSurveyStats, NoSideGivesZerosAndNulls) {
    const ReportSurvey s = stats_of({});
    EXPECT_TRUE(s.pings_per_side.empty());
    EXPECT_EQ(s.samples_per_ping, 0U);
    EXPECT_FALSE(s.has_clock_time);
    EXPECT_FALSE(s.metres_per_sample || s.range_m || s.depth_median_m || s.bounds || s.start ||
                 s.end);
    EXPECT_FALSE(s.depth_min_m || s.depth_max_m);
    EXPECT_EQ(s.speed_mean_ms, 0.0);
}

TEST(ComputeSurveyStats, DepthRangeAndMedianLeaveOutEmptyReadings) {
    std::vector<SonarPing> pings(6);
    const float depths[] = {0.0F, 0.1F, 4.5F, 2.0F, 9.25F, 3.0F};
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].depth_m = depths[i];
    }
    const ReportSurvey s = stats_of(std::vector<ReportSide>{side_of(pings)});
    EXPECT_EQ(s.depth_min_m, 2.0);
    EXPECT_EQ(s.depth_median_m, 4.5); // the upper middle of 2, 3, 4.5, 9.25
    EXPECT_EQ(s.depth_max_m, 9.25);
}

TEST(ComputeSurveyStats, PositionJumpsAddNothingAndTheNextStepStartsFromTheJump) {
    // North along a meridian in 10 m steps, with a 5 km glitch at ping 3.
    std::vector<double> lats = {0.0, 10.0, 20.0, 5020.0, 5030.0};
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < lats.size(); ++i) {
        pings.push_back(stats_ping_at(1000 + i * 1000, 1.0 + lats[i] / kMetresPerDegree, 2.0));
    }
    pings.push_back(stats_ping_at(9000, 0.0, 0.0)); // no fix: not the end
    pings[0].range_m = 60.0F;
    pings[0].sample_count = 1200;
    pings[0].depth_m = 0.1F; // ignored with the 0 depths: no median
    const std::vector<ReportSide> sides = {side_of(pings), side_of(pings, "starboard")};
    const ReportSurvey s = stats_of(sides);
    EXPECT_NEAR(s.distance_m, 30.0, 1e-6);
    EXPECT_EQ(s.swath_m, 120.0);
    EXPECT_NEAR(s.area_km2, 120.0 * 30.0 / 1e6, 1e-12);
    EXPECT_EQ(s.duration_s, 8.0);
    EXPECT_FALSE(s.has_clock_time);
    EXPECT_FALSE(s.depth_median_m);
    ASSERT_TRUE(s.end);
    EXPECT_DOUBLE_EQ((*s.end)[1], pings[4].latitude);
    EXPECT_DOUBLE_EQ((*s.bounds)[3], pings[4].latitude);
    EXPECT_EQ(s.pings_per_side.size(), 2U);
    EXPECT_EQ(s.pings_per_side[1].second, 6U);
}

TEST(ComputeSurveyStats, WidthFromSpacingClockTimeAndBackwardTimes) {
    std::vector<SonarPing> pings = {stats_ping_at(978'307'200'001, 0.0, 0.0),
                                    stats_ping_at(978'307'200'000, 0.0, 0.0)};
    pings[0].sample_spacing_m = 0.05F;
    pings[0].sample_count = 2000;
    const ReportSurvey s = stats_of(std::vector<ReportSide>{side_of(pings)});
    EXPECT_NEAR(s.swath_m, 100.0, 1e-4);
    EXPECT_FALSE(s.range_m);
    EXPECT_EQ(s.metres_per_sample, 0.05F);
    EXPECT_TRUE(s.has_clock_time);
    EXPECT_EQ(s.duration_s, 0.0);
    EXPECT_EQ(s.distance_m, 0.0);
    EXPECT_FALSE(s.bounds);

    pings[0].time_ms = 978'307'200'000;
    EXPECT_FALSE(stats_of(std::vector<ReportSide>{side_of(pings)}).has_clock_time);
}

TEST(TrackSpeedSamples, MergesShortIntervalsAndDropsFastOnes) {
    const double m = 1.0 / kMetresPerDegree;
    const std::vector<SonarPing> pings = {
        stats_ping_at(0, 1.0, 0.0),
        stats_ping_at(500, 1.0 + 1 * m, 0.0),    // under a second: passed over
        stats_ping_at(2000, 1.0 + 4 * m, 0.0),   // 4 m in 2 s
        stats_ping_at(3000, 1.0 + 44 * m, 0.0),  // 40 m/s: dropped, still moves on
        stats_ping_at(4000, 1.0 + 47 * m, 0.0)}; // 3 m in 1 s
    std::vector<const SonarPing*> refs;
    for (const SonarPing& p : pings) {
        refs.push_back(&p);
    }
    const std::vector<TimedSpeed> samples = track_speed_samples(refs);
    ASSERT_EQ(samples.size(), 2U);
    EXPECT_EQ(samples[0].t, 2.0);
    EXPECT_NEAR(samples[0].speed, 2.0, 1e-6);
    EXPECT_NEAR(samples[1].speed, 3.0, 1e-6);
    const std::vector<double> four = {1.0, 2.0, 3.0, 4.0};
    EXPECT_EQ(order_statistic(four, 0.5), 3.0);
    EXPECT_EQ(order_statistic(four, 0.95), 4.0);
}

std::vector<const SonarPing*> refs_of(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> refs;
    for (const SonarPing& p : pings) {
        refs.push_back(&p);
    }
    return refs;
}

TEST(TrackSpeedSamples, RepeatedFixesAreNoMovement) {
    // A fix every 3 s while the sounder pings every 0.5 s, repeating the last fix between:
    // 1 m/s all along, not zeros between leaps of 3 m in 1 s.
    const double m = 1.0 / kMetresPerDegree;
    std::vector<SonarPing> pings;
    for (std::uint64_t t = 0; t <= 30000; t += 500) {
        const std::uint64_t fix_time = t / 3000 * 3000;
        pings.push_back(stats_ping_at(t, 1.0 + static_cast<double>(fix_time) / 1000.0 * m, 0.0));
    }
    const std::vector<TimedSpeed> samples = track_speed_samples(refs_of(pings));
    ASSERT_EQ(samples.size(), 10U);
    for (const TimedSpeed& sample : samples) {
        EXPECT_NEAR(sample.speed, 1.0, 1e-6) << sample.t;
    }
    const ReportSurvey s = stats_of(std::vector<ReportSide>{side_of(pings)});
    EXPECT_NEAR(s.speed_median_ms, 1.0, 1e-6);
    EXPECT_NEAR(s.speed_p95_ms, 1.0, 1e-6);
    EXPECT_NEAR(s.speed_max_ms, 1.0, 1e-6);
    EXPECT_NEAR(s.speed_mean_ms, 1.0, 1e-6); // 30 m in 30 s
}

// A boat at 1 m/s whose GPS wanders by up to 3 m from fix to fix: measured between fixes a
// second apart that reads as up to 7 m/s; over the survey's window the figures are the boat's.
TEST(SurveySpeeds, PositionJitterDoesNotMakeTheFigures) {
    const double m = 1.0 / kMetresPerDegree;
    std::vector<SonarPing> pings;
    std::uint32_t noise = 12345;
    for (std::uint64_t s = 0; s <= 600; ++s) {
        noise = noise * 1103515245U + 12345U;
        const double jitter = (static_cast<double>((noise >> 16) % 601) / 100.0) - 3.0;
        pings.push_back(stats_ping_at(s * 1000, 1.0 + (static_cast<double>(s) + jitter) * m, 0.0));
    }
    const ReportSurvey s = stats_of(std::vector<ReportSide>{side_of(pings)});
    EXPECT_EQ(s.speed_window_s, kSpeedWindowS);
    EXPECT_NEAR(s.speed_median_ms, 1.0, 0.1);
    EXPECT_NEAR(s.speed_p95_ms, 1.0, 0.3);
    EXPECT_NEAR(s.speed_max_ms, 1.0, 0.35);
    // The chart draws the same speeds: no knot-sized spikes.
    const ReportSeries series = sample_track_series(side_of(pings).pings);
    for (const double knots : series.speed_kn) {
        EXPECT_NEAR(knots, 1.94384, 0.35 * 1.94384);
    }
}

TEST(SurveySpeeds, ShortTracksAreMeasuredEndToEnd) {
    const double m = 1.0 / kMetresPerDegree;
    struct Case {
        std::uint64_t last_ms;
        double window_s;
        std::size_t samples;
    };
    // 8 s of track: one speed over it all; under a second: no speed.
    for (const Case c : {Case{8000, 8.0, 1}, Case{800, 0.0, 0}, Case{60000, kSpeedWindowS, 3}}) {
        std::vector<SonarPing> pings;
        for (std::uint64_t t = 0; t <= c.last_ms; t += 200) {
            pings.push_back(stats_ping_at(t, 1.0 + 2.0 * static_cast<double>(t) / 1000.0 * m, 0.0));
        }
        const SurveySpeeds speeds = survey_speed_samples(side_of(pings).pings);
        EXPECT_EQ(speeds.window_s, c.window_s) << c.last_ms;
        ASSERT_EQ(speeds.samples.size(), c.samples) << c.last_ms;
        for (const TimedSpeed& sample : speeds.samples) {
            EXPECT_NEAR(sample.speed, 2.0, 1e-6);
        }
    }
}

// Where the recording carries its own speed over ground on enough of its fixes, the mean,
// median, 95th percentile and maximum are that speed; otherwise positions 20 s apart make the
// order statistics and the mean is track length over duration. (Here both means are 1 m/s.)
TEST(SurveySpeeds, RecordedSpeedOrPositions) {
    const double m = 1.0 / kMetresPerDegree;
    // A boat at 1 m/s for 120 s, a fix and a ping a second. The recording's speed, where it has
    // one, cycles through 0.8, 0.9, 1.0, 1.1, 1.2 m/s.
    const auto recorded = [](std::size_t i) {
        return static_cast<float>(0.8 + 0.1 * static_cast<double>(i % 5));
    };
    struct Case {
        const char* what;
        std::function<std::optional<float>(std::size_t)> speed; // of ping i
        SpeedBasis basis;
        double median, p95, max; // m/s
        double window_s;
    };
    const Case cases[] = {
        {"every ping", [&](std::size_t i) { return std::optional<float>(recorded(i)); },
         SpeedBasis::Recorded, 1.0, 1.2, 1.2, 0.0},
        {"every other ping", // half of them is enough
         [&](std::size_t i) {
             return i % 2 == 0 ? std::optional<float>(recorded(i / 2)) : std::nullopt;
         },
         SpeedBasis::Recorded, 1.0, 1.2, 1.2, 0.0},
        {"a few pings", // the rest have none: the track's positions make the figures
         [&](std::size_t i) { return i % 10 == 0 ? std::optional<float>(3.0F) : std::nullopt; },
         SpeedBasis::Positions, 1.0, 1.0, 1.0, kSpeedWindowS},
        {"no ping", [](std::size_t) { return std::optional<float>(); }, SpeedBasis::Positions, 1.0,
         1.0, 1.0, kSpeedWindowS},
        {"zeros only", // what a recorder that writes no speed leaves
         [](std::size_t) { return std::optional<float>(0.0F); }, SpeedBasis::Positions, 1.0, 1.0,
         1.0, kSpeedWindowS},
        {"values that are no speed", // stored by a builder that did not check them
         [](std::size_t i) {
             return std::optional<float>(i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                    : 80.0F);
         },
         SpeedBasis::Positions, 1.0, 1.0, 1.0, kSpeedWindowS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SonarPing> pings;
        for (std::size_t i = 0; i <= 120; ++i) {
            pings.push_back(stats_ping_at(i * 1000, 1.0 + static_cast<double>(i) * m, 0.0));
            pings.back().speed_ms = c.speed(i);
        }
        const SurveySide side = side_of(pings);
        const SurveyFigures figures = survey_figures(SonarLog{}, std::span(&side, 1));
        EXPECT_EQ(figures.speed_basis, c.basis);
        EXPECT_EQ(figures.speed_window_s, c.window_s);
        EXPECT_NEAR(figures.speed_median_ms, c.median, 1e-6);
        EXPECT_NEAR(figures.speed_p95_ms, c.p95, 1e-6);
        EXPECT_NEAR(figures.speed_max_ms, c.max, 1e-6);
        EXPECT_NEAR(figures.speed_mean_ms, 1.0, 1e-6); // 120 m in 120 s
        const ReportSurvey s = compute_survey_stats(figures, std::span(&side, 1));
        EXPECT_EQ(s.speed_basis, speed_basis_key(c.basis));
        EXPECT_EQ(s.speed_median_ms, figures.speed_median_ms);
        // The chart draws the speeds the figures come from.
        const ReportSeries series = sample_track_series(side.pings);
        ASSERT_FALSE(series.speed_kn.empty());
        for (const double knots : series.speed_kn) {
            EXPECT_GE(knots, c.median * 1.94384 - (c.basis == SpeedBasis::Recorded ? 0.4 : 1e-2));
            EXPECT_LE(knots, c.max * 1.94384 + 1e-2);
        }
    }
}

// A boat at 1 m/s pinging ten times a second for a minute, then at 2 m/s once a second for
// another, its fixes wandering by up to 3 m. The recording's speed makes the mean, over time:
// not per ping (a minute of fast pinging would outweigh the other), and not the track length,
// which adds up the wander to more than the boat ever made.
// Humminbird records and XTF pings carry a speed over ground too: the figures are that speed,
// as for a Lowrance log, not the GPS wander between fixes.
TEST(SurveySpeeds, HumminbirdAndXtfTakeTheirRecordedSpeed) {
    const auto figures_of = [](const SonarLog& log, std::uint32_t port, std::uint32_t star) {
        const std::vector<SurveySide> sides = survey_sides(log, port, star);
        return survey_figures(log, sides);
    };
    // 300 pings two a second at 1 m/s north; the towfish logs 2.0, 2.2, 2.4 kt in turn.
    fixtures::XtfSurveySpec xtf;
    xtf.sensor_speed_kn = [](std::size_t i) { return 2.0F + 0.2F * static_cast<float>(i % 3); };
    const SurveyFigures from_xtf = figures_of(read_xtf_bytes(fixtures::xtf_survey_file(xtf)), 0, 1);
    EXPECT_EQ(from_xtf.speed_basis, SpeedBasis::Recorded);
    EXPECT_NEAR(from_xtf.speed_median_ms, 2.2 * kMetresPerSecondPerKnot, 1e-6);
    EXPECT_NEAR(from_xtf.speed_max_ms, 2.4 * kMetresPerSecondPerKnot, 1e-6);

    // Port and starboard side scan, a ping a second, fixes 1 m apart; the GPS logs 1.4 m/s.
    const fixtures::TemporaryFolder folder;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const char* name : {"B002.SON", "B003.SON"}) {
        std::vector<HumminbirdRecordSpec> records(40);
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].time_ms = static_cast<std::uint32_t>(1000 * i);
            records[i].easting = fixtures::humminbird_easting(10.0);
            records[i].northing =
                fixtures::humminbird_northing(45.0 + static_cast<double>(i) / 111320.0);
            records[i].speed_dms = 14;
        }
        files.emplace_back(name, fixtures::encode_humminbird_son(records).son);
    }
    fixtures::write_humminbird_recording(folder.path(), "R1.DAT", "R1", files);
    const SonarLog humminbird = read_humminbird(folder.path() / "R1.DAT");
    ASSERT_FALSE(humminbird.error) << *humminbird.error;
    const SurveyFigures from_son = figures_of(humminbird, 2, 3);
    EXPECT_EQ(from_son.speed_basis, SpeedBasis::Recorded);
    EXPECT_NEAR(from_son.speed_median_ms, 1.4, 1e-6);
}

TEST(SurveySpeeds, TheRecordedMeanIsOverTime) {
    const double m = 1.0 / kMetresPerDegree;
    std::vector<SonarPing> pings;
    std::uint32_t noise = 777;
    double north = 0.0;
    std::uint64_t previous_ms = 0;
    const auto add = [&](std::uint64_t ms, float speed) {
        north += speed * static_cast<double>(ms - previous_ms) / 1000.0;
        previous_ms = ms;
        noise = noise * 1103515245U + 12345U;
        const double jitter = (static_cast<double>((noise >> 16) % 601) / 100.0) - 3.0;
        pings.push_back(stats_ping_at(ms, 1.0 + (north + jitter) * m, 0.0));
        pings.back().speed_ms = speed;
    };
    for (std::uint64_t ms = 0; ms < 60000; ms += 100) {
        add(ms, 1.0F);
    }
    for (std::uint64_t ms = 60000; ms <= 120000; ms += 1000) {
        add(ms, 2.0F);
    }
    const SurveySide side = side_of(pings);
    const SurveyFigures figures = survey_figures(SonarLog{}, std::span(&side, 1));
    ASSERT_EQ(figures.speed_basis, SpeedBasis::Recorded);
    EXPECT_NEAR(figures.speed_mean_ms, 1.5, 0.01);
    EXPECT_LE(figures.speed_mean_ms, figures.speed_max_ms);
    EXPECT_GT(figures.distance_m / figures.duration_s, 2.0); // what the mean used to be
    const ReportSurvey s = compute_survey_stats(figures, std::span(&side, 1));
    EXPECT_EQ(s.speed_mean_ms, figures.speed_mean_ms);
}

TEST(SurveySpeeds, TimeWeightedMean) {
    struct Case {
        const char* what;
        std::vector<TimedSpeed> samples;
        double mean;
    };
    const Case cases[] = {
        {"no sample", {}, 0.0},
        {"one sample", {{5.0, 1.25}}, 1.25},
        {"all at one time: the plain mean", {{5.0, 1.0}, {5.0, 2.0}}, 1.5},
        {"trapezoids over uneven steps", {{0.0, 1.0}, {1.0, 3.0}, {4.0, 3.0}}, 2.75},
        {"out of order", {{4.0, 3.0}, {0.0, 1.0}, {1.0, 3.0}}, 2.75},
        // Ten minutes with nothing recorded count for nothing.
        {"a pause", {{0.0, 1.0}, {10.0, 1.0}, {610.0, 1.0}, {620.0, 3.0}}, 1.5},
        {"no speed left out", {{0.0, 1.0}, {1.0, std::numeric_limits<double>::quiet_NaN()}}, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(time_weighted_mean_speed(c.samples), c.mean) << c.what;
    }
}

// Only pings with a fix count: speeds recorded while the receiver had no position stand for
// nothing, and the share is of the fixed pings.
TEST(SurveySpeeds, TheShareIsOfThePingsWithAFix) {
    const double m = 1.0 / kMetresPerDegree;
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i <= 60; ++i) {
        pings.push_back(stats_ping_at(i * 1000, 1.0 + static_cast<double>(i) * m, 0.0));
        pings.back().speed_ms = 1.5F;
        // Every ping without a fix holds a speed, the fixed ones none but every third.
        pings.push_back(stats_ping_at(i * 1000 + 500, 0.0, 0.0));
        pings.back().speed_ms = 9.0F;
        if (i % 3 != 0) {
            pings[pings.size() - 2].speed_ms.reset();
        }
    }
    const SurveySpeeds speeds = survey_speed_samples(refs_of(pings));
    EXPECT_EQ(speeds.basis, SpeedBasis::Positions);
    EXPECT_EQ(recorded_speed_samples(refs_of(pings)).size(), 21U);
    for (SonarPing& ping : pings) {
        if (ping_has_fix(ping) && !ping.speed_ms) {
            ping.speed_ms = 1.5F;
        }
    }
    const SurveySpeeds all = survey_speed_samples(refs_of(pings));
    EXPECT_EQ(all.basis, SpeedBasis::Recorded);
    ASSERT_EQ(all.samples.size(), 61U);
    for (const TimedSpeed& sample : all.samples) {
        EXPECT_EQ(sample.speed, 1.5);
    }
    EXPECT_EQ(all.samples[3].t, 3.0);

    // Without any fix (navigation that cannot be placed) the recorder's speed still stands.
    std::vector<SonarPing> unplaced;
    for (std::size_t i = 0; i < 10; ++i) {
        unplaced.push_back(stats_ping_at(i * 1000, 0.0, 0.0));
        unplaced.back().speed_ms = 1.8F;
    }
    const SurveySpeeds recorded = survey_speed_samples(refs_of(unplaced));
    EXPECT_EQ(recorded.basis, SpeedBasis::Recorded);
    EXPECT_EQ(recorded.samples.size(), 10U);
    EXPECT_STREQ(speed_basis_key(SpeedBasis::None), "none");
    EXPECT_EQ(survey_speed_samples({}).basis, SpeedBasis::None);
}

TEST(ComputeSurveyStats, OnlySideScanWingsHaveASwath) {
    std::vector<SonarPing> pings = {stats_ping_at(0, 1.0, 2.0), stats_ping_at(1000, 1.0, 2.0)};
    pings[0].range_m = 30.0F;
    struct Case {
        std::vector<std::string> names;
        double swath;
    };
    const Case cases[] = {{{"port", "starboard"}, 60.0}, {{"port"}, 30.0}, {{"channel 9"}, 0.0}};
    for (const Case& c : cases) {
        std::vector<ReportSide> sides;
        for (const std::string& name : c.names) {
            sides.push_back(side_of(pings, name));
        }
        EXPECT_EQ(stats_of(sides).swath_m, c.swath) << c.names.front();
    }
}

// A recording without wings is described by its channels: their own names where the reader
// gave one, the number otherwise; a channel listed without pings is not among them.
TEST(RecordingChannels, NamesCountsAndChannelsWithoutPings) {
    SonarLog log;
    log.pings_per_channel = {{0, 112}, {1, 111}, {3, 0}, {7, 4}};
    for (const auto& [id, name] : {std::pair<std::uint32_t, const char*>{0, "Primary 2D"},
                                   {1, "Secondary 2D"},
                                   {3, "DownScan"},
                                   {7, ""}}) {
        ChannelInfo info;
        info.channel_id = id;
        info.name = name;
        log.channels.push_back(info);
    }
    const std::vector<ReportChannel> channels = recording_channels(log);
    ASSERT_EQ(channels.size(), 3U);
    const std::pair<std::string, std::uint64_t> expected[] = {
        {"Primary 2D", 112}, {"Secondary 2D", 111}, {"channel 7", 4}};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i].name, expected[i].first);
        EXPECT_EQ(channels[i].pings, expected[i].second);
    }
    EXPECT_EQ(channels[2].id, 7U);
    EXPECT_TRUE(recording_channels(SonarLog{}).empty());
}

TEST(SampleTrackSeries, SampleCountsAndEmptiedLists) {
    struct Case {
        std::size_t pings;
        std::size_t samples;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{599, 599}, Case{600, 600}, Case{1000, 600}}) {
        std::vector<SonarPing> pings(c.pings);
        for (std::size_t i = 0; i < c.pings; ++i) {
            pings[i].time_ms = 5000 + i * 100;
            pings[i].heading_deg = 12.34F;
            pings[i].latitude = 45.0; // placed, at rest: its speed is 0
            pings[i].longitude = -63.0;
        }
        const ReportSeries series = sample_track_series(refs_of(pings));
        EXPECT_EQ(series.t.size(), c.samples);
        EXPECT_EQ(series.speed_kn.size(), c.samples);
        EXPECT_EQ(series.heading_deg.size(), c.samples);
        EXPECT_TRUE(series.depth_m.empty()); // all depths 0
        if (c.pings > 0) {
            EXPECT_EQ(series.t.front(), 0.0);
            EXPECT_EQ(series.t.back(), round(static_cast<double>(c.pings - 1)) / 10.0);
            EXPECT_EQ(series.heading_deg.front(), 12.3);
        }
    }
    std::vector<SonarPing> pings(700);
    pings[3].depth_m = 4.567F;
    pings[350].heading_deg = std::nullopt;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].heading_deg = i == 350 ? std::nullopt : std::optional<float>(10.0F);
    }
    const ReportSeries series = sample_track_series(refs_of(pings));
    EXPECT_TRUE(series.heading_deg.empty());
    EXPECT_EQ(series.depth_m[3], 4.57);
    // Nothing placed and no speed recorded: the speed is unknown, not 0.
    EXPECT_TRUE(series.speed_kn.empty());
    for (SonarPing& ping : pings) {
        ping.speed_ms = 1.0F;
    }
    EXPECT_EQ(sample_track_series(refs_of(pings)).speed_kn.size(), 600U);
}

// A side whose pings record no depth takes the depth another channel recorded nearest in time;
// the side's own depths stand wherever it has one.
TEST(SideDepths, BorrowedFromTheChannelsThatRecordThem) {
    // The sounder: a depth every 500 ms from 10,000 ms, 10.0 m and then 0.1 m deeper each time.
    std::vector<SonarPing> log_pings;
    for (std::size_t i = 0; i < 5; ++i) {
        SonarPing sounder = stats_ping_at(10'000 + 500 * i, 0.0, 0.0);
        sounder.depth_m = 10.0F + 0.1F * static_cast<float>(i);
        log_pings.push_back(sounder);
    }
    struct Case {
        std::uint64_t time_ms;
        int sounding; // the one borrowed, -1 for none
    };
    const Case cases[] = {
        {10'000, 0}, // at a sounding
        {10'200, 0}, // nearer the earlier one
        {10'250, 0}, // half-way: the earlier one
        {10'300, 1}, // nearer the later one
        {7'000, -1}, // 3 s before the first: none
        {14'000, 4}, // 2 s after the last
        {14'001, -1},
    };
    for (const Case& c : cases) {
        log_pings.push_back(stats_ping_at(c.time_ms, 0.0, 0.0));
    }
    SonarLog log;
    log.pings = log_pings;
    std::vector<const SonarPing*> side;
    for (std::size_t i = 5; i < log.pings.size(); ++i) {
        side.push_back(&log.pings[i]);
    }
    const std::vector<float> borrowed = borrowed_depths_m(log, side);
    ASSERT_EQ(borrowed.size(), side.size());
    for (std::size_t i = 0; i < side.size(); ++i) {
        const int k = cases[i].sounding;
        EXPECT_EQ(borrowed[i], k < 0 ? 0.0F : log.pings[static_cast<std::size_t>(k)].depth_m)
            << cases[i].time_ms;
    }

    // One depth of the side's own and the side keeps its own (0 elsewhere: no bottom there).
    log.pings[7].depth_m = 3.0F;
    EXPECT_TRUE(borrowed_depths_m(log, side).empty());
    // Nothing to borrow: no channel records a depth above 0.1 m.
    for (SonarPing& ping : log.pings) {
        ping.depth_m = 0.1F;
    }
    EXPECT_TRUE(borrowed_depths_m(log, side).empty());
}

// An SL3 log's side-scan frames carry depth 0 beside the Primary frames that record it: the
// report's depth figures, its depth chart and its waterfalls' heights are the Primary's.
TEST(SideDepths, LowranceSideScanTakesThePrimarysDepth) {
    fixtures::LowranceShortSidescan spec;
    spec.pings = 60;
    spec.sidescan_depth = false;
    const SonarLog log = read_lowrance(fixtures::lowrance_short_sidescan_file(spec));
    const std::vector<SurveySide> sides = survey_sides(log, 5, 1005);
    ASSERT_EQ(sides.size(), 2U);
    ASSERT_EQ(sides[0].pings.size(), 60U);
    ASSERT_EQ(sides[0].pings.front()->depth_m, 0.0F);
    const double depth = static_cast<double>(spec.bottom_ft * 0.3048F);
    const ReportSurvey s = compute_survey_stats(survey_figures(log, sides), sides);
    EXPECT_EQ(s.depth_min_m, depth);
    EXPECT_EQ(s.depth_median_m, depth);
    EXPECT_EQ(s.depth_max_m, depth);
    const ReportSeries series = sample_track_series(sides[0].pings, sides[0].borrowed_depths_m);
    ASSERT_EQ(series.depth_m.size(), 60U);
    EXPECT_EQ(series.depth_m.front(), round_decimals(depth, 2));
}

TEST(SampleTrackSeries, PingsTakeTheSpeedOfTheIntervalEndingAfterThem) {
    const double m = 1.0 / kMetresPerDegree;
    // Speed samples at 100 s (2 m/s over 20 s) and 120 s (1 m/s over 20 s).
    std::vector<SonarPing> pings = {
        stats_ping_at(80000, 1.0, 0.0),           stats_ping_at(95000, 0.0, 0.0),
        stats_ping_at(100000, 1.0 + 40 * m, 0.0), stats_ping_at(110000, 0.0, 0.0),
        stats_ping_at(120000, 1.0 + 60 * m, 0.0), stats_ping_at(130000, 0.0, 0.0)};
    const ReportSeries series = sample_track_series(refs_of(pings));
    const std::vector<double> expected = {3.89, 3.89, 1.94, 1.94, 1.94, 1.94};
    ASSERT_EQ(series.speed_kn.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(series.speed_kn[i], expected[i], 1e-9) << i;
    }
    EXPECT_EQ(series.t[1], 15.0);
}

TEST(SideIntensity, BinsLevelsAndVisitsEverySteppedPing) {
    std::vector<SonarPing> pings(5000);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].samples.assign(250, 0);
    }
    pings[0].samples[0] = 65535;
    pings[0].samples[249] = 1024;
    pings[1].samples[0] = 65535; // odd pings are not visited (step 2)
    const ReportIntensity entry = side_intensity("port", refs_of(pings), false);
    EXPECT_EQ(entry.side, "port");
    ASSERT_EQ(entry.histogram.size(), 64U);
    ASSERT_EQ(entry.profile.size(), 100U);
    EXPECT_EQ(entry.histogram[63], 1U);
    EXPECT_EQ(entry.histogram[1], 1U);
    EXPECT_EQ(entry.histogram[0], 2500U * 250U - 2U);
    // Bin 0 holds samples 0..2 of 2500 pings: one 255 among 7500 values.
    EXPECT_EQ(entry.profile[0], std::round(255.0 / 7500.0 * 10.0) / 10.0);
    EXPECT_EQ(entry.profile[99], 0.0); // sample 249 adds level 4 over 5000 values

    std::vector<SonarPing> empty(3);
    const ReportIntensity none = side_intensity("starboard", refs_of(empty), false);
    EXPECT_EQ(none.histogram, std::vector<std::uint64_t>(64, 0));
    EXPECT_EQ(none.profile, std::vector<double>(100, 0.0));
}

// The same echo levels stored three ways: as the Lowrance reader keeps 8-bit samples (0..255),
// widened to 16 bits as the other readers keep theirs, and as 16-bit samples. The histogram and
// profile are those of the levels in each case, not a spike at 0.
TEST(SideIntensity, LevelsInTheFormatsSampleScale) {
    struct Case {
        SonarFormat format;
        const char* encoding;
        std::uint32_t factor;
    };
    const Case cases[] = {{SonarFormat::LowranceSl3, "u8", 1},
                          {SonarFormat::GarminRsd, "u8", 257},
                          {SonarFormat::Humminbird, "humminbird/u8", 257},
                          {SonarFormat::Xtf, "xtf/u16/ch0", 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        std::vector<SonarPing> pings(2);
        for (SonarPing& ping : pings) {
            ping.encoding = c.encoding;
            for (std::uint32_t level = 0; level < 256; ++level) {
                ping.samples.push_back(static_cast<std::uint16_t>(level * c.factor));
            }
        }
        const std::vector<ReportIntensity> entries =
            side_intensities(std::vector<ReportSide>{side_of(pings)}, c.format);
        ASSERT_EQ(entries.size(), 1U);
        const ReportIntensity& entry = entries[0];
        EXPECT_EQ(entry.histogram, std::vector<std::uint64_t>(64, 8)) << c.factor;
        // Bin b holds levels 2.56 b .. 2.56 (b + 1): bin 50 the levels 128..130.
        EXPECT_EQ(entry.profile[50], 129.0);
        EXPECT_EQ(entry.profile[99], 254.5); // levels 254 and 255
    }
}

// A Lowrance recording's report charts: its 8-bit side-scan samples give a profile and a
// histogram across the levels they hold, also where the ping tuning's gain lifted samples past
// 255 (they count as 255, not as the 16-bit scale's level 1).
TEST(SideIntensity, LowranceSideScanHasItsLevels) {
    fixtures::LowranceSidescanSpec spec;
    spec.frames = 40;
    for (std::size_t k = 0; k < 200; ++k) {
        spec.samples.push_back(static_cast<std::uint8_t>(40 + k % 160));
    }
    SonarLog log = read_lowrance(fixtures::lowrance_sidescan_file(spec));
    std::vector<const SonarPing*> port;
    for (SonarPing& ping : log.pings) {
        if (ping.channel_id == 5) {
            port.push_back(&ping);
        }
    }
    ASSERT_EQ(port.size(), 40U);
    for (const bool tuned : {false, true}) {
        SCOPED_TRACE(tuned ? "tuned" : "as read");
        if (tuned) {
            for (const SonarPing* ping : port) {
                const_cast<SonarPing*>(ping)->samples.back() = 300;
            }
        }
        const ReportIntensity entry = side_intensity("port", port, true);
        EXPECT_EQ(entry.histogram[0], 0U);
        EXPECT_EQ(entry.histogram[63], tuned ? 40U : 0U);
        EXPECT_GT(*std::max_element(entry.histogram.begin(), entry.histogram.end()), 0U);
        EXPECT_GE(*std::min_element(entry.profile.begin(), entry.profile.end()), 40.0);
    }
}

} // namespace
} // namespace kestrune
