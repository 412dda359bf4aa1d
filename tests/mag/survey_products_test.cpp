/*
 * Checks what a magnetometer survey is turned into: tables, tracks, maps, plots, a JSON summary,
 * an HTML page and the folder that holds them. The smaller tests fill in a MagSurvey by hand, or
 * process generated readings, and compare one text, selection or picture with fixed values. The
 * tests of whole runs read a log with read_mag_export, pass it to run_mag_survey and then look at
 * the files left in a temporary folder. Many expected values are exact strings, so a change of
 * rounding, column order or wording shows up here. Three tests share mapped_survey_spec, and
 * changing it can shift the results of each of them.
 */
#include "fixtures/mag_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/numbers.hpp"
#include "fixtures/temporary_folder.hpp"
#include "mag/mag_survey/maps.hpp"
#include "mag/mag_survey/plots.hpp"
#include "mag/mag_survey/positions.hpp"
#include "mag/mag_survey/process.hpp"
#include "mag/mag_survey/selections.hpp"
#include "mag/mag_survey/summary.hpp"
#include "mag/mag_survey/summary_page.hpp"
#include "mag/mag_survey/survey_run.hpp"
#include "mag/mag_survey/track_products.hpp"
#include "model/file_io.hpp"
#include "model/text.hpp"
#include "readers/mag_csv/export.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::MagRowSpec;
using test::kNaN;

// Splits at line feeds without adding an empty line for a final one: "a\n" gives one line, while
// "a\n\nb" gives three, the middle one empty. The row counts in the table tests depend on this,
// since a closing line feed must not count as a row.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a closing line feed, end is npos and end - start is a huge count; substr cuts it
        // to what is left, so the last line is still taken whole.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Builds a sample that lies on the given line, or off the lines when line is empty. The stretch
// gets the same number, so a test that wants an off-line sample within a named stretch must set
// stretch itself afterwards.
MagSample line_sample(double t, std::optional<std::uint64_t> line, double residual) {
    MagSample s;
    s.unix_s = t;
    s.line = line;
    s.stretch = line;
    // Time also drives the position: one second moves the sample 0.00001 degrees north, about 1.1
    // m. This suits small times such as 0 to 16; with a Unix time such as 1704456000 the latitude
    // is far out of range and has to be overwritten by the caller.
    s.lat = 50.0 + t * 1e-5;
    s.lon = -4.0;
    s.field_nt = 48000.0;
    s.residual_nt = residual;
    return s;
}

// Two samples cover opposite cases of the same columns: the first is on a named line with speed,
// signal and slow part set, the second is off the lines with a NaN residual and the depth and
// altitude cells filled.
TEST(CleanedCsv, RowLayoutFlagsAndNames) {
    MagLog log;
    // The flags are not taken from the samples but looked up in the log through reading_index.
    // Reading 0 gives "WL" for weak signal and leak; reading 1 gives "PX" for the poor reading and
    // the error text.
    log.readings.resize(2);
    log.readings[0].weak_signal = true;
    log.readings[0].leak = true;
    log.readings[1].poor_reading = true;
    log.readings[1].error = "E";
    MagSurvey survey;
    MagSample a = line_sample(1704456000.0, 3, 1.0);
    a.signal_strength = 98.0;
    a.speed_mps = 1.234;
    a.slow_part_nt = 47999.0;
    // Replaces the latitude that line_sample derived from the Unix time. The eight decimals also
    // show the rounding to seven: 50.12345678 becomes 50.1234568.
    a.lat = 50.12345678;
    survey.samples.push_back(a);
    // No line and a NaN residual: both must come out as empty cells, not as 0 or "nan".
    MagSample b = line_sample(1704456001.5, std::nullopt, kNaN);
    b.lat = 50.12345678;
    // Stretch 4 is named T1 below. Because the sample has no line, that name goes to
    // off_line_stretch; the first sample also has a stretch number, but being on a line it leaves
    // that cell empty.
    b.stretch = 4;
    b.reading_index = 1;
    b.sensor_depth_or_altitude = -0.75;
    b.sensor_altitude = 41.25;
    b.near_line_end = true;
    survey.samples.push_back(b);
    MagLine line;
    line.number = 3;
    // The comma would split the cell in two, so it is written as a space. With the space already
    // there, "North, part 2" becomes "North  part 2" with two spaces.
    line.name = "North, part 2";
    survey.lines.push_back(line);
    MagLine stretch;
    stretch.number = 4;
    stretch.name = "T1";
    survey.stretches.push_back(stretch);

    const std::vector<std::string> rows = lines_of(mag_cleaned_csv_text(survey, log));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], "time_utc,unix_s,line,lat,lon,field_nt,slow_part_nt,residual_nt,"
                       "analytic_signal_nt,heading_deg,speed_mps,signal_strength,"
                       "sensor_depth_or_altitude,flags,near_line_end,off_line_stretch,"
                       "sensor_altitude");
    // Decimals differ by column: speed 1.234 is cut to 1.23, while signal strength 98.0 is written
    // as 98 without a decimal point. Heading and analytic signal were not set and stay empty.
    EXPECT_EQ(rows[1], "2024-01-05T12:00:00.000Z,1704456000.000,North  part 2,50.1234568,"
                       "-4.0000000,48000.000,47999.000,1.000,,,1.23,98,,WL,false,,");
    EXPECT_EQ(rows[2], "2024-01-05T12:00:01.500Z,1704456001.500,,50.1234568,-4.0000000,"
                       "48000.000,,,,,,,-0.75,PX,true,T1,41.25");
}

