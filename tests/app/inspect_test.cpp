/*
 * Checks the summary that inspecting a recording gives, and that a pipeline run on the same file
 * carries the same notes or the same refusal. The first tests build a log or a list of
 * observations in memory and hand it straight to the summary functions and track helpers. The
 * later ones write small files into a temporary folder and go through api_inspect_file, so that
 * recognising the format and reporting errors take part too. Many expected numbers follow from
 * fixture defaults such as start position, ping interval and depth, so a changed default shows up
 * here as a failure. TrackPosition holds longitude first, while fix_at takes latitude first.
 */
#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app/json_forms/result_forms.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/mag_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/unreadable_inputs.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

namespace kestrune {
namespace {

using fixtures::PingSeries;
using fixtures::SonarLogBuilder;

// Stands for a time, depth or coordinate that is not known. It compares unequal even to itself, so
// expected values never use it directly: the tests look at what it turns into, such as a skipped
// reading or a JSON null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds the recording by hand, without a reader. The log is moved into prepared first and copied
// to raw from there, since the argument is empty after the move. Channel discovery comes last
// because it reads prepared.
LoadedRecording loaded(SonarLog log, std::string label = "Garmin RSD") {
    LoadedRecording recording;
    recording.prepared = std::move(log);
    recording.raw = recording.prepared;
    recording.label = std::move(label);
    recording.discovery = discover_channels(recording.prepared);
    return recording;
}

// A channel as the recording declares it. Declaring one does not give it pings, and an empty name
// is allowed; the first test relies on both.
ChannelInfo channel(std::string name, std::uint32_t id) {
    ChannelInfo info;
    info.name = std::move(name);
    info.channel_id = id;
    return info;
}

// A run of side-scan pings on one channel. The first shape argument is the sample count that the
// summary reports, 200 here. Position, depth and interval keep the fixture's defaults, which the
// expected values below show to be 45 north, 63 west, 12 m and 100 ms.
PingSeries series(std::uint32_t channel, std::size_t count, std::uint8_t side) {
    PingSeries s;
    s.channel_id = channel;
    s.count = count;
    s.shape = fixtures::side_scan_shape(200, 20);
    s.beam_side = side;
    return s;
}

// Three channels have pings: 10 + 10 + 3 = 23. Channel 7 is declared but has none, so it is not
// listed. Channel 5 has an empty name and channel 9 is not declared at all, and both are labelled
// "unknown".
TEST(RecordingSummary, ChannelsTrackDurationDepthAndLayout) {
    PingSeries port = series(4, 10, kBeamSidePort);
    PingSeries starboard = series(5, 10, kBeamSideStarboard);
    starboard.longitude = -62.0; // same times as the port wing: never a track position
    starboard.depth_m = 8.5F;
    starboard.shape = fixtures::side_scan_shape(120, 20);
    PingSeries unnamed = series(9, 3, kBeamSidePort);
    unnamed.interval_ms = 500;
    // Without a latitude these three pings add no track position, and their depth of 0 must not
    // become the minimum depth.
    unnamed.latitude = std::nullopt;
    unnamed.depth_m = 0.0F;
    const SonarLog log = SonarLogBuilder()
                             .channel_info(channel("UHD Port", 4))
                             .channel_info(channel("", 5))
                             .channel_info(channel("No pings", 7))
                             .add(port)
                             .add(starboard)
                             .add(unnamed)
                             .build();
    // The log is copied here, not moved, because the layout check at the end of the test needs it
    // again.
    const LoadedRecording recording = loaded(log);
    const FileSummary summary = recording_file_summary(recording);

    EXPECT_EQ(summary.format, "Garmin RSD");
    EXPECT_EQ(summary.ping_count, 23U);
    EXPECT_EQ(summary.channels,
              (std::vector<ChannelSummary>{
                  {4, "UHD Port", 10, 200}, {5, "unknown", 10, 120}, {9, "unknown", 3, 200}}));
    // Ten positions from 20 positioned pings: the starboard pings share their times with the port
    // ones, and one time gives one position. Were they mixed in, the track would jump a whole
    // degree of longitude back and forth.
    ASSERT_EQ(summary.track.size(), 10U);
    for (std::size_t i = 0; i < summary.track.size(); ++i) {
        EXPECT_DOUBLE_EQ(summary.track[i].longitude, -63.0 + 1e-5 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(summary.track[i].latitude, 45.0 + 1e-5 * static_cast<double>(i));
    }
    EXPECT_TRUE(summary.has_gps);
    // Nine steps of 1e-5 degrees north and east at 45 degrees north, measured as the viewer and
    // the report measure them: along the port wing's fixes, on the sphere.
    const double step_m = 1e-5 * 111320.0 * std::sqrt(1.0 + 0.5);
    // A step is 1.1132 m north and 1.1132 * cos 45 m east, so 1.1132 * sqrt(1.5) = 1.363 m, and
    // nine make about 12.27 m. The tolerance of 0.2 % is needed because 111,320 m per degree is
    // about 0.11 % more than the sphere's 111,195 m.
    EXPECT_NEAR(summary.length_m, 9 * step_m, 2e-3 * summary.length_m);
    EXPECT_DOUBLE_EQ(summary.length_m, great_circle_track_length_m(summary.track));
    // The port wing's span too, as the report and viewer give it (1,000,000 ms to 1,000,900 ms),
    // though channel 9 pings on to 1,001,000 ms.
    EXPECT_DOUBLE_EQ(summary.duration_s, 0.9);
    // The minimum comes from the starboard pings at 8.5 m. Channel 9 reports 0 m, which counts as
    // no depth; taken as a reading it would make the minimum 0.
    EXPECT_EQ(summary.depth_min_m, 8.5F);
    EXPECT_EQ(summary.depth_max_m, 12.0F);
    EXPECT_EQ(summary.stitch_layout, propose_stitch_layouts(log, recording.discovery));
}

// Recordings that lack positions, a time span or depths still get a summary. The gaps show as an
// empty track and zeros, not as an error or a NaN.
TEST(RecordingSummary, SparseRecordings) {
    struct Case {
        const char* name;
        std::vector<PingSeries> pings;
        bool has_gps;
        double duration_s;
        float depth_min;
        float depth_max;
    };
    // Six pings at 100 ms span five intervals, hence 0.5 s. The duration does not depend on
    // positions: it is still measured when the track is empty.
    PingSeries no_fix = series(4, 6, kBeamSidePort);
    no_fix.latitude = std::nullopt;
    PingSeries one_time_a = series(4, 1, kBeamSidePort);
    PingSeries one_time_b = series(5, 1, kBeamSideStarboard);
    // Both pings have the same time and a depth of 0. One position is enough for has_gps, the span
    // is 0 s, and with no usable depth both ends of the range are 0.
    one_time_a.depth_m = one_time_b.depth_m = 0.0F;
    PingSeries no_depth = series(4, 4, kBeamSidePort);
    // A NaN depth is treated like a missing one, so the range falls back to 0 and 0. Four pings
    // give three intervals, 0.3 s.
    no_depth.depth_m = std::nanf("");
    const Case cases[] = {
        {"no position at all", {no_fix}, false, 0.5, 12.0F, 12.0F},
        {"every ping at one time, no depth", {one_time_a, one_time_b}, true, 0.0, 0.0F, 0.0F},
        {"depths not a number", {no_depth}, true, 0.3, 0.0F, 0.0F},
    };
    for (const Case& c : cases) {
        SonarLogBuilder builder;
        for (const PingSeries& s : c.pings) {
            builder.add(s);
        }
        const FileSummary summary = recording_file_summary(loaded(builder.build()));
        EXPECT_EQ(summary.has_gps, c.has_gps) << c.name;
        // has_gps and the track have to agree, since a caller may test one and then use the other.
        EXPECT_EQ(summary.track.empty(), !c.has_gps) << c.name;
        if (!c.has_gps) {
            EXPECT_EQ(summary.length_m, 0.0) << c.name;
        }
        EXPECT_DOUBLE_EQ(summary.duration_s, c.duration_s) << c.name;
        EXPECT_EQ(summary.depth_min_m, c.depth_min) << c.name;
        EXPECT_EQ(summary.depth_max_m, c.depth_max) << c.name;
        // A sonar log gets a layout proposal even with a single channel. The field stays empty for
        // the text logs and the multibeam file further down.
        EXPECT_TRUE(summary.stitch_layout.has_value()) << c.name;
    }
}

// The step is k = n / 800 in whole numbers, and positions 0, k, 2k and so on are kept. With 1,599
// positions k is still 1 and nothing is dropped; 1,600 gives k = 2 and 800 positions. With 4,001,
// k is 5 and the indices run from 0 to 4,000, which makes 801, so 800 is not an upper limit.
TEST(TrackHelpers, ThinningKeepsEveryKthPosition) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},      {1, 1},      {1599, 1599},
                                                         {1600, 800}, {2400, 800}, {4001, 801}};
    for (const auto& [n, kept] : cases) {
        std::vector<TrackPosition> track(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The longitude carries the index, so the check below sees which positions were kept
            // and not just how many.
            track[i] = {static_cast<double>(i), 0.0};
        }
        const std::vector<TrackPosition> thinned = thin_track(track);
        ASSERT_EQ(thinned.size(), kept) << n;
        // Below 800 positions the division gives 0. The lower bound of 1 keeps the step usable,
        // and short tracks come through whole.
        const std::size_t k = std::max<std::size_t>(1, n / 800);
        for (std::size_t j = 0; j < thinned.size(); ++j) {
            EXPECT_EQ(thinned[j].longitude, static_cast<double>(j * k)) << n;
        }
    }
    // 2,400 positions: k = 3, so the last one (index 2,399) is dropped.
    std::vector<TrackPosition> track(2400);
    // The other positions are all zero, so a 1.0 at the end of the result would betray the last
    // position. The final one kept is index 799 * 3 = 2,397.
    track.back().longitude = 1.0;
    EXPECT_EQ(thin_track(track).back().longitude, 0.0);
}

