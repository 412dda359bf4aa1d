/*
 * Tests the MBTiles product from single pixels up to the finished database. The lower tests build
 * a swath by hand or from a synthetic survey, paint it with paint_mbtiles_tile and check where the
 * samples land; headings, half-width and wing layout have their own tests. The step tests then
 * write sonar.mbtiles, read it back and compare the stored tiles with the metadata, or check the
 * line left when there is nothing to place or no file can be made. Courses are in radians
 * clockwise from north, and a pixel with alpha 0 counts as unpainted.
 */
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
#include <sstream>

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

// Latitude in degrees of the upper edge of tile row y among n rows, by the inverse Web Mercator
// formula. y = n / 2 gives 0, the equator. y may be fractional, which gives the latitude of a line
// inside a tile.
double tile_north(double y, double n) {
    return std::atan(std::sinh(kPi - 2.0 * kPi * y / n)) * 180.0 / kPi;
}

// The point at pixel (128, 128) of the tile: the middle of its latitude and longitude spans.
std::pair<double, double> tile_middle(const TileAddress& tile) {
    const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
    // The mean of the two edge latitudes, not tile_north at y + 0.5: Mercator rows are not evenly
    // spaced in latitude, and the painter places pixels linearly between the edges.
    const double latitude = (tile_north(tile.y, n) + tile_north(tile.y + 1.0, n)) / 2.0;
    const double longitude = ((tile.x + 0.5) / n) * 360.0 - 180.0;
    return {latitude, longitude};
}

// Alpha starts at 0 throughout, so a later non-zero alpha marks a pixel that was painted.
RgbaPicture clear_tile() {
    return {256, 256, std::vector<std::uint8_t>(256 * 256 * 4, 0)};
}

// The samples not listed stay at 0, which paints nothing, so a test sees just the samples it
// names.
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
    // Pixels lie row by row with four bytes each, so row 1, column 0 starts at byte 1024.
    const std::uint8_t* p = picture.pixels.data() + (std::size_t(r) * 256 + c) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<int> opaque(Rgb colour) {
    return {colour.red, colour.green, colour.blue, 255};
}

std::size_t opaque_pixels(const RgbaPicture& picture) {
    std::size_t count = 0;
    // Starts at the first alpha byte and steps from pixel to pixel; the colour bytes do not
    // matter.
    for (std::size_t p = 3; p < picture.pixels.size(); p += 4) {
        count += picture.pixels[p] != 0 ? 1 : 0;
    }
    return count;
}