// Follows one small survey through the pieces, the clip, the colour scale and both track formats,
// so the same two pieces can be recognised in GeoJSON and in KML.
TEST(ResidualTrack, SegmentsColoursAndStyles) {
    MagSurvey survey;
    // Samples 0 to 7 have a residual of 0.125 nT and samples 8 to 16 have 2.5 nT. As a piece takes
    // eight samples, the change falls on the border between two pieces and neither mixes the two
    // values.
    for (int i = 0; i < 17; ++i) {
        survey.samples.push_back(line_sample(i, 1, i < 8 ? 0.125 : 2.5));
    }
    MagLine line;
    line.number = 1;
    // last_sample is an inclusive index: 16 takes in the seventeenth sample.
    line.last_sample = 16;
    survey.lines.push_back(line);
    const std::vector<ResidualSegment> segments = residual_track_segments(survey);
    ASSERT_EQ(segments.size(), 2U); // the seventeenth sample is alone: no piece
    EXPECT_EQ(segments[0].points.size(), 8U);
    // The clip is the residual at which the colour scale is full. Here it is 2.5, so the first
    // piece lies at 0.125 / 2.5 = 0.05 of the scale and the second at 1.
    EXPECT_DOUBLE_EQ(residual_clip(survey), 2.5);

    struct ColourCase {
        double t;
        std::array<std::uint8_t, 3> rgb;
    };
    // The scale runs from blue at -1 through white at 0 to red at 1, and NaN is black. At 0.05 red
    // is 255 - 0.05 * 55 = 252.25 and the other two are 255 - 0.05 * 225 = 243.75; the fractions
    // are dropped, giving 252, 243, 243.
    for (const ColourCase& c : {ColourCase{1, {200, 30, 30}}, ColourCase{0, {255, 255, 255}},
                                ColourCase{-1, {30, 80, 200}}, ColourCase{0.05, {252, 243, 243}},
                                ColourCase{kNaN, {0, 0, 0}}}) {
        EXPECT_EQ(residual_colour(c.t), c.rgb) << c.t;
    }

    const std::string geojson = residual_track_geojson_text("A&B <1>", survey);
    const nlohmann::json parsed = nlohmann::json::parse(geojson);
    // The GeoJSON is one line of text. The name stays as it is, because & and < need no escape in
    // JSON, unlike in the KML below.
    EXPECT_EQ(geojson.find('\n'), std::string::npos);
    EXPECT_EQ(parsed["properties"]["name"], "A&B <1>");
    // 0.125 is exact in binary and is rounded up to 0.13; a formatter that rounds halves to the
    // even digit would give 0.12.
    EXPECT_EQ(parsed["features"][0]["properties"]["residual_nt"], 0.13);
    // fc, f3, f3 are 252, 243, 243, the colour worked out above for 0.05. The second piece is at
    // full scale, so its stroke is the pure red 200, 30, 30.
    EXPECT_EQ(parsed["features"][0]["properties"]["stroke"], "#fcf3f3");
    EXPECT_EQ(parsed["features"][1]["properties"]["stroke"], "#c81e1e");
    EXPECT_NE(geojson.find("\"residualClipNt\":2.5"), std::string::npos);

    const std::string kml = residual_track_kml_text("A&B <1>", survey);
    EXPECT_NE(kml.find("<name>A&amp;B &lt;1&gt;</name>"), std::string::npos);
    // KML writes colours as alpha, blue, green, red, so the blue end 30, 80, 200 becomes ff c8 50
    // 1e. Swapping the order would exchange red and blue on the map.
    EXPECT_NE(kml.find("<Style id=\"r0\"><LineStyle><color>ffc8501e</color>"), std::string::npos);
    // Styles r0 to r20 cover -1 to 1 in steps of 0.1, so r15 stands for 0.5: red 255 - 27.5 gives
    // 227 (e3), green and blue 255 - 112.5 give 142 (8e).
    EXPECT_NE(kml.find("<Style id=\"r15\"><LineStyle><color>ff8e8ee3</color>"), std::string::npos);
    // The first piece at 0.05 gives 10 + 0.5, which rounds up to style 11; the second at 1 gives
    // style 20.
    EXPECT_NE(kml.find("<styleUrl>#r11</styleUrl>"), std::string::npos);
    EXPECT_NE(kml.find("<styleUrl>#r20</styleUrl>"), std::string::npos);
    EXPECT_TRUE(kml.ends_with("</Document></kml>\n"));

    // No lines: no pieces and the 1 nT clip.
    MagSurvey lineless;
    // The lone sample has a residual of 5 nT but belongs to no line, so it must not raise the
    // clip.
    lineless.samples.push_back(line_sample(0, std::nullopt, 5.0));
    EXPECT_DOUBLE_EQ(residual_clip(lineless), 1.0);
    EXPECT_NE(residual_track_geojson_text("x", lineless).find("\"residualClipNt\":1.0"),
              std::string::npos);

    // The data note names the export's depth and altitude columns.
    // The maker's data-log layout: a Depth column of unstated meaning, no Altitude column.
    EXPECT_EQ(
        parsed["properties"]["note"],
        "No base station is in these files, so the regional field and the daily variation "
        "cannot be measured. The slow part removed here is estimated from the data itself (a "
        "long running median along each line); anomalies wider than that window are absorbed "
        "into it. The residual is therefore not diurnally corrected. The Depth column is "
        "sensor depth or altitude (the export does not say); water depth is not in the file.");
    // Setting an altitude column changes the meaning of the depth column: beside a height above
    // the bottom it can be read as the sensor's depth. The depth column keeps its default name,
    // Depth.
    lineless.columns.altitude = "Altitude";
    const std::string note = mag_data_note(lineless.columns);
    EXPECT_TRUE(note.ends_with("The Depth column is the sensor's depth and the Altitude column its "
                               "height above the bottom; water depth is not in the file."));
    // Both track formats must carry the very text that mag_data_note returns, so that the wording
    // has one source.
    EXPECT_EQ(
        nlohmann::json::parse(residual_track_geojson_text("x", lineless))["properties"]["note"],
        note);
    EXPECT_NE(residual_track_kml_text("x", lineless).find("<description>" + note),
              std::string::npos);
}

