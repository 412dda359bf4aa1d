/*
 * Builds a SQLite tile database of the sonar imagery in a temporary file and renames it over
 * sonar.mbtiles only once it is filled and closed. write_mbtiles drives the run: it reserves the
 * temporary, hands it to fill_database, and deletes it if filling or renaming fails. fill_database
 * creates empty tables, takes the zoom range from the extent of the fixes, asks the factory for a
 * painter, then writes metadata and tiles through one Database connection. The metadata and the
 * tile loop derive their lowest zoom from the same max_zoom, so both must change together. Without
 * positions the tables stay empty; without a painter only metadata is written.
 */
#include "export/mbtiles.hpp"

#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace kestrune {
namespace {

// Extent in degrees at which the zoom formula gives 0; each halving of the extent adds one zoom.
constexpr double kZoomSpanDegrees = 5760.0;
// The lowest zoom written is the maximum less kMbtilesZoomLevels - 1, in unsigned arithmetic: with
// 10 as the floor, more than 11 levels would wrap around.
constexpr std::uint32_t kLowestMaxZoom = 10;
constexpr std::uint32_t kHighestMaxZoom = 18;
// Used when the fixes have no extent to compute a zoom from, as with a single position.
constexpr std::uint32_t kPointMaxZoom = 16;

// The line feeds and indentation are kept as the stored schema text has always had them.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);\n"
    "         CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER, tile_column INTEGER,\n"
    "                                           tile_row INTEGER, tile_data BLOB);\n"
    "         CREATE UNIQUE INDEX IF NOT EXISTS tile_index\n"
    "            ON tiles (zoom_level, tile_column, tile_row);\n"
    "         DELETE FROM metadata;\n"
    "         DELETE FROM tiles;";
constexpr std::string_view kInsertMetadata = "INSERT INTO metadata (name, value) VALUES (?1, ?2)";
// REPLACE works through the unique tile_index: writing the same zoom, column and row again
// replaces the earlier picture instead of failing.
constexpr std::string_view kInsertTile = "INSERT OR REPLACE INTO tiles (zoom_level, tile_column, "
                                         "tile_row, tile_data) VALUES (?1, ?2, ?3, ?4)";

using SqlValue = std::variant<std::int64_t, std::string_view, std::span<const std::uint8_t>>;

// The v2 close accepts a connection that still has live statements and frees it after the last one
// is finalized, so it suits a destructor that cannot report an error.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// One connection with its cache of prepared statements, keyed by their text. Statements are
// finalized before the connection closes.
class Database {
  public:
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
    // Database at the same time.
    static Result<Database> open(const std::filesystem::path& path) {
        sqlite3* raw = nullptr;
        const int code = sqlite3_open_v2(
            path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        // Owned before the code is checked, because SQLite normally hands back a handle even when
        // opening fails, and that handle must be closed too. It is null only when SQLite could not
        // allocate it, hence the two sources for the error text.
        std::unique_ptr<sqlite3, CloseDatabase> db(raw);
        if (code != SQLITE_OK) {
            return fail(db ? std::string(sqlite3_errmsg(db.get())) : sqlite3_errstr(code));
        }
        return Database(std::move(db));
    }

    Status execute_batch(std::string_view sql) {
        char* message = nullptr;
        // sqlite3_exec needs a terminating zero, which a string_view does not promise.
        const std::string text(sql);
        if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message belongs to SQLite: copy it first, then release it with sqlite3_free,
            // which accepts null.
            std::string error = message != nullptr ? message : sqlite3_errmsg(db_.get());
            sqlite3_free(message);
            return fail(std::move(error));
        }
        return {};
    }

    // Runs a statement that returns no rows, with one bound value per parameter.
    Status execute(std::string_view sql, std::span<const SqlValue> values) {
        Result<sqlite3_stmt*> prepared = statement(sql);
        if (!prepared) {
            return fail(std::move(prepared.error()));
        }
        sqlite3_stmt* stmt = *prepared;
        // SQLite treats an unbound parameter as NULL, so a missing value would otherwise be stored
        // silently. kInsertTile, for example, needs exactly four values.
        const int parameters = sqlite3_bind_parameter_count(stmt);
        if (static_cast<std::size_t>(parameters) != values.size()) {
            return fail(
                fmt::format("statement takes {} parameters, {} given", parameters, values.size()));
        }
        Status done = bind_all(stmt, values);
        if (done) {
            // One step runs an insert to its end; a row coming back means the caller passed a
            // query, which is reported as an error.
            const int code = sqlite3_step(stmt);
            if (code == SQLITE_ROW) {
                done = fail(std::string("statement returned a row: ") + std::string(sql));
            } else if (code != SQLITE_DONE) {
                done = fail(std::string(sqlite3_errmsg(db_.get())));
            }
        }
        // Runs after failures as well, since the statement stays in the cache and must be ready
        // for the next call. Clearing the bindings drops the pointers into the caller's values.
        // Error texts were copied above, before these calls can change them.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return done;
    }

