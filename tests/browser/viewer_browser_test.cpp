/*
 * Builds small surveys in memory, writes a viewer folder for each and lets one node script open
 * all of them in the browser; the test then compares the JSON it prints with the figures that went
 * in. The three folders cover a full survey with mosaic, passes and targets, a recording without
 * pings whose data file is deleted, and side-scan strips without a mosaic. The expected values
 * follow from the numbers in the builders, so a change there has to be carried into the
 * assertions.
 */
#include "browser/browser_process.hpp"
#include "export/viewer/viewer.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

// The written viewer folder opened in a real browser engine (Debian's Chromium through
// playwright-core): the page must load without script errors and draw the track, the ping
// markers, the targets and the mosaic.
namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::find_node;
using test::kChromium;
using test::ProcessOutput;
using test::run_process;

using test::kSourceRoot;

// A straight 400 m line due east with varying depth; the mosaic is a 60 m swath around it.
SonarLog viewer_survey_log() {
    fixtures::PingSeries series{.channel_id = 4,
                                .count = 400,
                                .shape = fixtures::fixed_shape(std::vector<std::uint16_t>(64, 40))};
    // A degree of longitude is about 111320 m at the equator, so the step is 1.41 m there and,
    // times cos 45° = 0.707, 1.0 m on this line.
    series.step_deg = 0.0000127; // about 1 m a ping at 45 degrees north
    SonarLog log = fixtures::SonarLogBuilder().add(series).build();
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        // One latitude for all pings keeps the line due east.
        log.pings[i].latitude = 45.0;
        // The sine swings the depth between 4 and 12 m. The angle reaches 399 / 40, about 10
        // radians, so both ends of that range occur.
        log.pings[i].depth_m = 8.0F + 4.0F * static_cast<float>(std::sin(i / 40.0));
        log.pings[i].depth_ft = log.pings[i].depth_m * 3.28084F;
    }
    return log;
}

MosaicPicture swath_mosaic(const SonarLog& log) {
    // Positions here are in Web Mercator units, which are longer than ground metres away from the
    // equator. The picture reaches 20 units beyond the first and the last ping.
    const double x0 = web_mercator_x(log.pings.front().longitude) - 20.0;
    const double x1 = web_mercator_x(log.pings.back().longitude) + 20.0;
    const double y = web_mercator_y(log.pings.front().latitude);
    MosaicPicture mosaic;
    mosaic.cell = 1.0;
    // The 399 steps cover about 564 Mercator units; with 20 at each end that makes 604 columns
    // after the fraction is cut off.
    mosaic.width = static_cast<std::uint32_t>((x1 - x0) / mosaic.cell);
    mosaic.height = 120;
    mosaic.min_x = x0;
    // Half of the 120 rows lie on either side of the track, which puts it in the middle of the
    // picture.
    mosaic.min_y = y - 60.0;
    // Four bytes a pixel, all zero: the alpha is 0, so what the loops leave out stays transparent.
    mosaic.pixels.assign(std::size_t{mosaic.width} * mosaic.height * 4, 0);
    for (std::uint32_t r = 30; r < 90; ++r) {
        // Rows 30 to 89 and columns 20 to width - 21 are painted, centred on the track. Adding 20
        // on the left side avoids an unsigned subtraction that would wrap for a width below 20.
        for (std::uint32_t c = 20; c + 20 < mosaic.width; ++c) {
            std::uint8_t* p = &mosaic.pixels[(std::size_t{r} * mosaic.width + c) * 4];
            // The remainder is at most 149, so the level runs from 80 to 229 and fits a byte.
            const auto level = static_cast<std::uint8_t>(80 + (c * 7 + r * 3) % 150);
            p[0] = level;
            p[1] = static_cast<std::uint8_t>(level * 2 / 3);
            p[2] = 30;
            p[3] = 255;
        }
    }
    return mosaic;
}