TEST(PaintMbtilesTile, DrawsEachSampleAcrossTheTrack) {
    // A sample's distance from the track is (sample - width / 2) * H / 128. Sample 96 of 128 with
    // H = 40 gives 32 * 40 / 128 = 10 pixels to the right, and sample 228 of 256 with H = 12.8
    // gives 100 * 12.8 / 128 = 10 as well. One wing thus covers H in total and two wings twice
    // that.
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
        // The half-width is given in pixels and turned into metres here, which keeps the expected
        // rows and columns whole numbers.
        const MbtilesSwath swath =
            make_mbtiles_swath({row_at_tile_middle(c.course, c.width, {{c.sample, 180}})},
                               c.half_width_pixels * kEquatorPixelMetres, "amber");
        RgbaPicture picture = clear_tile();
        ASSERT_TRUE(paint_mbtiles_tile(swath, kEquatorTile, picture)) << c.what;
        // One non-zero sample must give one pixel: more would mean that zero samples paint or that
        // a sample smears.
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
        // Both rows have the same position, course and sample, so they compete for pixel (128,
        // 128) in the order given. Sample 64 of 128 lies on the position itself, so the half-width
        // of 25 m has no effect.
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

// The two rows fail for different reasons: the first lies in the tile but holds zeros, the second
// is bright but 0.05 * 111320 = 5566 m away, against a reach of about 917 + 25 m.
TEST(PaintMbtilesTile, DarkRowsAndRowsOutOfReachPaintNothing) {
    SwathRow far = row_at_tile_middle(0.0, 128, {{64, 200}});
    far.latitude += 0.05; // about 5.5 km north, beyond 1.5 tile widths plus the half-width
    const MbtilesSwath swath =
        make_mbtiles_swath({row_at_tile_middle(0.0, 128, {}), far}, 25.0, "amber");
    RgbaPicture picture = clear_tile();
    // The return value tells the caller whether the tile is worth storing, so it must be false
    // when no pixel was set.
    EXPECT_FALSE(paint_mbtiles_tile(swath, kEquatorTile, picture));
    EXPECT_EQ(picture, clear_tile());
}

TEST(TrackHeadings, PointFromEachPingToTheNext) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> positions;
        std::vector<double> courses;
    };
    // The last ping has no successor and repeats the course before it; a lone ping gets 0. In the
    // last case the step is 0.1 degrees south and 0.1 west, but west counts half at 60 degrees
    // north: atan2(-0.05, -0.1) is about -153.4 degrees, where the raw differences would give
    // -135.
    const Case cases[] = {
        {"none", {}, {}},
        {"a lone ping", {{60.0, 10.0}}, {0.0}},
        {"north, the last keeps its predecessor's", {{60.0, 10.0}, {60.1, 10.0}}, {0.0, 0.0}},
        {"east then north", {{60.0, 10.0}, {60.0, 10.1}, {60.1, 10.1}}, {kPi / 2, 0.0, 0.0}},
        // 0.1 degree of longitude at 60 degrees north is half as long as one of latitude
        {"south-south-west on the ground",
         {{60.05, 10.0}, {59.95, 9.9}},
         {std::atan2(-0.1 * std::cos(60.0 * kPi / 180.0), -0.1),
          std::atan2(-0.1 * std::cos(60.0 * kPi / 180.0), -0.1)}},
    };
    for (const Case& c : cases) {
        // Sized before any address is taken, so the pointers in refs stay valid.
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

TEST(MbtilesHalfWidth, IsTheGroundRangeOfTheSwath) {
    // The half-width is how far the samples reach on the ground, as the KMZ strips draw it,
    // not a multiple of the depth.
    struct Case {
        const char* what;
        std::size_t samples;
        float spacing_m;
        float depth_m;
        double low;
        double high;
    };
    // The ground range follows from the slant range and the depth: 400 samples of 0.05 m make 20
    // m, and sqrt(20 * 20 - 5 * 5) = 19.4. 800 samples make 40 m and, over 6 m, 39.5. The last
    // case reaches 5 m of slant and 4.6 m of ground, which is raised to the minimum of 10.
    const Case cases[] = {
        {"20 m slant over 5 m of water", 400, 0.05F, 5.0F, 19.0, 19.7},
        {"40 m slant over 6 m", 800, 0.05F, 6.0F, 39.0, 39.8},
        {"a short ping counts as 10 m", 100, 0.05F, 2.0F, 10.0, 10.0},
    };
    for (const Case& c : cases) {
        fixtures::MosaicSurveySpec spec;
        spec.positions = 30;
        spec.samples = c.samples;
        spec.spacing_m = c.spacing_m;
        spec.depth_m = c.depth_m;
        const SonarLog log = fixtures::mosaic_survey_log(spec);
        std::vector<const SonarPing*> port;
        for (const SonarPing& ping : log.pings) {
            // One wing is enough for the half-width, which is measured from the track to one side.
            if (ping.channel_id == 0) {
                port.push_back(&ping);
            }
        }
        const double h = mbtiles_half_width(port);
        EXPECT_GE(h, c.low) << c.what;
        EXPECT_LE(h, c.high) << c.what;
    }
}

// Ground position in metres (east, north) of a tile pixel's middle, relative to a point, as
// the painter places pixels: linear in latitude and longitude within the tile.
std::pair<double, double> pixel_offset_m(const TileAddress& tile, std::size_t r, std::size_t c,
                                         double latitude, double longitude) {
    const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
    const double west = tile.x / n * 360.0 - 180.0;
    const double east = (tile.x + 1.0) / n * 360.0 - 180.0;
    const double north = tile_north(tile.y, n);
    const double south = tile_north(tile.y + 1.0, n);
    // The added 0.5 picks the middle of the pixel rather than its left edge.
    const double lon = west + (static_cast<double>(c) + 0.5) / 256.0 * (east - west);
    const double lat = north - (static_cast<double>(r) + 0.5) / 256.0 * (north - south);
    // A degree of longitude shrinks with the cosine of the latitude; the reference point's
    // latitude serves for the whole swath, which is short enough for that.
    return {(lon - longitude) * std::cos(latitude * kPi / 180.0) * 111320.0,
            (lat - latitude) * 111320.0};
}

TEST(MbtilesPainter, SwathsLieAcrossTheTrackOverTheirGroundWidth) {
    // A diagonal course far from the equator: a course taken from degree differences turns
    // every row askew, and a depth-based width paints the swath too wide or too narrow.
    struct Case {
        const char* what;
        double latitude;
        double course_deg;
    };
    // The courses are compass degrees: two diagonals, where a wrong scale of longitude would turn
    // the rows, and one along a parallel, where it would not.
    const Case cases[] = {{"north-east at 60 N", 60.0, 45.0},
                          {"south-west at 42.9 N", 42.9, 225.0},
                          {"east at 42.9 N", 42.9, 90.0}};
    for (const Case& c : cases) {
        fixtures::MosaicSurveySpec spec;
        spec.positions = 6;
        spec.start_latitude = c.latitude;
        spec.course_deg = c.course_deg;
        spec.speed_mps = 100.0; // rows 10 m apart: each stands alone
        const SonarLog log = fixtures::mosaic_survey_log(spec);
        const WaterColumnReport keep;
        const ImageTuning image;
        const auto swath = mbtiles_swath({log, {0, 1}, keep, nullptr, {}, image, "amber"});
        ASSERT_TRUE(swath.has_value()) << c.what;
        EXPECT_NEAR(swath->half_width_m, std::sqrt(20.0 * 20.0 - 5.0 * 5.0), 0.5) << c.what;

        // Starts inside out, minimum above maximum, so that the first row replaces all four
        // values.
        PositionBounds bounds{90.0, -90.0, 180.0, -180.0};
        for (const SwathRow& row : swath->rows) {
            bounds.min_latitude = std::min(bounds.min_latitude, row.latitude);
            bounds.max_latitude = std::max(bounds.max_latitude, row.latitude);
            bounds.min_longitude = std::min(bounds.min_longitude, row.longitude);
            bounds.max_longitude = std::max(bounds.max_longitude, row.longitude);
        }
        const double course = c.course_deg * kPi / 180.0;
        // Measured from the first row, the other rows lie at multiples of 10 m along the course.
        const SwathRow& origin = swath->rows.front();
        double widest = 0.0;
        double worst_along = 0.0;
        std::size_t painted = 0;
        // A pixel at this zoom is about 0.30 m wide at the equator and 0.15 m at 60 degrees north,
        // fine enough to tell rows 10 m apart.
        const std::uint32_t zoom = 19;
        // The range takes the half-width as well as the track's bounds, since the outer samples
        // lie beyond the positions.
        const TileRange range = mbtiles_tile_range(bounds, swath->half_width_m, zoom);
        for (std::uint32_t x = range.first_x; x <= range.last_x; ++x) {
            for (std::uint32_t y = range.first_y; y <= range.last_y; ++y) {
                const TileAddress tile{zoom, x, y};
                RgbaPicture picture = clear_tile();
                // False means an untouched tile, which has no pixels to measure.
                if (!paint_mbtiles_tile(*swath, tile, picture)) {
                    continue;
                }
                for (std::size_t r = 0; r < 256; ++r) {
                    for (std::size_t k = 0; k < 256; ++k) {
                        if (picture.pixels[(r * 256 + k) * 4 + 3] == 0) {
                            continue;
                        }
                        ++painted;
                        const auto [east, north] =
                            pixel_offset_m(tile, r, k, origin.latitude, origin.longitude);
                        // Turns east and north into distances along and across the course, with
                        // across positive to the right. For a course of 45 degrees, 7.07 m east
                        // and 7.07 m north become 10 m along and 0 across.
                        const double along = east * std::sin(course) + north * std::cos(course);
                        const double across = east * std::cos(course) - north * std::sin(course);
                        // the nearest row: 10 m apart along the track
                        const double off = along - 10.0 * std::round(along / 10.0);
                        // off lies between -5 and 5 m: a pixel 19.7 m along belongs to the row at
                        // 20 m and is -0.3 m off.
                        worst_along = std::max(worst_along, std::abs(off));
                        widest = std::max(widest, std::abs(across));
                    }
                }
            }
        }
        // Without this check a swath that painted nothing would leave worst_along at 0 and pass
        // that limit.
        ASSERT_GT(painted, 0U) << c.what;
        EXPECT_LT(worst_along, 0.6) << c.what; // within a pixel or so of the row's line
        // With a half-width of 19.4 m the outermost pixel must lie between about 17.4 and 20.0 m,
        // so the swath is neither cut short nor stretched.
        EXPECT_GT(widest, 0.9 * swath->half_width_m) << c.what;
        EXPECT_LT(widest, swath->half_width_m + 0.6) << c.what;
    }
}

// The pings have positions, so the missing swath is due to the kind of channel and not to a
// missing fix.
TEST(MbtilesSwathRows, ADownLookingChannelIsNoSwath) {
    fixtures::MosaicSurveySpec spec;
    spec.positions = 40;
    spec.start_latitude = 42.9;
    const SonarLog log = fixtures::down_looking_survey_log(spec);
    const WaterColumnReport keep;
    const ImageTuning image;
    EXPECT_FALSE(mbtiles_swath({log, {}, keep, nullptr, {}, image, "amber"}).has_value());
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
    // A wing takes 128 columns. With no pair given, one channel is chosen and the row is as narrow
    // as for a single wing.
    const Case cases[] = {
        {"both wings", {0, 1}, 256},
        {"port wing only", {0, std::nullopt}, 128},
        {"no pair: the busiest side-scan channel", {}, 128},
    };
    for (const Case& c : cases) {
        const auto swath = mbtiles_swath({log, c.pair, keep, nullptr, {}, image, "amber"});
        ASSERT_TRUE(swath.has_value()) << c.what;
        // One row per position: the two wings' pings are joined and not stacked into 120 rows.
        ASSERT_EQ(swath->rows.size(), 60U) << c.what;
        // 20 m of slant range over 5 m of water
        EXPECT_NEAR(swath->half_width_m, std::sqrt(20.0 * 20.0 - 5.0 * 5.0), 0.5) << c.what;
        for (const SwathRow& row : swath->rows) {
            ASSERT_EQ(row.values.size(), c.width) << c.what;
        }
        // Seabed echoes reach both halves of every row.
        for (const SwathRow& row : swath->rows) {
            // For two wings the halves are port and starboard; for one wing this splits the single
            // wing's own samples at column 64.
            const auto half = row.values.begin() + static_cast<std::ptrdiff_t>(c.width / 2);
            EXPECT_GT(*std::max_element(row.values.begin(), half), 0) << c.what;
            EXPECT_GT(*std::max_element(half, row.values.end()), 0) << c.what;
        }
        EXPECT_NEAR(swath->rows[10].course_rad, kPi / 2, 1e-6) << c.what; // course 90 degrees
    }

    // Same survey and pair but no positions, so there is nothing to place on a map and no swath.
    spec.with_fix = false;
    const SonarLog unfixed = fixtures::mosaic_survey_log(spec);
    EXPECT_FALSE(mbtiles_swath({unfixed, {0, 1}, keep, nullptr, {}, image, "amber"}).has_value());
}

// One leg of the demo survey: two Garmin UHD wings with fixes.
const SonarLog& mbtiles_demo_leg() {
    // Synthesized on the first call and then shared, which also keeps the ping count in the
    // expected text equal to that of the run.
    static const SonarLog log = synthesize_demo_survey(1, false);
    return log;
}

TEST(MbtilesStep, DemoSurveyGivesFiveZoomsOfPaintedTiles) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.mbtiles = true;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", mbtiles_demo_leg(), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    // The driver makes a folder named after the recording without its extension inside the chosen
    // output folder.
    const fs::path path = temp.path() / "DemoSurvey" / "sonar.mbtiles";
    const std::string pings = std::to_string(mbtiles_demo_leg().pings.size());
    ASSERT_EQ(outputs->artifacts.size(), 1U);
    EXPECT_EQ(outputs->artifacts[0],
              written_product(Product::mbtiles, path.string(),
                              "MBTiles multi-zoom \u00b7 " + pings +
                                  " pings \u00b7 stitched sidescan when layout resolved"));

    const auto set = test::read_tile_set(path);
    ASSERT_TRUE(set.has_value());
    ASSERT_EQ(set->metadata.size(), 8U);
    EXPECT_EQ(set->value("description"), pings + " pings");
    const std::int64_t max_zoom = std::stoll(set->value("maxzoom"));
    // Both ends count, so a difference of 4 makes the five zooms.
    EXPECT_EQ(std::stoll(set->value("minzoom")), max_zoom - 4);
    std::map<std::int64_t, std::size_t> per_zoom;
    for (const test::StoredTile& tile : set->tiles) {
        ++per_zoom[tile.zoom];
        // A zoom has 2^zoom columns and as many rows, so valid indices run from 0 to n - 1.
        const std::int64_t n = std::int64_t{1} << tile.zoom;
        EXPECT_TRUE(tile.column >= 0 && tile.column < n && tile.row >= 0 && tile.row < n);
    }
    ASSERT_EQ(per_zoom.size(), 5U);
    // The map is sorted by zoom, so its first entry is the coarsest.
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

    // Map programs clip to "bounds": every painted pixel must lie inside it.
    std::vector<double> box;
    std::stringstream bounds_text(set->value("bounds"));
    // Four comma-separated numbers, used below as west, south, east and north.
    for (std::string part; std::getline(bounds_text, part, ',');) {
        box.push_back(std::stod(part));
    }
    ASSERT_EQ(box.size(), 4U);
    std::size_t outside = 0;
    for (const test::StoredTile& tile : set->tiles) {
        const auto picture = test::decode_webp(tile.data);
        const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
        // MBTiles counts rows from the south, whereas tile_north counts from the north. At zoom 1,
        // with n = 2, stored row 0 is y = 1.
        const double y = n - 1.0 - static_cast<double>(tile.row);
        for (std::size_t r = 0; r < 256; ++r) {
            for (std::size_t k = 0; k < 256; ++k) {
                if (picture->pixels[(r * 256 + k) * 4 + 3] == 0) {
                    continue;
                }
                const double lon =
                    (static_cast<double>(tile.column) + (k + 0.5) / 256.0) / n * 360.0 - 180.0;
                // The fractional row goes through the Mercator formula, so this is where a map
                // program shows the pixel, not the painter's linear estimate.
                const double lat = tile_north(y + (static_cast<double>(r) + 0.5) / 256.0, n);
                // Counted rather than checked one by one, so a wrong box gives one failure instead
                // of thousands.
                outside += lon < box[0] || lat < box[1] || lon > box[2] || lat > box[3] ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(outside, 0U);
}

TEST(MbtilesStep, NothingToPlaceIsSkippedNotWritten) {
    // A tile set without tiles opens in GDAL as a picture of 0 x 0: no product.
    struct Case {
        const char* what;
        SonarLog log;
        std::string details;
    };
    fixtures::MosaicSurveySpec spec;
    spec.positions = 40;
    spec.start_latitude = 42.9;
    fixtures::MosaicSurveySpec unfixed = spec;
    unfixed.with_fix = false;
    // The two reasons must stay apart: the first recording has side-scan pings without positions,
    // the second has positions without side-scan pings.
    const Case cases[] = {
        {"no fix", fixtures::mosaic_survey_log(unfixed),
         "Skipped — the recording has no geographic positions (no ping carries a latitude and "
         "longitude)"},
        {"down-looking only", fixtures::down_looking_survey_log(spec),
         "Skipped — no positioned side-scan ping to place"},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        PipelineOptions options = no_products(temp.path());
        options.mbtiles = true;
        const Result<PipelineOutputs> outputs =
            run_output_pipeline("survey.xtf", c.log, options, nullptr);
        // A skipped product does not fail the run; the reason is found in its artifact line.
        ASSERT_TRUE(outputs) << outputs.error().full_text();
        ASSERT_EQ(outputs->artifacts.size(), 1U) << c.what;
        EXPECT_EQ(outputs->artifacts[0].kind, "mbtiles") << c.what;
        EXPECT_EQ(outputs->artifacts[0].details, c.details) << c.what;
        EXPECT_FALSE(fs::exists(temp.path() / "survey" / "sonar.mbtiles")) << c.what;
    }
}

TEST(MbtilesStep, AFolderThatCannotHoldTheDatabaseGivesAnErrorLine) {
    TempFolder temp;
    fixtures::MosaicSurveySpec spec;
    spec.positions = 40;
    const SonarLog log = fixtures::mosaic_survey_log(spec);
    PipelineOptions options = no_products(temp.path());
    options.mbtiles = true;
    const PreparedRun run = prepare_run("survey.xtf", log, options);
    // Built by hand instead of by the driver, so that the state can name a folder that does not
    // exist.
    RunState state(run, temp.path() / "gone", nullptr);
    write_mbtiles_step(state);

    const fs::path path = temp.path() / "gone" / "sonar.mbtiles";
    ASSERT_EQ(state.artifacts.size(), 1U);
    EXPECT_EQ(state.artifacts[0].kind, "mbtiles");
    EXPECT_EQ(state.artifacts[0].path, path.string());
    EXPECT_TRUE(state.artifacts[0].details.starts_with(
        "ERROR: Failed to create MBTiles DB: " + path.string() + ": "))
        << state.artifacts[0].details;
    // The failed attempt must not leave a partly made database behind.
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace kestrune
