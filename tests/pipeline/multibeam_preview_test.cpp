#include "export/image_decode.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "multibeam/bathymetry_exports.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "multibeam/multibeam_products.hpp"
#include "pipeline/multibeam_preview.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
constexpr double kPiValue = 3.141592653589793;
constexpr double kMercatorHalf = 20037508.34;

// A line of `pings` pings 2 m apart running north, each a narrow swath of `beams` soundings
// 2 cm apart: dense enough that every grid cap up to 4096 decides the cell size.
std::vector<std::uint8_t> dense_line_file(int pings, std::size_t beams, float first_depth,
                                          float last_depth) {
    std::vector<std::uint8_t> file = fixtures::kmall_other_datagram("#IIP", 2040);
    for (int i = 0; i < pings; ++i) {
        fixtures::KmallPingSpec ping;
        ping.latitude = 59.0 + 1.8e-5 * i;
        const float t = pings > 1 ? static_cast<float>(i) / static_cast<float>(pings - 1) : 0.0F;
        ping.soundings =
            fixtures::kmall_swath(beams, first_depth + (last_depth - first_depth) * t, 0.02F);
        const auto datagram = fixtures::kmall_mrz_datagram(ping);
        file.insert(file.end(), datagram.begin(), datagram.end());
    }
    return file;
}

std::vector<std::uint8_t> png_of(const std::string& data_url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(data_url.rfind(prefix, 0), 0U);
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data_url.substr(prefix.size())) {
        if (c == '=') {
            break;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

TEST(MultibeamPreview, ShadedDepthMapAndNote) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "line.kmall";
    fixtures::write_file(path, dense_line_file(200, 50, 3.0F, 12.5F));
    const MultibeamSurvey survey = *read_kmall_file(path);

    const Result<MultibeamPreview> preview =
        render_multibeam_preview(path, true, 1000, LengthUnit::metre);
    ASSERT_TRUE(preview) << preview.error().full_text();
    EXPECT_EQ(preview->notes,
              std::vector<std::string>{"Multibeam: 10000 soundings, depth 3–12.5 m. The export "
                                       "colours the bathymetry by depth."});
    ASSERT_TRUE(preview->map);
    const MultibeamPreviewMap& map = *preview->map;

    const MultibeamGrid grid = grid_multibeam_soundings(survey, 1000);
    const RgbaPicture colour = render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m);
    const GrayPicture grey = rgba_to_luma_nonzero(colour);
    EXPECT_EQ(map.width, grid.cols);
    EXPECT_EQ(map.height, grid.rows);
    const auto decoded = test::decode_png(png_of(map.png));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, grey.width);
    ASSERT_EQ(decoded->height, grey.height);
    for (std::size_t k = 0; k < grey.pixels.size(); ++k) {
        ASSERT_EQ(decoded->pixels[k * 4], grey.pixels[k]) << "pixel " << k;
    }

    // The picture's outer edges, and the survey inside them.
    EXPECT_DOUBLE_EQ(map.west, grid.origin_x * 180.0 / kMercatorHalf);
    EXPECT_DOUBLE_EQ(map.east, (grid.origin_x + static_cast<double>(grid.cols) * grid.cell) *
                                   180.0 / kMercatorHalf);
    const auto latitude = [](double y) {
        return (2.0 * std::atan(std::exp(y * kPiValue / kMercatorHalf)) - kPiValue / 2.0) * 180.0 /
               kPiValue;
    };
    EXPECT_DOUBLE_EQ(map.south, latitude(grid.origin_y));
    EXPECT_DOUBLE_EQ(map.north,
                     latitude(grid.origin_y + static_cast<double>(grid.rows) * grid.cell));
    EXPECT_LE(map.west, survey.west);
    EXPECT_GE(map.east, survey.east);
    EXPECT_LE(map.south, survey.south);
    EXPECT_GE(map.north, survey.north);
    EXPECT_DOUBLE_EQ(map.resolution_m, grid.ground_cell_m);
    EXPECT_DOUBLE_EQ(map.export_resolution_m, grid_multibeam_soundings(survey, 4096).ground_cell_m);
    EXPECT_LT(map.export_resolution_m, map.resolution_m);
}