// A GeoJSON point feature, with longitude before latitude. A braced pair that starts with a string
// becomes an object member, while the two numbers become an array. The height is null, so the page
// also has to cope with a target that lacks one dimension.
nlohmann::json target(double lon, double lat, std::string_view classification) {
    return nlohmann::json{{"type", "Feature"},
                          {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}},
                          {"properties",
                           {{"classification", classification},
                            {"size_class", "medium"},
                            {"confidence", 0.8},
                            {"depth_m", 9.5},
                            {"length_m", 2.5},
                            {"width_m", 1.0},
                            {"height_m", nullptr},
                            {"sightings", 2}}}};
}

ViewerPassLayer pass_layer(std::uint64_t index, const SonarLog& log, std::string side) {
    ViewerPassLayer layer;
    layer.segment = {index,
                     "pass",
                     "Pass " + std::to_string(index),
                     log.pings.front().time_ms,
                     log.pings.back().time_ms,
                     400.0,
                     90.0,
                     {log.pings.front().longitude, log.pings.front().latitude},
                     {log.pings.back().longitude, log.pings.back().latitude}};
    // 200 by 40 pixels of four bytes, each byte 160, which gives an even, half-transparent grey.
    layer.picture = {200, 40, std::vector<std::uint8_t>(200 * 40 * 4, 160)};
    layer.west = web_mercator_x(log.pings.front().longitude);
    // Heading east, port is to the north: its picture starts at the track and goes up, while the
    // starboard one starts 40 units lower and ends at the track. The side has to be compared
    // before it is moved into the layer below.
    layer.south = web_mercator_y(log.pings.front().latitude) + (side == "port" ? 0.0 : -40.0);
    layer.cell = 1.0;
    layer.side = std::move(side);
    return layer;
}

