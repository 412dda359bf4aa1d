/*
 * Takes a table name to decoded rows: the schema says where each column's bytes lie in a record,
 * and the scan result returns that schema with the rows and the tallies. Failures travel as
 * BackupResult values, and the record visitor returns one as well, so a callback has a way to
 * report its own error. The counters are passed in by reference and belong to the caller.
 */
#pragma once

#include "mms-read/catalog/database.hpp"
#include "mms-read/record.hpp"
#include "mms-read/value.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Reading table rows out of the pages of an opened backup.
namespace kestrune::mms {

struct ScanCounters {
    std::uint64_t pages_read = 0;
    std::uint64_t pages_unallocated = 0;
    std::uint64_t pages_without_pfs = 0;
    std::uint64_t ghost_records = 0;
    std::uint64_t forwarding_stubs = 0;
    std::uint64_t rows = 0;
};

struct FixedPlacement {
    std::uint64_t offset = 0;
    std::uint64_t width = 0;
};
// A bit column needs a position inside a byte as well as the byte's offset, because SQL Server
// packs up to eight bit columns into one byte.
struct BitPlacement {
    std::uint64_t offset = 0;
    std::uint8_t bit_position = 0;
};
struct VariablePlacement {
    std::uint64_t index = 0; // 1-based
};
// Carries no position: sparse_column_bytes takes the column id in its place.
struct SparsePlacement {};

using ColumnPlacement =
    std::variant<FixedPlacement, BitPlacement, VariablePlacement, SparsePlacement>;

struct TableColumn {
    std::string name;
    std::int32_t column_id = 0;
    std::uint8_t type_id = 0;
    std::int16_t max_length = 0;
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    bool nullable = true;
    std::int32_t null_bit = 0;
    ColumnPlacement placement;
};

struct TableSchema {
    std::string name;
    std::uint32_t object_id = 0;
    std::uint64_t rowset_id = 0;
    std::uint32_t index_id = 0;
    std::uint8_t compression_level = 0;
    std::vector<std::uint64_t> allocation_units;
    std::vector<TableColumn> columns; // ascending column id
    std::uint64_t sparse_start = 1;
};

using TableRow = std::vector<ColumnValue>;

struct TableScan {
    TableSchema schema;
    std::vector<TableRow> rows;
    ScanCounters counters;
    std::uint64_t missing_not_null_values = 0;
    std::uint64_t values_not_decoded = 0;
};

using RecordVisitor = std::function<BackupResult<void>(const RowRecord&, std::uint32_t page_id)>;

// Visits every live data record (kinds 0 and 1) of one allocation unit.
BackupResult<void> walk_unit_records(const SqlServerBackup& database, std::uint64_t unit_id,
                                     ScanCounters& counters, const RecordVisitor& visitor);

inline constexpr std::uint64_t kSysrscolsUnit = 196608;

BackupResult<void>
load_rowset_columns(const SqlServerBackup& database, ScanCounters& counters,
                    std::unordered_map<std::uint64_t, std::vector<RowsetColumn>>& columns);

BackupResult<TableSchema> resolve_table(const SqlServerBackup& database, std::string_view name);

void select_columns(TableSchema& schema, const std::vector<std::string>& wanted);

BackupResult<TableScan> scan_table(const SqlServerBackup& database, std::string_view name,
                                   const std::optional<std::vector<std::string>>& wanted);

BackupResult<ColumnValue> read_column_value(const RowRecord& record, const TableColumn& column,
                                            std::uint64_t sparse_start);

// Three outcomes must be told apart: an error, success with no bytes, and success with a view. The
// view owns nothing, so the bytes behind it must outlive it.
BackupResult<std::optional<ByteSpan>>
sparse_column_bytes(const RowRecord& record, std::uint64_t sparse_start, std::int32_t column_id);

} // namespace kestrune::mms
