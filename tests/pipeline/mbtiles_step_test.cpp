#include "app/app_api/demo_survey.hpp"
#include "export/image_decode.hpp"
#include "export/mbtiles_reader.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"
#include "raster/palettes.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;
using test::TempFolder;

constexpr double kPi = std::numbers::pi;

// Tile (16, 32768, 32768) lies just south of the equator and east of the prime meridian;
// its pixels are 360 / 65536 * 111320 / 256 metres wide (cos of its latitude is 1 to 1e-9).
constexpr TileAddress kEquatorTile{16, 32768, 32768};
constexpr double kEquatorPixelMetres = 360.0 / 65536.0 * 111320.0 / 256.0;

double tile_north(double y, double n) {
    return std::atan(std::sinh(kPi - 2.0 * kPi * y / n)) * 180.0 / kPi;
}

// The point at pixel (128, 128) of the tile: the middle of its latitude and longitude spans.
std::pair<double, double> tile_middle(const TileAddress& tile) {
    const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
    const double latitude = (tile_north(tile.y, n) + tile_north(tile.y + 1.0, n)) / 2.0;
    const double longitude = ((tile.x + 0.5) / n) * 360.0 - 180.0;
    return {latitude, longitude};
}

RgbaPicture clear_tile() {
    return {256, 256, std::vector<std::uint8_t>(256 * 256 * 4, 0)};
}

SwathRow row_at_tile_middle(double course, std::size_t width,
                            std::vector<std::pair<std::size_t, std::uint8_t>> samples) {
    const auto [latitude, longitude] = tile_middle(kEquatorTile);
    SwathRow row{latitude, longitude, course, std::vector<std::uint8_t>(width, 0)};
    for (const auto& [s, v] : samples) {
        row.values[s] = v;
    }
    return row;
}

std::vector<int> pixel(const RgbaPicture& picture, int r, int c) {
    const std::uint8_t* p = picture.pixels.data() + (std::size_t(r) * 256 + c) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<int> opaque(Rgb colour) {
    return {colour.red, colour.green, colour.blue, 255};
}

std::size_t opaque_pixels(const RgbaPicture& picture) {
    std::size_t count = 0;
    for (std::size_t p = 3; p < picture.pixels.size(); p += 4) {
        count += picture.pixels[p] != 0 ? 1 : 0;
    }
    return count;
}

TEST(PaintMbtilesTile, DrawsEachSampleAcrossTheTrack) {
    struct Case {
        const char* what;
        double course;
        std::size_t width;
        double half_width_pixels; // H in pixels of the tile
        std::size_t sample;
        int row;
        int column;
    };
    // A sample d metres right of the track: east of a northward track, south of an eastward.
    const Case cases[] = {
        {"middle sample on the position", 0.0, 128, 40.0, 64, 128, 128},
        {"right of a northward track", 0.0, 128, 40.0, 96, 128, 138},
        {"left of a northward track", 0.0, 128, 40.0, 32, 128, 118},
        {"right of an eastward track", kPi / 2, 128, 40.0, 96, 138, 128},
        {"left of a southward track", kPi, 128, 40.0, 32, 128, 138},
        {"two wings: middle on the position", 0.0, 256, 12.8, 128, 128, 128},
        {"two wings: starboard edge", 0.0, 256, 12.8, 228, 128, 138},
        {"two wings: port edge of a westward track", -kPi / 2, 256, 12.8, 28, 138, 128},
    };
    for (const Case& c : cases) {
        const MbtilesSwath swath =
            make_mbtiles_swath({row_at_tile_middle(c.course, c.width, {{c.sample, 180}})},
                               c.half_width_pixels * kEquatorPixelMetres, "amber");
        RgbaPicture picture = clear_tile();
        ASSERT_TRUE(paint_mbtiles_tile(swath, kEquatorTile, picture)) << c.what;
        EXPECT_EQ(opaque_pixels(picture), 1U) << c.what;
        EXPECT_EQ(pixel(picture, c.row, c.column), opaque(palette_color("amber", 180.0F / 255.0F)))
            << c.what;
    }
}

TEST(PaintMbtilesTile, ABrighterSampleWinsAPixelOverItsMeanColour) {
    struct Case {
        const char* palette;
        std::uint8_t first;
        std::uint8_t second;
        std::uint8_t shown;
    };
    const Case cases[] = {
        {"grayscale", 200, 100, 200}, // the dimmer later sample leaves the pixel alone
        {"grayscale", 100, 200, 200}, // the brighter later sample takes it
        {"jet", 255, 100, 100},       // jet's dark red for 255 averages below 100
    };
    for (const Case& c : cases) {
        const MbtilesSwath swath =
            make_mbtiles_swath({row_at_tile_middle(0.0, 128, {{64, c.first}}),
                                row_at_tile_middle(0.0, 128, {{64, c.second}})},
                               25.0, c.palette);
        RgbaPicture picture = clear_tile();
        ASSERT_TRUE(paint_mbtiles_tile(swath, kEquatorTile, picture));
        EXPECT_EQ(pixel(picture, 128, 128),
                  opaque(palette_color(c.palette, static_cast<float>(c.shown) / 255.0F)))
            << c.palette << " " << int(c.first) << " then " << int(c.second);
    }
}

TEST(PaintMbtilesTile, DarkRowsAndRowsOutOfReachPaintNothing) {
    SwathRow far = row_at_tile_middle(0.0, 128, {{64, 200}});
    far.latitude += 0.05; // about 5.5 km north, beyond 1.5 tile widths plus the half-width
    const MbtilesSwath swath =
        make_mbtiles_swath({row_at_tile_middle(0.0, 128, {}), far}, 25.0, "amber");
    RgbaPicture picture = clear_tile();
    EXPECT_FALSE(paint_mbtiles_tile(swath, kEquatorTile, picture));
    EXPECT_EQ(picture, clear_tile());
}

TEST(TrackHeadings, PointFromEachPingToTheNext) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> positions;
        std::vector<double> courses;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"a lone ping", {{60.0, 10.0}}, {0.0}},
        {"north, the last keeps its predecessor's", {{60.0, 10.0}, {60.1, 10.0}}, {0.0, 0.0}},
        {"east then north", {{60.0, 10.0}, {60.0, 10.1}, {60.1, 10.1}}, {kPi / 2, 0.0, 0.0}},
        {"south-west in degree differences",
         {{60.0, 10.0}, {59.9, 9.9}},
         {-3 * kPi / 4, -3 * kPi / 4}},
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings(c.positions.size());
        std::vector<const SonarPing*> refs;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            pings[i].latitude = c.positions[i].first;
            pings[i].longitude = c.positions[i].second;
            refs.push_back(&pings[i]);
        }
        const std::vector<double> courses = track_headings(refs);
        ASSERT_EQ(courses.size(), c.courses.size()) << c.what;
        for (std::size_t i = 0; i < courses.size(); ++i) {
            EXPECT_NEAR(courses[i], c.courses[i], 1e-9) << c.what << " #" << i;
        }
    }
}