// The two helpers use different models and disagree slightly: one degree north is 111,320 m on the
// flat one and about 111,195 m on the sphere. Callers that compare lengths must therefore use the
// same helper on both sides.
TEST(TrackHelpers, Lengths) {
    const std::vector<TrackPosition> north{{0.0, 0.0}, {0.0, 1.0}};
    const std::vector<TrackPosition> east_at_60{{10.0, 60.0}, {10.002, 60.0}};
    EXPECT_NEAR(flat_track_length_m(north), 111320.0, 1e-6);
    // The flat length shrinks eastward steps by the cosine of the latitude: 0.002 degrees *
    // 111,320 m * cos 60 = 111.32 m.
    EXPECT_NEAR(flat_track_length_m(east_at_60), 111.32, 1e-6);
    // One degree of a great circle of 12,742 km diameter.
    EXPECT_NEAR(great_circle_track_length_m(north), 6371000.0 * std::numbers::pi / 180.0, 1e-6);
    // The length is the sum of the steps, not the distance from the first position to the last,
    // which would be 0 here.
    const std::vector<TrackPosition> there_and_back{{0.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}};
    EXPECT_NEAR(great_circle_track_length_m(there_and_back), 2 * great_circle_track_length_m(north),
                1e-6);
    // A length needs two positions. An empty track and a single position both give exactly 0.
    for (const auto& few : {std::vector<TrackPosition>{}, std::vector<TrackPosition>{{3, 4}}}) {
        EXPECT_EQ(flat_track_length_m(few), 0.0);
        EXPECT_EQ(great_circle_track_length_m(few), 0.0);
    }
}

