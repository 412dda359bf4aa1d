/*
 * Checks the files written from a decoded NMEA log: GeoJSON and KML track, merged CSV, depth and
 * magnetometer pictures, and JSON summary. The tests mostly fill a decoder by hand and pass it to
 * write_nmea_outputs or process_nmea_log, so they control the observations without parsing text.
 * Others write a log to disk and go through decode_feed, process_session_file or
 * inspect_text_feed. The results are compared as exact bytes, as pixels, or by the kind, order and
 * detail line of the returned artifacts. Outputs go into a temporary folder made by each test.
 */
#include "export/image_decode.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "nav/feed.hpp"
#include "nmea_products/nmea_products.hpp"
#include "nmea_products/series_plot.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A whole number of seconds, so adding whole offsets stays exact in a double and the expected
// timestamps can be written by hand: kStart + 210.0 must print as 12:03:30.000Z.
constexpr double kStart = 1709294400.0; // 2024-03-01T12:00:00Z

// The defaults describe an observation from source "gps" whose time came from its own sentence;
// the CSV tests override both to see them in the source and time_basis columns.
FeedObservation at(double time, ObservationKind kind, std::string source = "gps",
                   TimeBasis basis = TimeBasis::Sentence) {
    // Positional initialisation: the order here has to follow the member order of FeedObservation,
    // which is source, kind, time, basis.
    return FeedObservation{std::move(source), std::move(kind), time, basis};
}

// Latitude comes first here, while the KML and GeoJSON expectations put longitude first; fix(48.0,
// 11.0) therefore appears in them as 11, 48.
obs::Fix fix(double lat, double lon) {
    obs::Fix f;
    f.lat = lat;
    f.lon = lon;
    return f;
}

// The auto_detected flag changes two outputs: the mag_auto_detected column of the CSV, and the
// note about the field column in the detail line of the magnetometer profile.
obs::Mag reading(double field, bool auto_detected = false) {
    obs::Mag m;
    m.field_nt = field;
    m.auto_detected = auto_detected;
    return m;
}

// A decoder as decoding would leave it, holding the given observations.
FeedDecoder decoded(const fs::path& path, std::vector<FeedObservation> observations,
                    std::uint64_t lines = 0) {
    // The observations replace whatever the fresh decoder holds and may be in any order. The line
    // count is set separately because the summary's detail line reads it from the classifier, not
    // from the number of observations.
    FeedDecoder decoder = new_feed_decoder(path, {});
    decoder.observations = std::move(observations);
    decoder.classifier.lines = lines;
    return decoder;
}

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns a string. A file that cannot be read is reported as a failure and yields an empty
// string, so the calling test continues.
std::string text_of(const fs::path& path) {
    auto text = read_file_text(path);
    EXPECT_TRUE(text) << path;
    return text ? *text : std::string();
}

// Keeps the order of the artifacts, which the tests rely on when they later pick an artifact by
// its index.
std::vector<std::string> kinds(const std::vector<OutputArtifact>& artifacts) {
    std::vector<std::string> out;
    for (const OutputArtifact& a : artifacts) {
        out.push_back(a.kind);
    }
    return out;
}

// The steps between the fixes are 10 s, 190 s and 10 s. The long one cuts the track into two
// segments of two points each, the smallest input that shows both a split and lines that can be
// drawn.
std::vector<FeedObservation> four_fixes_with_a_gap() {
    return {at(kStart, fix(48.0, 11.0)), at(kStart + 10.0, fix(48.01, 11.0)),
            at(kStart + 200.0, fix(48.02, 11.01)), at(kStart + 210.0, fix(48.03, 11.02))};
}

