/*
 * Checks the path from decoded feed observations to an analysed series. build_nmea_series sorts
 * observations by time, merges the sentences of one instant and files the kinds in separate lists.
 * From these lists come the position lookup, the running median of magnetometer readings, the
 * track segments, the track length and the JSON summary. Several tests fill a NmeaSeries by hand
 * to exercise one function without the builder; their lists are then given in ascending time. The
 * summary tests decode a file in a temporary folder, because build_nmea_summary needs the decoder
 * as well as the series.
 */
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/geodesy.hpp"
#include "nav/nmea_file/nmea_series.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FeedObservation observation(ObservationKind kind, double time) {
    return FeedObservation{"gps", std::move(kind), time, TimeBasis::Sentence};
}

// Carries quality, satellites and HDOP beside the position, unlike rmc below; that difference
// shows which sentence filled which member of a merged fix.
obs::Fix gga(double lat, double lon) {
    obs::Fix fix;
    fix.quality = 1;
    fix.satellites = 8;
    fix.hdop = 0.9F;
    fix.lat = lat;
    fix.lon = lon;
    return fix;
}

obs::Fix rmc(double lat, double lon) {
    obs::Fix fix;
    fix.lat = lat;
    fix.lon = lon;
    return fix;
}

NmeaSeries series_of(std::vector<FeedObservation> observations) {
    return build_nmea_series(observations, kMaxInterpolationGapS);
}

// Appends the fixes as given, with no sorting or merging, so callers supply ascending times.
// Quality, satellites and HDOP stay unset.
NmeaSeries fixes_at(std::vector<std::array<double, 3>> fixes) { // time, lat, lon
    NmeaSeries series;
    for (const auto& [t, lat, lon] : fixes) {
        series.fixes.push_back({t, lat, lon, {}, {}, {}});
    }
    return series;
}

TEST(BuildNmeaSeries, MergesTheSentencesOfOneInstant) {
    // GGA then RMC, 4 ms apart: one fix with the GGA's position and quality.
    NmeaSeries gga_first =
        series_of({observation(gga(48.0, 11.0), 100.0), observation(rmc(48.5, 11.5), 100.004)});
    ASSERT_EQ(gga_first.fixes.size(), 1U);
    // Time and position come from the earlier sentence; the RMC's 48.5, 11.5 is dropped.
    EXPECT_EQ(gga_first.fixes[0], (FixPoint{100.0, 48.0, 11.0, 1, 8, 0.9F}));

    // RMC first (it sorts first by time): its position stays, the GGA fills the rest.
    NmeaSeries rmc_first =
        series_of({observation(gga(48.5, 11.5), 100.004), observation(rmc(48.0, 11.0), 100.0)});
    ASSERT_EQ(rmc_first.fixes.size(), 1U);
    EXPECT_EQ(rmc_first.fixes[0], (FixPoint{100.0, 48.0, 11.0, 1, 8, 0.9F}));

    obs::Fix no_position;
    no_position.quality = 0;
    // Exactly 0.01 s apart stays two fixes; a fix without a position adds nothing.
    // (0.01 - 0.0 is exactly the limit in binary; 10.01 - 10.0 would fall just short.)
    const NmeaSeries apart =
        series_of({observation(gga(48.0, 11.0), 0.0), observation(gga(48.1, 11.0), 0.01),
                   observation(no_position, 0.02)});
    EXPECT_EQ(apart.fixes.size(), 2U);
    // The observation without a position is missing from the fixes but is still counted.
    EXPECT_EQ(apart.observation_count, 3U);
}