    // Closes with an error report, unlike the destructor. The cached statements go first because
    // sqlite3_close refuses a connection that still has any. Ownership is released only on
    // success; after a failure the destructor still closes the handle. No other method may be
    // called after a successful close.
    Status close() {
        cache_.clear();
        if (sqlite3_close(db_.get()) != SQLITE_OK) {
            return fail(std::string(sqlite3_errmsg(db_.get())));
        }
        (void)db_.release();
        return {};
    }

  private:
    explicit Database(std::unique_ptr<sqlite3, CloseDatabase> db) : db_(std::move(db)) {}

    // Prepares each SQL text once and returns a pointer the cache owns, valid until close() or
    // destruction. The length is passed explicitly because the view may lack a terminating zero.
    Result<sqlite3_stmt*> statement(std::string_view sql) {
        if (const auto found = cache_.find(sql); found != cache_.end()) {
            return found->second.get();
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                               nullptr) != SQLITE_OK) {
            return fail(std::string(sqlite3_errmsg(db_.get())));
        }
        StatementHandle handle(raw);
        return cache_.emplace(std::string(sql), std::move(handle)).first->second.get();
    }

    // SQLite numbers parameters from 1, hence the shifted index. SQLITE_STATIC makes it keep the
    // pointers without copying, so the text and blob memory must stay alive until execute() has
    // stepped the statement and cleared the bindings.
    Status bind_all(sqlite3_stmt* stmt, std::span<const SqlValue> values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const int code = std::visit(
                [&](const auto& value) {
                    using V = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<V, std::int64_t>) {
                        return sqlite3_bind_int64(stmt, index, value);
                    } else if constexpr (std::is_same_v<V, std::string_view>) {
                        return sqlite3_bind_text64(stmt, index, value.data(), value.size(),
                                                   SQLITE_STATIC, SQLITE_UTF8);
                    } else {
                        return sqlite3_bind_blob64(stmt, index, value.data(), value.size(),
                                                   SQLITE_STATIC);
                    }
                },
                values[i]);
            if (code != SQLITE_OK) {
                return fail(std::string(sqlite3_errmsg(db_.get())));
            }
        }
        return {};
    }

    // Declared first so that the statements are finalized before the connection closes.
    std::unique_ptr<sqlite3, CloseDatabase> db_;
    // std::less<> lets find() take a string_view, so a cache hit builds no temporary string.
    std::map<std::string, StatementHandle, std::less<>> cache_;
};

// Largest integer not above the value; negative values and NaN count as 0, values beyond the
// range as its maximum.
std::uint32_t floor_u32(double value) {
    return saturating_cast<std::uint32_t>(std::floor(value));
}

// `shown` is what the tiles cover, `track` the fixes the zooms and the centre come from.
Status write_metadata(Database& db, const SonarLog& recording, const PositionBounds& shown,
                      const PositionBounds& track, std::uint32_t max_zoom) {
    const std::string description = uint_text(recording.pings.size()) + " pings";
    // Must equal the zoom at which write_tiles starts.
    const std::string min_zoom_text = uint_text(max_zoom - (kMbtilesZoomLevels - 1));
    const std::string max_zoom_text = uint_text(max_zoom);
    const std::string bounds_text = fmt::format(
        "{},{},{},{}", fixed_text(shown.min_longitude, 6), fixed_text(shown.min_latitude, 6),
        fixed_text(shown.max_longitude, 6), fixed_text(shown.max_latitude, 6));
    // The centre is the midpoint of the track's extent, paired with the finest zoom as its third
    // number.
    const std::string center_text =
        fmt::format("{},{},{}", fixed_text((track.min_longitude + track.max_longitude) / 2, 6),
                    fixed_text((track.min_latitude + track.max_latitude) / 2, 6), max_zoom_text);
    // The views point into the strings above, which therefore have to live until the loop ends.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"name", "Kestrune Mosaic"}, {"description", description}, {"type", "overlay"},
        {"format", "webp"},          {"minzoom", min_zoom_text},   {"maxzoom", max_zoom_text},
        {"bounds", bounds_text},     {"center", center_text},
    };
    for (const auto& [name, value] : rows) {
        const SqlValue values[] = {name, value};
        if (Status inserted = db.execute(kInsertMetadata, values); !inserted) {
            return inserted;
        }
    }
    return {};
}

