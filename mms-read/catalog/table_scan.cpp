/*
 * Finds a table in the loaded catalog and decodes its rows. resolve_table joins the object, its
 * rowset and its logical and physical columns into a schema; scan_table then walks the table's
 * allocation units and has read_column_value turn record bytes into values according to that
 * schema. walk_unit_records needs only the page index and the grouping by unit, not the catalog,
 * so the catalog itself is loaded through it. Counters passed along the way record what was
 * skipped or could not be decoded.
 */
#include "mms-read/catalog/table_scan.hpp"

#include "mms-read/catalog/field_reader.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kestrune::mms {
namespace {

// An entry of the variable-column array holds the column's end in its low 15 bits and the complex
// flag in the top one: 0x8064 is a complex column ending at byte 100.
constexpr std::uint16_t kOffsetMask = 0x7FFF;
constexpr std::uint16_t kComplexFlag = 0x8000;
// A complex column is taken for a sparse vector only if its first two bytes hold this number.
constexpr std::uint16_t kSparseVectorTag = 5;

// A record fault names its page; other errors pass unchanged.
BackupError with_page(BackupError error, std::uint32_t page_id) {
    if (error.kind == BackupErrorKind::BadStructure) {
        return BackupError::bad_structure(fmt::format("page {}: {}", page_id, error.text));
    }
    return error;
}

struct VariableBytes {
    ByteSpan bytes;
    bool complex = false;
};

// Column k (from 1) of a record; the record may come from anywhere, so the bounds are checked.
BackupResult<VariableBytes> variable_bytes(const RowRecord& record, std::uint64_t k) {
    // A column starts where the one before it ends, with that entry's flag masked off. With ends
    // 40 and 0x8064, column 2 covers bytes 40 to 100. `k` must lie between 1 and the number of
    // entries; the callers see to that.
    const std::uint64_t start =
        k == 1 ? record.variable_data_start : (record.variable_ends[k - 2] & kOffsetMask);
    const std::uint16_t entry = record.variable_ends[k - 1];
    const std::uint64_t end = entry & kOffsetMask;
    // The order of the two ends is tested before the subtraction, which is unsigned and would
    // wrap.
    if (end < start || end > record.bytes.size()) {
        return backup_fail(BackupError::truncated("variable column", start));
    }
    return VariableBytes{record.bytes.subspan(start, end - start), (entry & kComplexFlag) != 0};
}

// `null_bit` counts from 1, so bit 10 is bit 1 of byte 1. Without a bit, or in a record without a
// column count, the answer is "not null" and the column's bytes decide.
bool bitmap_says_null(const RowRecord& record, std::int32_t null_bit) {
    if (null_bit <= 0 || !record.column_count) {
        return false;
    }
    const auto n = static_cast<std::uint64_t>(null_bit);
    // A record with fewer columns than the bit's number has no entry for this column, as happens
    // when a column was added after the row was written. It reads as null.
    if (*record.column_count < n) {
        return true;
    }
    const std::uint64_t byte = (n - 1) / 8;
    return byte < record.null_bitmap.size() &&
           ((record.null_bitmap[byte] >> ((n - 1) % 8)) & 1) != 0;
}

} // namespace