// The size of the larger side is held to 256..2400; without a map only the note comes back.
TEST(MultibeamPreview, SizeLimitsAndMapSwitch) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "line.kmall";
    fixtures::write_file(path, dense_line_file(1600, 4, 10.0F, 10.0F));
    const MultibeamSurvey survey = *read_kmall_file(path);
    ASSERT_GT(grid_multibeam_soundings(survey, 4096).rows,
              grid_multibeam_soundings(survey, 2400).rows)
        << "every cap up to 4096 must decide the grid";

    struct Case {
        std::uint32_t max_px;
        std::uint64_t cap;
    };
    for (const Case c : std::vector<Case>{{0, 256}, {100, 256}, {256, 256}, {10000, 2400}}) {
        const Result<MultibeamPreview> preview =
            render_multibeam_preview(path, true, c.max_px, LengthUnit::metre);
        ASSERT_TRUE(preview && preview->map) << c.max_px;
        const MultibeamGrid grid = grid_multibeam_soundings(survey, c.cap);
        EXPECT_EQ(preview->map->width, grid.cols) << c.max_px;
        EXPECT_EQ(preview->map->height, grid.rows) << c.max_px;
    }

    const Result<MultibeamPreview> no_map =
        render_multibeam_preview(path, false, 1024, LengthUnit::metre);
    ASSERT_TRUE(no_map) << no_map.error().full_text();
    EXPECT_FALSE(no_map->map);
    EXPECT_EQ(no_map->notes, std::vector<std::string>{"Multibeam: 6400 soundings, depth 10–10 m. "
                                                      "The export colours the bathymetry by "
                                                      "depth."});
}

TEST(MultibeamPreview, ReadFailuresComeBackUnchanged) {
    fixtures::TemporaryFolder folder;
    fixtures::write_text_file(folder / "notes.kmall", "plain text, not a multibeam file");
    const Result<MultibeamPreview> not_kmall =
        render_multibeam_preview(folder / "notes.kmall", true, 1024, LengthUnit::metre);
    ASSERT_FALSE(not_kmall);
    EXPECT_EQ(not_kmall.error().full_text(), "not a KMALL file (no '#...' datagram at the start)");

    const fs::path missing = folder / "missing.kmall";
    const Result<MultibeamPreview> unreadable =
        render_multibeam_preview(missing, false, 1024, LengthUnit::metre);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "read " + missing.string());
}

TEST(MultibeamPreview, LumaOfColouredPixels) {
    struct Case {
        std::vector<std::uint8_t> rgba;
        std::uint8_t grey;
    };
    const std::vector<Case> cases = {
        {{200, 100, 50, 0}, 0},      // transparent: no data, whatever its colour
        {{0, 0, 0, 255}, 1},         // opaque black still counts as data
        {{1, 0, 0, 255}, 1},         // 0.299 truncates to 0, raised to 1
        {{255, 255, 255, 255}, 255}, // white does not overflow
        {{10, 200, 30, 128}, 123},   // 2.99 + 117.4 + 3.42
    };
    for (const Case& c : cases) {
        const GrayPicture grey = rgba_to_luma_nonzero(RgbaPicture{1, 1, c.rgba});
        ASSERT_EQ(grey.pixels.size(), 1U);
        EXPECT_EQ(grey.pixels[0], c.grey) << int(c.rgba[0]) << "," << int(c.rgba[1]);
    }
    EXPECT_TRUE(rgba_to_luma_nonzero(RgbaPicture{0, 3, {}}).pixels.empty());
}

// The viewer folder of a multibeam run: the bathymetry tiles and the survey's own summary for
// the page, or the viewer writer's error with its cause.
void check_viewer_line(const OutputArtifact& line, const fs::path& out, bool blocked) {
    EXPECT_EQ(line.kind, "viewer");
    EXPECT_EQ(line.path, (out / "viewer").string());
    if (blocked) {
        EXPECT_EQ(line.details.rfind(
                      "ERROR: Failed to create viewer dir: " + (out / "viewer").string() + ": ", 0),
                  0U)
            << line.details;
        return;
    }
    EXPECT_EQ(line.details, "Survey viewer (offline-capable) · bathymetry · basemaps · measure · "
                            "waypoints/GPX · depth profile");
    const auto data = read_file_text(out / "viewer" / "data.js");
    ASSERT_TRUE(data);
    const std::string marker = "var SURVEY_META = ";
    const std::size_t at = data->find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = data->find(";\n", at);
    const nlohmann::json meta =
        nlohmann::json::parse(data->substr(at + marker.size(), end - at - marker.size()));
    EXPECT_EQ(meta["name"], "line");
    EXPECT_EQ(meta["format"], "multibeam");
    EXPECT_EQ(meta["pingCount"], 40);
    EXPECT_EQ(meta["units"], MultibeamOptions{}.unit_system);
    EXPECT_GT(meta["resolutionM"].get<double>(), 0.0);
    const auto mosaic = read_file_text(out / "viewer" / "mosaic.js");
    ASSERT_TRUE(mosaic);
    EXPECT_NE(mosaic->find("MOSAIC_TILES"), std::string::npos);
    EXPECT_NE(mosaic->find("\"url\":\"mosaic/"), std::string::npos) << "the bathymetry is tiled";
    EXPECT_TRUE(fs::exists(out / "viewer" / "index.html"));
}