TEST(NmeaTrackFiles, KmlAndGeoJsonBytes) {
    fixtures::TemporaryFolder folder;
    // The name holds characters that are special in XML. The KML must escape them, while the
    // GeoJSON has to carry them unchanged, because JSON gives them no special meaning.
    const fs::path input = folder / "a&b<1>.nmea";
    const FeedDecoder decoder = decoded(input, four_fixes_with_a_gap());
    const auto artifacts = write_nmea_outputs(input, decoder, folder / "out", LengthUnit::metre);
    ASSERT_TRUE(artifacts) << artifacts.error().full_text();

    // Compared byte for byte. Segments are numbered from 1, coordinates are longitude, latitude
    // and a zero height with seven decimals, and a space follows every coordinate, the last one
    // included. Start and End take the first and last fix of the whole track, not of a segment.
    EXPECT_EQ(
        text_of(folder / "out" / "track.kml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n"
        "<name>a&amp;b&lt;1&gt;</name>\n"
        "<Style id=\"t\"><LineStyle><color>ff0080ff</color><width>3</width></LineStyle></Style>\n"
        "<Placemark><name>a&amp;b&lt;1&gt; 1</name><styleUrl>#t</styleUrl><LineString>"
        "<tessellate>1</tessellate><coordinates>11.0000000,48.0000000,0 11.0000000,48.0100000,0 "
        "</coordinates></LineString></Placemark>\n"
        "<Placemark><name>a&amp;b&lt;1&gt; 2</name><styleUrl>#t</styleUrl><LineString>"
        "<tessellate>1</tessellate><coordinates>11.0100000,48.0200000,0 11.0200000,48.0300000,0 "
        "</coordinates></LineString></Placemark>\n"
        "<Placemark><name>Start</name><description>2024-03-01T12:00:00.000Z</description>"
        "<Point><coordinates>11.0000000,48.0000000,0</coordinates></Point></Placemark>\n"
        "<Placemark><name>End</name><description>2024-03-01T12:03:30.000Z</description>"
        "<Point><coordinates>11.0200000,48.0300000,0</coordinates></Point></Placemark>\n"
        "</Document></kml>\n");

    // Built here to take the expected length from track_length_m itself, so the test pins that the
    // file and the detail line carry that value without repeating the distance formula.
    const NmeaSeries series = build_nmea_series(decoder.observations, 60.0);
    // nlohmann::json reads a braced list as an object when every element is a pair starting with a
    // string, and as an array otherwise. That is why the property lists become objects while the
    // nested number lists stay coordinate arrays.
    const nlohmann::json expected = {
        {"type", "FeatureCollection"},
        {"features",
         {{{"type", "Feature"},
           {"properties",
            {{"name", "a&b<1>"}, {"fixes", 4}, {"lengthM", track_length_m(series.fixes)}}},
           {"geometry",
            {{"type", "MultiLineString"},
             {"coordinates", {{{11.0, 48.0}, {11.0, 48.01}}, {{11.01, 48.02}, {11.02, 48.03}}}}}}},
          {{"type", "Feature"},
           {"properties", {{"name", "start"}, {"time", "2024-03-01T12:00:00.000Z"}}},
           {"geometry", {{"type", "Point"}, {"coordinates", {11.0, 48.0}}}}},
          {{"type", "Feature"},
           {"properties", {{"name", "end"}, {"time", "2024-03-01T12:03:30.000Z"}}},
           {"geometry", {{"type", "Point"}, {"coordinates", {11.02, 48.03}}}}}}}};
    // The text is compared as well as the content, since parsing would hide changes in layout. The
    // library's default object type sorts its keys, so "features" opens the file and "type" closes
    // it, although the expected value names "type" first.
    const std::string geojson = text_of(folder / "out" / "track.geojson");
    EXPECT_EQ(geojson, json_tree_text(expected, JsonLayout::pretty));
    EXPECT_TRUE(geojson.starts_with("{\n  \"features\": [\n    {\n      \"geometry\": {"));
    EXPECT_TRUE(geojson.ends_with("\"type\": \"FeatureCollection\"\n}"));

    // An ASSERT, because the lines below index into this list; with a missing or reordered
    // artifact they would read the wrong element or run past the end.
    ASSERT_EQ(kinds(*artifacts),
              (std::vector<std::string>{"track_geojson", "track_kml", "series_csv", "summary"}));
    // The length is rounded to whole metres for display, while the lengthM property above keeps
    // the full value.
    EXPECT_EQ((*artifacts)[0].details,
              "Track · 4 fixes · " +
                  std::to_string(static_cast<long>(std::nearbyint(track_length_m(series.fixes)))) +
                  " m");
    EXPECT_EQ((*artifacts)[0].path, (folder / "out" / "track.geojson").string());
    EXPECT_EQ((*artifacts)[1].details, "Track for Google Earth");

    // In an imperial window only the line changes (about 3.8 km of track); the files keep metres.
    const auto in_feet = write_nmea_outputs(input, decoder, folder / "ft", LengthUnit::foot);
    ASSERT_TRUE(in_feet) << in_feet.error().full_text();
    // The length also counts the step across the gap: about 1112 + 1338 + 1338 m gives 3.79 km, or
    // 2.05 nm. The two drawn segments alone would come to roughly 1.3 nm, so the gap splits the
    // line but not the distance.
    EXPECT_EQ((*in_feet)[0].details, "Track · 4 fixes · 2.05 nm");
    EXPECT_EQ(text_of(folder / "ft" / "track.geojson"), geojson);
    EXPECT_EQ(text_of(folder / "ft" / "track.kml"), text_of(folder / "out" / "track.kml"));
}

// The depth profile is drawn in the window's unit, its title naming it.
TEST(NmeaDepthProfile, DrawnInTheRunsUnit) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "depth.nmea";
    const FeedDecoder decoder = decoded(input, {at(kStart, obs::Depth{.depth_m = 3.0}),
                                                at(kStart + 60.0, obs::Depth{.depth_m = 12.5})});
    struct Case {
        LengthUnit unit;
        const char* title;
        double first;
        double second;
    };
    // The depths are stored in metres. For feet the plotted values must be converted along with
    // the title: 3.0 m becomes about 9.84 and 12.5 m about 41.01.
    for (const Case c : {Case{LengthUnit::metre, "DEPTH (M) AS REPORTED BY THE SOUNDER", 3.0, 12.5},
                         Case{LengthUnit::foot, "DEPTH (FT) AS REPORTED BY THE SOUNDER",
                              3.0 * 3.28084, 12.5 * 3.28084}}) {
        // One folder per unit, named by its symbol, so the second run cannot pass on the picture
        // left by the first.
        const fs::path out = folder / std::string(length_symbol(c.unit));
        ASSERT_TRUE(write_nmea_outputs(input, decoder, out, c.unit));
        // The picture is decoded and compared by pixels, so a change in PNG compression does not
        // fail the test.
        const std::optional<RgbaPicture> written =
            test::decode_png(*read_file_bytes(out / "depth_profile.png"));
        ASSERT_TRUE(written);
        // The expected picture comes from the same renderer. What is pinned is therefore the input
        // the writer hands to it, namely times, converted values, title and colour, and not the
        // look of the plot itself.
        const SeriesPanel panel{
            {{kStart, c.first}, {kStart + 60.0, c.second}}, c.title, true, {20, 90, 170}};
        const RgbPicture expected = render_series_plot(std::span(&panel, 1));
        // The sizes have to match before the loop, which takes its range from the expected picture
        // and uses it to index the written one.
        ASSERT_EQ(written->width, expected.width);
        ASSERT_EQ(written->height, expected.height);
        for (std::size_t i = 0; i < expected.pixels.size() / 3; ++i) {
            // The decoded picture has four bytes a pixel and the expected one three, so pixel i
            // starts at byte 4i in one and 3i in the other. An ASSERT stops at the first
            // difference instead of reporting thousands.
            ASSERT_EQ(written->pixels[i * 4], expected.pixels[i * 3]) << c.title << " pixel " << i;
            ASSERT_EQ(written->pixels[i * 4 + 2], expected.pixels[i * 3 + 2])
                << c.title << " pixel " << i;
        }
    }
}

