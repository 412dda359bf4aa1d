#include "export/image_decode.hpp"
#include "export/viewer/assets.hpp"
#include "export/viewer/strips.hpp"
#include "export/viewer/viewer.hpp"
#include "export/viewer_geojson.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/base64.hpp"
#include "model/file_io.hpp"
#include "raster/encoding.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::PingSeries;
using fixtures::SonarLogBuilder;

const fs::path kSourceRoot = KESTRUNE_SOURCE_ROOT;

SonarLog survey_log() {
    return SonarLogBuilder()
        .add(PingSeries{.channel_id = 4, .count = 40, .shape = fixtures::fixed_shape({1, 2, 3})})
        .add(PingSeries{.channel_id = 5, .count = 40, .shape = fixtures::fixed_shape({1, 2, 3})})
        .build();
}

MosaicPicture small_mosaic() {
    MosaicPicture mosaic;
    mosaic.width = 40;
    mosaic.height = 30;
    mosaic.pixels.assign(40 * 30 * 4, 180);
    mosaic.min_x = web_mercator_x(-63.0);
    mosaic.min_y = web_mercator_y(45.0);
    mosaic.cell = 0.25;
    return mosaic;
}

ViewerPassLayer pass_layer(std::uint64_t index, std::string kind, std::string side) {
    ViewerPassLayer layer;
    layer.segment = {index,        std::move(kind),    "Pass " + std::to_string(index),
                     1000 * index, 1000 * index + 500, 123.5,
                     7.0,          {-63.0, 45.0},      {-62.999, 45.001}};
    layer.picture = {8, 6, std::vector<std::uint8_t>(8 * 6 * 4, 200)};
    layer.west = web_mercator_x(-63.0);
    layer.south = web_mercator_y(45.0);
    layer.cell = 0.5;
    layer.side = std::move(side);
    return layer;
}

struct ViewerFixture {
    SonarLog log = survey_log();
    MosaicPicture mosaic = small_mosaic();
    std::vector<ViewerPassLayer> layers;
    ImageTuning tuning;

    WebViewerRequest request(const fs::path& folder) const {
        return WebViewerRequest{.recording = log,
                                .folder = folder,
                                .colormap = "amber",
                                .detections = std::nullopt,
                                .alignments = {},
                                .pair = {},
                                .discovery = nullptr,
                                .geographic = nullptr,
                                .pass_layers = layers,
                                .survey_meta =
                                    nlohmann::json{{"name", "line 1"}, {"pingCount", 80}},
                                .tuning = tuning};
    }
};

std::string file_text(const fs::path& path) {
    return read_file_text(path).value_or("<missing " + path.string() + ">");
}

// The JSON after "var NAME = " and before ";" of one script line.
nlohmann::json global_value(std::string_view line, std::string_view name) {
    const std::string prefix = "var " + std::string(name) + " = ";
    EXPECT_TRUE(line.starts_with(prefix)) << line.substr(0, 40);
    EXPECT_TRUE(line.ends_with(";")) << name;
    if (!line.starts_with(prefix) || !line.ends_with(";")) {
        return nullptr;
    }
    line.remove_prefix(prefix.size());
    line.remove_suffix(1);
    return nlohmann::json::parse(line);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
    return lines;
}