// DBT and DPT of one moment are one sounding reported twice; different moments, or two
// soundings of one sentence type, stay apart.
TEST(BuildNmeaSeries, DbtAndDptOfOneMomentCountOnce) {
    // The two depths differ, 12.5 against 12.9, so the result tells which sentence of a pair was
    // kept.
    const obs::Depth dbt{.depth_m = 12.5};
    const obs::Depth dpt{.depth_m = 12.9, .from_dpt = true};
    struct Case {
        const char* name;
        std::vector<FeedObservation> observations;
        std::vector<TimedValue> depth;
    };
    // The first of a pair wins, whichever type it is. In the last case the second DBT opens a new
    // sounding because the one before it already has its DBT, so four observations give two
    // depths, both 12.5.
    const Case cases[] = {
        {"one moment", {observation(dbt, 30.0), observation(dpt, 30.0)}, {{30.0, 12.5}}},
        {"DPT first", {observation(dpt, 30.0), observation(dbt, 30.0)}, {{30.0, 12.9}}},
        {"two moments",
         {observation(dbt, 30.0), observation(dpt, 31.0)},
         {{30.0, 12.5}, {31.0, 12.9}}},
        {"two soundings under one carried time",
         {observation(dbt, 30.0), observation(dpt, 30.0), observation(dbt, 30.0),
          observation(dpt, 30.0)},
         {{30.0, 12.5}, {30.0, 12.5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(series_of(c.observations).depth, c.depth) << c.name;
    }
}

TEST(BuildNmeaSeries, EveryKindInTimeOrderEqualTimesInInputOrder) {
    obs::Mag first_mag;
    first_mag.field_nt = 48000.0;
    first_mag.signal = 80.0;
    obs::Mag second_mag;
    second_mag.field_nt = 48001.0;
    second_mag.auto_detected = true;
    // The list is out of order: the reading of 40.0 comes before that of 39.0, and two depths
    // share 30.0. Sorting by time must swap the readings and still leave depth 12.5 ahead of 11.0,
    // so the sort has to be stable.
    const NmeaSeries series = series_of({
        observation(obs::Depth{.depth_m = 12.5}, 30.0),
        observation(obs::Motion{}, 5.0), // kept although it carries nothing
        observation(obs::HeadingTrue{.heading_deg = 274.1}, 20.0),
        observation(obs::HeadingMagnetic{.heading_deg = 270.0}, 20.0),
        observation(obs::WaterTemp{.temp_c = 14.5}, 1.0),
        observation(second_mag, 40.0),
        observation(first_mag, 39.0),
        observation(obs::Depth{.depth_m = 11.0}, 30.0),
        observation(obs::Sentence{"GSV", "$GPGSV"}, 2.0),
    });
    EXPECT_EQ(series.depth, (std::vector<TimedValue>{{30.0, 12.5}, {30.0, 11.0}}));
    EXPECT_EQ(series.heading_true, (std::vector<TimedValue>{{20.0, 274.1}}));
    EXPECT_EQ(series.heading_magnetic, (std::vector<TimedValue>{{20.0, 270.0}}));
    EXPECT_EQ(series.water_temp, (std::vector<TimedValue>{{1.0, 14.5}}));
    EXPECT_EQ(series.motion, (std::vector<MotionPoint>{{5.0, std::nullopt, std::nullopt}}));
    ASSERT_EQ(series.mag.size(), 2U);
    EXPECT_EQ(series.mag[0].field_nt, 48000.0);
    EXPECT_EQ(series.mag[0].signal, 80.0);
    EXPECT_FALSE(series.mag[0].auto_detected);
    EXPECT_TRUE(series.mag[1].auto_detected);
    EXPECT_TRUE(series.fixes.empty());
    EXPECT_EQ(series.observation_count, 9U);
}

TEST(PositionAtTime, FixOrInterpolatedOrNothing) {
    const NmeaSeries series = fixes_at({{100.0, 10.0, 20.0},
                                        {160.0, 11.0, 22.0}, // 60 s after the first
                                        {220.5, 12.0, 24.0}, // 60.5 s after the second
                                        {230.0, 12.5, 25.0}});
    struct Case {
        double t;
        std::optional<PositionBasis> basis;
        double lat;
        double lon;
    };
    // The tolerance of about 5 ms works ahead of a fix only: 4.9 ms early still counts as the fix,
    // but 1 ms late is already interpolated, or nothing once past the last fix. For an
    // interpolated case, 225.25 is 4.75 s into a 9.5 s gap, so halfway: 12.25 and 24.5.
    const Case cases[] = {
        {100.0, PositionBasis::Fix, 10.0, 20.0},
        {100.0 - 0.0049, PositionBasis::Fix, 10.0, 20.0},
        {100.0 - 0.0051, std::nullopt, 0, 0}, // before the track
        {130.0, PositionBasis::Interpolated, 10.5, 21.0},
        {100.001, PositionBasis::Interpolated, 10.0 + 0.001 / 60.0, 20.0 + 0.002 / 60.0},
        {200.0, std::nullopt, 0, 0}, // between fixes 60.5 s apart
        {225.25, PositionBasis::Interpolated, 12.25, 24.5},
        {230.001, std::nullopt, 0, 0}, // after the last fix
    };
    for (const Case& c : cases) {
        const auto p = position_at_time(series, c.t);
        ASSERT_EQ(p.has_value(), c.basis.has_value()) << c.t;
        if (p) {
            EXPECT_EQ(p->basis, *c.basis) << c.t;
            EXPECT_NEAR(p->lat, c.lat, 1e-9) << c.t;
            EXPECT_NEAR(p->lon, c.lon, 1e-9) << c.t;
        }
    }
    EXPECT_FALSE(position_at_time(NmeaSeries{}, 100.0).has_value());
    EXPECT_EQ(position_basis_text(PositionBasis::Fix), "fix");
    EXPECT_EQ(position_basis_text(PositionBasis::Interpolated), "interpolated");
}

TEST(PositionAtTime, InterpolationTakesTheShortWayAcrossLongitude180) {
    const struct {
        double from;
        double to;
        double expected; // a quarter of the way
    } cases[] = {
        {179.9, -179.9, 179.95},
        {-179.9, 179.9, -179.95},
        {179.98, -179.9, -179.99}, // passes 180 and comes back into range
        {10.0, 20.0, 12.5},
    };
    for (const auto& c : cases) {
        // Asking at 10 s of 40 s gives a quarter of the way. From 179.98 to -179.9 the short way
        // is 0.12 degrees, a quarter of it 0.03, and 180.01 wraps to -179.99.
        const NmeaSeries series = fixes_at({{0.0, 0.0, c.from}, {40.0, 0.0, c.to}});
        const auto p = position_at_time(series, 10.0);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->lon, c.expected, 1e-9) << c.from << " to " << c.to;
        EXPECT_LE(std::fabs(p->lon), 180.0);
    }
}

NmeaSeries mag_series(std::vector<std::pair<double, double>> readings) {
    NmeaSeries series;
    for (const auto& [t, field] : readings) {
        series.mag.push_back({t, field, {}, {}, {}, false});
    }
    return series;
}

// A 30 s width reaches 15 s to each side of a reading. With 48000 and 48010 in one window the
// median is 48005, hence -5 and 5; the result has one difference per reading.
TEST(RunningMedianDifference, WindowEndsAreIncluded) {
    // Alone: the reading is its own median.
    EXPECT_EQ(running_median_difference(mag_series({{0.0, 48000.0}}), 30.0),
              std::vector<double>{0.0});
    // 15 s apart: each is in the other's window (median of two = their mean).
    EXPECT_EQ(running_median_difference(mag_series({{0.0, 48000.0}, {15.0, 48010.0}}), 30.0),
              (std::vector<double>{-5.0, 5.0}));
    // 15.001 s apart: each alone.
    EXPECT_EQ(running_median_difference(mag_series({{0.0, 48000.0}, {15.001, 48010.0}}), 30.0),
              (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(running_median_difference(NmeaSeries{}, 30.0).empty());
}

TEST(RunningMedianDifference, MatchesTheMedianOfEachWindow) {
    // Irregular times, repeated values and a spike: the sliding window must agree with a
    // direct median of every window.
    std::vector<std::pair<double, double>> readings;
    // The steps are 3.5, 0.5, 0.75 or 1.0 s, all exact in binary, so a reading can fall exactly on
    // a window edge without rounding deciding which side it is on.
    double t = 0.0;
    for (int i = 0; i < 400; ++i) {
        t += (i % 7 == 0) ? 3.5 : 0.5 + 0.25 * (i % 3);
        const double field = 48000.0 + 20.0 * std::sin(i * 0.1) + (i % 5 == 0 ? 7.0 : 0.0) +
                             (i == 200 ? 900.0 : 0.0);
        // Whole numbers give repeated values, so a reading that leaves the sliding window must
        // take out one copy, not all of them. Medians are then whole or end in .5, which lets the
        // results be compared exactly.
        readings.emplace_back(t, std::round(field));
    }
    const NmeaSeries series = mag_series(readings);
    const std::vector<double> got = running_median_difference(series, 30.0);
    ASSERT_EQ(got.size(), readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::vector<double> window;
        for (const auto& [tj, fj] : readings) {
            if (tj >= readings[i].first - 15.0 && tj <= readings[i].first + 15.0) {
                window.push_back(fj);
            }
        }
        std::sort(window.begin(), window.end());
        const std::size_t n = window.size();
        // The window holds at least the reading itself, so n is 1 or more, and n / 2 - 1 is
        // reached only from n = 2 up.
        const double median =
            n % 2 == 1 ? window[n / 2] : (window[n / 2 - 1] + window[n / 2]) / 2.0;
        ASSERT_EQ(got[i], readings[i].second - median) << i;
    }
}

// Comparing with NaN is false both ways, so a plain less-than gives no consistent order, and a
// search in the sorted window could miss its value; the expected result has NaN ranked last.
TEST(RunningMedianDifference, NotANumberDoesNotUnsortTheWindow) {
    const NmeaSeries series =
        mag_series({{0.0, 48000.0}, {1.0, kNaN}, {2.0, 48010.0}, {3.0, 48020.0}, {40.0, 5.0}});
    const std::vector<double> got = running_median_difference(series, 30.0);
    // Window of the first four: 48000, 48010, 48020, NaN (last) -> median between 48010 and
    // 48020 as sorted with NaN at the end.
    EXPECT_EQ(got[0], 48000.0 - 48015.0);
    EXPECT_TRUE(std::isnan(got[1]));
    EXPECT_EQ(got[4], 0.0) << "the readings left the window again";
}

TEST(TrackSegments, CutAtGapsOfMoreThan120Seconds) {
    // Fixes are written as time, lat, lon, while segment points hold lon, lat, so 1.0, 2.0 comes
    // back as 2.0, 1.0. The cut falls at 221 - 100 = 121 s.
    const NmeaSeries series =
        fixes_at({{0.0, 1.0, 2.0}, {100.0, 1.1, 2.1}, {221.0, 1.2, 2.2}, {341.0, 1.3, 2.3}});
    // 0 and 100 together; 221 starts a new segment; 341 is exactly 120 s later and joins it.
    EXPECT_EQ(split_track_segments(series.fixes),
              (std::vector<TrackSegment>{{{2.0, 1.0}, {2.1, 1.1}}, {{2.2, 1.2}, {2.3, 1.3}}}));
    // The single point after a gap is dropped.
    const NmeaSeries lone = fixes_at({{0.0, 1.0, 2.0}, {100.0, 1.1, 2.1}, {221.0, 1.2, 2.2}});
    EXPECT_EQ(split_track_segments(lone.fixes),
              (std::vector<TrackSegment>{{{2.0, 1.0}, {2.1, 1.1}}}));
    EXPECT_TRUE(split_track_segments(fixes_at({{0.0, 1.0, 2.0}}).fixes).empty());
}

TEST(TrackLength, HaversineOverEveryPairGapsIncluded) {
    EXPECT_EQ(track_length_m(fixes_at({{0.0, 1.0, 2.0}}).fixes), 0.0);
    EXPECT_EQ(track_length_m({}), 0.0);
    const double degree = 6371000.0 * std::numbers::pi / 180.0;
    // One degree north, then a long gap and one degree east along the equator.
    const NmeaSeries series = fixes_at({{0.0, -1.0, 0.0}, {10.0, 0.0, 0.0}, {900.0, 0.0, 1.0}});
    // The 890 s gap, which would cut the segments, still adds its degree: two degrees make about
    // 222,390 m.
    EXPECT_NEAR(track_length_m(series.fixes), 2.0 * degree, 1e-6);
    // At 60 degrees north the great circle is a little shorter than the parallel.
    const double across = haversine_m(60.0, 0.0, 60.0, 1.0);
    EXPECT_LT(across, degree * 0.5);
    EXPECT_GT(across, degree * 0.5 - 1.0);
}

// json.at throws on an absent key. Indexing a non-const json would insert null instead, and a null
// check would then pass for a key that was never written.
const nlohmann::json& at(const nlohmann::json& json, const char* key) {
    return json.at(key);
}

TEST(NmeaSummary, EmptyInput) {
    fixtures::TemporaryFolder folder;
    const auto path = folder / "empty.nmea";
    fixtures::write_text_file(path, "");
    FeedDecoder decoder = new_feed_decoder(path, {});
    ASSERT_TRUE(decode_feed(decoder));
    // With no observations the ranges and the time become null while counts stay 0. The input file
    // appears by name only, without its folder.
    const nlohmann::json summary = build_nmea_summary(path, decoder, series_of({}));
    EXPECT_TRUE(at(summary, "time").is_null());
    EXPECT_EQ(at(summary, "fixes"), 0);
    EXPECT_EQ(at(summary, "trackLengthM"), 0.0);
    EXPECT_TRUE(at(summary, "depthM").is_null());
    EXPECT_TRUE(at(summary, "waterTempC").is_null());
    EXPECT_TRUE(at(summary, "magnetometer").is_null());
    EXPECT_EQ(at(summary, "headingSamples"), (nlohmann::json{{"magnetic", 0}, {"true", 0}}));
    EXPECT_EQ(at(summary, "motionSamples"), 0);
    EXPECT_EQ(at(summary, "inputFile"), "empty.nmea");
    EXPECT_EQ(at(summary, "lines"), 0);
    EXPECT_EQ(at(summary, "overflowLines"), 0);
}

TEST(NmeaSummary, CountsRangesTimeAndRule) {
    fixtures::TemporaryFolder folder;
    fixtures::MixedLogSpec spec;
    spec.seconds = 20;
    spec.mtw = true;
    spec.bad_checksum_every = 5;
    spec.cut_off_every = 10;
    spec.foreign_every = 4;
    fixtures::MixedLogCounts counts;
    // The fixture fills counts with what it wrote, and these serve as expected values below, so
    // the checks follow the log's make-up.
    std::string text = fixtures::mixed_log_text(spec, &counts);
    // 9 << 20 is 9,437,184 bytes against a limit of 8,388,608. The line shows up in overflowLines;
    // as counts was filled before it was appended, it is expected neither in lines nor in the
    // rejected total.
    text += std::string(9 << 20, 'x') + "\n"; // over the 8 MiB line limit
    const auto path = folder / "survey.log";
    fixtures::write_text_file(path, text);
    FeedDecoder decoder = new_feed_decoder(path, {});
    ASSERT_TRUE(decode_feed(decoder));
    NmeaSeries series = series_of(decoder.observations);
    // A reading that is not a number is skipped in the ranges.
    series.depth.push_back({series.depth.back().time, kNaN});
    const nlohmann::json s = build_nmea_summary(path, decoder, series);

    const nlohmann::json decoded = feed_decoder_summary(decoder);
    EXPECT_EQ(at(s, "lines"), counts.lines);
    EXPECT_EQ(at(s, "checksum"), (nlohmann::json{{"bad", counts.checksum_bad},
                                                 {"missing", counts.checksum_missing},
                                                 {"ok", counts.checksum_ok}}));
    // The total adds bad checksums, cut-off lines and other lines; rejected samples are listed
    // beside them but not added.
    EXPECT_EQ(
        at(s, "rejectedLines"),
        (nlohmann::json{{"badChecksum", counts.checksum_bad},
                        {"cutOffOrUnreadable", counts.partial},
                        {"notNmeaNotMagnetometer", counts.other_lines},
                        {"samples", decoded.at("rejectedSamples")},
                        {"total", counts.checksum_bad + counts.partial + counts.other_lines}}));
    EXPECT_EQ(at(s, "sentencesByType"), decoded.at("sentences"));
    EXPECT_EQ(at(s, "binaryFrames"), 0);
    EXPECT_EQ(at(s, "overflowLines"), 1);
    EXPECT_EQ(at(s, "fixes"), 20);
    EXPECT_EQ(at(s, "motionSamples"), series.motion.size());
    EXPECT_EQ(at(s, "headingSamples"),
              (nlohmann::json{{"magnetic", 0}, {"true", series.heading_true.size()}}));
    const auto depths = at(s, "depthM");
    EXPECT_EQ(at(depths, "count"), series.depth.size());
    EXPECT_EQ(at(depths, "min"), 12.0);
    EXPECT_EQ(at(depths, "max"), 22.0);
    EXPECT_EQ(at(at(s, "waterTempC"), "count"), 20);
    EXPECT_EQ(at(s, "time"), (nlohmann::json{{"dateKnown", true},
                                             {"durationS", 19.0},
                                             {"end", "2024-03-01T12:00:19.000Z"},
                                             {"start", "2024-03-01T12:00:00.000Z"}}));
    EXPECT_NEAR(at(s, "trackLengthM").get<double>(), track_length_m(series.fixes), 1e-9);
    EXPECT_TRUE(at(s, "limits").get<std::string>().starts_with("An NMEA feed carries position"));

    // Readings through a rule the decoder learnt, times of the first day only.
    NmeaSeries mag;
    mag.mag = {{10.0, 48000.0, {}, {}, {}, true}, {70.0, 48100.0, {}, {}, {}, false}};
    // The same decoder now serves a different series: the time range and the known date follow the
    // readings passed in, so 10.0 becomes 1970 although the log itself has a date. autoDetected is
    // true with one such reading out of two, even while rule is null.
    const nlohmann::json m = build_nmea_summary(path, decoder, mag);
    EXPECT_EQ(at(m, "magnetometer"),
              (nlohmann::json{{"autoDetected", true},
                              {"count", 2},
                              {"maxNt", 48100.0},
                              {"minNt", 48000.0},
                              {"residualMeaning",
                               "difference from the running median (30 s window); not a "
                               "detection"},
                              {"rule", nullptr}}));
    EXPECT_EQ(at(at(m, "time"), "dateKnown"), false);
    EXPECT_EQ(at(at(m, "time"), "start"), "1970-01-01T00:00:10.000Z");
}

} // namespace
} // namespace kestrune