TEST(MbtilesHalfWidth, IsFiveDepthsWithinTenToTwoHundredMetres) {
    struct Case {
        std::vector<float> depths;
        double half_width;
    };
    const Case cases[] = {
        {{}, 25.0},
        {{0.0F, -3.0F, NAN, INFINITY}, 25.0}, // none of them a depth
        {{8.0F}, 40.0},
        {{4.0F, 8.0F}, 40.0}, // upper median
        {{1.0F, 2.0F, 3.0F}, 10.0},
        {{100.0F, 0.0F}, 200.0},
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings(c.depths.size());
        std::vector<const SonarPing*> refs;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            pings[i].depth_m = c.depths[i];
            refs.push_back(&pings[i]);
        }
        EXPECT_EQ(mbtiles_half_width(refs), c.half_width) << c.depths.size();
    }
}

TEST(MbtilesSwathRows, TwoWingsSideBySideElseOneWing) {
    fixtures::MosaicSurveySpec spec;
    spec.positions = 60;
    const SonarLog log = fixtures::mosaic_survey_log(spec);
    const WaterColumnReport keep;
    const ImageTuning image;
    struct Case {
        const char* what;
        SidescanPair pair;
        std::size_t width;
    };
    const Case cases[] = {
        {"both wings", {0, 1}, 256},
        {"port wing only", {0, std::nullopt}, 128},
        {"no pair: the busiest side-scan channel", {}, 128},
    };
    for (const Case& c : cases) {
        const auto swath = mbtiles_swath({log, c.pair, keep, nullptr, {}, image, "amber"});
        ASSERT_TRUE(swath.has_value()) << c.what;
        ASSERT_EQ(swath->rows.size(), 60U) << c.what;
        EXPECT_EQ(swath->half_width_m, 25.0) << c.what; // sounder depth 5 m
        for (const SwathRow& row : swath->rows) {
            ASSERT_EQ(row.values.size(), c.width) << c.what;
        }
        // Seabed echoes reach both halves of every row.
        for (const SwathRow& row : swath->rows) {
            const auto half = row.values.begin() + static_cast<std::ptrdiff_t>(c.width / 2);
            EXPECT_GT(*std::max_element(row.values.begin(), half), 0) << c.what;
            EXPECT_GT(*std::max_element(half, row.values.end()), 0) << c.what;
        }
        EXPECT_NEAR(swath->rows[10].course_rad, kPi / 2, 1e-6) << c.what; // course 90 degrees
    }

    spec.with_fix = false;
    const SonarLog unfixed = fixtures::mosaic_survey_log(spec);
    EXPECT_FALSE(mbtiles_swath({unfixed, {0, 1}, keep, nullptr, {}, image, "amber"}).has_value());
}