TEST(NmeaTrackFiles, OneFixAndNoFix) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "one.nmea";
    // A single fix makes no line, yet both track files are still written, with the start and end
    // markers on the same point.
    const auto one = write_nmea_outputs(input, decoded(input, {at(kStart, fix(-33.5, 151.25))}),
                                        folder / "one", LengthUnit::metre);
    ASSERT_TRUE(one) << one.error().full_text();
    EXPECT_EQ((*one)[0].details, "Track · 1 fixes · 0 m");
    const std::string geojson = text_of(folder / "one" / "track.geojson");
    // Searched in the text because the parsed checks below cannot see the number format:
    // nlohmann::json treats 0 and 0.0 as equal, but the file must say 0.0.
    EXPECT_NE(geojson.find("\"coordinates\": [],\n"), std::string::npos) << geojson;
    EXPECT_NE(geojson.find("\"lengthM\": 0.0,\n"), std::string::npos) << geojson;
    const auto track = nlohmann::json::parse(geojson);
    EXPECT_EQ(track["features"][0]["geometry"]["coordinates"], nlohmann::json::array());
    EXPECT_EQ(track["features"][0]["properties"]["lengthM"], 0.0);
    EXPECT_EQ(track["features"][1]["geometry"]["coordinates"],
              track["features"][2]["geometry"]["coordinates"]);
    const std::string kml = text_of(folder / "one" / "track.kml");
    // Segment placemarks refer to the line style and the Start and End markers do not, so the
    // absence of this tag shows that no segment was written.
    EXPECT_EQ(kml.find("<styleUrl>"), std::string::npos) << "no segment placemark";
    EXPECT_NE(kml.find("<name>Start</name>"), std::string::npos);
    EXPECT_NE(kml.find("<name>End</name>"), std::string::npos);

    // Without a fix the track files are left out altogether, not written empty, and the depth
    // profile moves up to index 1.
    const auto none =
        write_nmea_outputs(input, decoded(input, {at(kStart, obs::Depth{.depth_m = 3.0})}),
                           folder / "none", LengthUnit::metre);
    ASSERT_TRUE(none) << none.error().full_text();
    EXPECT_EQ(kinds(*none), (std::vector<std::string>{"series_csv", "depth_profile", "summary"}));
    EXPECT_FALSE(fs::exists(folder / "none" / "track.geojson"));
    EXPECT_FALSE(fs::exists(folder / "none" / "track.kml"));
    EXPECT_EQ((*none)[1].details, "Depth profile · 1 readings");

    // Nothing decoded at all: the series holds its header, the summary its zeros.
    const auto empty =
        write_nmea_outputs(input, decoded(input, {}), folder / "empty", LengthUnit::metre);
    ASSERT_TRUE(empty) << empty.error().full_text();
    EXPECT_EQ(kinds(*empty), (std::vector<std::string>{"series_csv", "summary"}));
    // The single newline is the one that ends the header row.
    EXPECT_EQ(std::ranges::count(text_of(folder / "empty" / "nmea_series.csv"), '\n'), 1);
}

