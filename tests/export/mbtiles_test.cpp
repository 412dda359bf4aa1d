/*
 * Checks the zoom choice, the tile range and the database writing of the MBTiles export. The
 * writing tests build a log from latitude and longitude pairs, run write_mbtiles in a temporary
 * folder with a factory that supplies the tile painter, and read sonar.mbtiles back through
 * read_tile_set. Most positions sit at the centre of one known web tile, so the expected addresses
 * at the lower zooms follow by halving. Tile addresses count rows from the north while stored rows
 * count from the south, so expected values have to be flipped between the two.
 */
#include "export/image_decode.hpp"
#include "export/mbtiles.hpp"
#include "export/mbtiles_reader.hpp"
#include "fixtures/temporary_folder.hpp"

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <sqlite3.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::TemporaryFolder;

constexpr double kPi = std::numbers::pi;

SonarPing fixed_ping_at(double latitude, double longitude) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

// Each pair is latitude first, then longitude, the reverse of the order in the stored bounds and
// center texts. Pings keep the order of the list.
SonarLog log_at(std::vector<std::pair<double, double>> positions) {
    SonarLog log;
    for (const auto& [latitude, longitude] : positions) {
        log.pings.push_back(fixed_ping_at(latitude, longitude));
    }
    return log;
}

// The centre of web tile (16, 34000, 19000).
double centre_longitude(double x, double n) {
    return (x + 0.5) / n * 360.0 - 180.0;
}
// Inverse Web Mercator. Rows count from the north, so a smaller y gives a higher latitude; the
// added 0.5 moves from the tile's edge to its centre.
double centre_latitude(double y, double n) {
    return std::atan(std::sinh(kPi * (1.0 - 2.0 * (y + 0.5) / n))) * 180.0 / kPi;
}
// About 6.77 degrees east and, below, 60.09 north. A tile of zoom 16 is roughly 305 m wide there,
// so a 25 m margin around its centre stays inside the tile.
const double kTileLongitude = centre_longitude(34000, 65536);
const double kTileLatitude = centre_latitude(19000, 65536);

// Paints one pixel into the tiles named and remembers every tile it was asked for.
struct RecordingPainter {
    // Set by the test before the write. Any address not listed here makes the painter return
    // false.
    std::vector<TileAddress> painted_tiles;
    std::vector<TileAddress> visited;

    // The lambdas keep a pointer to this object, so the painter has to stay alive and in place
    // until write_mbtiles returns.
    MbtilesTileSourceFactory factory(double half_width_m) {
        return [this, half_width_m]() -> std::optional<MbtilesTileSource> {
            return MbtilesTileSource{half_width_m, [this](const TileAddress& a, RgbaPicture& p) {
                                         visited.push_back(a);
                                         if (std::find(painted_tiles.begin(), painted_tiles.end(),
                                                       a) == painted_tiles.end()) {
                                             return false;
                                         }
                                         // Pixel (row 3, column 5), opaque red.
                                         std::uint8_t* px = p.pixels.data() + (3 * 256 + 5) * 4;
                                         // Only red and alpha are set. Green and blue rely on the
                                         // picture arriving cleared, which the read-back of the
                                         // pixel checks as well.
                                         px[0] = 255;
                                         px[3] = 255;
                                         return true;
                                     }};
        };
    }
};

// The factory runs but gives no source. The metadata is still written, while the tiles table stays
// empty.
MbtilesTileSourceFactory no_tiles() {
    return [] { return std::optional<MbtilesTileSource>(); };
}

TEST(MbtilesMaxZoom, FollowsTheSpanOfTheFixes) {
    struct Case {
        const char* what;
        PositionBounds bounds; // latitudes, then longitudes
        std::uint32_t max_zoom;
    };
    // The expected values agree with floor(log2(360 / larger span) + 4), held between 10 and 18.
    // For 1 degree that is 8.49 + 4 = 12.49, so 12. A single point has no span to divide by and
    // gets 16 rather than the upper limit. In the last row the subtraction itself overflows to
    // infinity, and the result must still be 10.
    const Case cases[] = {
        {"0.01 degrees: 19, limited to 18", {59.0, 59.01, 10.0, 10.0}, 18},
        {"0.02 degrees: 18.1", {59.0, 59.0, 10.0, 10.02}, 18},
        {"1 degree", {59.0, 60.0, 10.0, 10.5}, 12},
        {"the larger span decides", {59.0, 59.1, 10.0, 10.0999}, 15},
        {"10 degrees: 9, raised to 10", {50.0, 60.0, 0.0, 10.0}, 10},
        {"one point", {59.0, 59.0, 10.0, 10.0}, 16},
        {"whole world: log2 of 16", {-89.0, 90.0, -179.5, 179.5}, 10},
        {"beyond any map", {0.0, 0.0, 10.0, 1.0e308}, 10},
        {"infinite span", {-1.0e308, 1.0e308, 0.0, 0.0}, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mbtiles_max_zoom(c.bounds), c.max_zoom) << c.what;
    }
}

