/*
 * Copies the schema, metadata and tiles of a tile database into plain containers, so tests can
 * compare stored content after the connection is closed. read_tile_set runs three queries in turn
 * through one helper, and each passes a callback that adds the current row to the same
 * StoredTileSet. A query that cannot be prepared, for example because a table is absent, skips the
 * later ones and makes the result nullopt.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

// Reads a written tile database back through SQLite, read-only.
namespace kestrune::test {

struct StoredTile {
    std::int64_t zoom = 0;
    std::int64_t column = 0;
    std::int64_t row = 0; // counted from the south
    std::vector<std::uint8_t> data;
};

struct StoredTileSet {
    std::vector<std::pair<std::string, std::string>> metadata; // insertion order
    std::vector<StoredTile> tiles;                             // by zoom, column, row
    std::map<std::string, std::string> schema;                 // object name -> stored SQL text

    // Returns the first match. An absent name gives an empty string, so it looks the same as a row
    // with an empty value.
    std::string value(const std::string& name) const {
        for (const auto& [key, text] : metadata) {
            if (key == name) {
                return text;
            }
        }
        return {};
    }
};

inline std::optional<StoredTileSet> read_tile_set(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when the open fails, and that handle still has to be
        // closed; closing null does nothing.
        sqlite3_close(db);
        return std::nullopt;
    }
    StoredTileSet set;
    const auto query = [&](const char* sql, auto&& each) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            return false;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            each(stmt);
        }
        sqlite3_finalize(stmt);
        return true;
    };
    const auto text = [](sqlite3_stmt* stmt, int column) {
        // SQL NULL arrives as a null pointer, which std::string cannot take. The text is copied
        // because SQLite's buffer lasts only until the next step or finalize.
        const unsigned char* value = sqlite3_column_text(stmt, column);
        return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    bool ok = query("SELECT name, sql FROM sqlite_master",
                    [&](sqlite3_stmt* stmt) { set.schema[text(stmt, 0)] = text(stmt, 1); });
    ok = ok && query("SELECT name, value FROM metadata ORDER BY rowid", [&](sqlite3_stmt* stmt) {
             set.metadata.emplace_back(text(stmt, 0), text(stmt, 1));
         });
    ok =
        ok &&
        query("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles "
              "ORDER BY zoom_level, tile_column, tile_row",
              [&](sqlite3_stmt* stmt) {
                  // A zero-length blob arrives as null with size 0, which makes an empty range and
                  // so an empty vector.
                  const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 3));
                  const int size = sqlite3_column_bytes(stmt, 3);
                  set.tiles.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                       sqlite3_column_int64(stmt, 2),
                                       std::vector<std::uint8_t>(blob, blob + size)});
              });
    sqlite3_close(db);
    if (!ok) {
        return std::nullopt;
    }
    return set;
}

} // namespace kestrune::test