// One anomaly seen on two lines and a pick on each of them, with most other fields left at their
// defaults so that the tables show how unset values are written.
MagSurvey pick_table_survey() {
    MagSurvey survey;
    for (const auto& [number, name] :
         std::vector<std::pair<std::uint64_t, std::string>>{{1, "L1"}, {2, "North, 2"}}) {
        MagLine line;
        line.number = number;
        line.name = name;
        survey.lines.push_back(line);
    }
    MagAnomaly bare;
    bare.pick = 1;
    bare.lat = 50.1234567;
    bare.lon = -4.5;
    bare.peak_to_peak_nt = 12.345;
    bare.shape = "single-sided positive";
    bare.lines = {1, 2};
    // Appears in the pick table as seen/of, here 1/2; the counts left at their defaults appear as
    // 0/0.
    bare.reciprocal_seen_of = {.of = 2, .seen = 1};
    survey.anomalies.push_back(bare);
    MagPick later;
    later.pick = 1;
    later.line = 2;
    later.unix_s = 1704456010.0;
    later.shape = bare.shape;
    // Starts as a copy of the other pick, so the two rows differ just in line, time and width.
    MagPick earlier = later;
    earlier.line = 1;
    earlier.unix_s = 1704456000.0;
    earlier.width_m = 4.25;
    // Stored in the wrong order on purpose: the table has to sort them. The earlier pick also has
    // the lower line number, so sorting by line and sorting by time give the same result here.
    survey.line_picks = {later, earlier};
    return survey;
}

// Both tables begin with a note line and a header line, so data starts at index 2 and a table
// without picks still has two lines.
TEST(PickTables, RowsHeadersAndOrder) {
    const MagSurvey survey = pick_table_survey();
    const std::vector<std::string> table =
        lines_of(pick_table_text(survey, survey.anomalies, false));
    ASSERT_EQ(table.size(), 3U);
    EXPECT_EQ(table[0], "# Magnetic anomalies to look at, not identifications");
    // The lines of a pick share one cell, joined by spaces. The comma in "North, 2" is turned into
    // a space as well, which gives "L1 North  2".
    EXPECT_EQ(table[2], "1,50.123457,-4.500000,12.35,0.00,0.00,0.00,,,,,single-sided positive,,,"
                        "L1 North  2,0,0,1/2,0/0,0/0,false");
    // With the last argument true, two columns are added at the end of the header and of the rows;
    // the columns before them keep their places.
    const std::vector<std::string> all = lines_of(pick_table_text(survey, survey.anomalies, true));
    EXPECT_TRUE(all[1].ends_with(",near_line_end,off_line"));
    EXPECT_TRUE(all[2].ends_with(",false,false"));
    EXPECT_EQ(lines_of(pick_table_text(survey, {}, false)).size(), 2U);

    const std::vector<std::string> by_line =
        lines_of(line_pick_table_text(survey, survey.line_picks, false));
    ASSERT_EQ(by_line.size(), 4U);
    // The width 4.25 is written with one decimal as 4.2, not 4.3. The position was not set on the
    // pick and is written as zeros, unlike the empty cells that unset values leave in the other
    // table.
    EXPECT_EQ(by_line[2], "1,L1,2024-01-05T12:00:00.000Z,0.000000,0.000000,0.00,0.00,0.00,0.00,"
                          "4.2,single-sided positive,false");
    EXPECT_TRUE(by_line[3].starts_with("1,North  2,2024-01-05T12:00:10.000Z"));
}