TEST(WriteWebViewer, WholeFolderWithMosaicPassesAndDetections) {
    fixtures::TemporaryFolder temp;
    ViewerFixture f;
    f.layers = {pass_layer(3, "pass", "port"), pass_layer(5, "turn", "port"),
                pass_layer(3, "pass", "starboard")};
    const fs::path folder = temp / "out/viewer";
    fs::create_directories(folder);
    ASSERT_TRUE(write_file_atomic(folder / "app.js", std::string_view("old")));
    WebViewerRequest request = f.request(folder);
    request.geographic = &f.mosaic;
    nlohmann::json detections = nlohmann::json::parse(
        R"({"features":[{"geometry":{"coordinates":[-63.0,45.0],"type":"Point"},)"
        R"("properties":{"classification":"wreck"},"type":"Feature"}],"type":"FeatureCollection"})");
    request.detections = detections;
    const Result<ViewerContents> written = write_web_viewer(request);
    ASSERT_TRUE(written) << written.error().full_text();
    EXPECT_EQ(written->mosaic_tiles, 1U);
    EXPECT_EQ(written->strips, 0U);
    EXPECT_EQ(written->pass_layers, 3U);

    EXPECT_EQ(file_text(folder / "track.geojson"),
              track_geojson_file_text(viewer_track_collection(f.log)));
    EXPECT_EQ(file_text(folder / "pings.geojson"),
              ping_geojson_file_text(viewer_ping_collection(f.log)));
    EXPECT_FALSE(fs::exists(folder / "sonar")) << "no side-scan pair, no strips";
    EXPECT_FALSE(fs::exists(folder / "app.js"));

    const std::vector<std::string> data = lines_of(file_text(folder / "data.js"));
    ASSERT_EQ(data.size(), 6U);
    EXPECT_EQ(data[0], "/* Auto-generated by Kestrune \u2014 do not edit */");
    EXPECT_EQ(
        global_value(data[1], "TRACK_GEOJSON")["features"][0]["geometry"]["coordinates"].size(),
        40U);
    EXPECT_TRUE(data[1].starts_with(R"(var TRACK_GEOJSON = {"type":"FeatureCollection",)"));
    EXPECT_EQ(global_value(data[2], "PINGS_GEOJSON"), viewer_ping_collection(f.log));
    EXPECT_EQ(data[3], "var SONAR_OVERLAYS = [];");
    EXPECT_EQ(global_value(data[4], "DETECTIONS_GEOJSON"), detections);
    EXPECT_EQ(data[5], R"(var SURVEY_META = {"name":"line 1","pingCount":80};)");

    const std::vector<std::string> mosaic = lines_of(file_text(folder / "mosaic.js"));
    ASSERT_EQ(mosaic.size(), 1U);
    const nlohmann::json tiles = global_value(mosaic[0], "MOSAIC_TILES");
    ASSERT_EQ(tiles.size(), 1U);
    EXPECT_EQ(tiles[0]["url"], "mosaic/L0_0_0.png");
    EXPECT_TRUE(fs::is_regular_file(folder / "mosaic/L0_0_0.js"));

    // Segment 3 gets both sides in one entry, in the order of first appearance.
    const std::vector<std::string> segments_js = lines_of(file_text(folder / "segments.js"));
    ASSERT_EQ(segments_js.size(), 1U);
    const nlohmann::json segments = global_value(segments_js[0], "SEGMENTS");
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_TRUE(segments_js[0].starts_with(
        R"(var SEGMENTS = [{"end":[-62.999,45.001],"endMs":3500,"headingDeg":7.0,"index":3,)"
        R"("kind":"pass","lengthM":123.5,"name":"Pass 3","sides":{"port":[{"coordinates":)"));
    EXPECT_EQ(segments[0]["start"], nlohmann::json::array({-63.0, 45.0}));
    EXPECT_EQ(segments[0]["startMs"], 3000);
    EXPECT_EQ(segments[1]["index"], 5);
    EXPECT_EQ(segments[1]["sides"].size(), 1U);
    const nlohmann::json& starboard = segments[0]["sides"]["starboard"];
    ASSERT_EQ(starboard.size(), 1U);
    EXPECT_EQ(starboard[0]["url"], "segments/s03_starboard_0_0.png");
    EXPECT_EQ(starboard[0]["js"], "segments/s03_starboard_0_0.js");
    EXPECT_FALSE(starboard[0].contains("minzoom"));
    const std::string script = file_text(folder / "segments/s03_starboard_0_0.js");
    EXPECT_TRUE(script.starts_with(
        R"((window.KT_IMG=window.KT_IMG||{})["segments/s03_starboard_0_0.png"]="data:image/png;base64,)"));
    // The tile box: west, north first, clockwise.
    const nlohmann::json& box = starboard[0]["coordinates"];
    EXPECT_DOUBLE_EQ(box[0][0].get<double>(), -63.0);
    EXPECT_DOUBLE_EQ(box[3][1].get<double>(), 45.0);
    EXPECT_GT(box[1][0].get<double>(), box[0][0].get<double>());
    EXPECT_GT(box[0][1].get<double>(), box[3][1].get<double>());

    // The page and the library, byte for byte.
    for (const auto files : {viewer_page_files(), viewer_library_files()}) {
        for (const EmbeddedFile& file : files) {
            const Result<std::vector<std::uint8_t>> bytes = read_file_bytes(folder / file.name);
            ASSERT_TRUE(bytes) << file.name;
            EXPECT_TRUE(std::ranges::equal(*bytes, file.bytes)) << file.name;
        }
    }
    for (const char* name :
         {"index.html", "viewer.css", "viewer_base.js", "viewer_map.js", "viewer_layers.js",
          "viewer_tools.js", "viewer_profile.js", "viewer.js"}) {
        EXPECT_EQ(read_file_bytes(folder / name).value(),
                  read_file_bytes(kSourceRoot / "templates/viewer" / name).value())
            << name;
    }
    EXPECT_EQ(read_file_bytes(folder / "shared.js").value(),
              read_file_bytes(kSourceRoot / "templates/shared/shared.js").value());
    const fs::path maplibre = kSourceRoot / "node_modules/maplibre-gl";
    EXPECT_EQ(read_file_bytes(folder / "lib/maplibre-gl.js").value(),
              read_file_bytes(maplibre / "dist/maplibre-gl.js").value());
    EXPECT_EQ(read_file_bytes(folder / "lib/MAPLIBRE-LICENSE.txt").value(),
              read_file_bytes(maplibre / "LICENSE.txt").value());
}

TEST(WriteWebViewer, BareRecordingGetsEmptyGlobals) {
    fixtures::TemporaryFolder temp;
    ViewerFixture f;
    // The name comes from a file name: it must not end the page's script element.
    WebViewerRequest request = f.request(temp / "viewer");
    request.survey_meta = nlohmann::json{{"name", "</script><b>\u2028"}, {"resolutionM", nullptr}};
    // A mosaic with nothing placed on it gives no tiles.
    MosaicPicture transparent = small_mosaic();
    std::ranges::fill(transparent.pixels, 0);
    request.geographic = &transparent;
    const Result<ViewerContents> written = write_web_viewer(request);
    ASSERT_TRUE(written) << written.error().full_text();
    EXPECT_EQ(written->mosaic_tiles, 0U);
    const std::vector<std::string> data = lines_of(file_text(temp / "viewer/data.js"));
    ASSERT_EQ(data.size(), 6U);
    EXPECT_EQ(data[4], R"(var DETECTIONS_GEOJSON = {"features":[],"type":"FeatureCollection"};)");
    EXPECT_EQ(data[5],
              R"(var SURVEY_META = {"name":"\u003c/script>\u003cb>\u2028","resolutionM":null};)");
    EXPECT_EQ(file_text(temp / "viewer/mosaic.js"), "var MOSAIC_TILES = [];\n");
    EXPECT_EQ(file_text(temp / "viewer/segments.js"), "var SEGMENTS = [];\n");
    EXPECT_FALSE(fs::exists(temp / "viewer/mosaic"));
    EXPECT_FALSE(fs::exists(temp / "viewer/segments"));
    EXPECT_TRUE(fs::is_regular_file(temp / "viewer/lib/maplibre-gl.css"));
}

TEST(ViewerProductDetails, NamesTheSonarLayersItHolds) {
    struct Case {
        ViewerContents contents;
        const char* layers;
    };
    const Case cases[] = {
        {{1, 0, 0}, "seamless mosaic"}, {{4, 2, 3}, "seamless mosaic"},
        {{0, 2, 0}, "swath strips"},    {{0, 2, 1}, "swath strips + 1 pass layer"},
        {{0, 0, 3}, "3 pass layers"},   {{0, 0, 0}, "track and soundings (no sonar layer)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viewer_product_details(c.contents),
                  std::string("Survey viewer (offline-capable) \u00b7 ") + c.layers +
                      " \u00b7 basemaps \u00b7 measure \u00b7 waypoints/GPX \u00b7 depth "
                      "profile replay")
            << c.layers;
    }
}

TEST(WriteWebViewer, FirstFailureEndsItWithItsMessage) {
    struct Case {
        const char* blocked; // made a folder where a file goes, or a file where a folder goes
        bool as_file;
        std::string message;
    };
    const Case cases[] = {
        {"", true, "Failed to create viewer dir: "},
        {"track.geojson", false, "Failed to write track.geojson"},
        {"pings.geojson", false, "Failed to write pings.geojson"},
        {"data.js", false, "Failed to write viewer data.js"},
        {"mosaic", true, "Failed to create viewer mosaic dir"},
        {"segments", true, "Failed to create viewer segments dir"},
        {"segments/s03_port_0_0.js", false, "Failed to write viewer segments/s03_port_0_0.js"},
        {"segments.js", false, "Failed to write viewer segments.js"},
        {"mosaic.js", false, "Failed to write viewer mosaic.js"},
        {"lib", true, "Failed to create viewer lib dir"},
        {"viewer.css", false, "Failed to write "},
        {"lib/MAPLIBRE-LICENSE.txt", false, "Failed to write "},
    };
    ViewerFixture f;
    f.layers = {pass_layer(3, "pass", "port")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        fixtures::TemporaryFolder temp;
        const fs::path folder = temp / "viewer";
        const fs::path blocked = std::string_view(c.blocked).empty() ? folder : folder / c.blocked;
        fs::create_directories(c.as_file ? blocked.parent_path() : blocked);
        if (c.as_file) {
            ASSERT_TRUE(write_file_atomic(blocked, std::string_view("in the way")));
        }
        WebViewerRequest request = f.request(folder);
        request.geographic = &f.mosaic;
        const Result<ViewerContents> written = write_web_viewer_files(request, folder);
        ASSERT_FALSE(written);
        const std::string expected = c.message.ends_with(": ") || c.message == "Failed to write "
                                         ? c.message + blocked.string()
                                         : c.message;
        EXPECT_EQ(written.error().message(), expected);
        EXPECT_GE(written.error().chain().size(), 2U) << "the system's cause follows";
    }
}

// The viewer appears whole: an earlier viewer in its place is replaced with all its files, and
// a viewer that cannot be made leaves nothing, not even its hidden folder.
TEST(WriteWebViewer, AppearsWholeOrNotAtAll) {
    ViewerFixture f;
    fixtures::TemporaryFolder temp;
    const fs::path folder = temp / "viewer";
    fs::create_directories(folder / "old");
    ASSERT_TRUE(write_file_atomic(folder / "app.js", std::string_view("from an old viewer")));
    ASSERT_TRUE(write_web_viewer(f.request(folder)));
    EXPECT_TRUE(fs::is_regular_file(folder / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(folder / "data.js"));
    EXPECT_FALSE(fs::exists(folder / "app.js"));
    EXPECT_FALSE(fs::exists(folder / "old"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

    fs::remove_all(folder);
    ASSERT_TRUE(write_file_atomic(folder, std::string_view("in the way")));
    const Result<ViewerContents> written = write_web_viewer(f.request(folder));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().full_text(), "Failed to create viewer dir: " + folder.string() +
                                               ": Not a directory (os error 20)");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(ViewerStripSides, ReferenceSideHasMorePositionedPings) {
    struct Case {
        const char* what;
        std::size_t port_fixed;
        std::size_t starboard_fixed;
        SidescanPair pair;
        bool port_leads;
        std::size_t reference;
    };
    const Case cases[] = {
        {"port has more", 5, 3, {1, 2}, true, 5},
        {"a tie goes to starboard", 4, 4, {1, 2}, false, 4},
        {"single port wing", 3, 0, {1, std::nullopt}, true, 3},
        {"channel without pings", 0, 0, {1, 9}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SonarLogBuilder builder;
        builder.add(PingSeries{
            .channel_id = 1, .count = c.port_fixed, .shape = fixtures::fixed_shape({1})});
        builder.add(PingSeries{
            .channel_id = 2, .count = c.starboard_fixed, .shape = fixtures::fixed_shape({1})});
        // Pings without a fix never count.
        builder.add(PingSeries{.channel_id = 1,
                               .count = 6,
                               .shape = fixtures::fixed_shape({1}),
                               .latitude = std::nullopt});
        const StripSides sides = viewer_strip_sides(builder.build(), c.pair);
        EXPECT_EQ(sides.port_leads, c.port_leads);
        EXPECT_EQ(sides.reference().size(), c.reference);
    }
}

TEST(ViewerStripPictures, OneStripPerRunOfTheReferenceSide) {
    struct Case {
        const char* what;
        std::size_t port_pings;
        std::size_t starboard_pings;
        SidescanPair pair;
        std::vector<std::uint32_t> rows; // of each strip, in run order
    };
    const Case cases[] = {
        {"three reference pings make no strip", 3, 3, {1, 2}, {}},
        {"four make one", 2, 4, {1, 2}, {4}},
        {"a straight line is cut every 40 pings", 100, 100, {1, 2}, {40, 40, 20}},
        {"a single wing fills the strip", 0, 50, {std::nullopt, 2}, {40, 10}},
        {"no pair, no strip", 50, 50, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SonarLog log = SonarLogBuilder()
                                 .add(PingSeries{.channel_id = 1,
                                                 .count = c.port_pings,
                                                 .shape = fixtures::side_scan_shape(300, 20)})
                                 .add(PingSeries{.channel_id = 2,
                                                 .count = c.starboard_pings,
                                                 .shape = fixtures::side_scan_shape(300, 20)})
                                 .build();
        ViewerFixture f;
        f.log = log;
        WebViewerRequest request = f.request("unused");
        request.pair = c.pair;
        const std::vector<ViewerStrip> strips = viewer_strip_pictures(request);
        ASSERT_EQ(strips.size(), c.rows.size());
        for (std::size_t i = 0; i < strips.size(); ++i) {
            EXPECT_EQ(strips[i].run, i);
            EXPECT_EQ(strips[i].picture.width, 256U);
            EXPECT_EQ(strips[i].picture.height, c.rows[i]);
            const std::vector<std::uint8_t>& px = strips[i].picture.pixels;
            std::size_t opaque = 0;
            for (std::size_t p = 3; p < px.size(); p += 4) {
                opaque += px[p] != 0 ? 1 : 0;
            }
            EXPECT_GT(opaque, 0U) << "the echoes show";
            if (i > 0) {
                // A run starts where the one before it ends: its port edge at the first ping
                // is the previous run's port edge at its last ping.
                EXPECT_EQ(strips[i].corners[3], strips[i - 1].corners[0]);
                EXPECT_EQ(strips[i].corners[2], strips[i - 1].corners[1]);
            }
        }
    }
}

TEST(WriteWebViewer, SidescanPairGivesStripFilesAndOverlays) {
    fixtures::TemporaryFolder temp;
    ViewerFixture f;
    f.log = SonarLogBuilder()
                .add(PingSeries{
                    .channel_id = 1, .count = 60, .shape = fixtures::side_scan_shape(300, 20)})
                .add(PingSeries{
                    .channel_id = 2, .count = 60, .shape = fixtures::side_scan_shape(300, 20)})
                .build();
    WebViewerRequest request = f.request(temp / "viewer");
    request.pair = {1, 2};
    const Result<ViewerContents> written = write_web_viewer(request);
    ASSERT_TRUE(written) << written.error().full_text();
    const std::vector<std::string> data = lines_of(file_text(temp / "viewer/data.js"));
    ASSERT_EQ(data.size(), 6U);
    const nlohmann::json overlays = global_value(data[3], "SONAR_OVERLAYS");
    ASSERT_EQ(overlays.size(), 2U);
    EXPECT_EQ(overlays[0]["url"], "sonar/seg_0000.webp");
    EXPECT_EQ(overlays[1]["url"], "sonar/seg_0001.webp");
    EXPECT_EQ(overlays[1]["coordinates"].size(), 4U);
    EXPECT_TRUE(fs::is_regular_file(temp / "viewer/sonar/seg_0001.webp"));
    const std::vector<std::string> script = lines_of(file_text(temp / "viewer/sonar/strips.js"));
    ASSERT_EQ(script.size(), 3U);
    EXPECT_TRUE(script[2].starts_with(R"(KT_IMG["sonar/seg_0001.webp"]="data:image/webp;base64,)"));
}

TEST(WriteViewerStrips, UpsideDownPicturesScriptAndList) {
    fixtures::TemporaryFolder temp;
    // Two rows: the first ping's row red, the last ping's row blue.
    RgbaPicture picture{2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}};
    const std::array<LonLat, 4> corners{
        {{-63.0, 45.1}, {-62.9, 45.1}, {-62.9, 45.0}, {-63.0, 45.0}}};
    const std::vector<ViewerStrip> strips{{0, picture, corners}, {7, picture, corners}};
    const Result<nlohmann::json> list = write_viewer_strips(temp.path(), strips);
    ASSERT_TRUE(list) << list.error().full_text();
    EXPECT_EQ(list->dump(),
              R"([{"coordinates":[[-63.0,45.1],[-62.9,45.1],[-62.9,45.0],[-63.0,45.0]],)"
              R"("url":"sonar/seg_0000.webp"},{"coordinates":[[-63.0,45.1],[-62.9,45.1],)"
              R"([-62.9,45.0],[-63.0,45.0]],"url":"sonar/seg_0007.webp"}])");

    const Result<std::vector<std::uint8_t>> webp = read_file_bytes(temp / "sonar/seg_0007.webp");
    ASSERT_TRUE(webp);
    const std::optional<RgbaPicture> decoded = test::decode_webp(*webp);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels[2], 255) << "the last ping's row on top";
    EXPECT_EQ(decoded->pixels[8], 255) << "the first ping's row at the bottom";

    const std::string expected = "window.KT_IMG=window.KT_IMG||{};\n"
                                 "KT_IMG[\"sonar/seg_0000.webp\"]=\"data:image/webp;base64," +
                                 base64_encode(*webp) +
                                 "\";\n"
                                 "KT_IMG[\"sonar/seg_0007.webp\"]=\"data:image/webp;base64," +
                                 base64_encode(*webp) + "\";\n";
    EXPECT_EQ(file_text(temp / "sonar/strips.js"), expected);
}

TEST(WriteViewerStrips, NoStripNoFolderAndABlockedFolderFails) {
    fixtures::TemporaryFolder temp;
    const Result<nlohmann::json> none = write_viewer_strips(temp.path(), {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dump(), "[]");
    EXPECT_FALSE(fs::exists(temp / "sonar"));

    ASSERT_TRUE(write_file_atomic(temp / "sonar", std::string_view("in the way")));
    const std::vector<ViewerStrip> strips{{0, {1, 1, {1, 2, 3, 255}}, {}}};
    const Result<nlohmann::json> blocked = write_viewer_strips(temp.path(), strips);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "create viewer sonar dir");
}

} // namespace
} // namespace kestrune