TEST(MbtilesTileRange, CoversTheWidenedBoundsWithinTheWorld) {
    const PositionBounds tile_centre{kTileLatitude, kTileLatitude, kTileLongitude, kTileLongitude};
    // 3 m inside the western edge of the same tile: the margin reaches the western neighbour.
    const double edge = -180.0 + 34000.0 / 65536.0 * 360.0 + 3.0 / (111320.0 * 0.5);
    const PositionBounds near_edge{kTileLatitude, kTileLatitude, edge, edge};
    struct Case {
        const char* what;
        PositionBounds bounds;
        std::uint32_t zoom;
        // First and last column, then first and last row, both ends included.
        TileRange range;
    };
    // The parent tile follows from dividing by 16: 34000 / 16 = 2125 and 19000 / 16 = 1187.5, cut
    // to 1187. Near the pole the longitude margin must also use the held latitude: with the cosine
    // at 89.9999 degrees, 25 m would span about 129 degrees instead of touching just columns 2047
    // and 2048. At the east end 0.0001 degrees is about 11 m, so the margin passes 180 and the
    // column is held at 4095. Rows 2047 and 2048 meet at the equator.
    const Case cases[] = {
        {"point in a tile", tile_centre, 16, {34000, 34000, 19000, 19000}},
        {"parent tile", tile_centre, 12, {2125, 2125, 1187, 1187}},
        {"margin over the edge", near_edge, 16, {33999, 34000, 19000, 19000}},
        // The margin passes the pole; the latitude is held at the map's edge.
        {"near the pole", {89.9999, 89.9999, 0.0, 0.0}, 12, {2047, 2048, 0, 0}},
        {"east end of the world", {0.0, 0.0, 179.9999, 179.9999}, 12, {4095, 4095, 2047, 2048}},
        {"west end of the world", {0.0, 0.0, -180.0, -180.0}, 12, {0, 0, 2047, 2048}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mbtiles_tile_range(c.bounds, 25.0, c.zoom), c.range) << c.what;
    }
}