// The CSV row of an observation as a map from column name to value, the others empty.
std::string csv_line(const std::map<std::string, std::string>& values) {
    // This order must stay the same as in the header text expected by the test below; a column
    // moved in one place and not in the other fails the comparison.
    static const char* const kColumns[] = {"time_utc",
                                           "unix_s",
                                           "time_basis",
                                           "source",
                                           "kind",
                                           "lat",
                                           "lon",
                                           "position_basis",
                                           "quality",
                                           "sats",
                                           "hdop",
                                           "heading_true_deg",
                                           "heading_magnetic_deg",
                                           "speed_kn",
                                           "course_deg",
                                           "depth_m",
                                           "temp_c",
                                           "mag_nt",
                                           "mag_difference_from_running_median_nt",
                                           "mag_signal",
                                           "mag_depth_m",
                                           "mag_altitude_m",
                                           "mag_auto_detected"};
    std::string line;
    for (const char* column : kColumns) {
        // A comma goes before every column except the first. Comparing the pointer with the first
        // element keeps this right when time_utc is empty, where the line would still be empty at
        // the second column.
        if (!line.empty() || column != kColumns[0]) {
            line += ',';
        }
        // A column without a value leaves an empty cell, so the line has 22 commas if no value
        // contains one. A key that is not a column name is ignored and its value does not reach
        // the line.
        if (const auto found = values.find(column); found != values.end()) {
            line += found->second;
        }
    }
    return line + "\n";
}

TEST(NmeaSeriesCsv, RowsInTimeOrderWithPositions) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "log.nmea";
    // The two fixes at 100 s and 110 s frame most of the other observations. Latitude rises by 0.1
    // and longitude by 0.2 per second between them, so interpolated positions are easy to work out
    // by hand.
    obs::Fix first = fix(10.0, 20.0);
    first.quality = 1;
    first.satellites = 8;
    first.hdop = 0.9F;
    obs::Fix no_position;
    no_position.quality = 0;
    obs::Mag signalled = reading(48000.5);
    signalled.signal = 87.0;
    obs::Mag lifted = reading(48010.0, true);
    lifted.altitude = 3.25;
    lifted.depth = -0.5;
    // Given out of time order on purpose. Three entries share the time 105.0 and must come out in
    // the order given here (depth, temperature, heading), which a sort that is not stable could
    // break. The plain sentence at 107.0 must not produce a row.
    const FeedDecoder decoder = decoded(
        input, {
                   at(100.0, first, "GPS, port"),
                   at(110.0, fix(11.0, 22.0)),
                   at(105.0, obs::Depth{.depth_m = 12.345}, "sounder", TimeBasis::Receive),
                   at(104.0, signalled, "mag"),
                   at(103.5, obs::HeadingTrue{.heading_deg = 274.125}, "gyro", TimeBasis::Carried),
                   at(105.0, obs::WaterTemp{.temp_c = 14.255}),
                   at(105.0, obs::HeadingMagnetic{.heading_deg = 3.0}),
                   at(106.0, lifted, "mag"),
                   at(300.0, fix(12.0, 24.0)),
                   at(200.0, obs::Depth{.depth_m = 7.0}),
                   at(50.0, obs::Motion{.speed_kn = 5.2, .course_deg = std::nullopt}),
                   at(109.998, no_position),
                   at(107.0, obs::Sentence{"GSV", "$GPGSV"}),
               });
    ASSERT_TRUE(write_nmea_outputs(input, decoder, folder / "out", LengthUnit::metre));

    // Fills the five columns that every row of this test has; the position and the measured values
    // are added by the cases below. Times are printed with milliseconds in both time columns.
    const auto row = [](double t, std::string basis, std::string source, std::string kind) {
        std::map<std::string, std::string> values = {{"time_utc", format_utc_millis(t)},
                                                     {"unix_s", fmt::format("{:.3f}", t)},
                                                     {"time_basis", std::move(basis)},
                                                     {"source", std::move(source)},
                                                     {"kind", std::move(kind)}};
        return values;
    };
    const auto placed = [](std::map<std::string, std::string> values, std::string lat,
                           std::string lon, std::string basis) {
        values["lat"] = std::move(lat);
        values["lon"] = std::move(lon);
        values["position_basis"] = std::move(basis);
        return values;
    };
    // At 50 s there is no earlier fix to interpolate from, so the position stays empty instead of
    // being extended backwards. The missing course leaves an empty cell too.
    auto motion = row(50.0, "sentence", "gps", "motion");
    motion["speed_kn"] = "5.20";
    auto fix_row =
        placed(row(100.0, "sentence", "GPS  port", "fix"), "10.0000000", "20.0000000", "fix");
    fix_row["quality"] = "1";
    fix_row["sats"] = "8";
    fix_row["hdop"] = "0.9";
    // At 103.5 s the row lies 3.5 of 10 seconds along: 10 + 0.35 × 1 = 10.35 and 20 + 0.35 × 2 =
    // 20.7.
    auto heading = placed(row(103.5, "carried", "gyro", "heading"), "10.3500000", "20.7000000",
                          "interpolated");
    heading["heading_true_deg"] = "274.12"; // ties to even on the exact value
    auto first_mag =
        placed(row(104.0, "sentence", "mag", "mag"), "10.4000000", "20.8000000", "interpolated");
    first_mag["mag_nt"] = "48000.500";
    // The median of the two readings 48000.5 and 48010.0 is 48005.25, which leaves -4.75 here and
    // +4.75 for the second reading.
    first_mag["mag_difference_from_running_median_nt"] = "-4.750";
    first_mag["mag_signal"] = "87";
    first_mag["mag_auto_detected"] = "false";
    auto depth = placed(row(105.0, "receive", "sounder", "depth"), "10.5000000", "21.0000000",
                        "interpolated");
    // Unlike 274.125 above, 12.345 has no exact binary form. The stored value lies slightly above
    // it, so it rounds up to 12.35.
    depth["depth_m"] = "12.35";
    auto temp =
        placed(row(105.0, "sentence", "gps", "temp"), "10.5000000", "21.0000000", "interpolated");
    temp["temp_c"] = "14.26";
    auto magnetic = placed(row(105.0, "sentence", "gps", "heading"), "10.5000000", "21.0000000",
                           "interpolated");
    magnetic["heading_magnetic_deg"] = "3.00";
    auto second_mag =
        placed(row(106.0, "sentence", "mag", "mag"), "10.6000000", "21.2000000", "interpolated");
    second_mag["mag_nt"] = "48010.000";
    second_mag["mag_difference_from_running_median_nt"] = "4.750";
    // A negative depth is written as it stands, and the magnetometer's depth has its own column,
    // apart from depth_m of the sounder.
    second_mag["mag_depth_m"] = "-0.5";
    second_mag["mag_altitude_m"] = "3.25";
    second_mag["mag_auto_detected"] = "true";
    // A fix without a position takes the fix 2 ms later.
    auto unplaced_fix =
        placed(row(109.998, "sentence", "gps", "fix"), "11.0000000", "22.0000000", "fix");
    unplaced_fix["quality"] = "0";
    const auto second_fix =
        placed(row(110.0, "sentence", "gps", "fix"), "11.0000000", "22.0000000", "fix");
    // Fixes lie on both sides, at 110 s and 300 s, but too far apart to interpolate between, so
    // the position columns stay empty.
    auto lone_depth = row(200.0, "sentence", "gps", "depth"); // fixes 190 s apart
    lone_depth["depth_m"] = "7.00";
    const auto last_fix =
        placed(row(300.0, "sentence", "gps", "fix"), "12.0000000", "24.0000000", "fix");

    // Written out in full instead of being built from the column table, so that the header is
    // checked against a text of its own.
    std::string expected =
        "time_utc,unix_s,time_basis,source,kind,lat,lon,position_basis,quality,sats,hdop,"
        "heading_true_deg,heading_magnetic_deg,speed_kn,course_deg,depth_m,temp_c,mag_nt,"
        "mag_difference_from_running_median_nt,mag_signal,mag_depth_m,mag_altitude_m,"
        "mag_auto_detected\n";
    using Row = std::map<std::string, std::string>;
    // This is the expected order by time, with equal times in input order. Pointers are used so
    // that the maps are not copied into the list.
    for (const Row* values : std::initializer_list<const Row*>{
             &motion, &fix_row, &heading, &first_mag, &depth, &temp, &magnetic, &second_mag,
             &unplaced_fix, &second_fix, &lone_depth, &last_fix}) {
        expected += csv_line(*values);
    }
    EXPECT_EQ(text_of(folder / "out" / "nmea_series.csv"), expected);
}