// Small selection helpers, each given input at the edge of its rule: a value on the limit, one
// just outside it, and NaN where it can occur.
TEST(SurveySelections, MapsAnomaliesLaybackAndMarks) {
    std::vector<MagSample> samples = {line_sample(0, 1, 1.0), line_sample(1, 1, kNaN),
                                      line_sample(2, std::nullopt, 3.0), line_sample(3, 1, -2.0)};
    // The first sample sits on the upper corner of the window, which counts as inside. The last
    // has x = 100.001, past the limit of 100, and is left out.
    samples[0].x_m = 100.0;
    samples[0].y_m = 50.0;
    samples[3].x_m = 100.001;
    const MapWindow window{0, 100, 0, 50};
    const auto chosen = residual_map_samples(samples, window);
    ASSERT_EQ(chosen.size(), 1U);
    // The selection holds pointers to the caller's samples, not copies, so the sample vector must
    // outlive it and must not be resized while it is in use.
    EXPECT_EQ(chosen[0], &samples[0]);
    // Without a window, position no longer matters, but the NaN residual and the sample off the
    // lines are still dropped. What remains is 1 and -2, returned as 1 and 2.
    EXPECT_EQ(abs_residuals(residual_map_samples(samples, std::nullopt)),
              (std::vector<double>{1.0, 2.0}));
    // Unlike the map selection, this one keeps the NaN in its place: three of the four samples are
    // on a line, so three values come back. A caller has to handle NaN itself.
    const std::vector<double> line_abs = abs_line_residuals(samples);
    ASSERT_EQ(line_abs.size(), 3U);
    EXPECT_TRUE(std::isnan(line_abs[1]));

    std::vector<MagAnomaly> anomalies(3);
    anomalies[0].peak_to_peak_nt = 10.0;
    anomalies[1].peak_to_peak_nt = kNaN;
    anomalies[2].peak_to_peak_nt = 9.99;
    // The limit is inclusive: 10.0 counts, 9.99 does not, and NaN fails the comparison.
    EXPECT_EQ(anomalies_at_least_10nt(anomalies).size(), 1U);
    EXPECT_EQ(first_anomalies_summary(anomalies, 2).size(), 2U);
    // Asking for more than there are gives what there is, without padding.
    EXPECT_EQ(first_anomalies_summary(anomalies, 100).size(), 3U);

    std::vector<MagMarker> markers(3);
    markers[0].kind = MagMarkerKind::setting;
    markers[1].kind = MagMarkerKind::layback;
    markers[1].offset_in_force = 2.0;
    markers[2].kind = MagMarkerKind::user;
    // Just the layback marker is kept. Its layback was not set and becomes null, while its offset
    // of 2.0 is reported.
    const nlohmann::json history = layback_history(markers);
    ASSERT_EQ(history.size(), 1U);
    EXPECT_TRUE(history[0]["laybackM"].is_null());
    EXPECT_EQ(history[0]["offsetM"], 2.0);
    // nlohmann::json sorts object keys by default, so laybackM comes before offsetM whatever the
    // order of insertion.
    EXPECT_EQ(history[0].begin().key(), "laybackM");

    std::vector<LineTie> ties(2);
    ties[0].kind = "Crossing";
    ties[1].kind = "crossing";
    // The kind is compared with regard to case, so "Crossing" does not match.
    EXPECT_EQ(ties_of_kind(ties, "crossing").size(), 1U);
    const std::array<std::uint64_t, 8> counts = {0, 0, 3, 0, 0, 1, 0, 0};
    // Returns the indices of the classes with a count above zero, not the counts: 3 is at index 2
    // and 1 is at index 5.
    EXPECT_EQ(used_direction_classes(counts, 0, 8), (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(positive_values(std::vector<double>{0, -1, 2.5, kNaN, 3}),
              (std::vector<double>{2.5, 3}));

    // Two samples equally far from the anomaly: the earlier one's distance is taken.
    std::vector<MagSample> line_samples = {line_sample(0, 1, 0), line_sample(1, 1, 0),
                                           line_sample(2, 1, 0)};
    line_samples[0].lat = 50.0;
    line_samples[1].lat = 50.002;
    line_samples[2].lat = 50.004;
    // Distances along the line are 0, 10 and 20 m. The anomaly at 50.001 lies between the first
    // two samples, so the tie is between 0 and 10.
    for (int i = 0; i < 3; ++i) {
        line_samples[i].along_m = 10.0 * i;
    }
    MagLine line;
    line.number = 1;
    line.last_sample = 2;
    line.sample_count = 3;
    MagAnomaly on_line;
    on_line.lat = 50.001;
    on_line.lon = -4.0;
    on_line.lines = {1};
    MagAnomaly elsewhere = on_line;
    elsewhere.lines = {2};
    const std::vector<MagAnomaly> picked = {on_line, elsewhere};
    EXPECT_EQ(nearest_line_samples(line, line_samples, picked), (std::vector<double>{0.0}));
}

// Describes six parallel lines, close enough together to form a dense patch. The line count, the
// 12 m spacing and the single patch are checked directly in the picture test, and the run test
// needs the patch for its block maps.
fixtures::MagSurveySpec mapped_survey_spec() {
    fixtures::MagSurveySpec spec;
    spec.noise_nt = 0.3;
    spec.lines = 6;
    spec.line_length_m = 600;
    spec.spacing_m = 12; // three lines share a 40 m cell: one dense patch
    spec.turn_s = 20;
    spec.targets = {{24.0, 300.0, 30.0, 15.0}};
    return spec;
}

// The summary is sorted by key, and downstream text starts with "datum" for that reason. Counts
// are compared with the survey itself, not with fixed numbers, so they hold if the detection finds
// a different number of picks.
TEST(SurveySummary, MembersInKeyOrderAndCounts) {
    const std::vector<MagReading> readings = fixtures::mag_survey_readings(mapped_survey_spec());
    MagLog log;
    log.readings = readings;
    log.survey = "Harbour 2";
    const MagSurvey survey = process_mag_survey(readings, MagOptions{});
    const nlohmann::json summary = build_mag_summary("/data/line7.csv", log, survey);
    EXPECT_EQ(summary.begin().key(), "datum");
    EXPECT_EQ(summary["inputFile"], "line7.csv");
    EXPECT_EQ(summary["survey"], "Harbour 2");
    EXPECT_EQ(summary["lines"]["count"], survey.lines.size());
    EXPECT_EQ(summary["picks"]["count"], survey.anomalies.size());
    // A fixed count: an option added to or removed from the summary has to change this number too.
    EXPECT_EQ(summary["options"].size(), 28U);
    EXPECT_EQ(summary["picks"].begin().key(), "atLeast10Nt");
    EXPECT_TRUE(summary["markers"].empty());
    // The last component of this path is "..", which is no usable file name, so the member is
    // null.
    EXPECT_TRUE(build_mag_summary("/data/..", log, survey)["inputFile"].is_null());

    const std::string text = render_summary_json(summary);
    // Indented by two spaces and without a line feed after the closing brace.
    EXPECT_TRUE(text.starts_with("{\n  \"datum\": null,\n"));
    EXPECT_TRUE(text.ends_with("}"));

    // Without readings there is no first time, no extent and no rate. These must be null, so that
    // a reader cannot take them for measured zeros.
    const MagSurvey empty = process_mag_survey({}, MagOptions{});
    const nlohmann::json none = build_mag_summary("x.csv", MagLog{}, empty);
    EXPECT_TRUE(none["time"]["start"].is_null());
    EXPECT_TRUE(none["extent"]["latMin"].is_null());
    EXPECT_TRUE(none["sampleRateHz"].is_null());
}

// Uses more anomalies and profile pictures than the page shows, and puts markup characters in the
// names, to check the limits and the escaping together.
TEST(SummaryPage, EscapesCountsAndLimits) {
    MagSurvey survey;
    for (std::uint64_t i = 1; i <= 75; ++i) {
        MagAnomaly a;
        a.pick = i;
        a.shape = "single-sided positive";
        // One row with widths is enough to check rounding to whole metres: 12.4 becomes 12, and
        // 4.96 with 8.06 becomes "5 to 8".
        if (i == 1) {
            a.width_m = 12.4;
            a.half_width_m = 6.2;
            a.source_distance_est_lo_m = 4.96;
            a.source_distance_est_hi_m = 8.06;
        }
        survey.anomalies.push_back(a);
    }
    // Three cases of a noise value: null, a number, and a sample-to-sample value that is absent.
    // Null and absent both read n/a, and 0.123 reads 0.12.
    survey.noise = {{"typicalWindowSigmaNt", nullptr}, {"quietWindowSigmaNt", 0.123}};
    MagLog log;
    std::vector<MagPicture> pictures = {{"Map <1> & \"two\"", "residual_map.png"}};
    std::vector<fs::path> profiles;
    for (int i = 0; i < 20; ++i) {
        // Twenty absolute paths. The page links to them as profiles/..., relative to itself, so
        // the output folder can be moved as a whole.
        profiles.emplace_back("/out/profiles/profiles_0" + std::to_string(10 + i) + ".png");
    }
    const std::string page =
        mag_summary_html("line7", log, survey, nlohmann::json::object(), pictures, profiles);
    EXPECT_TRUE(page.starts_with("<!doctype html><meta charset=\"utf-8\"><title>Magnetometer"));
    EXPECT_NE(page.find("<h1>Magnetometer survey: line7</h1>"), std::string::npos);
    EXPECT_NE(page.find("0 lines (median spacing n/a m, dominant direction n/a deg), sample rate "
                        "n/a Hz"),
              std::string::npos);
    EXPECT_NE(page.find("Noise: quiet 0.12 nT, typical n/a nT, sample-to-sample n/a nT"),
              std::string::npos);
    EXPECT_NE(page.find("Chance rate: n/a % of random 50 m"), std::string::npos);
    // In element text the quotes stay as they are; in the alt attribute below they must be
    // escaped, or the first one would end the attribute.
    EXPECT_NE(page.find("<h2>Map &lt;1&gt; &amp; \"two\"</h2>"), std::string::npos);
    EXPECT_NE(page.find("alt=\"Map &lt;1&gt; &amp; &quot;two&quot;\""), std::string::npos);
    EXPECT_NE(page.find("<td>12</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>5 to 8</td>"), std::string::npos);
    // The table stops after 60 of the 75 picks, so row 60 is there and row 61 is not.
    EXPECT_NE(page.find("<tr><td>60</td>"), std::string::npos);
    EXPECT_EQ(page.find("<tr><td>61</td>"), std::string::npos);
    std::size_t links = 0;
    // Counts the links by searching on from one past the last hit; of the 20 profiles, 12 are
    // linked.
    for (std::size_t at = page.find("<a href=\"profiles/"); at != std::string::npos;
         at = page.find("<a href=\"profiles/", at + 1)) {
        ++links;
    }
    EXPECT_EQ(links, 12U);
    EXPECT_TRUE(page.ends_with("<h2>Summary data</h2><pre>{}</pre>"));

    // A survey name in the log takes the place of the name passed in; earlier the log had none, so
    // "line7" was used. This name is escaped too.
    log.survey = "Bay <A>";
    EXPECT_NE(mag_summary_html("x", log, survey, nullptr, {}, {})
                  .find("<h1>Magnetometer survey: Bay &lt;A&gt;</h1>"),
              std::string::npos);
}

// Checks sizes and ranges rather than pixels, so a change of drawing detail does not break the
// test.
TEST(SurveyPictures, MapsPlotsAndPatches) {
    const fixtures::MagSurveySpec spec = mapped_survey_spec();
    const MagSurvey survey = process_mag_survey(fixtures::mag_survey_readings(spec), MagOptions{});
    // The patch and spacing checks below rely on these six lines, so the test stops here if the
    // generated survey is split differently.
    ASSERT_EQ(survey.lines.size(), 6U);
    const Result<MapPicture> map = render_mag_map(survey, MapKind::Residual, "T", std::nullopt);
    ASSERT_TRUE(map) << map.error().full_text();
    EXPECT_EQ(map->picture.width, 1300U);
    EXPECT_GT(map->stats.filled_fraction, 0.1);
    EXPECT_LE(map->stats.filled_fraction, 1.0);
    EXPECT_TRUE(render_mag_map(survey, MapKind::AnalyticSignal, "T", MapArea{0, 100, 0, 600}));
    // An area far from the survey holds no samples. This must come back as an error result, not as
    // an empty picture.
    EXPECT_EQ(render_mag_map(survey, MapKind::Residual, "T", MapArea{5000, 6000, 0, 1})
                  .error()
                  .full_text(),
              "no line samples to grid");

    const std::vector<DensePatch> patches = find_dense_patches(survey);
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ(patches[0].lines, 6U);
    EXPECT_GT(patches[0].line_length_m, 800.0);
    // The same lines with unknown speeds: the patch search needs finite speeds, so no patch is
    // found although the positions are unchanged.
    MagSurvey still = survey;
    for (MagSample& s : still.samples) {
        s.speed_mps = kNaN;
    }
    EXPECT_TRUE(find_dense_patches(still).empty());
    EXPECT_NEAR(estimate_line_spacing(survey.samples, MapArea{-1e4, 1e4, -1e4, 1e4}), 12.0, 1.0);

    std::vector<PlotPanel> panels(2);
    // A level series, whose values span no range, and a second panel with no series at all: both
    // must still be drawn at full size.
    panels[0].series.push_back({{{0, 1}, {10, 1}}, {1, 2, 3}});
    const RgbPicture plot = render_plot_picture(panels, "X", false);
    EXPECT_EQ(plot.width, 1100U);
    // Panels take 170 pixels each and 24 more are added once, so two panels give 364.
    EXPECT_EQ(plot.height, 170U * 2 + 24);
}

// Goes through the text form of the log instead of handing readings over, so the reader and the
// run are checked together.
TEST(MagSurveyRun, ProductSetOfASurveyWithLines) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "line7.txt";
    fixtures::MagLogSpec log_spec;
    for (const auto& row : fixtures::mag_survey_rows(mapped_survey_spec())) {
        log_spec.rows.push_back(fixtures::mag_row_cells(row));
    }
    fixtures::write_text_file(input, fixtures::mag_log_text(log_spec));
    const Result<MagLog> log = read_mag_export(input);
    ASSERT_TRUE(log) << log.error().full_text();
    const std::optional<std::string> output_dir = (folder / "out").string();
    const Result<ProductRun> run = run_mag_survey(input, *log, MagOptions{}, output_dir);
    ASSERT_TRUE(run) << run.error().full_text();
    // The products go into a folder named after the input file without its extension, below the
    // folder that was asked for.
    EXPECT_EQ(run->output_dir, (folder / "out" / "line7").string());
    std::vector<std::string> kinds;
    for (const OutputArtifact& a : run->artifacts) {
        kinds.push_back(a.kind);
        EXPECT_TRUE(fs::exists(a.path)) << a.path;
    }
    // The order of the list is part of the check. The two maps appear twice: first for the whole
    // survey, then for the dense patch, whose files start with block1.
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "mag_cleaned_csv", "track_geojson", "track_kml", "mag_profile",
                         "residual_map", "analytic_signal_map", "residual_map",
                         "analytic_signal_map", "line_profiles", "picks_csv", "picks_by_line_csv",
                         "picks_all_csv", "picks_all_by_line_csv", "summary", "report"}));
    EXPECT_TRUE(fs::exists(folder / "out" / "line7" / "profiles" / "profiles_001.png"));
    const Result<std::string> page = read_file_text(folder / "out" / "line7" / "mag_report.html");
    ASSERT_TRUE(page);
    // The heading takes the survey name from the log, not the file name line7.
    EXPECT_NE(page->find("Magnetometer survey: Harbour"), std::string::npos);
    EXPECT_NE(page->find("block1_residual_map.png"), std::string::npos);

    // A second run of the same input gets a folder of its own.
    const Result<ProductRun> again = run_mag_survey(input, *log, MagOptions{}, output_dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->output_dir, (folder / "out" / "line7_2").string());
}

