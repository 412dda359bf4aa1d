/*
 * Follows a survey through write_multibeam_outputs into a run folder and checks what lands on
 * disk: pictures, sounding table, JSON summary and track, along with the artifact line that
 * describes each. Surveys are built in memory, so no KMALL input has to exist; the input path only
 * supplies the folder's name and place. Pictures and the summary are compared with what the grid,
 * render and JSON functions return for the same survey. Further tests cover folder naming and
 * failures, the grid cap, the exact summary text, the track log, and surveys that leave a picture
 * empty.
 */
#include "export/image_decode.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "multibeam/multibeam_products.hpp"

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Latitude comes before longitude here, whereas the sounding table writes longitude first. The
// default backscatter is an ordinary value, so tests that don't care about it still get a
// backscatter picture.
MultibeamSounding sounding(double latitude, double longitude, float depth, float across,
                           float backscatter = -25.0F) {
    MultibeamSounding s;
    s.latitude = latitude;
    s.longitude = longitude;
    s.depth_m = depth;
    s.across_m = across;
    s.backscatter_db = backscatter;
    return s;
}

// Pings along a line northward, each with a swath across it; counters and bounds as the
// reader would leave them.
MultibeamSurvey line_survey(const std::vector<std::size_t>& soundings_per_ping) {
    MultibeamSurvey survey;
    survey.echo_sounder_id = 2040;
    // Starting at the infinities lets the first sounding set every bound. A survey with no
    // soundings at all keeps them.
    survey.west = survey.south = std::numeric_limits<double>::infinity();
    survey.east = survey.north = -std::numeric_limits<double>::infinity();
    survey.depth_min_m = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < soundings_per_ping.size(); ++i) {
        MultibeamPing ping;
        ping.time_s = 1700000000.25 + static_cast<double>(i);
        // A step of 2e-5 degrees is about 2.2 m northward.
        ping.latitude = 59.0 + 2e-5 * static_cast<double>(i);
        ping.longitude = 10.0;
        ping.heading_deg = 0.1F;
        ping.transducer_depth_m = 0.5F;
        const std::size_t n = soundings_per_ping[i];
        for (std::size_t k = 0; k < n; ++k) {
            // Offsets run from -n/2 to n/2 - 1, so 60 soundings span -30 to 29 and the swath is
            // not quite symmetric.
            const float across = static_cast<float>(k) - static_cast<float>(n) / 2.0F;
            // Depth depends on the index within the ping alone: 60 soundings reach 10 + 0.1 * 59 =
            // 15.9 m.
            const float depth = 10.0F + 0.1F * static_cast<float>(k);
            // At 59 degrees north 1.75e-5 degrees of longitude is about 1 m, which keeps the
            // position in step with the across-track offset in metres.
            ping.soundings.push_back(
                sounding(ping.latitude, ping.longitude + 1.75e-5 * across, depth, across));
        }
        // Bounds come from the soundings and not from the ping positions, so a ping without
        // soundings leaves them alone.
        for (const MultibeamSounding& s : ping.soundings) {
            survey.west = std::min(survey.west, s.longitude);
            survey.east = std::max(survey.east, s.longitude);
            survey.south = std::min(survey.south, s.latitude);
            survey.north = std::max(survey.north, s.latitude);
            survey.depth_min_m = std::min(survey.depth_min_m, s.depth_m);
            survey.depth_max_m = std::max(survey.depth_max_m, s.depth_m);
        }
        survey.sounding_count += n;
        // A ping with no soundings is still added, since the track and the summary list it. The
        // move has to come last, after the bounds have been read from the ping.
        survey.pings.push_back(std::move(ping));
    }
    return survey;
}

// A final newline yields no extra empty entry, so the count is header plus soundings. A carriage
// return would stay inside its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Keeps the order of the artifacts, because callers compare it as part of the contract.
std::vector<std::string> kinds_of(const std::vector<OutputArtifact>& artifacts) {
    std::vector<std::string> kinds;
    for (const OutputArtifact& a : artifacts) {
        kinds.push_back(a.kind);
    }
    return kinds;
}

// Leaves the pictures, the table, the summary and the track, which is what the tests on exact
// artifact lists expect.
MultibeamOptions track_only_options() {
    MultibeamOptions options;
    options.kmz = false;
    options.web_viewer = false;
    return options;
}