// A log without dates whose first line has no time: that line's observation is kept, as a
// carried row without a time, and the time span runs from the first timed fix to the last.
TEST(NmeaSeriesCsv, ObservationsBeforeTheFirstTimeHaveNone) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "undated.nmea";
    std::string text;
    // The speed and depth sentences carry no time and stand before the first sentence that does.
    // They have no earlier time to take over, which is the case this test is about.
    for (const std::string body :
         {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", "GPDBT,0040.7,f,0012.4,M,0006.7,F",
          "GPGGA,095559,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPGGA,140324,4807.538,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}) {
        text += fixtures::nmea_sentence(body) + "\r\n";
    }
    fixtures::write_text_file(input, text);
    FeedDecoder decoder = new_feed_decoder(input, {});
    ASSERT_TRUE(decode_feed(decoder));
    ASSERT_TRUE(write_nmea_outputs(input, decoder, folder / "out", LengthUnit::metre));

    const nlohmann::json summary =
        nlohmann::json::parse(text_of(folder / "out" / "nmea_summary.json"));
    // With no date in the log the times fall on the first day of the Unix epoch. 09:55:59 is
    // second 35759 and 14:03:24 is second 50604, which gives the duration of 14845 s.
    EXPECT_EQ(summary["time"]["start"], "1970-01-01T09:55:59.000Z");
    EXPECT_EQ(summary["time"]["end"], "1970-01-01T14:03:24.000Z");
    EXPECT_EQ(summary["time"]["durationS"], 14845.0);
    EXPECT_EQ(summary["motionSamples"], 1);

    std::istringstream csv(text_of(folder / "out" / "nmea_series.csv"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(csv, line);) {
        rows.push_back(line);
    }
    // The header and four observations. The two rows without a time come first, in the order in
    // which they were read.
    ASSERT_EQ(rows.size(), 5U);
    // Both time cells are empty, the source is the stem of the file name, and eight empty cells
    // from lat to heading_magnetic_deg come before the speed.
    EXPECT_TRUE(rows[1].starts_with(",,carried,undated,motion,,,,,,,,,5.50,54.7,")) << rows[1];
    EXPECT_TRUE(rows[2].starts_with(",,carried,undated,depth,")) << rows[2];
    EXPECT_TRUE(rows[3].starts_with("1970-01-01T09:55:59.000Z,35759.000,sentence,")) << rows[3];
    // Only the timed depth would be drawn: there is none, so there is no depth profile.
    EXPECT_FALSE(fs::exists(folder / "out" / "depth_profile.png"));
}

TEST(NmeaSeriesCsv, LongLogsStreamWhole) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "long.nmea";
    std::vector<FeedObservation> observations;
    for (int i = 0; i < 20000; ++i) {
        // The depth repeats every 50 rows, from 10.0 to 14.9, so the value of the last row tells
        // whether the end of the log was reached.
        observations.push_back(at(kStart + i, obs::Depth{.depth_m = 10.0 + (i % 50) * 0.1}));
    }
    ASSERT_TRUE(write_nmea_outputs(input, decoded(input, std::move(observations)), folder.path(),
                                   LengthUnit::metre));
    const std::string csv = text_of(folder / "nmea_series.csv");
    EXPECT_EQ(std::ranges::count(csv, '\n'), 20001);
    // The last index is 19999, and 19999 % 50 = 49 gives 10.0 + 4.9 = 14.90. The ending also shows
    // that the final row is complete, down to its seven empty cells and the newline.
    EXPECT_TRUE(csv.ends_with(",depth,,,,,,,,,,,14.90,,,,,,,\n"));
    // The products go straight into the temporary folder here, so a leftover temporary file would
    // lie beside them.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(NmeaProfiles, ArtifactDetails) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "towed.log";
    // One observation of each sort needed to get every product at once: a fix for the track files,
    // magnetometer readings for their profile and, further down, a depth.
    std::vector<FeedObservation> observations = {at(kStart, fix(50.0, -4.0))};
    for (int i = 0; i < 12; ++i) {
        observations.push_back(at(kStart + i, reading(48000.0 + i, true), "mag"));
    }
    observations.push_back(at(kStart + 3, obs::Depth{.depth_m = 40.0}));
    // The line count of 13 differs from the 14 observations on purpose, so the summary's detail
    // line shows which of the two it reports.
    const auto artifacts = write_nmea_outputs(input, decoded(input, std::move(observations), 13),
                                              folder / "out", LengthUnit::metre);
    ASSERT_TRUE(artifacts) << artifacts.error().full_text();
    ASSERT_EQ(kinds(*artifacts),
              (std::vector<std::string>{"track_geojson", "track_kml", "series_csv", "depth_profile",
                                        "mag_profile", "summary"}));
    EXPECT_EQ((*artifacts)[4].details,
              "Magnetometer profile · 12 readings · field column found by auto-detect, check it "
              "· lower panel is the difference from the running median (30 s), not a detection");
    EXPECT_EQ((*artifacts)[4].path, (folder / "out" / "mag_profile.png").string());
    EXPECT_EQ((*artifacts)[5].details,
              "13 lines · sentence counts, time span, distance, rejected lines");
    EXPECT_EQ((*artifacts)[2].details, "Merged series: one row per observation, positions "
                                       "interpolated by time where the sentence has none");
    for (const OutputArtifact& a : *artifacts) {
        EXPECT_TRUE(fs::exists(a.path)) << a.path;
    }
    const auto png = read_file_bytes(folder / "out" / "mag_profile.png");
    // In a PNG the image height is stored big-endian in bytes 20 to 23, after the signature, the
    // chunk header and the width. The size is checked first so that byte 23 can be read.
    ASSERT_TRUE(png && png->size() > 24);
    // 640 is 2 × 256 + 128, so the low byte of the height is 128.
    EXPECT_EQ((*png)[23], 640 % 256) << "two panels: 640 rows";

    // Without auto-detected readings the note is left out.
    const auto plain = write_nmea_outputs(input, decoded(input, {at(kStart, reading(48000.0))}),
                                          folder / "plain", LengthUnit::metre);
    ASSERT_TRUE(plain);
    // Without fixes or depths the list is series, magnetometer profile, summary, so the profile
    // sits at index 1 and not at 4 as above.
    EXPECT_EQ((*plain)[1].details, "Magnetometer profile · 1 readings · lower panel is the "
                                   "difference from the running median (30 s), not a detection");

    // The summary file is the summary record, pretty and in byte order.
    FeedDecoder decoder = decoded(input, {at(kStart, reading(48000.0))});
    const std::string summary = text_of(folder / "plain" / "nmea_summary.json");
    EXPECT_EQ(summary,
              json_tree_text(
                  build_nmea_summary(input, decoder, build_nmea_series(decoder.observations, 60.0)),
                  JsonLayout::pretty));
    EXPECT_TRUE(summary.starts_with("{\n  \"binaryFrames\": 0,\n  \"checksum\": {"));
}