// One leg of the demo survey: two Garmin UHD wings with fixes.
const SonarLog& demo_leg() {
    static const SonarLog log = synthesize_demo_survey(1, false);
    return log;
}

TEST(MbtilesStep, DemoSurveyGivesFiveZoomsOfPaintedTiles) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.mbtiles = true;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", demo_leg(), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    const fs::path path = temp.path() / "DemoSurvey" / "sonar.mbtiles";
    const std::string pings = std::to_string(demo_leg().pings.size());
    ASSERT_EQ(outputs->artifacts.size(), 1U);
    EXPECT_EQ(outputs->artifacts[0],
              (OutputArtifact{"mbtiles", path.string(),
                              "MBTiles multi-zoom \u00b7 " + pings +
                                  " pings \u00b7 stitched sidescan when layout resolved"}));

    const auto set = test::read_tile_set(path);
    ASSERT_TRUE(set.has_value());
    ASSERT_EQ(set->metadata.size(), 8U);
    EXPECT_EQ(set->value("description"), pings + " pings");
    const std::int64_t max_zoom = std::stoll(set->value("maxzoom"));
    EXPECT_EQ(std::stoll(set->value("minzoom")), max_zoom - 4);
    std::map<std::int64_t, std::size_t> per_zoom;
    for (const test::StoredTile& tile : set->tiles) {
        ++per_zoom[tile.zoom];
        const std::int64_t n = std::int64_t{1} << tile.zoom;
        EXPECT_TRUE(tile.column >= 0 && tile.column < n && tile.row >= 0 && tile.row < n);
    }
    ASSERT_EQ(per_zoom.size(), 5U);
    EXPECT_EQ(per_zoom.begin()->first, max_zoom - 4);
    // A finer zoom needs at least as many tiles as the one above it.
    for (auto it = std::next(per_zoom.begin()); it != per_zoom.end(); ++it) {
        EXPECT_GE(it->second, std::prev(it)->second);
    }
    // Every stored tile holds painted pixels, and a finest tile has empty ones too.
    for (const test::StoredTile& tile : set->tiles) {
        const auto picture = test::decode_webp(tile.data);
        ASSERT_TRUE(picture.has_value());
        EXPECT_GT(opaque_pixels(*picture), 0U);
    }
    const auto finest = test::decode_webp(set->tiles.back().data);
    EXPECT_LT(opaque_pixels(*finest), 256U * 256U);
}

TEST(MbtilesStep, WithoutFixesTheTileSetIsEmptyAndCountsAsWritten) {
    TempFolder temp;
    fixtures::MosaicSurveySpec spec;
    spec.positions = 40;
    spec.with_fix = false;
    PipelineOptions options = no_products(temp.path());
    options.mbtiles = true;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("survey.xtf", fixtures::mosaic_survey_log(spec), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    ASSERT_EQ(outputs->artifacts.size(), 1U);
    EXPECT_EQ(outputs->artifacts[0].details,
              "MBTiles multi-zoom \u00b7 80 pings \u00b7 stitched sidescan when layout resolved");
    const auto set = test::read_tile_set(temp.path() / "survey" / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->metadata.empty());
    EXPECT_TRUE(set->tiles.empty());
}

TEST(MbtilesStep, AFolderThatCannotHoldTheDatabaseGivesAnErrorLine) {
    TempFolder temp;
    fixtures::MosaicSurveySpec spec;
    spec.positions = 40;
    const SonarLog log = fixtures::mosaic_survey_log(spec);
    PipelineOptions options = no_products(temp.path());
    options.mbtiles = true;
    const PreparedRun run = prepare_run("survey.xtf", log, options);
    RunState state(run, temp.path() / "gone", nullptr);
    write_mbtiles_step(state);

    const fs::path path = temp.path() / "gone" / "sonar.mbtiles";
    ASSERT_EQ(state.artifacts.size(), 1U);
    EXPECT_EQ(state.artifacts[0].kind, "mbtiles");
    EXPECT_EQ(state.artifacts[0].path, path.string());
    EXPECT_TRUE(state.artifacts[0].details.starts_with(
        "ERROR: Failed to create MBTiles DB: " + path.string() + ": "))
        << state.artifacts[0].details;
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace kestrune