// The whole run folder of a small survey: 3 pings, 100 accepted soundings, one ping whose
// soundings were all rejected.
TEST(MultibeamOutputs, RunFolderProductsAndLines) {
    fixtures::TemporaryFolder folder;
    MultibeamSurvey survey = line_survey({60, 0, 40});
    // line_survey leaves the rejected and partitioned counters alone, so they are set by hand; the
    // 7 must turn up in the description of the soundings.
    survey.rejected_count = 7;
    survey.skipped_partitioned = 1;
    // The first two soundings of the last ping get values that are not finite, to see how the
    // table spells them. They follow the header and the first ping's 60 rows, so they land in rows
    // 61 and 62.
    survey.pings[2].soundings[0].backscatter_db = std::numeric_limits<float>::quiet_NaN();
    survey.pings[2].soundings[1].backscatter_db = -std::numeric_limits<float>::infinity();
    const fs::path input = folder / "line 12.kmall";

    const Result<ProductRun> run = write_multibeam_outputs(input, survey, track_only_options());
    ASSERT_TRUE(run) << run.error().full_text();
    const fs::path out = folder / "line 12";
    EXPECT_EQ(run->output_dir, out.string());

    const std::vector<OutputArtifact>& lines = run->artifacts;
    ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"bathymetry", "backscatter", "soundings",
                                                         "summary", "kml"}));
    // The run was given no cap, so this must use the default of 4096 that the GridCap test pins;
    // another value could give other dimensions and fail the text and pixel checks below.
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 4096);
    EXPECT_EQ(lines[0].path, (out / "bathymetry.png").string());
    // In the run's units: feet by default.
    EXPECT_EQ(lines[0].details,
              fmt::format("Shaded bathymetry · {}×{} px · {:.1f} ft/px · depth 32.8–52.2 ft",
                          grid.cols, grid.rows, grid.ground_cell_m * 3.28084));
    EXPECT_EQ(lines[1].details, "Seabed backscatter on the same grid · 2–98 % stretch");
    EXPECT_EQ(lines[2].path, (out / "soundings.csv").string());
    EXPECT_EQ(lines[2].details, "100 soundings from 3 pings (lon, lat, depth, backscatter) · 7 "
                                "rejected by the echosounder left out");
    EXPECT_EQ(lines[3].path, (out / "multibeam.json").string());
    EXPECT_EQ(lines[3].details,
              "Kongsberg KMALL multibeam · EM 2040 · bounds, depth range and ping list");
    EXPECT_EQ(lines[4].path, (out / "track.kml").string());
    EXPECT_EQ(lines[4].details.rfind("Trackline + ", 0), 0U) << lines[4].details;

    // The pictures: one pixel a grid cell, RGBA colour and 8-bit grey.
    const auto bathymetry = read_file_bytes(out / "bathymetry.png");
    const auto backscatter = read_file_bytes(out / "backscatter.png");
    ASSERT_TRUE(bathymetry && backscatter);
    // A PNG opens with an 8-byte signature, then the header chunk's length and type (8), width and
    // height (8) and bit depth (1), which puts the colour type at offset 25.
    constexpr std::size_t kColourTypeAt = 25;
    EXPECT_EQ((*bathymetry)[kColourTypeAt], 6) << "RGBA";
    EXPECT_EQ((*backscatter)[kColourTypeAt], 0) << "grey";
    const auto decoded = test::decode_png(*bathymetry);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, grid.cols);
    EXPECT_EQ(decoded->height, grid.rows);
    // PNG is lossless, so the decoded pixels must match a fresh render byte for byte, given the
    // same depth range as fallback.
    EXPECT_EQ(decoded->pixels,
              render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m).pixels);

    // Every accepted sounding, the all-rejected ping adding none.
    const auto csv = read_file_text(out / "soundings.csv");
    ASSERT_TRUE(csv);
    const std::vector<std::string> rows = lines_of(*csv);
    ASSERT_EQ(rows.size(), 101U);
    EXPECT_EQ(rows[0], "longitude,latitude,depth_m,backscatter_db");
    // Offset -30 gives 10 - 30 * 1.75e-5 = 9.999475 degrees.
    EXPECT_EQ(rows[1], "9.9994750,59.0000000,10.00,-25.0");
    // The ping of 40 starts at offset -20, so 10 - 20 * 1.75e-5 = 9.99965. Its latitude is two
    // steps north, not one, because the empty ping still takes up a place on the line.
    EXPECT_EQ(rows[61], "9.9996500,59.0000400,10.00,NaN");
    EXPECT_EQ(rows[62], "9.9996675,59.0000400,10.10,-inf");
    EXPECT_EQ(csv->back(), '\n');
    EXPECT_EQ(csv->find('\r'), std::string::npos);

    const auto json = read_file_text(out / "multibeam.json");
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, write_multibeam_summary_json(survey));
    // Unlike the table, the summary keeps the ping whose soundings were all rejected.
    EXPECT_EQ(nlohmann::json::parse(*json)["pings"].size(), 3U);

    // No temporary name may remain once the run has succeeded.
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// Where the run folder goes: beside the input or under outputDir, never into an existing one.
TEST(MultibeamOutputs, RunFolderPlace) {
    fixtures::TemporaryFolder folder;
    const MultibeamSurvey survey = line_survey({5});
    const MultibeamOptions beside = track_only_options();
    MultibeamOptions under = track_only_options();
    under.output_dir = (folder / "new" / "runs").string();

    // Options are held by pointer, so both option objects are declared before the cases and
    // outlive them.
    struct Case {
        fs::path input;
        const MultibeamOptions* options;
        fs::path expected;
    };
    // Order matters: the cases share one folder, and the first three use the same input, so each
    // finds the names of the earlier runs taken and moves on to the next number. Only the last
    // extension is removed, so a.b.KMALL gives a.b. The fifth case also needs the missing parent
    // folders to be created. A name that is not valid UTF-8 falls back to "multibeam".
    const std::vector<Case> cases = {
        {folder / "S.kmall", &beside, folder / "S"},
        {folder / "S.kmall", &beside, folder / "S_2"},
        {folder / "S.kmall", &beside, folder / "S_3"},
        {folder / "a.b.KMALL", &beside, folder / "a.b"},
        {folder / "elsewhere" / "S.kmall", &under, folder / "new" / "runs" / "S"},
        {folder / std::string("bad\xff.kmall"), &under, folder / "new" / "runs" / "multibeam"},
    };
    for (const Case& c : cases) {
        const Result<ProductRun> run = write_multibeam_outputs(c.input, survey, *c.options);
        ASSERT_TRUE(run) << c.input << ": " << run.error().full_text();
        EXPECT_EQ(run->output_dir, c.expected.string()) << c.input;
        EXPECT_TRUE(fs::exists(c.expected / "multibeam.json")) << c.input;
    }
    // A plain file in the way of a folder: a name taken by a file is skipped like a folder.
    fixtures::write_text_file(folder / "T", "not a folder");
    const Result<ProductRun> taken = write_multibeam_outputs(folder / "T.kmall", survey, beside);
    ASSERT_TRUE(taken) << taken.error().full_text();
    EXPECT_EQ(taken->output_dir, (folder / "T_2").string());
}