TEST(ProcessNmeaLog, FolderNamedAfterTheStem) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "survey.2024.nmea";
    const FeedDecoder decoder = decoded(input, four_fixes_with_a_gap());
    const NmeaLogOptions beside;
    // The same log is processed three times. Only the last extension is dropped from the name, and
    // an existing folder is never reused: the next run gets the suffix _2, then _3.
    for (const char* expected : {"survey.2024", "survey.2024_2", "survey.2024_3"}) {
        const auto result = process_nmea_log(input, decoder, beside);
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(result->output_dir, (folder / expected).string());
        EXPECT_TRUE(fs::exists(folder / expected / "track.kml"));
        EXPECT_EQ(result->artifacts.size(), 4U);
    }

    NmeaLogOptions elsewhere;
    // Neither "runs" nor "deep" exists yet, so the call has to create the whole chain before it
    // adds the log's own folder.
    elsewhere.output_dir = (folder / "runs" / "deep").string();
    // These bytes are not valid UTF-8, so the stem cannot serve as text. The name "nmea" takes its
    // place in both the folder and the track title.
    const fs::path odd = folder / "\xFF\xFE.log";
    const auto result = process_nmea_log(odd, decoded(odd, four_fixes_with_a_gap()), elsewhere);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->output_dir, (folder / "runs" / "deep" / "nmea").string());
    EXPECT_NE(text_of(folder / "runs" / "deep" / "nmea" / "track.kml").find("<name>nmea 1</name>"),
              std::string::npos);

    // A relative input without a folder lands in the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(folder.path());
    const auto relative = process_nmea_log("plain.log", decoded("plain.log", {}), beside);
    // The working folder belongs to the whole process. It is restored before the ASSERT, which
    // would otherwise leave the test early with later tests running in a folder that has been
    // removed.
    fs::current_path(cwd);
    ASSERT_TRUE(relative) << relative.error().full_text();
    // The empty parent of a relative name is written as ".", and a log without observations still
    // gets its folder.
    EXPECT_EQ(relative->output_dir, "./plain");
}