TEST(WriteMbtiles, WithoutAnyFixHoldsTheSchemaOnly) {
    TemporaryFolder folder;
    bool asked = false;
    // Neither ping counts as a fix: 0, 0 stands for no position, and the other latitude is NaN.
    const SonarLog log = log_at({{0.0, 0.0}, {std::nan(""), 10.0}});
    const Status written = write_mbtiles(folder.path(), log, [&] {
        asked = true;
        return std::optional<MbtilesTileSource>();
    });
    ASSERT_TRUE(written) << written.error().full_text();
    // Without a fix there is nothing to draw, so the factory must not even be called.
    EXPECT_FALSE(asked);

    const auto set = test::read_tile_set(folder / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->metadata.empty());
    EXPECT_TRUE(set->tiles.empty());
    ASSERT_EQ(set->schema.size(), 3U);
    // SQLite keeps the text of a CREATE statement with its inner line breaks and spaces, so these
    // comparisons pin the layout of the SQL as well as its columns.
    EXPECT_EQ(set->schema.at("metadata"), "CREATE TABLE metadata (name TEXT, value TEXT)");
    EXPECT_EQ(set->schema.at("tiles"),
              "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER,\n" +
                  std::string(43, ' ') + "tile_row INTEGER, tile_data BLOB)");
    EXPECT_EQ(set->schema.at("tile_index"), "CREATE UNIQUE INDEX tile_index\n" +
                                                std::string(12, ' ') +
                                                "ON tiles (zoom_level, tile_column, tile_row)");
    // Nothing but the database is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(WriteMbtiles, WritesTheMetadataRowsInOrder) {
    TemporaryFolder folder;
    // The last ping has no fix. It counts towards the 4 pings in the description but must not pull
    // the bounds towards 0, 0.
    const SonarLog log = log_at({{59.9, 10.5}, {60.0, 10.6}, {59.95, 10.55}, {0.0, 0.0}});
    ASSERT_TRUE(write_mbtiles(folder.path(), log, no_tiles()));

    const auto set = test::read_tile_set(folder / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The larger span is 0.1 degrees: log2(3600) + 4 = 15.8, so maxzoom is 15 and minzoom lies
    // four below it. With no tile source the bounds are those of the bare fixes, without a swath
    // margin, and the center is their midpoint followed by maxzoom.
    EXPECT_EQ(set->metadata, (Rows{{"name", "Kestrune Mosaic"},
                                   {"description", "4 pings"},
                                   {"type", "overlay"},
                                   {"format", "webp"},
                                   {"minzoom", "11"},
                                   {"maxzoom", "15"},
                                   {"bounds", "10.500000,59.900000,10.600000,60.000000"},
                                   {"center", "10.550000,59.950000,15"}}));
    EXPECT_TRUE(set->tiles.empty());
}

TEST(WriteMbtiles, VisitsFiveZoomsAndStoresPaintedTilesWithRowsFromTheSouth) {
    TemporaryFolder folder;
    const SonarLog log = log_at({{kTileLatitude, kTileLongitude}});
    RecordingPainter painter;
    // Three of the five zooms are painted. The tiles of zooms 13 and 15 are visited but refused,
    // and so must not be stored.
    painter.painted_tiles = {{12, 2125, 1187}, {14, 8500, 4750}, {16, 34000, 19000}};
    ASSERT_TRUE(write_mbtiles(folder.path(), log, painter.factory(25.0)));

    // The order matters too: zooms go upwards from 12, and each step doubles the address, apart
    // from the half lost in 1187.
    EXPECT_EQ(painter.visited, (std::vector<TileAddress>{{12, 2125, 1187},
                                                         {13, 4250, 2375},
                                                         {14, 8500, 4750},
                                                         {15, 17000, 9500},
                                                         {16, 34000, 19000}}));
    const auto set = test::read_tile_set(folder / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->value("minzoom"), "12");
    EXPECT_EQ(set->value("maxzoom"), "16");
    EXPECT_TRUE(set->value("center").ends_with(",16"));
    // The bounds hold the swath, 25 m and a pixel of zoom 12 to every side of the fix.
    const double metres_per_degree = std::cos(kTileLatitude * std::numbers::pi / 180.0) * 111320.0;
    // Width of one pixel in degrees of longitude, 4096 tiles of 256 pixels around the globe, about
    // 0.00034. The same figure widens the latitudes.
    const double pixel = 360.0 / (4096.0 * 256.0);
    EXPECT_EQ(set->value("bounds"), fmt::format("{:.6f},{:.6f},{:.6f},{:.6f}",
                                                kTileLongitude - 25.0 / metres_per_degree - pixel,
                                                kTileLatitude - 25.0 / 111320.0 - pixel,
                                                kTileLongitude + 25.0 / metres_per_degree + pixel,
                                                kTileLatitude + 25.0 / 111320.0 + pixel));
    ASSERT_EQ(set->tiles.size(), 3U);
    // The stored row is 2^zoom - 1 - row: 4095 - 1187 = 2908 at zoom 12, and 65535 - 19000 = 46535
    // at zoom 16. The reader sorts by zoom, so the list can be compared by index.
    const std::int64_t expected[][3] = {
        {12, 2125, 4095 - 1187}, {14, 8500, 16383 - 4750}, {16, 34000, 46535}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set->tiles[i].zoom, expected[i][0]);
        EXPECT_EQ(set->tiles[i].column, expected[i][1]);
        EXPECT_EQ(set->tiles[i].row, expected[i][2]);
        const auto picture = test::decode_webp(set->tiles[i].data);
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->width, 256U);
        ASSERT_EQ(picture->height, 256U);
        std::size_t opaque = 0;
        // Starts at 3 and steps by 4 to look at the alpha bytes alone.
        for (std::size_t p = 3; p < picture->pixels.size(); p += 4) {
            opaque += picture->pixels[p] != 0 ? 1 : 0;
        }
        // Exactly the one pixel painted into this tile: the picture starts clear every time.
        EXPECT_EQ(opaque, 1U);
        const std::uint8_t* px = picture->pixels.data() + (3 * 256 + 5) * 4;
        // Exact equality means the WebP encoding has to bring this pixel's colour back unchanged.
        EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}),
                  (std::vector<int>{255, 0, 0, 255}));
    }
}