// The track products of a multibeam run: which are attempted, in which order, and how one
// failure leaves the others alone.
TEST(BathymetryExports, ProductsAndFailures) {
    fixtures::TemporaryFolder folder;
    const fs::path file = folder / "line.kmall";
    fixtures::write_file(file, dense_line_file(40, 20, 10.0F, 14.0F));
    const MultibeamSurvey survey = *read_kmall_file(file);
    const SonarLog track = multibeam_track_log(survey);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 4096);
    const BathymetryOverlay overlay =
        bathymetry_overlay(grid, render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m));

    struct Case {
        const char* name;
        bool kmz;
        bool viewer;
        bool kml_blocked;    // a folder where track.kml should go
        bool viewer_blocked; // a file where the viewer folder should go
        std::vector<std::string> kinds;
    };
    const std::vector<Case> cases = {
        {"track only", false, false, false, false, {"kml"}},
        {"with kmz", true, false, false, false, {"kml", "kmz"}},
        {"kml fails", true, false, true, false, {"kml", "kmz"}},
        {"kml fails, no kmz", false, false, true, false, {"kml"}},
        {"with viewer", false, true, false, false, {"kml", "viewer"}},
        {"all, kml fails", true, true, true, false, {"kml", "kmz", "viewer"}},
        {"viewer fails", true, true, false, true, {"kml", "kmz", "viewer"}},
    };
    for (const Case& c : cases) {
        const fs::path out = folder / c.name;
        fs::create_directories(out);
        if (c.kml_blocked) {
            fs::create_directories(out / "track.kml");
        }
        if (c.viewer_blocked) {
            fixtures::write_text_file(out / "viewer", "not a folder");
        }
        MultibeamOptions options;
        options.kmz = c.kmz;
        options.web_viewer = c.viewer;
        const std::vector<OutputArtifact> lines =
            write_bathymetry_exports(out, track, overlay, "line", options);
        std::vector<std::string> kinds;
        for (const OutputArtifact& a : lines) {
            kinds.push_back(a.kind);
        }
        ASSERT_EQ(kinds, c.kinds) << c.name;
        EXPECT_EQ(lines[0].path, (out / "track.kml").string());
        if (c.kml_blocked) {
            EXPECT_EQ(lines[0].details.rfind(
                          "ERROR: Failed to write KML: " + (out / "track.kml").string() + ": ", 0),
                      0U)
                << lines[0].details;
        } else {
            EXPECT_EQ(lines[0].details, "Trackline + 40 depth placemarks") << c.name;
            const auto kml = read_file_text(out / "track.kml");
            ASSERT_TRUE(kml);
            EXPECT_NE(kml->find("<coordinates>"), std::string::npos);
        }
        if (c.viewer) {
            check_viewer_line(lines.back(), out, c.viewer_blocked);
        } else {
            EXPECT_FALSE(fs::exists(out / "viewer")) << c.name;
        }
        if (!c.kmz) {
            EXPECT_FALSE(fs::exists(out / "track.kmz")) << c.name;
            continue;
        }
        EXPECT_EQ(lines[1].path, (out / "track.kmz").string());
        if (c.kml_blocked) {
            EXPECT_EQ(lines[1].details, "Skipped — KML prerequisite failed");
            EXPECT_FALSE(fs::exists(out / "track.kmz"));
        } else {
            EXPECT_EQ(lines[1].details,
                      "Google Earth KMZ · tiled bathymetry (Region LOD) + trackline");
            const auto kmz = read_file_text(out / "track.kmz");
            ASSERT_TRUE(kmz);
            EXPECT_EQ(kmz->rfind("PK", 0), 0U);
            EXPECT_NE(kmz->find("doc.kml"), std::string::npos);
            EXPECT_NE(kmz->find("mosaic/L0_"), std::string::npos) << "the bathymetry tiles";
        }
    }
}

// A bathymetry picture without one covered pixel leaves the KMZ nothing to place: the line says
// so and no archive is claimed.
TEST(BathymetryExports, EmptyOverlayIsNotAKmz) {
    fixtures::TemporaryFolder folder;
    const fs::path file = folder / "line.kmall";
    fixtures::write_file(file, dense_line_file(10, 20, 10.0F, 11.0F));
    const MultibeamSurvey survey = *read_kmall_file(file);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 4096);
    RgbaPicture clear = render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m);
    std::fill(clear.pixels.begin(), clear.pixels.end(), std::uint8_t{0});
    MultibeamOptions options;
    options.web_viewer = false;
    const std::vector<OutputArtifact> lines =
        write_bathymetry_exports(folder.path(), multibeam_track_log(survey),
                                 bathymetry_overlay(grid, std::move(clear)), "line", options);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].kind, "kmz");
    EXPECT_EQ(lines[1].details, "Skipped: nothing to overlay");
    EXPECT_FALSE(fs::exists(folder / "track.kmz"));
}

} // namespace
} // namespace kestrune