TEST(ProcessNmeaLog, Failures) {
    fixtures::TemporaryFolder folder;
    fixtures::write_text_file(folder / "blocker", "a file, not a folder");
    const fs::path input = folder / "log.nmea";
    const FeedDecoder decoder = decoded(input, four_fixes_with_a_gap());

    NmeaLogOptions under_a_file;
    // A folder cannot be created below a regular file, which gives a failure that does not depend
    // on access rights.
    under_a_file.output_dir = (folder / "blocker" / "runs").string();
    const auto base = process_nmea_log(input, decoder, under_a_file);
    ASSERT_FALSE(base);
    // The message names the requested base folder and not the log's folder inside it, because
    // creating the base is the step that fails first.
    EXPECT_TRUE(base.error().full_text().starts_with("create " + *under_a_file.output_dir + ": "))
        << base.error().full_text();

    const auto folder_error =
        write_nmea_outputs(input, decoder, folder / "blocker" / "out", LengthUnit::metre);
    ASSERT_FALSE(folder_error);
    EXPECT_EQ(folder_error.error().message(), "create " + (folder / "blocker" / "out").string());

    // A product that cannot be written ends the writer with the system's error; the products
    // before it stay, nothing after it is written.
    fs::create_directories(folder / "out" / "nmea_series.csv");
    const auto blocked = write_nmea_outputs(input, decoder, folder / "out", LengthUnit::metre);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().full_text().find("os error") != std::string::npos)
        << blocked.error().full_text();
    // A chain of one entry means that the system's error is passed on as it is, unlike the folder
    // errors above, which have "create" and a path put in front.
    EXPECT_EQ(blocked.error().chain().size(), 1U) << "no context of its own";
    EXPECT_TRUE(fs::exists(folder / "out" / "track.geojson"));
    EXPECT_TRUE(fs::exists(folder / "out" / "track.kml"));
    EXPECT_FALSE(fs::exists(folder / "out" / "nmea_summary.json"));
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(ProcessSessionFile, SameProductsFolderEveryTime) {
    fixtures::TemporaryFolder folder;
    const fs::path session = folder / "session-20240101-120000.nmealog";
    std::string text = "# Kestrune live session\n";
    for (int i = 0; i < 5; ++i) {
        text +=
            fixtures::session_record_line(
                1704110400000ULL + 1000ULL * i, "gps",
                fixtures::nmea_sentence(fmt::format(
                    "GPGGA,12000{}.00,4800.{}000,N,01100.0000,E,1,08,0.9,10.0,M,46.9,M,,", i, i))) +
            "\n";
    }
    fixtures::write_text_file(session, text);
    const fs::path products = folder / "session-20240101-120000-products";
    // The second run must return the same folder and the same products. This differs from
    // process_nmea_log, which would move on to a folder ending in _2.
    for (int run = 0; run < 2; ++run) {
        const auto result = process_session_file(session, FeedOptions{}, LengthUnit::metre);
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(result->output_dir, products.string());
        EXPECT_EQ(kinds(result->artifacts), (std::vector<std::string>{"track_geojson", "track_kml",
                                                                      "series_csv", "summary"}));
        // The length counts bytes: the middle dot takes two in UTF-8, so the 15 visible characters
        // are 16 bytes. The distance after them is not checked here.
        EXPECT_EQ(result->artifacts[0].details.substr(0, 16), "Track · 5 fixes");
    }
    EXPECT_FALSE(fs::exists(folder / "session-20240101-120000-products_2"));
    EXPECT_NE(text_of(products / "track.kml").find("<name>session-20240101-120000</name>"),
              std::string::npos);

    const auto missing =
        process_session_file(folder / "gone.nmealog", FeedOptions{}, LengthUnit::metre);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read " + (folder / "gone.nmealog").string());
    // The read fails before a products folder is created, so a wrong path leaves nothing behind.
    EXPECT_FALSE(fs::exists(folder / "gone-products"));
}