// Calls `visitor` for each live row of one allocation unit, in page-list order and then slot
// order. A unit without pages is a success with no rows. The first structural error, or the first
// error from the visitor, ends the walk.
BackupResult<void> walk_unit_records(const SqlServerBackup& database, std::uint64_t unit_id,
                                     ScanCounters& counters, const RecordVisitor& visitor) {
    const auto list = database.pages_by_allocation_unit.find(unit_id);
    if (list == database.pages_by_allocation_unit.end()) {
        return {};
    }
    for (const std::uint32_t page_id : list->second) {
        const auto status = pfs_byte(database.pages, page_id);
        // A deallocated page can still hold its old records; reading them would bring back rows
        // that are no longer in the table.
        if (status && (*status & kPfsAllocated) == 0) {
            ++counters.pages_unallocated;
            continue;
        }
        // When the PFS page is missing or unreadable, the page is still read, and the counter
        // records that its allocation is unconfirmed.
        if (!status) {
            ++counters.pages_without_pfs;
        }
        const auto page = page_bytes(database.pages, page_id);
        if (!page) {
            continue;
        }
        const auto header = read_page_header(*page);
        if (!header) {
            return std::unexpected(header.error());
        }
        const auto slots = read_slot_array(*page, *header);
        if (!slots) {
            return std::unexpected(slots.error());
        }
        ++counters.pages_read;
        // The same limit as in read_slot_array, which has already bounded the slot count, so the
        // subtraction cannot wrap.
        const std::uint64_t area_end = kDatabasePageSize - 2 * std::uint64_t{header->slot_count};
        for (const SlotEntry& slot : *slots) {
            const auto record = parse_record(*page, slot.offset, area_end);
            if (!record) {
                return std::unexpected(with_page(record.error(), page_id));
            }
            // Types 0 and 1 are rows, type 1 being one that was moved to another page. The stub
            // left at its old place, type 2, is counted but not followed: the moved row is visited
            // where it lies, and following the stub would yield it twice. Types 6 and 7 are
            // deleted rows not yet cleaned up. Other types are passed over uncounted.
            switch (record->record_type) {
            case 0:
            case 1: {
                ++counters.rows;
                auto visited = visitor(*record, page_id);
                if (!visited) {
                    return visited;
                }
                break;
            }
            case 2:
                ++counters.forwarding_stubs;
                break;
            case 6:
            case 7:
                ++counters.ghost_records;
                break;
            default:
                break;
            }
        }
    }
    return {};
}

// Groups the physical columns by rowset id. It runs while the catalog is still being loaded, so
// its offsets are fixed numbers that must agree with the sysrscols layout in the bootstrap table.
BackupResult<void>
load_rowset_columns(const SqlServerBackup& database, ScanCounters& counters,
                    std::unordered_map<std::uint64_t, std::vector<RowsetColumn>>& columns) {
    return walk_unit_records(database, kSysrscolsUnit, counters,
                             [&](const RowRecord& record, std::uint32_t) -> BackupResult<void> {
                                 FieldReader fields(record);
                                 const auto rsid = fields.read<std::uint64_t>(4);
                                 const auto offset = fields.read<std::uint32_t>(44);
                                 const auto nullbit = fields.read<std::uint32_t>(48);
                                 const auto rscolid = fields.read<std::uint32_t>(12);
                                 const auto bitpos = fields.read<std::uint16_t>(52);
                                 const auto status = fields.read<std::uint32_t>(40);
                                 // Tested before the append, so a partly read row does not enter
                                 // the map.
                                 if (auto read = fields.status(); !read) {
                                     return read;
                                 }
                                 // Only the low 16 bits of the offset and null bit count, read as
                                 // signed numbers: an offset field of 0x0000FFFF becomes -1, the
                                 // first variable column.
                                 columns[rsid].push_back(RowsetColumn{
                                     rscolid, static_cast<std::int16_t>(nullbit & 0xFFFF), status,
                                     static_cast<std::int16_t>(offset & 0xFFFF),
                                     static_cast<std::uint8_t>(bitpos)});
                                 return {};
                             });
}