// Goes from the coarsest zoom to the finest and offers every tile of the range to the painter. A
// failed insert ends the whole run, while a tile the painter declines is merely skipped.
Status write_tiles(Database& db, const PositionBounds& bounds, std::uint32_t max_zoom,
                   const MbtilesTileSource& source) {
    // One picture serves all tiles; it starts as zeros, which is fully transparent.
    RgbaPicture tile{
        kMbtilesTileSize, kMbtilesTileSize,
        std::vector<std::uint8_t>(std::size_t{kMbtilesTileSize} * kMbtilesTileSize * 4)};
    for (std::uint32_t z = max_zoom - (kMbtilesZoomLevels - 1); z <= max_zoom; ++z) {
        const std::int64_t n = std::int64_t{1} << z;
        const TileRange range = mbtiles_tile_range(bounds, source.half_width_m, z);
        for (std::uint64_t x = range.first_x; x <= range.last_x; ++x) {
            for (std::uint64_t y = range.first_y; y <= range.last_y; ++y) {
                const TileAddress address{z, static_cast<std::uint32_t>(x),
                                          static_cast<std::uint32_t>(y)};
                // This path does not clear the picture, so anything a painter drew before
                // answering false would show up in the next tile.
                if (!source.paint(address, tile)) {
                    continue;
                }
                Result<std::vector<std::uint8_t>> encoded = encode_webp_rgba(tile);
                // Cleared before the encoding result is checked, so that a tile that failed to
                // encode leaves no pixels behind for the next one.
                std::fill(tile.pixels.begin(), tile.pixels.end(), std::uint8_t{0});
                if (!encoded) {
                    continue; // a tile that cannot be encoded is left out
                }
                // Rows are stored counted from the south, while y counts from the north. At zoom
                // 10, n is 1024, so y = 0 becomes row 1023 and y = 400 becomes row 623.
                const SqlValue values[] = {std::int64_t{z}, static_cast<std::int64_t>(x),
                                           n - 1 - static_cast<std::int64_t>(y),
                                           std::span<const std::uint8_t>(*encoded)};
                if (Status inserted = db.execute(kInsertTile, values); !inserted) {
                    return inserted;
                }
            }
        }
    }
    return {};
}

// SQLite works on `file`, but opening errors name `shown_path`, the path the user knows.
Status fill_database(const std::filesystem::path& file, const std::filesystem::path& shown_path,
                     const SonarLog& recording, const MbtilesTileSourceFactory& tiles) {
    Result<Database> opened = mbtiles_db_error(Database::open(file), shown_path);
    if (!opened) {
        return fail(std::move(opened.error()));
    }
    Database& db = *opened;
    Status written = db.execute_batch(kSchema);
    const std::optional<PositionBounds> bounds = position_bounds(recording.pings);
    if (written && bounds) {
        const std::uint32_t max_zoom = mbtiles_max_zoom(*bounds);
        // The factory is called only when the tables exist and there are positions, so a run
        // without fixes never asks for a painter.
        const std::optional<MbtilesTileSource> source = tiles ? tiles() : std::nullopt;
        // Map programs clip a tile set to its bounds: they must hold the swath, not the track.
        const PositionBounds shown =
            source ? mbtiles_painted_bounds(*bounds, source->half_width_m,
                                            max_zoom - (kMbtilesZoomLevels - 1))
                   : *bounds;
        written = write_metadata(db, recording, shown, *bounds, max_zoom);
        if (written && source) {
            written = write_tiles(db, *bounds, max_zoom, *source);
        }
    }
    // Closed whatever happened before, so the file is no longer open when the caller renames or
    // deletes it. An earlier failure takes precedence over one from closing.
    Status closed = db.close();
    return written ? closed : written;
}

// An empty file of our own beside the final one; SQLite takes an empty file as an empty
// database.
Result<std::filesystem::path> reserve_temporary(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = path;
    // The process id separates concurrent processes and the atomic counter separates calls within
    // one process.
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(temporary, ignored);
    // std::filesystem::absolute gives an empty path on failure; the relative one is then used as
    // it is.
    if (absolute.empty()) {
        absolute = temporary;
    }
    // O_EXCL makes the call fail if the name already exists, so a file left by someone else is
    // never overwritten.
    FileDescriptor fd(::open(absolute.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    return absolute;
}

// Also removes the rollback journal, which SQLite names after the database with "-journal" added
// and which an interrupted write can leave behind. Errors, including absent files, are ignored
// because the original failure is what gets reported.
void remove_temporary(const std::filesystem::path& temporary) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::filesystem::path journal = temporary;
    journal += "-journal";
    std::filesystem::remove(journal, ignored);
}

} // namespace