// A short export whose readings make no survey line and no pick: the residual track would be
// layers without a feature, so it is neither written nor listed as written.
TEST(MagSurveyRun, TrackOfNoLineIsSkipped) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "short.txt";
    fixtures::write_text_file(input, fixtures::mag_log_text(fixtures::mag_line_rows(5)));
    const Result<MagLog> log = read_mag_export(input);
    ASSERT_TRUE(log) << log.error().full_text();
    const Result<ProductRun> run =
        run_mag_survey(input, *log, MagOptions{}, (folder / "out").string());
    ASSERT_TRUE(run) << run.error().full_text();
    // Keyed by kind, so a kind missing from the run reads as an empty text and fails the
    // comparison instead of throwing.
    std::map<std::string, std::string> details;
    for (const OutputArtifact& a : run->artifacts) {
        details[a.kind] = a.details;
        // A skipped product stays in the list with its reason and its path, but there must be no
        // file at that path.
        if (a.details.starts_with("Skipped")) {
            EXPECT_FALSE(fs::exists(a.path)) << a.path;
        } else {
            EXPECT_TRUE(fs::exists(a.path)) << a.path;
        }
    }
    EXPECT_EQ(details["track_geojson"], "Skipped — no survey line or pick to draw");
    EXPECT_EQ(details["track_kml"], "Skipped — no survey line or pick to draw");
    EXPECT_EQ(details["mag_profile"], "Field, residual and analytic signal over time");
}