TEST(MultibeamOutputs, FolderFailuresEndTheRun) {
    fixtures::TemporaryFolder folder;
    const MultibeamSurvey survey = line_survey({5});
    fixtures::write_text_file(folder / "file", "a file where a folder should be");
    MultibeamOptions options = track_only_options();
    // A path below a plain file can never become a folder, so creating it fails whatever rights
    // the user running the test has.
    options.output_dir = (folder / "file" / "runs").string();
    const Result<ProductRun> run = write_multibeam_outputs(folder / "S.kmall", survey, options);
    ASSERT_FALSE(run);
    // The message names the requested output folder, not the run folder that would have gone
    // inside it.
    EXPECT_EQ(run.error().message(), "create " + (folder / "file" / "runs").string());
    EXPECT_GT(run.error().chain().size(), 1U) << "the file system's error stays the cause";
}

TEST(MultibeamOutputs, GridCap) {
    struct Case {
        std::optional<std::uint64_t> requested;
        std::uint64_t cap;
    };
    // Requests are only limited from above, at 8192. Small ones, even 0, pass through unchanged,
    // as the lower limit of 64 is applied later, when gridding.
    const std::vector<Case> cases = {
        {std::nullopt, 4096}, {20000, 8192}, {8192, 8192}, {10, 10}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(multibeam_run_grid_cap(c.requested), c.cap);
    }
    // A cap below 64 grids as 64: the bathymetry picture of a long, dense line shows it.
    fixtures::TemporaryFolder folder;
    // 400 pings 2.2 m apart make a line of nearly 900 m with a swath of about 30 m, long enough
    // that 64 cells are too few for the finest grid.
    const MultibeamSurvey survey = line_survey(std::vector<std::size_t>(400, 30));
    MultibeamOptions options = track_only_options();
    options.max_grid_dim = 10;
    const Result<ProductRun> run = write_multibeam_outputs(folder / "L.kmall", survey, options);
    ASSERT_TRUE(run) << run.error().full_text();
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 64);
    // Without this check the comparison below would prove nothing: if both caps gave the same
    // grid, a run that ignored its cap would pass as well.
    ASSERT_LT(grid.rows, grid_multibeam_soundings(survey, 4096).rows) << "the cap must bind";
    const auto png = read_file_bytes(folder / "L" / "bathymetry.png");
    ASSERT_TRUE(png);
    const auto decoded = test::decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, grid.cols);
    EXPECT_EQ(decoded->height, grid.rows);
}