// Source name and time basis are the same for every observation, so the tests vary only the kind
// and the time, in seconds.
FeedObservation observation(ObservationKind kind, double time) {
    return {"log", std::move(kind), time, TimeBasis::Sentence};
}

// Latitude comes first here, but the summary's track has longitude first: fix_at(48.0, 11.0) is
// expected back as {11.0, 48.0}.
obs::Fix fix_at(double lat, double lon) {
    obs::Fix fix;
    fix.lat = lat;
    fix.lon = lon;
    return fix;
}

// The observations are deliberately out of time order. All seven count as pings, including the fix
// without a position and the water temperature, though neither of those adds to a channel entry.
TEST(TextFeedSummary, FixesChannelsAndTimeSpan) {
    obs::Fix no_position;
    no_position.quality = 0;
    const std::vector<FeedObservation> observations = {
        observation(obs::Mag{}, 300.0),
        observation(fix_at(48.0, 11.0), 100.0),
        observation(fix_at(48.5, 11.5), 100.004), // the same instant: merged into the first
        observation(fix_at(48.001, 11.0), 100.01),
        observation(no_position, 200.0),
        observation(obs::Depth{.depth_m = 12.25}, 50.0),
        observation(obs::WaterTemp{.temp_c = 14.0}, kNaN),
    };
    const FileSummary summary = text_feed_file_summary(observations);
    EXPECT_EQ(summary.format, "NMEA 0183 log (positions and readings, no sonar imagery)");
    EXPECT_EQ(summary.ping_count, 7U);
    EXPECT_EQ(summary.channels,
              (std::vector<ChannelSummary>{{0, "2 fixes", 2, 0},
                                           {1, "1 depth readings", 1, 0},
                                           {2, "1 magnetometer readings", 1, 0}}));
    // The merged fix keeps the first position, 48.0 and not 48.5. A gap of 4 ms is one instant,
    // while the next fix, 10 ms after the first, stands on its own.
    EXPECT_EQ(summary.track, (std::vector<TrackPosition>{{11.0, 48.0}, {11.0, 48.001}}));
    EXPECT_TRUE(summary.has_gps);
    EXPECT_NEAR(summary.length_m, 6371000.0 * std::numbers::pi / 180.0 * 0.001, 1e-6);
    // From the depth at 50 s to the magnetometer reading at 300 s. The NaN time is left out of the
    // span; it would otherwise spoil the subtraction.
    EXPECT_DOUBLE_EQ(summary.duration_s, 250.0);
    EXPECT_FALSE(summary.stitch_layout.has_value());
}