// Builds the schema that a scan needs. The name must match exactly, including case. Every logical
// column must have a physical one, otherwise the table is refused.
BackupResult<TableSchema> resolve_table(const SqlServerBackup& database, std::string_view name) {
    // Objects live in a hash map: of several user tables of one name take the lowest id, so
    // the choice does not depend on the map's order.
    const SchemaObject* object = nullptr;
    for (const auto& [id, candidate] : database.objects) {
        if (candidate.type == "U" && candidate.name == name &&
            (object == nullptr || id < object->id)) {
            object = &candidate;
        }
    }
    if (object == nullptr) {
        return backup_fail(BackupError::table_missing(std::string(name)));
    }
    const Rowset* rowset = nullptr;
    // Index id 0 is a heap and 1 a clustered index, the two forms that hold the table's full rows.
    // Higher ids are other indexes and are passed over; if both forms are present, the heap is
    // taken.
    for (const Rowset& candidate : database.rowsets) {
        if (candidate.idmajor == object->id && candidate.idminor <= 1 &&
            (rowset == nullptr || candidate.idminor < rowset->idminor)) {
            rowset = &candidate;
        }
    }
    if (rowset == nullptr) {
        return backup_fail(BackupError::bad_structure(
            fmt::format("table {} has no heap or clustered rowset", name)));
    }
    TableSchema schema;
    schema.name = object->name;
    schema.object_id = object->id;
    schema.rowset_id = rowset->rowsetid;
    schema.index_id = rowset->idminor;
    schema.compression_level = rowset->cmprlevel;
    // Only in-row units are kept. Values stored in units of other types are therefore not read by
    // the scan.
    for (const AllocationUnit& unit : database.allocation_units) {
        if (unit.ownerid == rowset->rowsetid && unit.type == 1) {
            schema.allocation_units.push_back(unit.auid);
        }
    }
    // These give the references below an object that outlives the expression when a lookup finds
    // nothing.
    static const std::vector<CatalogColumn> no_columns;
    static const std::vector<RowsetColumn> no_rowset_columns;
    const auto found_columns = database.object_columns.find(object->id);
    const auto& columns =
        found_columns == database.object_columns.end() ? no_columns : found_columns->second;
    const auto found_physical = database.rowset_columns.find(rowset->rowsetid);
    const auto& physical = found_physical == database.rowset_columns.end() ? no_rowset_columns
                                                                           : found_physical->second;
    for (const CatalogColumn& column : columns) {
        const auto place =
            std::find_if(physical.begin(), physical.end(), [&](const RowsetColumn& p) {
                return p.rscolid == column.colid && (p.status & kRowsetColumnIgnored) == 0;
            });
        if (place == physical.end()) {
            return backup_fail(BackupError::bad_structure(
                fmt::format("{}.{}: no physical column in sysrscols", name, column.name)));
        }
        TableColumn out;
        out.name = column.name;
        out.column_id = static_cast<std::int32_t>(column.colid);
        out.type_id = column.xtype;
        out.max_length = column.length;
        out.precision = column.prec;
        out.scale = column.scale;
        out.nullable = (column.status & 0x1) == 0;
        out.null_bit = place->nullbit;
        // The order of the cases matters. A sparse column is recognised by its flag before its
        // offset is looked at, since it is found through the sparse vector. A negative offset then
        // means a variable column, so -3 becomes index 3, and what remains lies at a fixed offset,
        // with single bits apart from whole values.
        if ((place->status & kRowsetColumnSparse) != 0) {
            out.placement = SparsePlacement{};
        } else if (place->offset < 0) {
            out.placement = VariablePlacement{static_cast<std::uint64_t>(-place->offset)};
        } else if (column.xtype == 104) {
            out.placement = BitPlacement{static_cast<std::uint64_t>(place->offset), place->bitpos};
        } else {
            // The length becomes an unsigned width below, where a negative number would turn into
            // a huge one.
            if (column.length <= 0) {
                return backup_fail(BackupError::bad_structure(fmt::format(
                    "{}.{}: fixed column with length {}", name, column.name, column.length)));
            }
            out.placement = FixedPlacement{static_cast<std::uint64_t>(place->offset),
                                           static_cast<std::uint64_t>(column.length)};
        }
        schema.columns.push_back(std::move(out));
    }
    // Catalog order is page and slot order, so the columns are put in id order here; row values
    // follow the same order.
    std::stable_sort(
        schema.columns.begin(), schema.columns.end(),
        [](const TableColumn& a, const TableColumn& b) { return a.column_id < b.column_id; });
    // The sparse vector is sought after the last variable column: with indexes 1, 2 and 4 the
    // search starts at 5, and with none at 1. Entries marked as ignored count here too, unlike in
    // the lookup above.
    std::uint64_t last_variable = 0;
    for (const RowsetColumn& p : physical) {
        if (p.offset < 0 && (p.status & kRowsetColumnSparse) == 0) {
            last_variable =
                std::max<std::uint64_t>(last_variable, static_cast<std::uint64_t>(-p.offset));
        }
    }
    schema.sparse_start = last_variable + 1;
    return schema;
}