// The summary's exact text: record order, 32-bit members in their own shortest form, 64-bit
// members in theirs, null for what is not finite.
TEST(MultibeamOutputs, SummaryJsonText) {
    MultibeamSurvey survey;
    survey.echo_sounder_id = 712;
    MultibeamPing ping;
    ping.time_s = 1700000000.5;
    ping.latitude = 59.1;
    ping.longitude = -10.0;
    // As a 32-bit value this must print as 0.1; widened to 64 bits first it would print as
    // 0.10000000149011612.
    ping.heading_deg = 0.1F;
    ping.transducer_depth_m = std::numeric_limits<float>::quiet_NaN();
    // Both pings are copies, so only the time differs in the text; the second one is small enough
    // to need an exponent.
    survey.pings = {ping, ping};
    survey.pings[1].time_s = 1e-7;
    // The largest unsigned 64-bit value is too big for a signed integer and not exact as a double,
    // so a detour through either would change the digits.
    survey.sounding_count = 18446744073709551615ULL;
    survey.rejected_count = 3;
    survey.depth_min_m = 0.35F;
    survey.depth_max_m = 12.0F;
    survey.west = -10.000001;
    survey.south = 59.1;
    // One infinite bound must turn into null without affecting the other three.
    survey.east = std::numeric_limits<double>::infinity();
    survey.north = 59.1;
    EXPECT_EQ(write_multibeam_summary_json(survey), R"({
  "format": "Kongsberg KMALL multibeam",
  "echoSounderId": 712,
  "pings": [
    {
      "time_s": 1700000000.5,
      "latitude": 59.1,
      "longitude": -10.0,
      "heading_deg": 0.1,
      "transducer_depth_m": null
    },
    {
      "time_s": 1e-7,
      "latitude": 59.1,
      "longitude": -10.0,
      "heading_deg": 0.1,
      "transducer_depth_m": null
    }
  ],
  "soundingCount": 18446744073709551615,
  "rejectedCount": 3,
  "skippedPartitioned": 0,
  "depthMinM": 0.35,
  "depthMaxM": 12.0,
  "west": -10.000001,
  "south": 59.1,
  "east": null,
  "north": 59.1
})");
}