// The range behaves as if the minimum started at infinity and the maximum at 0, with NaN depths
// skipped. Readings that are all NaN thus leave infinity as the minimum, and a lone -2 leaves the
// maximum at 0. With no depth readings at all, both are 0.
TEST(TextFeedSummary, DepthRange) {
    struct Case {
        std::vector<double> depths;
        float min;
        float max;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {{}, 0.0F, 0.0F},
        {{kNaN, kNaN}, inf, 0.0F},
        {{-2.0, kNaN}, -2.0F, 0.0F},
        {{12.25, 3.5, kNaN}, 3.5F, 12.25F},
    };
    for (const Case& c : cases) {
        std::vector<FeedObservation> observations = {observation(obs::Mag{}, 1.0)};
        for (double d : c.depths) {
            observations.push_back(observation(obs::Depth{.depth_m = d}, 2.0));
        }
        const FileSummary summary = text_feed_file_summary(observations);
        EXPECT_EQ(summary.depth_min_m, c.min) << c.depths.size();
        EXPECT_EQ(summary.depth_max_m, c.max) << c.depths.size();
        // Without depth readings the entry is left out; the magnetometer keeps its id 2.
        EXPECT_EQ(summary.channels.back().id, 2U);
        // The fixes entry is present even with a count of 0, so there are two entries without
        // depths and three with them.
        EXPECT_EQ(summary.channels.size(), c.depths.empty() ? 2U : 3U);
        EXPECT_FALSE(summary.has_gps);
    }
}