// Calls the writer directly with a survey already processed, which lets the test choose the folder
// and prepare an obstacle in it.
TEST(MagSurveyRun, EmptySurveyAndWriteFailure) {
    fixtures::TemporaryFolder folder;
    MagLog log;
    const MagSurvey empty = process_mag_survey({}, MagOptions{});
    const Result<std::vector<OutputArtifact>> written =
        write_mag_survey_outputs(folder / "in.txt", log, empty, folder / "empty");
    ASSERT_TRUE(written) << written.error().full_text();
    std::vector<std::string> kinds;
    for (const OutputArtifact& a : *written) {
        kinds.push_back(a.kind);
    }
    // With no samples at all, the tracks, the profile and the maps are not even listed as skipped,
    // unlike in the run with five readings. The tables keep their place even though they hold no
    // rows.
    EXPECT_EQ(kinds, (std::vector<std::string>{"mag_cleaned_csv", "picks_csv", "picks_by_line_csv",
                                               "picks_all_csv", "picks_all_by_line_csv", "summary",
                                               "report"}));
    // Index 5 is the summary in the list checked just above; a change of order there moves this
    // index as well.
    EXPECT_TRUE(written->at(5).details.ends_with("picks; "));

    // The KML cannot be written: what came before stays, nothing after is written.
    fixtures::MagSurveySpec spec;
    // One line is needed so that there is a track to write; otherwise the KML would be skipped and
    // could not fail.
    spec.lines = 1;
    const MagSurvey one_line =
        process_mag_survey(fixtures::mag_survey_readings(spec), MagOptions{});
    // A folder with content stands where the KML file should go, so the file can be neither opened
    // for writing nor put in its place. Unlike removing permissions, this also works for a
    // privileged user.
    fs::create_directories(folder / "blocked" / "track_residual.kml" / "inside");
    const Result<std::vector<OutputArtifact>> blocked =
        write_mag_survey_outputs(folder / "in.txt", log, one_line, folder / "blocked");
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(fs::exists(folder / "blocked" / "track_residual.geojson"));
    EXPECT_FALSE(fs::exists(folder / "blocked" / "mag_summary.json"));

    EXPECT_EQ(mag_folder_name("/data/line7.csv"), "line7");
    // The byte ff cannot occur in UTF-8, so the name is not usable as text and the fallback "mag"
    // is taken. The root path has no file name and ends the same way.
    EXPECT_EQ(mag_folder_name(fs::path("/data/") / std::string("bad\xff.csv")), "mag");
    EXPECT_EQ(mag_folder_name("/"), "mag");
}

// The cells of one column of a CSV text with a header line.
std::vector<std::string> csv_column(const std::string& text, std::string_view name) {
    // Splits on bare commas with no regard for quotes. That fits these tables because commas
    // inside names are written as spaces. An empty text or an unknown column gives an empty list,
    // which the callers notice by the number of cells.
    const std::vector<std::string> rows = lines_of(text);
    std::vector<std::string> cells;
    if (rows.empty()) {
        return cells;
    }
    const auto split = [](const std::string& row) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t comma = row.find(','); comma != std::string::npos;
             comma = row.find(',', start)) {
            fields.push_back(row.substr(start, comma - start));
            start = comma + 1;
        }
        // The part after the last comma is a cell too: a row ending in a comma has an empty last
        // cell, as when there is no altitude.
        fields.push_back(row.substr(start));
        return fields;
    };
    const std::vector<std::string> header = split(rows[0]);
    const auto column = std::ranges::find(header, name);
    if (column == header.end()) {
        return cells;
    }
    const auto index = static_cast<std::size_t>(column - header.begin());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> fields = split(rows[i]);
        // A row that is too short gets a visible mark, so it cannot be mistaken for an empty cell
        // and the rows stay aligned.
        cells.push_back(index < fields.size() ? fields[index] : "<missing>");
    }
    return cells;
}