TEST(WriteMbtiles, ASecondRunLeavesOnlyItsOwnRows) {
    TemporaryFolder folder;
    RecordingPainter first;
    // Zooms 12 and 13 are painted here and only zoom 16 in the second run, so any tile left from
    // the first run would show up in the count.
    first.painted_tiles = {{12, 2125, 1187}, {13, 4250, 2375}};
    ASSERT_TRUE(write_mbtiles(folder.path(), log_at({{kTileLatitude, kTileLongitude}}),
                              first.factory(25.0)));
    RecordingPainter second;
    second.painted_tiles = {{16, 34000, 19000}};
    ASSERT_TRUE(write_mbtiles(folder.path(), log_at({{kTileLatitude, kTileLongitude}, {0.0, 0.0}}),
                              second.factory(25.0)));

    const auto set = test::read_tile_set(folder / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    // Eight rows are one run's worth; appending to the old table would give sixteen.
    EXPECT_EQ(set->metadata.size(), 8U);
    EXPECT_EQ(set->value("description"), "2 pings");
    ASSERT_EQ(set->tiles.size(), 1U);
    EXPECT_EQ(set->tiles[0].zoom, 16);
}

TEST(WriteMbtiles, AFolderThatCannotHoldTheDatabaseFailsWithItsPath) {
    TemporaryFolder folder;
    const fs::path missing = folder / "missing";
    const Status written = write_mbtiles(missing, log_at({{60.0, 10.0}}), no_tiles());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "Failed to create MBTiles DB: " + (missing / "sonar.mbtiles").string());
    // The error carries the message above and one further entry beneath it.
    EXPECT_EQ(written.error().chain().size(), 2U);
    // The failed write must not create the folder either.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(WriteMbtiles, AFailedInsertLeavesTheEarlierTileSetUntouched) {
    TemporaryFolder folder;
    const SonarLog log = log_at({{kTileLatitude, kTileLongitude}});
    RecordingPainter good;
    good.painted_tiles = {{16, 34000, 19000}};
    ASSERT_TRUE(write_mbtiles(folder.path(), log, good.factory(25.0)));

    // Another connection holds the new database locked while the tiles go in.
    sqlite3* locker = nullptr;
    // Runs inside the write, when the temporary database already exists. The lock is taken at the
    // first tile and kept, since locker is no longer null on later calls.
    const MbtilesTileSourceFactory locking = [&]() -> std::optional<MbtilesTileSource> {
        return MbtilesTileSource{
            25.0, [&](const TileAddress&, RgbaPicture& picture) {
                if (locker == nullptr) {
                    for (const auto& entry : fs::directory_iterator(folder.path())) {
                        const std::string name = entry.path().filename().string();
                        // The text after this prefix is not known to the test, so the file is
                        // found by listing the folder.
                        if (name.starts_with("sonar.mbtiles.tmp-")) {
                            sqlite3_open(entry.path().c_str(), &locker);
                        }
                    }
                    EXPECT_NE(locker, nullptr);
                    sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                }
                // One opaque pixel and a true result give the writer a tile to insert, and that
                // insert then meets the lock.
                picture.pixels[3] = 255;
                return true;
            }};
    };
    const Status failed = write_mbtiles(
        folder.path(), log_at({{kTileLatitude, kTileLongitude}, {kTileLatitude, kTileLongitude}}),
        locking);
    // Closed only after the write has returned, so the lock lasts through the whole attempt.
    // Closing also rolls back the open transaction.
    sqlite3_close(locker);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full_text().find("locked"), std::string::npos)
        << failed.error().full_text();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The temporary database has to be gone after the failure, leaving just the earlier file.
    EXPECT_EQ(names, std::vector<std::string>{"sonar.mbtiles"});
    const auto set = test::read_tile_set(folder / "sonar.mbtiles");
    ASSERT_TRUE(set.has_value());
    // The text of the first run; "2 pings" here would mean the failed run had replaced it.
    EXPECT_EQ(set->value("description"), "1 pings");
    EXPECT_EQ(set->tiles.size(), 1U);
}

} // namespace
} // namespace kestrune