// Pins the exact text: key order, escaped quotes and number forms. NaN and infinity have no JSON
// form and become null, whole values keep their ".0", and the float 0.1F is written as 0.1 without
// the extra digits it gains as a double.
TEST(FileSummaryJson, Golden) {
    FileSummary summary;
    summary.format = "Demo \"survey\"";
    summary.ping_count = 3;
    summary.channels = {{4, "UHD Port", 3, 1000}};
    summary.has_gps = true;
    summary.track = {{-86.24, 42.913}, {kNaN, 1.0}};
    summary.length_m = 12.5;
    summary.duration_s = 0.0;
    summary.depth_min_m = std::numeric_limits<float>::infinity();
    summary.depth_max_m = 0.1F;
    // The closing brace is left off so that the second check can append the layout after the same
    // text. Without a layout or notes, those keys are absent rather than null.
    const std::string head =
        R"({"format":"Demo \"survey\"","pingCount":3,"channels":[{"id":4,"label":"UHD Port",)"
        R"("pings":3,"samples":1000}],"hasGps":true,"track":[[-86.24,42.913],[null,1.0]],)"
        R"("lengthM":12.5,"durationS":0.0,"depthMinM":null,"depthMaxM":0.1)";
    EXPECT_EQ(file_summary_to_json(summary), head + "}");

    summary.stitch_layout = StitchLayoutProposal{};
    EXPECT_EQ(file_summary_to_json(summary),
              head + R"(,"stitchLayout":{"autoConfidence":0.0,"needsConfirmation":true,)"
                     R"("recommendedId":"none","candidates":[]}})");
}

TEST(ApiInspectFile, MultibeamAndNmeaFiles) {
    fixtures::TemporaryFolder folder;
    // The leading #IIP datagram is built with model number 2040, the number the format text shows
    // as EM 2040. The three pings follow it in one byte stream.
    std::vector<std::uint8_t> kmall = fixtures::kmall_other_datagram("#IIP", 2040);
    for (int i = 0; i < 3; ++i) {
        fixtures::KmallPingSpec ping;
        ping.time_sec = 1700000000 + 2 * i;
        // The last ping falls on a half second. The pings are at 0, 2 and 4.5 s, so the expected
        // 4.5 s also proves that the nanoseconds are counted.
        ping.time_nanosec = i == 2 ? 500000000 : 0;
        ping.latitude = 59.0 + 0.0001 * i;
        ping.soundings = fixtures::kmall_swath(21, 10.0F + static_cast<float>(i));
        const auto datagram = fixtures::kmall_mrz_datagram(ping);
        kmall.insert(kmall.end(), datagram.begin(), datagram.end());
    }
    const auto kmall_path = folder / "line.bin"; // recognised by its content
    fixtures::write_file(kmall_path, kmall);
    // Reading the file directly gives the sounding count and depth range to compare with, so the
    // test does not repeat how the reader derives them from the swath.
    const auto survey = read_kmall_file(kmall_path);
    ASSERT_TRUE(survey) << survey.error().full_text();

    const auto multibeam = api_inspect_file(kmall_path.string());
    ASSERT_TRUE(multibeam) << multibeam.error().full_text();
    EXPECT_EQ(multibeam->format, "Kongsberg KMALL multibeam (EM 2040)");
    EXPECT_EQ(multibeam->ping_count, 3U);
    EXPECT_EQ(multibeam->channels,
              (std::vector<ChannelSummary>{
                  {0, std::to_string(survey->sounding_count) + " soundings", 3, 0}}));
    EXPECT_TRUE(multibeam->has_gps);
    ASSERT_EQ(multibeam->track.size(), 3U);
    EXPECT_DOUBLE_EQ(multibeam->track[2].latitude, 59.0002);
    EXPECT_EQ(multibeam->track[2].longitude, 10.0);
    // This length is the flat one: 0.0002 degrees * 111,320 m = 22.264 m. The sphere would give
    // about 22.239 m, far outside the tolerance.
    EXPECT_NEAR(multibeam->length_m, 0.0002 * 111320.0, 1e-6);
    EXPECT_DOUBLE_EQ(multibeam->duration_s, 4.5);
    EXPECT_EQ(multibeam->depth_min_m, survey->depth_min_m);
    EXPECT_EQ(multibeam->depth_max_m, survey->depth_max_m);
    EXPECT_LT(multibeam->depth_min_m, multibeam->depth_max_m);
    EXPECT_FALSE(multibeam->stitch_layout.has_value());

    fixtures::MixedLogSpec spec;
    fixtures::MixedLogCounts counts;
    const auto nmea_path = folder / "track.nmea";
    fixtures::write_text_file(nmea_path, fixtures::mixed_log_text(spec, &counts));
    const auto nmea = api_inspect_file(nmea_path.string());
    ASSERT_TRUE(nmea) << nmea.error().full_text();
    EXPECT_EQ(nmea->format, "NMEA 0183 log (positions and readings, no sonar imagery)");
    // Motions and headings count as pings although they have no channel entry, so the total is
    // more than the sum of the entries listed below.
    EXPECT_EQ(nmea->ping_count, counts.fixes + counts.motions + counts.headings + counts.depths);
    // GGA and RMC of one second are one fix.
    EXPECT_EQ(nmea->channels, (std::vector<ChannelSummary>{{0, "60 fixes", 60, 0},
                                                           {1, "60 depth readings", 60, 0}}));
    EXPECT_EQ(nmea->track.size(), 60U);
    EXPECT_DOUBLE_EQ(nmea->length_m, great_circle_track_length_m(nmea->track));
    EXPECT_GT(nmea->length_m, 0.0);
    // Sixty fixes one second apart span 59 intervals.
    EXPECT_DOUBLE_EQ(nmea->duration_s, 59.0);
    EXPECT_EQ(nmea->depth_min_m, 12.0F);
    EXPECT_EQ(nmea->depth_max_m, 22.0F);

    // Magnetometer lines among the sentences, no depth: ids 0 and 2.
    spec.dpt = false;
    spec.seconds = 40;
    std::string text = fixtures::mixed_log_text(spec);
    for (int i = 0; i < 40; ++i) {
        // The readings fall on the same seconds as the sentences but are appended after all of
        // them, so the file's lines are not in time order.
        text += fixtures::mag_csv_line(48123.45 + 0.37 * i * i, spec.start_time + i, 80) + "\n";
    }
    fixtures::write_text_file(nmea_path, text);
    const auto with_mag = api_inspect_file(nmea_path.string());
    ASSERT_TRUE(with_mag) << with_mag.error().full_text();
    EXPECT_EQ(with_mag->channels,
              (std::vector<ChannelSummary>{{0, "40 fixes", 40, 0},
                                           {2, "40 magnetometer readings", 40, 0}}));
}

TEST(ApiInspectFile, MagnetometerExport) {
    fixtures::TemporaryFolder folder;
    const auto path = folder / "survey.txt";
    std::vector<fixtures::MagRowSpec> rows = fixtures::mag_line_rows(30, 1704456000.0, 0.5);
    // A row without a field value still holds a position. It stays in the ping count and in the 30
    // positions, and only the readings drop to 29.
    rows[7].field_nt.reset();
    fixtures::write_text_file(path, fixtures::mag_log_text(rows));
    const auto summary = api_inspect_file(path.string());
    ASSERT_TRUE(summary) << summary.error().full_text();
    EXPECT_EQ(summary->format, "Marine Magnetics magnetometer export (CSV: field, quality flags, "
                               "positions; no sonar imagery)");
    EXPECT_EQ(summary->ping_count, 30U);
    EXPECT_EQ(summary->channels,
              (std::vector<ChannelSummary>{{0, "30 positions", 30, 0},
                                           {2, "29 magnetometer readings", 29, 0}}));
    ASSERT_TRUE(summary->has_gps);
    // The track follows the layback positions, not the GPS antenna.
    EXPECT_DOUBLE_EQ(summary->track.front().latitude, 50.0 - 2e-4);
    EXPECT_EQ(summary->track.size(), 30U);
    EXPECT_DOUBLE_EQ(summary->length_m, great_circle_track_length_m(summary->track));
    // Thirty rows at 0.5 s give 29 intervals, 14.5 s.
    EXPECT_DOUBLE_EQ(summary->duration_s, 14.5);
    EXPECT_EQ(summary->depth_max_m, 0.0F);
    EXPECT_FALSE(summary->stitch_layout);

    // GPS positions only: no track, and the positions entry counts 0.
    for (fixtures::MagRowSpec& row : rows) {
        row.layback_latitude.reset();
        row.layback_longitude.reset();
    }
    fixtures::write_text_file(path, fixtures::mag_log_text(rows));
    const auto gps_only = api_inspect_file(path.string());
    ASSERT_TRUE(gps_only) << gps_only.error().full_text();
    EXPECT_FALSE(gps_only->has_gps);
    EXPECT_TRUE(gps_only->track.empty());
    EXPECT_EQ(gps_only->channels[0], (ChannelSummary{0, "0 positions", 0, 0}));
}

// Each failure has to name the file or the cause. A missing file gets the same message whatever
// its extension, and "demo:Survey" is looked up as an ordinary path.
TEST(ApiInspectFile, Failures) {
    fixtures::TemporaryFolder folder;
    const std::string missing = (folder / "missing.rsd").string();
    const std::string missing_kmall = (folder / "missing.kmall").string();
    const std::string empty = (folder / "empty.xyz").string();
    fixtures::write_text_file(empty, "");
    const std::string mag = (folder / "mag.csv").string();
    // The header is recognised as a magnetometer table, but the single row is rejected for its
    // time. The error therefore comes from that reader and not from the "Cannot read" check.
    fixtures::write_text_file(mag, "Field,Reading_Time,Signal,Lat,Lon\n48123.1,12:00:00,87,1,2\n");
    const std::pair<std::string, std::string> cases[] = {
        {missing, "File not found: " + missing},
        {"demo:Survey", "File not found: demo:Survey"},
        {missing_kmall, "File not found: " + missing_kmall},
        {empty, "Cannot read " + empty + ": File is empty"},
        {mag, "Magnetometer read failed: no magnetometer readings: all 1 rows rejected (bad time)"},
    };
    for (const auto& [name, error] : cases) {
        const auto summary = api_inspect_file(name);
        ASSERT_FALSE(summary) << name;
        // Only the start is compared, so a message may go on with further detail. The unreadable
        // inputs below are held to their exact text.
        EXPECT_TRUE(summary.error().full_text().starts_with(error)) << summary.error().full_text();
    }
    fixtures::TemporaryFolder special;
    for (const fixtures::UnreadableInput& input : fixtures::make_unreadable_inputs(special)) {
        const auto summary = api_inspect_file(input.path);
        ASSERT_FALSE(summary) << input.path;
        EXPECT_EQ(summary.error().full_text(), "Cannot read " + input.path + ": " + input.cause);
    }
}

// What the reader noticed about the input goes with the inspection answer and with the run's
// result, in the record and in its JSON form, where the key is left out when there is nothing.
TEST(ApiInspectAndRun, TheReadersNotesGoWithTheAnswers) {
    fixtures::TemporaryFolder folder;
    fixtures::LowranceFrameSpec frame;
    frame.easting = fixtures::lowrance_easting(10.0);
    frame.northing = fixtures::lowrance_northing(60.0);
    // Each frame takes 160 bytes. Cutting 40 off the end therefore leaves 120 bytes of the third
    // frame, the number the second note gives.
    const std::vector<std::uint8_t> lowrance =
        fixtures::encode_lowrance_file(2, {frame, frame, frame});
    // The count constructor is needed here: a literal of zero bytes would be taken as an empty
    // string.
    const std::string zeros(64, '\0');
    fixtures::MixedLogSpec nmea;
    nmea.seconds = 10;
    const std::string mag = fixtures::mag_log_text(fixtures::mag_line_rows(20));

    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> starts; // the start of each note, in order
    };
    const std::vector<Case> cases = {
        // Renamed, and cut inside its last frame.
        {"cut.xtf",
         std::string(lowrance.begin(), lowrance.end() - 40),
         {"The file is named .xtf but holds a Lowrance SL2 recording: it was read as Lowrance "
          "SL2, by its content",
          "lowrance: the last 120 byte(s) do not make a whole frame and were not read"}},
        {"padded.nmea",
         fixtures::mixed_log_text(nmea) + zeros,
         {"nmea log: the file ends in 64 zero byte(s) after its text (a logger cut off while it "
          "wrote); they were not read"}},
        {"padded.txt",
         mag + zeros,
         {"magnetometer log: the file ends in 64 zero byte(s) after its text (a logger cut off "
          "while it wrote); they were not read"}},
        {"whole.sl2", std::string(lowrance.begin(), lowrance.end()), {}},
    };
    PipelineOptions options;
    // With the products switched off, the run still reads the file and answers, which is what the
    // notes need.
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.output_dir = (folder / "runs").string();
    const auto matches = [](const std::vector<std::string>& notes, const Case& c) {
        // The lengths are compared first. This catches surplus notes and keeps the index below
        // within c.starts.
        if (notes.size() != c.starts.size()) {
            return false;
        }
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (!notes[i].starts_with(c.starts[i])) {
                return false;
            }
        }
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        fixtures::write_text_file(path, c.bytes);

        const Result<FileSummary> summary = api_inspect_file(path);
        ASSERT_TRUE(summary) << summary.error().full_text();
        EXPECT_TRUE(matches(summary->notes, c)) << testing::PrintToString(summary->notes);
        // ordered_json keeps the keys as they were written. The plain json type sorts them by
        // name, and the check for the last key would then prove nothing.
        const nlohmann::ordered_json inspected =
            nlohmann::ordered_json::parse(file_summary_to_json(*summary));
        const Result<PipelineResult> run = api_run_pipeline(path, options, nullptr);
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_EQ(run->notes, summary->notes);
        const nlohmann::ordered_json answered =
            nlohmann::ordered_json::parse(pipeline_result_to_json(*run));
        if (c.starts.empty()) {
            EXPECT_FALSE(inspected.contains("notes"));
            EXPECT_FALSE(answered.contains("notes"));
            // With no notes the last key is some other one, so the checks on back() must not run.
            continue;
        }
        // The last key of both answers.
        EXPECT_EQ(inspected.back(), nlohmann::ordered_json(summary->notes));
        EXPECT_EQ(answered.back(), nlohmann::ordered_json(run->notes));
    }
}