// Chooses the finest zoom from the larger side of the extent. One degree gives log2(5760) = 12.49,
// so zoom 12; 0.1 degree gives 15.8, so 15; 0.01 degree gives 19.1, held at 18. Anything wider
// than 5.625 degrees stays at 10.
std::uint32_t mbtiles_max_zoom(const PositionBounds& bounds) {
    const double latitude_span = std::abs(bounds.max_latitude - bounds.min_latitude);
    const double longitude_span = std::abs(bounds.max_longitude - bounds.min_longitude);
    const double span =
        std::isnan(longitude_span) ? latitude_span : std::max(latitude_span, longitude_span);
    // Written as a negation so that NaN takes this branch along with zero, before the division
    // below.
    if (!(span > 0.0)) {
        return kPointMaxZoom;
    }
    const std::uint32_t z = floor_u32(std::log2(kZoomSpanDegrees / span));
    return std::clamp(z, kLowestMaxZoom, kHighestMaxZoom);
}

PositionBounds mbtiles_painted_bounds(const PositionBounds& bounds, double margin_m,
                                      std::uint32_t min_zoom) {
    // Degrees of longitude grow towards the poles: take the survey's edge farthest from the
    // equator. The painter rounds to whole pixels: one pixel of the coarsest zoom more.
    const double pixel_deg =
        360.0 / std::ldexp(static_cast<double>(kMbtilesTileSize), static_cast<int>(min_zoom));
    const double farthest = std::max(std::abs(bounds.min_latitude), std::abs(bounds.max_latitude));
    // Included in the farthest latitude below, so the cosine is taken at the edge of the widened
    // box, not of the track.
    const double latitude_margin = margin_m / kMetresPerDegree + pixel_deg;
    // A degree of longitude shrinks with the cosine of latitude: at 60 degrees the same metres
    // need twice as many degrees. The floor of 0.01 keeps the divisor away from zero at the poles.
    const double longitude_margin =
        margin_m /
            (std::max(std::cos(degrees_to_radians(std::min(farthest + latitude_margin, 90.0))),
                      0.01) *
             kMetresPerDegree) +
        pixel_deg;
    PositionBounds out = bounds;
    // Widening may pass the edge of the map, so each side is held to the Web Mercator latitude
    // limit or to 180 degrees of longitude.
    out.min_latitude = std::max(bounds.min_latitude - latitude_margin, -kWebMercatorLatitudeLimit);
    out.max_latitude = std::min(bounds.max_latitude + latitude_margin, kWebMercatorLatitudeLimit);
    out.min_longitude = std::max(bounds.min_longitude - longitude_margin, -180.0);
    out.max_longitude = std::min(bounds.max_longitude + longitude_margin, 180.0);
    return out;
}

// Gives the inclusive tile range covering the bounds widened by the margin. Longitude is widened
// using the cosine at the middle latitude, whereas mbtiles_painted_bounds uses the farthest edge.
TileRange mbtiles_tile_range(const PositionBounds& bounds, double margin_m, std::uint32_t zoom) {
    check_invariant(zoom <= 30, "tile zoom within the pyramid");
    const std::uint32_t last = (std::uint32_t{1} << zoom) - 1;
    const double n = std::ldexp(1.0, static_cast<int>(zoom));
    const double mid_latitude = (bounds.min_latitude + bounds.max_latitude) / 2.0;
    const double latitude_margin = margin_m / kMetresPerDegree;
    const double longitude_margin =
        margin_m / (std::max(std::cos(degrees_to_radians(mid_latitude)), 0.01) * kMetresPerDegree);
    const double west = bounds.min_longitude - longitude_margin;
    const double east = bounds.max_longitude + longitude_margin;
    const double north = bounds.max_latitude + latitude_margin;
    const double south = bounds.min_latitude - latitude_margin;
    TileRange range;
    // floor_u32 turns negative positions into 0, and `last` caps the far ends, 1023 at zoom 10.
    // The first indices are not capped: a start beyond the map exceeds its end and the tile loops
    // do nothing.
    range.first_x = floor_u32(tile_x_of_longitude(west, n));
    range.last_x = std::min(last, floor_u32(tile_x_of_longitude(east, n)));
    // Tile rows grow southwards, so the northern edge gives the first row.
    range.first_y = floor_u32(tile_y_of_latitude(north, n));
    range.last_y = std::min(last, floor_u32(tile_y_of_latitude(south, n)));
    return range;
}

Status write_mbtiles(const std::filesystem::path& output_folder, const SonarLog& recording,
                     const MbtilesTileSourceFactory& tiles) {
    const std::filesystem::path path = output_folder / "sonar.mbtiles";
    Result<std::filesystem::path> temporary = reserve_temporary(path);
    if (!temporary) {
        return mbtiles_db_error(Status(fail(std::move(temporary.error()))), path);
    }
    Status written = fill_database(*temporary, path, recording, tiles);
    // The temporary lies in the same folder, so rename replaces an existing file in one step;
    // until then readers keep seeing the previous sonar.mbtiles.
    if (written && ::rename(temporary->c_str(), path.c_str()) != 0) {
        written = with_write_context_path(Status(fail(Error::from_errno(errno))), path);
    }
    if (!written) {
        remove_temporary(*temporary);
    }
    return written;
}

} // namespace kestrune