TEST(ViewerPage, DrawsTheSurveyInChromium) {
    const std::optional<fs::path> node = find_node();
    const fs::path playwright = kSourceRoot / "node_modules/playwright-core";
    if (!fs::exists(kChromium) || !node || !fs::exists(playwright)) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and the npm package playwright-core "
                        "(scripts/setup installs them)";
    }
    fixtures::TemporaryFolder temp("kestrune_viewer_page");
    const SonarLog log = viewer_survey_log();
    const MosaicPicture mosaic = swath_mosaic(log);
    // Pass 1 has both sides, pass 2 only a port layer.
    const std::vector<ViewerPassLayer> layers{
        pass_layer(1, log, "port"), pass_layer(2, log, "port"), pass_layer(1, log, "starboard")};
    const SonarPing& mid = log.pings[200];
    const ImageTuning tuning;
    // Figures unlike the ping sample's (400 m in 40 s, 4 to 12 m deep): the panel must show
    // the run's own, the ones the report shows.
    SurveyFigures figures;
    figures.pings_total = log.pings.size();
    figures.format = "Lowrance SL2";
    figures.distance_m = 1234.5;
    figures.duration_s = 75.0;
    figures.speed_mean_ms = 1.5;
    figures.depth_min_m = 3.2;
    figures.depth_max_m = 7.5;
    nlohmann::json meta = {{"name", "Harbour <line 1>"},
                           {"units", "metric"},
                           {"pingCount", log.pings.size()},
                           {"resolutionM", mosaic.cell}};
    // Adds the figures to the object the request is given, so this has to come before the viewer
    // is written.
    add_viewer_figures(meta, figures);
    // The request points at the mosaic, which must therefore live until the viewer is written. The
    // wreck lies about 11 m north of the middle ping and the fish about 79 m east of it.
    const WebViewerRequest request{
        .recording = log,
        .folder = temp / "run/viewer",
        .colormap = "amber",
        .detections = nlohmann::json{{"type", "FeatureCollection"},
                                     {"features",
                                      {target(mid.longitude, mid.latitude + 0.0001, "wreck"),
                                       target(mid.longitude + 0.001, mid.latitude, "fish")}}},
        .alignments = {},
        .pair = {},
        .discovery = nullptr,
        .geographic = &mosaic,
        .pass_layers = layers,
        .survey_meta = meta,
        .tuning = tuning,
    };
    const Result<ViewerContents> written = write_web_viewer(request);
    ASSERT_TRUE(written) << written.error().full_text();

    // A recording without pings, and its data.js gone.
    const SonarLog empty;
    // No mosaic, passes or detections are set, so those members keep their defaults.
    const WebViewerRequest bare{.recording = empty,
                                .folder = temp / "bare/viewer",
                                .colormap = "amber",
                                .survey_meta = nlohmann::json::object(),
                                .tuning = tuning};
    ASSERT_TRUE(write_web_viewer(bare));
    fs::remove(temp / "bare/viewer/data.js");

    // Swath strips without a mosaic, over 59.58 s.
    const SonarLog sidescan =
        fixtures::SonarLogBuilder()
            .add(fixtures::PingSeries{.channel_id = 1,
                                      .count = 61,
                                      .shape = fixtures::side_scan_shape(300, 20),
                                      .interval_ms = 993})
            .add(fixtures::PingSeries{.channel_id = 2,
                                      .count = 61,
                                      .shape = fixtures::side_scan_shape(300, 20),
                                      .interval_ms = 993})
            .build();
    // The pair names the two channel ids of the log above.
    const WebViewerRequest strips{.recording = sidescan,
                                  .folder = temp / "strips/viewer",
                                  .colormap = "amber",
                                  .pair = {1, 2},
                                  .survey_meta = nlohmann::json::object(),
                                  .tuning = tuning};
    ASSERT_TRUE(write_web_viewer(strips));

    // With the variable set the picture goes to that path and can be looked at later; otherwise it
    // lands in the test's temporary folder.
    const char* keep = std::getenv("KESTRUNE_VIEWER_SCREENSHOT");
    const fs::path screenshot = keep != nullptr ? fs::path(keep) : temp / "viewer.png";
    // The script takes its arguments by position: full viewer, picture, bare viewer, strips
    // viewer.
    const ProcessOutput run =
        run_process({node->string(), (kSourceRoot / "tests/browser/viewer_page_check.mjs").string(),
                     (temp / "run/viewer").string(), screenshot.string(),
                     (temp / "bare/viewer").string(), (temp / "strips/viewer").string()},
                    temp.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json page = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(page.is_discarded()) << run.out << run.err;
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    EXPECT_EQ(page["title"], "Kestrune Survey Viewer");
    EXPECT_EQ(page["survey"], "Harbour <line 1>") << "shown as text";
    // 1234.5 m is shown as 1.23 km, 75 s as 1m 15s and 1.5 m/s times 3.6 as 5.4 km/h.
    EXPECT_EQ(page["stats"],
              nlohmann::json::array({"1.23 km", "1m 15s", "3.2 m \u2013 7.5 m", "5.4 km/h"}))
        << page.dump(2);
    // value() answers 0 for a missing key, so a count the script did not report fails the
    // comparison instead of throwing.
    EXPECT_GT(page.value("track", 0), 0) << page.dump(2);
    EXPECT_GT(page.value("depthDots", 0), 0) << page.dump(2);
    EXPECT_EQ(page.value("targets", 0), 2) << page.dump(2);
    EXPECT_EQ(page.value("mosaicLayers", 0), 1) << "one tile, one layer";
    EXPECT_EQ(page["mosaicLoaded"], true);
    EXPECT_EQ(page["mosaicImageIsData"], true);
    EXPECT_EQ(page["passesHidden"], false);
    EXPECT_EQ(page["passRows"], 2);
    // The buttons follow the layers given: pass 1 has both P and S, pass 2 just P.
    EXPECT_EQ(page["passButtons"],
              nlohmann::json::parse(R"([["P","S","Top","Solo"],["P","Top","Solo"]])"));
    // The layers went in as 1 port, 2 port, 1 starboard; the page is expected to list them grouped
    // by pass.
    EXPECT_EQ(page["passLayers"],
              nlohmann::json::parse(R"(["pass-1-port-0","pass-1-starboard-0","pass-2-port-0"])"))
        << page.dump(2);
    EXPECT_EQ(page["passLayersWithoutStarboard"],
              nlohmann::json::parse(R"(["pass-1-port-0","pass-2-port-0"])"));
    EXPECT_EQ(page["passLayersSolo"], nlohmann::json::parse(R"(["pass-2-port-0"])"));
    EXPECT_EQ(page["offlineHint"], true) << "unreachable base maps bring up the hint";
    // At 45 N a 100 px bar spans about 21 m, 170 m, 680 m and 11 km at these zooms: feet
    // below a tenth of a nautical mile, nautical miles above; metric as MapLibre gives it.
    const nlohmann::json& scale = page["scale"];
    ASSERT_TRUE(scale.is_object()) << page.dump(2);
    // A value that is not a string counts as wrong instead of throwing. The blank in each unit
    // keeps " m" from matching " km" or " nm".
    const auto ends = [](const nlohmann::json& text, std::string_view unit) {
        return text.is_string() && text.get<std::string>().ends_with(unit);
    };
    const std::string_view imperial[] = {" ft", " ft", " nm", " nm"};
    const std::string_view metric[] = {" m", " m", " m", " km"};
    for (std::size_t i = 0; i < std::size(imperial); ++i) {
        EXPECT_TRUE(ends(scale["imperial"][i], imperial[i])) << scale;
        EXPECT_TRUE(ends(scale["metric"][i], metric[i])) << scale;
    }
    EXPECT_TRUE(ends(scale["metricAgain"], " m")) << scale;
    // On a phone the panel's padding alone is wider than the map: the fit must still zoom in.
    EXPECT_GT(page["phone"].value("share", 0.0), 0.25) << page["phone"];
    EXPECT_EQ(page["phone"]["inside"], true) << page["phone"];
    EXPECT_TRUE(fs::is_regular_file(screenshot));

    const nlohmann::json& empty_page = page["bare"];
    ASSERT_TRUE(empty_page.is_object()) << page.dump(2);
    // With its data gone the page still has to open, at a fixed start view given as longitude and
    // latitude, and with a dash for each figure.
    EXPECT_EQ(empty_page["center"], nlohmann::json::array({-90.0, 30.0}));
    EXPECT_EQ(empty_page["zoom"], 3.0);
    EXPECT_EQ(empty_page["survey"], "Survey");
    EXPECT_EQ(empty_page["stats"],
              nlohmann::json::array({"\u2014", "\u2014", "\u2014", "\u2014", "\u2014"}));
    EXPECT_EQ(empty_page["mosaicRowHidden"], true);
    EXPECT_EQ(empty_page["passesHidden"], true);

    // Without a mosaic the strips take its place: their row is offered and already ticked, and the
    // mosaic row is hidden.
    const nlohmann::json& strip_page = page["strips"];
    EXPECT_EQ(strip_page["stripsTicked"], true) << page.dump(2);
    EXPECT_EQ(strip_page["mosaicRowHidden"], true);
    EXPECT_EQ(strip_page["stripsRowHidden"], false);
    EXPECT_EQ(strip_page["stripLayers"], nlohmann::json::parse(R"(["strip-0","strip-1"])"));
    EXPECT_EQ(strip_page["stripImagesAreData"], true);
    EXPECT_TRUE(strip_page["trackLength"].get<std::string>().ends_with(" m")) << strip_page;
    EXPECT_EQ(strip_page["visibleBaseLayers"], 0);
    // 61 pings have 60 gaps of 993 ms, which is 59.58 s. Rounded to whole seconds this must carry
    // into the minutes, so it reads 1m 0s and not 0m 60s.
    EXPECT_EQ(strip_page["duration"], "1m 0s");
}

} // namespace
} // namespace kestrune
