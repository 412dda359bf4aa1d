#pragma once

#include "mms-read/catalog/pages.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// An opened backup: its page index, the leaf data pages of every allocation unit, the boot
// page's facts and the system catalog.
namespace kestrune::mms {

struct AllocationUnit {
    std::uint64_t auid = 0;
    std::uint64_t ownerid = 0; // the owning rowset
    std::uint8_t type = 0;     // 1 = in-row data
};

struct Rowset {
    std::uint64_t rowsetid = 0;
    std::uint32_t idmajor = 0; // object id
    std::uint32_t idminor = 0; // index id
    std::uint8_t cmprlevel = 0;
};

struct SchemaObject {
    std::uint32_t id = 0;
    std::string name;
    std::string type; // "U" for a user table
};

struct CatalogColumn {
    std::string name;
    std::uint32_t colid = 0;
    std::uint32_t status = 0; // bit 0x1 set: NOT NULL
    std::int16_t length = 0;
    std::uint8_t xtype = 0;
    std::uint8_t prec = 0;
    std::uint8_t scale = 0;
};

// Where one column of a rowset lies in its records (a sysrscols row).
struct RowsetColumn {
    std::uint32_t rscolid = 0;
    std::int32_t nullbit = 0; // 1-based bitmap position; 0 or less: none
    std::uint32_t status = 0; // 0x2: ignored entry; 0x100: sparse
    std::int16_t offset = 0;  // >= 0 fixed offset; -k: k-th variable column
    std::uint8_t bitpos = 0;
};

inline constexpr std::uint32_t kRowsetColumnIgnored = 0x2;
inline constexpr std::uint32_t kRowsetColumnSparse = 0x100;

// Borrows the backup bytes through `pages`; they must outlive it.
struct SqlServerBackup {
    PageStore pages;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> pages_by_allocation_unit;
    std::string database_name;
    std::string database_name_source;
    std::uint16_t dbi_version = 0;
    std::uint16_t dbi_create_version = 0;
    std::vector<AllocationUnit> allocation_units;
    std::vector<Rowset> rowsets;
    std::unordered_map<std::uint32_t, SchemaObject> objects;
    std::unordered_map<std::uint32_t, std::vector<CatalogColumn>> object_columns;
    std::unordered_map<std::uint64_t, std::vector<RowsetColumn>> rowset_columns;
};

constexpr std::uint64_t allocation_unit_id(std::uint16_t index_id, std::uint32_t object_id) {
    return (std::uint64_t{index_id} << 48) | (std::uint64_t{object_id} << 16);
}

inline constexpr std::string_view kNameFromConfigStream = "backup configuration stream (MQCI)";
inline constexpr std::string_view kNameFromBootPage =
    "boot page (name field may hold leftover characters after a rename)";

// Opens a backup held whole in memory; the answer borrows `backup`.
BackupResult<SqlServerBackup> open_backup_database(ByteSpan backup);

// Fills the catalog fields of a database whose pages are indexed and grouped.
BackupResult<void> bootstrap_catalog(SqlServerBackup& database);

// Refuses a catalog that describes its own tables differently from the fixed layouts.
BackupResult<void> check_bootstrap_layouts(const SqlServerBackup& database);

} // namespace kestrune::mms