// A channel id that a flipped bit made is no channel: the window does not list it, no product
// is made of it, and the note tells the user what was left out.
TEST(ApiInspectAndRun, DamagedChannelIdsAreNotedAndMakeNoProducts) {
    fixtures::TemporaryFolder folder;
    std::vector<fixtures::LowranceFrameSpec> frames(240);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // 0x0402 is 1026: channel 2 with the bit worth 1,024 set. That leaves 239 of the 240
        // frames on channel 2, the two numbers the note gives.
        frames[i].channel_type = i == 7 ? 0x0402 : 2; // a flipped bit in one frame's type
        frames[i].time_offset_ms = static_cast<std::uint32_t>(500 * i);
        frames[i].easting = fixtures::lowrance_easting(10.0);
        frames[i].northing = fixtures::lowrance_northing(60.0 + 1e-5 * static_cast<double>(i));
        // The sample level changes from frame to frame between 30 and 119, so it fits in a byte.
        frames[i].samples.assign(64, static_cast<std::uint8_t>(30 + i % 90));
    }
    const std::string path = (folder / "flipped.sl2").string();
    fixtures::write_file(path, fixtures::encode_lowrance_file(2, frames));
    const std::vector<std::string> notes = {
        "1 ping on channel id 1026, a channel of at most 5 pings beside 239 pings on channel 2: "
        "taken for damaged channel ids and left out of the products"};

    const Result<FileSummary> summary = api_inspect_file(path);
    ASSERT_TRUE(summary) << summary.error().full_text();
    ASSERT_EQ(summary->channels.size(), 1U);
    EXPECT_EQ(summary->channels[0].id, 2U);
    EXPECT_EQ(summary->notes, notes);

    PipelineOptions options;
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.arcgis = options.web_viewer = false;
    // The waterfall is the one product left on. Its file name carries the channel id, so the
    // artifact list shows which channels were drawn.
    options.waterfall = true;
    options.output_dir = (folder / "runs").string();
    const Result<PipelineResult> run = api_run_pipeline(path, options, nullptr);
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_EQ(run->notes, notes);
    std::vector<std::string> files;
    for (const OutputArtifact& artifact : run->outputs.artifacts) {
        // Only the file name is compared, because the folder part depends on where the run put its
        // output.
        files.push_back(std::filesystem::path(artifact.path).filename().string());
    }
    EXPECT_EQ(files, (std::vector<std::string>{"waterfall_ch2.png"}));
}