TEST(MultibeamTrackLog, OnePingPerMultibeamPing) {
    // Starts with five pings without soundings; the first three get their own below, and the last
    // two stay empty to show that such a ping is logged with depth 0.
    MultibeamSurvey survey = line_survey({0, 0, 0, 0, 0});
    // Across-track offsets -3, 1, -1: the first of the two nearest the nadir.
    survey.pings[0].soundings = {sounding(59, 10, 30.0F, -3.0F), sounding(59, 10, 11.0F, 1.0F),
                                 sounding(59, 10, 12.0F, -1.0F)};
    // An offset that is not a number never wins over a real one.
    survey.pings[1].soundings = {sounding(59, 10, 40.0F, std::nanf("")),
                                 sounding(59, 10, 20.0F, 5.0F)};
    // With no real offset to compare against, the sounding's depth is still used instead of
    // falling back to 0.
    survey.pings[2].soundings = {sounding(59, 10, 7.5F, std::nanf(""))};
    struct Clock {
        double time_s;
        std::uint64_t time_ms;
    };
    // Seconds become whole milliseconds by cutting off the fraction: 1700000000.9999 s ends in 999
    // and 0.0019 s gives 1. Negative times and not-a-number become 0, and a time too large for 64
    // bits stops at the maximum.
    const std::vector<Clock> clocks = {{1700000000.9999, 1700000000999},
                                       {-5.0, 0},
                                       {std::nan(""), 0},
                                       {1e300, std::numeric_limits<std::uint64_t>::max()},
                                       {0.0019, 1}};
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        survey.pings[i].time_s = clocks[i].time_s;
    }
    // One heading differs from the rest, so a log that copied a single heading to all pings would
    // fail.
    survey.pings[3].heading_deg = 271.5F;

    const SonarLog log = multibeam_track_log(survey);
    SonarLog expected;
    expected.records_parsed = 5;
    expected.generation = kNotGarmin;
    const std::vector<float> depths = {11.0F, 20.0F, 7.5F, 0.0F, 0.0F};
    for (std::size_t i = 0; i < 5; ++i) {
        SonarPing ping;
        ping.encoding = "multibeam";
        ping.heading_deg = survey.pings[i].heading_deg;
        ping.time_ms = clocks[i].time_ms;
        ping.latitude = survey.pings[i].latitude;
        ping.longitude = survey.pings[i].longitude;
        // The sequence is the ping's position in the survey, counted from 0.
        ping.sequence = static_cast<std::uint32_t>(i);
        ping.depth_m = depths[i];
        // Uses a 32-bit factor because the pings are compared for exact equality; a 64-bit product
        // could differ in the last digit.
        ping.depth_ft = depths[i] * 3.28084F;
        ping.altitude_m = depths[i];
        expected.pings.push_back(ping);
    }
    ASSERT_EQ(log.pings.size(), 5U);
    // Comparing ping by ping first names the one that differs; the whole-log comparison after it
    // adds the fields outside the pings.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log.pings[i], expected.pings[i]) << "ping " << i;
    }
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(log.pings[0].beam_side) << "no wing: the track is not one side of a pair";
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// Soundings that put nothing on a picture: the picture is neither written nor listed as
// written, and its line says why; the other products stay.
TEST(MultibeamOutputs, PicturesOfNothingAreSkipped) {
    // Gives every sounding the same backscatter while positions and depths stay ordinary, so only
    // the backscatter picture can end up empty.
    const auto with_backscatter = [](float value) {
        MultibeamSurvey survey = line_survey({30, 30, 30});
        for (MultibeamPing& ping : survey.pings) {
            for (MultibeamSounding& s : ping.soundings) {
                s.backscatter_db = value;
            }
        }
        return survey;
    };
    struct Case {
        const char* what;
        MultibeamSurvey survey;
        bool backscatter;
    };
    // The second case has no spread to stretch over, yet its picture must still show something.
    // The next three have values that draw nothing: not a number, below the floor, or minus
    // infinity. The last has a single line of soundings, which must still fill both pictures.
    const Case cases[] = {
        {"backscatter recorded", line_survey({30, 30, 30}), true},
        {"one level of backscatter", with_backscatter(-30.0F), true},
        {"no backscatter value", with_backscatter(std::numeric_limits<float>::quiet_NaN()), false},
        {"backscatter below the floor", with_backscatter(-120.0F), false},
        {"backscatter at minus infinity", with_backscatter(-std::numeric_limits<float>::infinity()),
         false},
        {"one ping", line_survey({30}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the run folder's name from being taken and rules out
        // pictures left by an earlier case.
        fixtures::TemporaryFolder folder;
        const Result<ProductRun> run =
            write_multibeam_outputs(folder / "S.kmall", c.survey, MultibeamOptions{});
        ASSERT_TRUE(run) << run.error().full_text();
        std::map<std::string, std::string> details;
        for (const OutputArtifact& a : run->artifacts) {
            details[a.kind] = a.details;
            // A skipped product keeps its line and its path, but no file may exist there.
            if (a.details.starts_with("Skipped")) {
                EXPECT_FALSE(fs::exists(a.path)) << a.path;
                continue;
            }
            // A failed ASSERT leaves the whole test, so the remaining cases would not run; the
            // trace set above tells which case it was.
            ASSERT_TRUE(fs::exists(a.path)) << a.path;
            if (a.path.ends_with(".png")) {
                const auto png = read_file_bytes(a.path);
                ASSERT_TRUE(png);
                const auto decoded = test::decode_png(*png);
                ASSERT_TRUE(decoded);
                // A pixel counts as shown when it is not fully transparent and at least one colour
                // channel is above 0. The decoder's output is read as four bytes a pixel for the
                // grey picture too.
                bool shown = false;
                for (std::size_t k = 0; k < decoded->pixels.size(); k += 4) {
                    shown = shown || (decoded->pixels[k + 3] != 0 &&
                                      (decoded->pixels[k] | decoded->pixels[k + 1] |
                                       decoded->pixels[k + 2]) != 0);
                }
                EXPECT_TRUE(shown) << a.path << " is blank";
            }
        }
        // Looking up a kind that was never listed yields an empty text, so a missing line fails
        // the comparison instead of passing unnoticed.
        EXPECT_EQ(details["backscatter"],
                  c.backscatter ? "Seabed backscatter on the same grid · 2–98 % stretch"
                                : "Skipped — no backscatter value in the soundings");
        EXPECT_TRUE(details["bathymetry"].starts_with("Shaded bathymetry"));
        EXPECT_TRUE(details["kmz"].starts_with("Google Earth KMZ")) << details["kmz"];
    }
}

} // namespace
} // namespace kestrune