TEST(InspectTextFeed, DecoderAndSeries) {
    fixtures::TemporaryFolder folder;
    fixtures::MixedLogSpec spec;
    spec.seconds = 30;
    fixtures::MixedLogCounts counts;
    const fs::path path = folder / "track.nmea";
    // The generator fills counts while it builds the text, so the expectations below follow the
    // log that was really written. They may be read only after this call.
    fixtures::write_text_file(path, fixtures::mixed_log_text(spec, &counts));
    const auto inspection = inspect_text_feed(path, FeedOptions{});
    ASSERT_TRUE(inspection) << inspection.error().full_text();
    EXPECT_EQ(inspection->decoder.classifier.lines, counts.lines);
    // One fix for each of the 30 seconds in the specification.
    EXPECT_EQ(inspection->series.fixes.size(), 30U);
    EXPECT_EQ(inspection->series.depth.size(), counts.depths);
    EXPECT_EQ(inspection->series.observation_count, inspection->decoder.observations.size());
    EXPECT_FALSE(inspect_text_feed(folder / "missing.nmea", FeedOptions{}));
}

// Returns nothing both when the environment variable is unset and when the file is absent, so the
// caller can treat either as a reason to skip.
std::optional<fs::path> real_file(const char* name) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    if (root == nullptr || !fs::exists(fs::path(root) / name)) {
        return std::nullopt;
    }
    return fs::path(root) / name;
}

TEST(RealNmeaLogs, ProductsOfRecordedLogs) {
    const auto gps = real_file("signalk_gps.log");
    const auto mixed = real_file("pynmeagps_pygpsdata-nmea4.log");
    // Both logs are required before anything runs; with just one of them the whole test is
    // skipped, not half done.
    if (!gps || !mixed) {
        GTEST_SKIP() << "real NMEA logs not present (KESTRUNE_REALDATA)";
    }
    fixtures::TemporaryFolder folder;
    NmeaLogOptions options;
    options.output_dir = folder.path().string();

    FeedDecoder decoder = new_feed_decoder(*gps, {});
    ASSERT_TRUE(decode_feed(decoder));
    const auto result = process_nmea_log(*gps, decoder, options);
    ASSERT_TRUE(result) << result.error().full_text();
    // With an output folder given, the products go into a subfolder named after the log's stem, so
    // the two logs of this test do not share one.
    const fs::path out = folder / "signalk_gps";
    EXPECT_EQ(kinds(result->artifacts),
              (std::vector<std::string>{"track_geojson", "track_kml", "series_csv", "summary"}));
    const auto summary = nlohmann::json::parse(text_of(out / "nmea_summary.json"));
    // One fix a second (GGA and RMC of a second are one fix), about 1,200 of them.
    EXPECT_GT(summary["fixes"].get<int>(), 1000);
    EXPECT_LT(summary["fixes"].get<int>(), 1300);
    EXPECT_GT(summary["sentencesByType"]["GGA"].get<int>(), 1150);
    EXPECT_TRUE(summary["time"]["dateKnown"].get<bool>());
    EXPECT_TRUE(summary["time"]["start"].get<std::string>().starts_with("2014-04-03T08:54"));
    EXPECT_GT(summary["time"]["durationS"].get<double>(), 1000.0);
    EXPECT_GT(summary["trackLengthM"].get<double>(), 0.0);
    const auto track = nlohmann::json::parse(text_of(out / "track.geojson"));
    // Feature 0 is the line and feature 1 the start point. The expected values turn NMEA degrees
    // and minutes into degrees, longitude first: 4 + 54.5778 / 60 is about 4.90963.
    const auto& start = track["features"][1]["geometry"]["coordinates"];
    EXPECT_NEAR(start[0].get<double>(), 4.0 + 54.5778 / 60.0, 1e-6);
    EXPECT_NEAR(start[1].get<double>(), 52.0 + 22.3215 / 60.0, 1e-6);
    const std::string csv = text_of(out / "nmea_series.csv");
    // The extra one is the header row.
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(csv, '\n')),
              decoder.observations.size() + 1);

    FeedDecoder mixed_decoder = new_feed_decoder(*mixed, {});
    ASSERT_TRUE(decode_feed(mixed_decoder));
    const auto mixed_result = process_nmea_log(*mixed, mixed_decoder, options);
    ASSERT_TRUE(mixed_result) << mixed_result.error().full_text();
    for (const OutputArtifact& a : mixed_result->artifacts) {
        EXPECT_TRUE(fs::exists(a.path)) << a.path;
    }
    // The path is taken from the result, so the check does not repeat the naming rule. For this
    // log the bounds are loose and mainly show that lines were read and fixes found.
    const auto mixed_summary =
        nlohmann::json::parse(text_of(fs::path(mixed_result->output_dir) / "nmea_summary.json"));
    EXPECT_GT(mixed_summary["lines"].get<int>(), 20);
    EXPECT_GT(mixed_summary["fixes"].get<int>(), 0);
}

} // namespace
} // namespace kestrune