// A file that no reader claims is named as no recording, with the formats the program does
// read, by the load and by a run alike; the run makes no folder.
TEST(ApiInspectFile, FilesThatAreNoRecordingsNameTheFormatsRead) {
    fixtures::TemporaryFolder folder;
    const std::string notes = (folder / "notes.txt").string();
    fixtures::write_text_file(notes, "Survey notes\nline 2: calm sea\n");
    const std::string picture = (folder / "photo.png").string();
    // The length of 16 is given because the bytes include zeros; without it the string would end
    // at the first one, after eight bytes.
    fixtures::write_text_file(picture, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string formats =
        "Kongsberg KMALL, Marine Magnetics magnetometer export, NMEA log, Tritech StarFish "
        "logdoc, Imagenex SportScan 81S, Garmin RSD, Humminbird DAT/SON, Lowrance SL2, "
        "Lowrance SL3, EdgeTech JSF, Triton XTF, Blue Robotics / Cerulean, DeepVision DVS.";
    PipelineOptions options;
    options.output_dir = (folder / "out").string();
    for (const std::string& name : {notes, picture}) {
        const std::string expected =
            name + " is not a recording this program reads. It reads " + formats;
        const auto summary = api_inspect_file(name);
        ASSERT_FALSE(summary) << name;
        EXPECT_EQ(summary.error().full_text(), expected);
        const auto run = api_run_pipeline(name, options, nullptr);
        ASSERT_FALSE(run) << name;
        EXPECT_EQ(run.error().full_text(), expected);
    }
    // Neither run may leave a folder behind: the file has to be refused before any output is
    // prepared.
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
}

} // namespace
} // namespace kestrune