// The remaining columns keep table order, not the order of `wanted`. Names that match no column
// are passed over silently, and an empty list removes all columns. `sparse_start` stays valid
// because it was computed from the physical columns.
void select_columns(TableSchema& schema, const std::vector<std::string>& wanted) {
    std::erase_if(schema.columns, [&](const TableColumn& column) {
        return std::find(wanted.begin(), wanted.end(), column.name) == wanted.end();
    });
}

// Reads the whole table into memory. Without `wanted`, all columns are kept. One value that fails
// to decode with an error ends the scan, and the rows read so far are dropped.
BackupResult<TableScan> scan_table(const SqlServerBackup& database, std::string_view name,
                                   const std::optional<std::vector<std::string>>& wanted) {
    auto schema = resolve_table(database, name);
    if (!schema) {
        return std::unexpected(std::move(schema.error()));
    }
    if (wanted) {
        select_columns(*schema, *wanted);
    }
    // Refused before any record is read, because the column placements describe uncompressed
    // records only.
    if (schema->compression_level != 0) {
        return backup_fail(BackupError::not_supported(
            fmt::format("table {} uses data compression level {} (row/page compression is not "
                        "decoded)",
                        name, schema->compression_level)));
    }
    TableScan scan;
    scan.schema = std::move(*schema);
    // Refers to the schema inside `scan`, since the local one has been moved from.
    const TableSchema& table = scan.schema;
    for (const std::uint64_t unit : table.allocation_units) {
        auto walked = walk_unit_records(
            database, unit, scan.counters,
            [&](const RowRecord& record, std::uint32_t) -> BackupResult<void> {
                TableRow row;
                row.reserve(table.columns.size());
                for (const TableColumn& column : table.columns) {
                    auto value = read_column_value(record, column, table.sparse_start);
                    if (!value) {
                        return std::unexpected(std::move(value.error()));
                    }
                    // Neither case is an error; both are counted so the caller can report them.
                    // The second is a NOT NULL column that reads as null because the record is too
                    // short: null bit 7 in a record of 5 columns, for instance.
                    if (std::holds_alternative<NotDecodedValue>(*value)) {
                        ++scan.values_not_decoded;
                    } else if (std::holds_alternative<NullValue>(*value) && !column.nullable &&
                               column.null_bit > 0 && record.column_count &&
                               *record.column_count < static_cast<std::uint64_t>(column.null_bit)) {
                        ++scan.missing_not_null_values;
                    }
                    row.push_back(std::move(*value));
                }
                scan.rows.push_back(std::move(row));
                return {};
            });
        if (!walked) {
            return std::unexpected(std::move(walked.error()));
        }
    }
    return scan;
}