// The texts of the summary, the page and the cleaned table say what each kind of export has:
// its depth and altitude columns, where the positions come from and under which names, the
// order its dates are written in and its UTM zone; the altitude reaches the table and the
// summary.
TEST(MagSurveyRun, TextsSayWhatTheExportHas) {
    constexpr std::string_view kPartNote =
        "The Depth column is sensor depth or altitude (the export does not say); water depth is "
        "not in the file.";
    // Twenty readings half a second apart. The layback position is set equal to the GPS one, so
    // the file has the layback columns without placing the sensor elsewhere.
    std::vector<MagRowSpec> maker_rows = fixtures::mag_line_rows(20, 1704456000.0, 0.5);
    for (MagRowSpec& row : maker_rows) {
        row.layback_latitude = row.gps_latitude;
        row.layback_longitude = row.gps_longitude;
    }
    fixtures::MagLogSpec maker;
    maker.keys.emplace_back("UTM Zone", "30U");
    for (const MagRowSpec& row : maker_rows) {
        maker.rows.push_back(fixtures::mag_row_cells(row));
    }
    // This layout has a UTM column with 29N in its rows, yet its case expects no zone: the
    // summary's zone is not filled from that column.
    std::vector<std::string> sealink_csv = {"Date,Time,Field_Mag1(nT),Alt,Depth,Lon,Lat,UTM"};
    std::vector<std::string> plain_csv = {"Reading_Date,Reading_Time,Field,Latitude,Longitude"};
    for (int i = 0; i < 20; ++i) {
        // The seconds run from 17.5 to 27.0, within one minute. The altitude rises from 34.0 to
        // 35.9, so its median is (34.9 + 35.0) / 2 = 34.95, and the first cell is written as 34
        // without the zero.
        sealink_csv.push_back(fmt::format("2016-04-23,01:28:{:04.1f},48640.9,{:.1f},8.0,"
                                          "-8.67865835,{:.8f},29N",
                                          17.5 + 0.5 * i, 34.0 + 0.1 * i, 51.40192102 + 1e-5 * i));
        // 01/05/2024 could be read either way round; the case expects this layout to be taken as
        // month first. The latitude step keeps the readings moving.
        plain_csv.push_back(
            fmt::format("01/05/2024,10:00:{:02},48000.5,{:.6f},-4.0", i, 50.0 + 1e-5 * i));
    }
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    };

    // One kind of export with the texts expected for it. An empty altitude_median means there is
    // no usable altitude: the summary then has null, the page has no altitude line and the table
    // cell is empty.
    struct Case {
        std::string_view what;
        std::string text;
        std::string_view date_order;
        std::optional<std::string> utm_zone;
        std::string position_source;
        std::string position_meaning;
        std::string column_note; // the data note's last sentence
        std::optional<double> altitude_median;
        std::string first_altitude_cell;
    };
    const Case cases[] = {
        {"maker's data log: the texts of its own columns", fixtures::mag_log_text(maker),
         "day-month-year", "30U", std::string(kPositionSourceFile),
         "GPS_Latitude/GPS_Longitude: the GPS antenna on the vessel. Layback_Latitude/"
         "Layback_Longitude: that position moved back along the track by the layback in force "
         "(the logging software's estimate of where the sensor is). Latitude/Longitude: the "
         "position the software reports for the reading (equal to the layback position in every "
         "file seen so far).",
         std::string(kPartNote), std::nullopt, ""},
        {"BOB export", fixtures::bob_export_text(fixtures::bob_line_readings(20)), "day-month-year",
         "29N", "the file's sensor position (Mag_Latitude/Mag_Longitude)",
         "GPS_Latitude/GPS_Longitude: the GPS antenna on the vessel. Mag_Latitude/Mag_Longitude: "
         "the sensor's position as the logging software gives it.",
         "The Depth column is the sensor's depth and the Altitude column its height above the "
         "bottom; water depth is not in the file.",
         34.6, "34.6"},
        {"SeaLINK logger", fixtures::sealink_log_text(fixtures::sealink_line_readings(20)),
         "year-month-day", "29U", "the file's reported position (Latitude/Longitude)",
         "Latitude/Longitude: the position the software reports for the reading.",
         "The Depth_Mag1 column is the sensor's depth and the Alt_Mag1 column its height above "
         "the bottom; water depth is not in the file.",
         30.59, "30.58"},
        {"SeaLINK CSV", joined(sealink_csv), "year-month-day", std::nullopt,
         "the file's reported position (Lat/Lon)",
         "Lat/Lon: the position the software reports for the reading.",
         "The Depth column is the sensor's depth and the Alt column its height above the bottom; "
         "water depth is not in the file.",
         34.95, "34"},
        {"CSV without depth or altitude", joined(plain_csv), "month-day-year", std::nullopt,
         "the file's reported position (Latitude/Longitude)",
         "Latitude/Longitude: the position the software reports for the reading.",
         "The file has no depth or altitude column; water depth is not in it either.", std::nullopt,
         ""},
    };
    for (const Case& c : cases) {
        // Names the export in a failure message, as the cases share the same checks. A failed
        // ASSERT leaves the whole test, so the cases after it are not run.
        SCOPED_TRACE(c.what);
        fixtures::TemporaryFolder folder;
        const fs::path input = folder / "export.txt";
        fixtures::write_text_file(input, c.text);
        const Result<MagLog> log = read_mag_export(input);
        ASSERT_TRUE(log) << log.error().full_text();
        const Result<ProductRun> run =
            run_mag_survey(input, *log, MagOptions{}, folder.path().string());
        ASSERT_TRUE(run) << run.error().full_text();
        const fs::path out(run->output_dir);
        const Result<std::string> summary_text = read_file_text(out / "mag_summary.json");
        const Result<std::string> csv = read_file_text(out / "mag_cleaned.csv");
        const Result<std::string> page = read_file_text(out / "mag_report.html");
        ASSERT_TRUE(summary_text && csv && page);
        const nlohmann::json summary = nlohmann::json::parse(*summary_text);

        EXPECT_EQ(summary["quality"]["kept"], 20);
        EXPECT_EQ(summary["rows"]["dateOrder"], c.date_order);
        // An absent zone must be JSON null, not an empty string.
        EXPECT_EQ(summary["utmZone"], c.utm_zone ? nlohmann::json(*c.utm_zone) : nullptr);
        EXPECT_EQ(summary["positionSourceUsed"], c.position_source);
        EXPECT_EQ(summary["positionMeaning"], c.position_meaning);
        const std::string limits = summary["limits"].get<std::string>();
        EXPECT_TRUE(limits.starts_with("No base station is in these files")) << limits;
        // The leading space makes sure that the note is a sentence of its own after the general
        // text, and that nothing follows it.
        EXPECT_TRUE(limits.ends_with(" " + c.column_note)) << limits;
        EXPECT_NE(page->find("<p class=\"warn\"><b>Magnetic anomalies to look at, not "
                             "identifications</b>. " +
                             limits + "</p>"),
                  std::string::npos);
        EXPECT_NE(page->find("position from " + xml_escape(c.position_source) + "."),
                  std::string::npos);

        const std::vector<std::string> altitudes = csv_column(*csv, "sensor_altitude");
        // The column is present in each layout, even when the export has no altitude; its 20 cells
        // are then empty.
        ASSERT_EQ(altitudes.size(), 20U);
        EXPECT_EQ(altitudes.front(), c.first_altitude_cell);
        const nlohmann::json& altitude = summary["sensorAltitude"];
        if (c.altitude_median) {
            ASSERT_TRUE(altitude.is_object()) << altitude.dump();
            EXPECT_EQ(altitude["count"], 20);
            EXPECT_NEAR(altitude["median"].get<double>(), *c.altitude_median, 1e-9);
            EXPECT_TRUE(altitude["meaning"].get<std::string>().find("height above the bottom") !=
                        std::string::npos);
            EXPECT_NE(page->find("Sensor altitude above the bottom ("), std::string::npos);
        } else {
            EXPECT_TRUE(altitude.is_null()) << altitude.dump();
            EXPECT_EQ(page->find("Sensor altitude"), std::string::npos);
        }
        // Beside an Altitude column the Depth column is the sensor's depth.
        const nlohmann::json& depth = summary["sensorDepthOrAltitude"];
        if (depth.is_object()) {
            const std::string meaning = depth["meaning"].get<std::string>();
            // Two yes-or-no values must agree: the depth text leaves out "does not say" exactly
            // when the case has an altitude. An export without a depth column has no object here
            // and is passed over.
            EXPECT_EQ(meaning.find("does not say") == std::string::npos,
                      c.altitude_median.has_value())
                << meaning;
        }
    }
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// The real SeaSPY excerpt: five readings with the sensor's own position (Mag_Latitude,
// Mag_Longitude) beside the GPS one, all five kept at the file's positions.
TEST(MagSurveyRun, RealSeaSpyDataLog) {
    // The excerpt is looked up through the environment. Building a path from a null pointer is not
    // allowed, so an unset variable becomes an empty string, and the test is then skipped rather
    // than failed.
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const fs::path path =
        fs::path(root == nullptr ? "" : root) / "magnetometrygui_snippetBob_SeaSPY.txt";
    if (root == nullptr || !fs::exists(path)) {
        GTEST_SKIP() << "real data log not present (KESTRUNE_REALDATA)";
    }
    const Result<MagLog> log = read_mag_export(path);
    ASSERT_TRUE(log) << log.error().full_text();
    // The log's column names are passed along so that the position source can be named as the file
    // names it. The run below processes the log again, and its summary must agree with this
    // survey.
    const MagSurvey survey = process_mag_survey(log->readings, MagOptions{}, log->column_names);
    EXPECT_EQ(survey.quality.rows_read, 5U);
    EXPECT_EQ(survey.position_source_used,
              "the file's sensor position (Mag_Latitude/Mag_Longitude)");
    EXPECT_EQ(survey.quality.dropped_no_position, 0U);
    EXPECT_EQ(survey.quality.kept, 5U);

    fixtures::TemporaryFolder folder;
    const Result<ProductRun> run = run_mag_survey(path, *log, MagOptions{}, folder.path().string());
    ASSERT_TRUE(run) << run.error().full_text();
    EXPECT_EQ(run->output_dir, (folder.path() / "magnetometrygui_snippetBob_SeaSPY").string());
    EXPECT_EQ(run->artifacts.back().kind, "report");
    const Result<std::string> summary =
        read_file_text(fs::path(run->output_dir) / "mag_summary.json");
    ASSERT_TRUE(summary);
    const nlohmann::json parsed = nlohmann::json::parse(*summary);
    EXPECT_EQ(parsed["datum"], "WGS-84");
    EXPECT_EQ(parsed["rows"]["read"], 5);

    // The texts say what the file has: separate Depth and Altitude columns, the sensor's
    // position as Mag_Latitude/Mag_Longitude, day-first dates with the month's name, zone 29N.
    const std::string limits = parsed["limits"].get<std::string>();
    EXPECT_TRUE(limits.ends_with("The Depth column is the sensor's depth and the Altitude column "
                                 "its height above the bottom; water depth is not in the file."))
        << limits;
    EXPECT_EQ(parsed["positionSourceUsed"], survey.position_source_used);
    // The file gives the sensor's own position and has no layback columns, so the explanation must
    // not mention them.
    EXPECT_EQ(parsed["positionMeaning"].get<std::string>().find("Layback"), std::string::npos);
    EXPECT_EQ(parsed["rows"]["dateOrder"], "day-month-year");
    EXPECT_EQ(parsed["utmZone"], "29N");
    // Five readings are too few for the survey's statistics; the altitude is in the table.
    EXPECT_TRUE(parsed["sensorAltitude"].is_null());
    const Result<std::string> csv = read_file_text(fs::path(run->output_dir) / "mag_cleaned.csv");
    ASSERT_TRUE(csv);
    // The values appear in file order and with trailing zeros dropped, which is why the depths
    // below read 8 and 7.6.
    EXPECT_EQ(csv_column(*csv, "sensor_altitude"),
              (std::vector<std::string>{"34.6", "36.1", "33.9", "33.9", "36.1"}));
    EXPECT_EQ(csv_column(*csv, "sensor_depth_or_altitude"),
              (std::vector<std::string>{"8", "7.6", "8", "8", "7.6"}));
    const Result<std::string> page = read_file_text(fs::path(run->output_dir) / "mag_report.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(limits + "</p>"), std::string::npos);
    EXPECT_NE(page->find("position from the file's sensor position (Mag_Latitude/Mag_Longitude)."),
              std::string::npos);
}

} // namespace
} // namespace kestrune
