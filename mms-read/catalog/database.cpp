/*
 * Turns a backup held in memory into a database object with its pages indexed and its system
 * catalog loaded. The tables that describe record layouts are themselves stored as records, so the
 * first reads use hard-coded field offsets; once loaded, the catalog's own description of those
 * tables is compared with the offsets, and a difference refuses the backup. The steps share one
 * SqlServerBackup and depend on its earlier fields: pages are indexed, then grouped by allocation
 * unit, and only then can the catalog be walked. The first failure ends the opening.
 */
#include "mms-read/catalog/database.hpp"

#include "mms-read/catalog/field_reader.hpp"
#include "mms-read/catalog/table_scan.hpp"
#include "mms-read/mtf.hpp"
#include "mms-read/value.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kestrune::mms {
namespace {

// The id alone is enough to find the page, because index_pages keeps only pages of file 1.
constexpr std::uint32_t kBootPageId = 9;

// `position` follows the sign convention of RowsetColumn::offset, so the check can compare the two
// directly.
struct LayoutColumn {
    std::string_view name;
    std::int16_t position; // -1: the first variable-length column
};

// `unit_id` serves two lookups: the table's pages when walking its records, and its key in
// `rowset_columns` when checking. The second works because these tables carry the same number as
// rowset id and as allocation unit id.
struct BootstrapLayout {
    std::string_view table;
    std::uint32_t object_id;
    std::uint64_t unit_id;
    std::vector<LayoutColumn> columns;
};

// The record layouts of the five system tables, measured on databases of version 957.
const std::array<BootstrapLayout, 5>& bootstrap_layouts() {
    // Built on the first call and kept. The read calls in bootstrap_catalog and
    // load_rowset_columns repeat these offsets as literals, while the check sees only this table,
    // so both places must change together. As an example of the ids, allocation_unit_id(1, 34) is
    // 2^48 + 34 * 65536 = 281474978938880.
    static const std::array<BootstrapLayout, 5> layouts = {{
        {"sysrscols",
         3,
         allocation_unit_id(0, 3),
         {{"rsid", 4},
          {"rscolid", 12},
          {"hbcolid", 16},
          {"ti", 28},
          {"status", 40},
          {"offset", 44},
          {"nullbit", 48},
          {"bitpos", 52}}},
        {"sysrowsets",
         5,
         allocation_unit_id(0, 5),
         {{"rowsetid", 4}, {"idmajor", 13}, {"idminor", 17}, {"cmprlevel", 39}}},
        {"sysallocunits",
         7,
         allocation_unit_id(0, 7),
         {{"auid", 4}, {"type", 12}, {"ownerid", 13}}},
        {"sysschobjs", 34, allocation_unit_id(1, 34), {{"id", 4}, {"name", -1}, {"type", 17}}},
        {"syscolpars",
         41,
         allocation_unit_id(1, 41),
         {{"id", 4},
          {"number", 8},
          {"colid", 10},
          {"name", -1},
          {"xtype", 14},
          {"length", 19},
          {"prec", 21},
          {"scale", 22},
          {"status", 27}}},
    }};
    return layouts;
}

// The search result is dereferenced without a test for the end, so `table` must be one of the five
// names above.
const BootstrapLayout& layout_of(std::string_view table) {
    const auto& layouts = bootstrap_layouts();
    return *std::find_if(layouts.begin(), layouts.end(),
                         [&](const BootstrapLayout& l) { return l.table == table; });
}

// The first variable column as UTF-16LE; empty when absent or stored off-row.
std::string name_column(const RowRecord& record) {
    // Variable columns are numbered from 1, so this is the column that the layouts write as -1.
    const auto column = variable_column(record, 1);
    if (!column || column->complex) {
        return {};
    }
    return decode_utf16le_lossy(column->bytes);
}

// ISO-8859-1 without trailing white space (a Latin-1 byte is the character of its number).
std::string latin1_trimmed(ByteSpan bytes) {
    // Object types are stored as two bytes padded with a space: 0x55 0x20 becomes "U", the form
    // resolve_table compares with.
    while (!bytes.empty() && is_white_space(bytes.back())) {
        bytes = bytes.first(bytes.size() - 1);
    }
    std::string out;
    for (const std::uint8_t c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Bytes from 0x80 up need two UTF-8 bytes, the top two bits going into the first: 0xE9
            // becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The boot page's name: units up to 0x0000 or 0x2020, trailing white space removed.
std::string boot_page_name(ByteSpan field) {
    std::size_t units = 0;
    // Halving the size rounds down, so an odd last byte is not read.
    while (units < field.size() / 2) {
        const auto u = load_le<std::uint16_t>(field.data() + 2 * units);
        // 0x2020 is what two filler bytes of 0x20 look like when read as one unit.
        if (u == 0x0000 || u == 0x2020) {
            break;
        }
        ++units;
    }
    // Every white-space character is one unit, so trimming units trims characters.
    while (units > 0 && is_white_space(load_le<std::uint16_t>(field.data() + 2 * (units - 1)))) {
        --units;
    }
    return decode_utf16le_lossy(field.first(2 * units));
}

// Takes the versions and the name from the first used slot. Fields are assigned as soon as their
// own length check passes, so after a failure the database may be partly filled;
// open_backup_database then discards it.
BackupResult<void> read_boot_page(SqlServerBackup& database) {
    const auto page = page_bytes(database.pages, kBootPageId);
    if (!page) {
        return backup_fail(BackupError::bad_structure("boot page (1:9) is not in the backup"));
    }
    const auto header = read_page_header(*page);
    if (!header) {
        return std::unexpected(header.error());
    }
    if (header->page_type != kBootPageType) {
        return backup_fail(BackupError::bad_structure(
            fmt::format("page 9 has type {}, expected the boot page (13)", header->page_type)));
    }
    const auto slots = read_slot_array(*page, *header);
    if (!slots) {
        return std::unexpected(slots.error());
    }
    if (slots->empty()) {
        return backup_fail(BackupError::bad_structure("boot page has no record"));
    }
    // The span runs to the end of the page, not of the record. A slot may point as late as byte
    // 8189, leaving 3 bytes, hence the length checks before each load.
    const ByteSpan record = page->subspan(slots->front().offset);
    if (record.size() < 6) {
        return backup_fail(BackupError::truncated("dbi_version", 4));
    }
    database.dbi_version = load_le<std::uint16_t>(record.data() + 4);
    if (record.size() < 8) {
        return backup_fail(BackupError::truncated("dbi_createVersion", 6));
    }
    database.dbi_create_version = load_le<std::uint16_t>(record.data() + 6);
    // The name field takes 256 bytes from offset 52, which is 128 UTF-16 units, so the record must
    // reach byte 308.
    if (record.size() < 308) {
        return backup_fail(BackupError::truncated("dbi_dbname", 52));
    }
    database.database_name = boot_page_name(record.subspan(52, 256));
    database.database_name_source = kNameFromBootPage;
    return {};
}

} // namespace

// Loads the five system tables and then checks them against the fixed layouts. Rows are appended
// to the lists, so call it once per database; a second call would duplicate units, rowsets and
// columns.
BackupResult<void> bootstrap_catalog(SqlServerBackup& database) {
    ScanCounters counters;
    // Wraps a table's row handler so that it gets a fresh FieldReader for each record. The handler
    // returns nothing; a failed field read surfaces through `status()` afterwards and stops the
    // walk.
    auto walk = [&](std::string_view table, auto&& on_row) {
        return walk_unit_records(database, layout_of(table).unit_id, counters,
                                 [&](const RowRecord& record, std::uint32_t) -> BackupResult<void> {
                                     FieldReader fields(record);
                                     on_row(record, fields);
                                     return fields.status();
                                 });
    };
    // The unit is appended even when a read failed and left zeros in it. That is harmless to a
    // successful result, because the same failure ends the walk and is returned.
    auto units = walk("sysallocunits", [&](const RowRecord&, FieldReader& f) {
        AllocationUnit unit;
        unit.auid = f.read<std::uint64_t>(4);
        unit.type = f.read<std::uint8_t>(12);
        unit.ownerid = f.read<std::uint64_t>(13);
        database.allocation_units.push_back(unit);
    });
    if (!units) {
        return units;
    }
    auto rowsets = walk("sysrowsets", [&](const RowRecord&, FieldReader& f) {
        Rowset rowset;
        rowset.rowsetid = f.read<std::uint64_t>(4);
        rowset.idmajor = f.read<std::uint32_t>(13);
        rowset.idminor = f.read<std::uint32_t>(17);
        rowset.cmprlevel = f.read<std::uint8_t>(39);
        database.rowsets.push_back(rowset);
    });
    if (!rowsets) {
        return rowsets;
    }
    auto objects = walk("sysschobjs", [&](const RowRecord& record, FieldReader& f) {
        SchemaObject object;
        object.id = f.read<std::uint32_t>(4);
        const auto type = f.read<std::uint16_t>(17);
        // The two characters were loaded as one little-endian number; low byte first restores
        // their stored order. "U " is read as 0x2055 and split into 0x55, 0x20.
        const std::array<std::uint8_t, 2> type_bytes = {static_cast<std::uint8_t>(type & 0xFF),
                                                        static_cast<std::uint8_t>(type >> 8)};
        object.type = latin1_trimmed(type_bytes);
        object.name = name_column(record);
        // A result converts to true on success, so only fully read objects are stored. When an id
        // occurs twice, the later record replaces the earlier one.
        if (f.status()) {
            const std::uint32_t id = object.id;
            database.objects.insert_or_assign(id, std::move(object));
        }
    });
    if (!objects) {
        return objects;
    }
    auto columns = walk("syscolpars", [&](const RowRecord& record, FieldReader& f) {
        const auto id = f.read<std::uint32_t>(4);
        const auto number = f.read<std::uint16_t>(8);
        // Only rows numbered 0 are taken as table columns. The status is tested as well, because a
        // failed read also answers 0.
        if (!f.status() || number != 0) {
            return;
        }
        CatalogColumn column;
        column.colid = f.read<std::uint32_t>(10);
        column.name = name_column(record);
        column.xtype = f.read<std::uint8_t>(14);
        column.length = f.read<std::int16_t>(19);
        column.prec = f.read<std::uint8_t>(21);
        column.scale = f.read<std::uint8_t>(22);
        column.status = f.read<std::uint32_t>(27);
        auto& list = database.object_columns[id];
        if (f.status()) {
            list.push_back(std::move(column));
        }
    });
    if (!columns) {
        return columns;
    }
    auto physical = load_rowset_columns(database, counters, database.rowset_columns);
    if (!physical) {
        return physical;
    }
    // walk_unit_records reports success for a unit without pages, so a missing system table shows
    // up only as an empty container. Without this test such a backup would open and then appear to
    // have no tables.
    if (database.allocation_units.empty() || database.rowsets.empty() || database.objects.empty() ||
        database.object_columns.empty() || database.rowset_columns.empty()) {
        return backup_fail(BackupError::bad_structure(fmt::format(
            "system catalog incomplete: {} allocation units, {} rowsets, {} objects, {} column "
            "sets, {} physical column sets",
            database.allocation_units.size(), database.rowsets.size(), database.objects.size(),
            database.object_columns.size(), database.rowset_columns.size())));
    }
    // Comes last because it needs both the logical columns and the physical ones.
    return check_bootstrap_layouts(database);
}

// Follows each expected column from its name to its `colid` in `object_columns`, then from that id
// to its offset in `rowset_columns`. Differences are collected rather than returned at once, so
// the message lists them all. If the catalog put sysrowsets.cmprlevel at 40, the entry would read
// "bootstrap offset 39, catalog says 40".
BackupResult<void> check_bootstrap_layouts(const SqlServerBackup& database) {
    std::vector<std::string> problems;
    for (const BootstrapLayout& layout : bootstrap_layouts()) {
        const auto columns = database.object_columns.find(layout.object_id);
        const auto physical = database.rowset_columns.find(layout.unit_id);
        if (columns == database.object_columns.end() || physical == database.rowset_columns.end()) {
            problems.push_back(fmt::format("{}: no self-description in the catalog", layout.table));
            continue;
        }
        for (const LayoutColumn& wanted : layout.columns) {
            // An empty optional is unequal to any position, so a column that cannot be found is
            // reported too, as "None".
            std::optional<std::int16_t> found;
            const auto column =
                std::find_if(columns->second.begin(), columns->second.end(),
                             [&](const CatalogColumn& c) { return c.name == wanted.name; });
            if (column != columns->second.end()) {
                const auto place = std::find_if(
                    physical->second.begin(), physical->second.end(), [&](const RowsetColumn& p) {
                        // Ignored entries are passed over, as in resolve_table, so that a leftover
                        // entry with the same id cannot supply the offset.
                        return p.rscolid == column->colid && (p.status & kRowsetColumnIgnored) == 0;
                    });
                if (place != physical->second.end()) {
                    found = place->offset;
                }
            }
            if (found != wanted.position) {
                problems.push_back(fmt::format("{}.{}: bootstrap offset {}, catalog says {}",
                                               layout.table, wanted.name, wanted.position,
                                               found ? fmt::format("{}", *found) : "None"));
            }
        }
    }
    if (problems.empty()) {
        return {};
    }
    return backup_fail(BackupError::not_supported(
        fmt::format("system table layout differs from the measured version 957 layout: {}",
                    fmt::join(problems, "; "))));
}

BackupResult<SqlServerBackup> open_backup_database(ByteSpan backup) {
    const auto layout = walk_tape_format(backup);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    auto store = index_pages(backup, layout->page_runs);
    if (!store) {
        return std::unexpected(std::move(store.error()));
    }
    // Runs may contain pages and still leave the index empty, since unformatted pages and those of
    // other files are only counted.
    if (store->page_offsets.empty()) {
        return backup_fail(BackupError::bad_structure("the data stream holds no formatted pages"));
    }
    SqlServerBackup database;
    database.pages = std::move(*store);
    // Going through the ids in ascending order makes each unit's page list ascending, so row order
    // does not depend on the hash map.
    for (const std::uint32_t id : sorted_page_ids(database.pages)) {
        const auto page = page_bytes(database.pages, id);
        if (!page) {
            continue;
        }
        const auto header = read_page_header(*page);
        // The header's index and object ids rebuild the allocation unit id, which is how system
        // tables are found before any catalog exists. Pages above level 0 are left out because
        // they are not leaves, and a page with an unreadable header is passed over.
        if (header && header->page_type == kDataPageType && header->level == 0) {
            database
                .pages_by_allocation_unit[allocation_unit_id(header->index_id, header->object_id)]
                .push_back(id);
        }
    }
    auto boot = read_boot_page(database);
    if (!boot) {
        return std::unexpected(std::move(boot.error()));
    }
    // Must follow read_boot_page, which sets the name unconditionally. The boot page's name stays
    // only when the configuration stream yields none.
    if (auto name = config_stream_database_name(*layout, backup)) {
        database.database_name = std::move(*name);
        database.database_name_source = kNameFromConfigStream;
    }
    auto catalog = bootstrap_catalog(database);
    if (!catalog) {
        return std::unexpected(std::move(catalog.error()));
    }
    return database;
}

} // namespace kestrune::mms
