#pragma once

#include "export/geo_records.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// The MBTiles tile database of a run: sonar.mbtiles in the run folder, five zoom levels of
// 256 x 256 WebP tiles addressed by zoom, column and row counted from the south.
namespace kestrune {

inline constexpr std::uint32_t kMbtilesTileSize = 256;
inline constexpr std::uint32_t kMbtilesZoomLevels = 5;

// One tile of the usual web-map pyramid: y counts rows from the north.
struct TileAddress {
    std::uint32_t zoom = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;

    friend bool operator==(const TileAddress&, const TileAddress&) = default;
};

// Paints one tile into a 256 x 256 RGBA picture that arrives fully transparent; true when any
// pixel was painted.
using MbtilesTilePainter = std::function<bool(const TileAddress&, RgbaPicture&)>;

// What the tiles are drawn from: the painter and the half-width of the swath around each
// position, which widens the tile grid so that every painted pixel lies in a visited tile.
struct MbtilesTileSource {
    double half_width_m = 0.0;
    MbtilesTilePainter paint;
};

// Called once the metadata is written; none when there is nothing to paint.
using MbtilesTileSourceFactory = std::function<std::optional<MbtilesTileSource>()>;

// The finest zoom for the extent of the fixes: floor(log2(5760 / span)) limited to 10..18,
// 16 when all fixes lie at one point. The coarsest is four levels above it.
std::uint32_t mbtiles_max_zoom(const PositionBounds& bounds);

// Inclusive tile columns and rows (rows from the north) that cover the bounds widened by
// `margin_m` at one zoom; first > last when none does.
struct TileRange {
    std::uint32_t first_x = 0;
    std::uint32_t last_x = 0;
    std::uint32_t first_y = 0;
    std::uint32_t last_y = 0;

    friend bool operator==(const TileRange&, const TileRange&) = default;
};
TileRange mbtiles_tile_range(const PositionBounds& bounds, double margin_m, std::uint32_t zoom);

// The fixes' bounds widened by the swath half-width and one pixel of the coarsest zoom on
// every side: the "bounds" metadata, holding every pixel the painter can reach.
PositionBounds mbtiles_painted_bounds(const PositionBounds& bounds, double margin_m,
                                      std::uint32_t min_zoom);

// Writes <output folder>/sonar.mbtiles: the schema, then (when some ping of the recording has
// a fix) the eight metadata rows and every painted tile of the five zooms. The database is
// filled under a temporary name and renamed into place only when complete, so a failure never
// leaves a partial tile set behind. An open failure reads "Failed to create MBTiles DB: <path>"
// with SQLite's message as its cause; any other SQLite failure comes back as SQLite's message.
Status write_mbtiles(const std::filesystem::path& output_folder, const SonarLog& recording,
                     const MbtilesTileSourceFactory& tiles);

} // namespace kestrune