// Looks up one column in the record's sparse vector. An empty optional means that the row stores
// no value for it, which the caller reads as null; a stored value of zero length comes back as an
// empty span instead.
BackupResult<std::optional<ByteSpan>>
sparse_column_bytes(const RowRecord& record, std::uint64_t sparse_start, std::int32_t column_id) {
    // Column numbers start at 1, so a start of 0 is raised to keep variable_bytes within its
    // range.
    for (std::uint64_t j = std::max<std::uint64_t>(sparse_start, 1);
         j <= record.variable_ends.size(); ++j) {
        const auto column = variable_bytes(record, j);
        if (!column) {
            return std::unexpected(column.error());
        }
        const ByteSpan vector = column->bytes;
        // The size is tested first, so the tag and the count can be loaded without running past
        // the column.
        if (vector.size() <= 3 || !column->complex ||
            load_le<std::uint16_t>(vector.data()) != kSparseVectorTag) {
            continue;
        }
        const std::uint64_t n = load_le<std::uint16_t>(vector.data() + 2);
        // The vector is a tag, a count, `n` ids, `n` end positions and then the values, with two
        // bytes for each number. For n = 2 the header is 12 bytes; with ends of 16 and 20, the
        // values cover bytes 12 to 16 and 16 to 20.
        const std::uint64_t header = 4 + 4 * n;
        if (vector.size() < header) {
            return backup_fail(BackupError::bad_structure(
                fmt::format("sparse vector of {} bytes claims {} columns", vector.size(), n)));
        }
        std::uint64_t prev = header;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t id = load_le<std::uint16_t>(vector.data() + 4 + 2 * i);
            const std::uint64_t end = load_le<std::uint16_t>(vector.data() + 4 + 2 * n + 2 * i);
            // Each end is checked before its id is compared, so the span returned cannot be
            // reversed or leave the vector. Entries after the match are not examined.
            if (end < prev || end > vector.size()) {
                return backup_fail(BackupError::bad_structure(
                    fmt::format("sparse vector value {} ends at {}, outside {}..{}", i, end, prev,
                                vector.size())));
            }
            if (static_cast<std::int64_t>(id) == column_id) {
                return std::optional<ByteSpan>(vector.subspan(prev, end - prev));
            }
            prev = end;
        }
        // Only the first sparse vector is consulted.
        return std::optional<ByteSpan>{};
    }
    return std::optional<ByteSpan>{};
}

// Picks the bytes by the column's placement and has them decoded by type. Nulls come from several
// places: a missing sparse entry, the null bitmap, or a variable column beyond those the record
// holds.
BackupResult<ColumnValue> read_column_value(const RowRecord& record, const TableColumn& column,
                                            std::uint64_t sparse_start) {
    // Handled before the bitmap test, because for a sparse column absence from the vector is what
    // marks a null.
    if (std::holds_alternative<SparsePlacement>(column.placement)) {
        const auto bytes = sparse_column_bytes(record, sparse_start, column.column_id);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        if (!*bytes) {
            return ColumnValue{NullValue{}};
        }
        return decode_column_value(column.type_id, column.scale, **bytes);
    }
    // Must come before the fixed columns are read: a null fixed column still occupies its bytes,
    // and they would decode as a value.
    if (bitmap_says_null(record, column.null_bit)) {
        return ColumnValue{NullValue{}};
    }
    if (const auto* fixed = std::get_if<FixedPlacement>(&column.placement)) {
        const auto bytes = fixed_column(record, fixed->offset, fixed->width);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        return decode_column_value(column.type_id, column.scale, *bytes);
    }
    if (const auto* bit = std::get_if<BitPlacement>(&column.placement)) {
        const auto bytes = fixed_column(record, bit->offset, 1);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        // Several bit columns can share a byte. Position 3 in a byte of 0x08 gives true, position
        // 2 gives false.
        return ColumnValue{BooleanValue{(((*bytes)[0] >> (bit->bit_position % 8)) & 1) != 0}};
    }
    const std::uint64_t k = std::get<VariablePlacement>(column.placement).index;
    // A record may end its variable columns early, leaving out trailing ones, so an index past the
    // end reads as null rather than as an error.
    if (k == 0 || k > record.variable_ends.size()) {
        return ColumnValue{NullValue{}};
    }
    const auto bytes = variable_bytes(record, k);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // The bytes of a complex column are not the value itself, so they are not passed to the
    // decoder. scan_table counts the marker returned here.
    if (bytes->complex) {
        return ColumnValue{NotDecodedValue{kStoredOffRow}};
    }
    return decode_column_value(column.type_id, column.scale, bytes->bytes);
}

} // namespace kestrune::mms
