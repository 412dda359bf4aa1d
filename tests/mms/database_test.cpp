/*
 * Builds small SQL Server backups in memory, opens them and compares the decoded catalog, rows and
 * error texts with fixed expectations. The usual path goes from a FixtureDatabase through
 * build_database_backup to open_backup_database, and the opened database then goes to scan_table.
 * Tests that need a damaged or extra page take the page list from database_pages, change a copy
 * and wrap it with build_backup. Column decoding and table resolution are also tested without a
 * backup, on single records and on a hand-filled SqlServerBackup. Failures are compared by the
 * text from backup_error_text, so a change of wording breaks these tests.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/catalog/database.hpp"
#include "mms-read/catalog/table_scan.hpp"
#include "mms-read/lib.hpp"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

// Pins the value to 32 bits, so that le_bytes yields the four bytes a column of length 4 needs.
Bytes i32(std::int32_t v) {
    return le_bytes(v);
}

// The columns mix fixed and variable storage: ReadingID and Depth take 4 + 8 = 12 fixed bytes, and
// Label is the one variable column. Callers add the records afterwards, because table_row needs
// the finished column list.
FixtureTable reading_table() {
    FixtureTable table;
    table.name = "DevReading";
    table.object_id = 1001;
    table.columns = {{.name = "ReadingID", .xtype = 56, .length = 4, .not_null = true},
                     {.name = "Label", .xtype = 231, .length = 100, .variable = true},
                     {.name = "Depth", .xtype = 62, .length = 8}};
    return table;
}

// Gives success a text of its own, so a test can compare one string whether the open fails or not.
std::string open_error(const Bytes& backup) {
    const auto database = open_backup_database(backup);
    return database ? std::string("no error") : backup_error_text(database.error());
}

} // namespace

TEST(SqlServerBackupSniff, SizeMarkerAndWindow) {
    // The marker is 20 UTF-16 characters, 40 bytes. It is written only when it fits, so position
    // 9000 in a file of 8000 bytes yields a file without a marker.
    auto file_with_marker = [](std::size_t size, std::size_t at) {
        Bytes file(size, 0);
        std::copy_n("TAPE", 4, file.begin());
        const Bytes marker = utf16le(u"Microsoft SQL Server");
        if (at + marker.size() <= size) {
            std::copy(marker.begin(), marker.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return file;
    };
    // The cases pin both limits: at least 512 bytes of file, and a marker that ends within the
    // first 4096 bytes. A marker at 4056 covers bytes 4056 to 4095 and counts; one byte later it
    // does not.
    const struct {
        const char* name;
        Bytes file;
        bool backup;
    } cases[] = {
        {"511 bytes", file_with_marker(511, 100), false},
        {"512 bytes", file_with_marker(512, 100), true},
        {"odd position", file_with_marker(600, 101), true},
        {"ends at byte 4095", file_with_marker(8000, 4056), true},
        {"ends at byte 4096", file_with_marker(8000, 4057), false},
        {"no marker", file_with_marker(8000, 9000), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_sql_server_backup(c.file), c.backup) << c.name;
    }
    // Size and marker position would pass here, so the changed first letter of TAPE alone causes
    // the refusal.
    Bytes not_tape = file_with_marker(600, 100);
    not_tape[0] = 'X';
    EXPECT_FALSE(is_sql_server_backup(not_tape));
}

TEST(OpenBackupDatabase, ReadsBootPageCatalogAndUserTable) {
    FixtureDatabase spec;
    spec.boot_name = u"Survey   ";
    FixtureTable table = reading_table();
    // The records must be in place before the table is copied into spec.tables. The second row
    // leaves out both nullable columns and must come back with NullValue in their places.
    table.records = {table_row(table, {i32(7), utf16le(u"first"), le_bytes(2.5)}),
                     table_row(table, {i32(8), std::nullopt, std::nullopt})};
    spec.tables = {table};
    const Bytes backup = build_database_backup(spec);
    ASSERT_TRUE(is_sql_server_backup(backup));
    const auto database = open_backup_database(backup);
    ASSERT_TRUE(database) << backup_error_text(database.error());
    EXPECT_EQ(database->database_name, "Survey");
    EXPECT_EQ(database->database_name_source, kNameFromBootPage);
    EXPECT_EQ(database->dbi_version, 957);
    ASSERT_TRUE(database->objects.contains(1001));
    EXPECT_EQ(database->objects.at(1001).type, "U");

    const auto scan = scan_table(*database, "DevReading", std::nullopt);
    ASSERT_TRUE(scan) << backup_error_text(scan.error());
    ASSERT_EQ(scan->rows.size(), 2U);
    EXPECT_EQ(scan->rows[0], (TableRow{IntegerValue{7}, TextValue{"first"}, RealValue{2.5}}));
    EXPECT_EQ(scan->rows[1], (TableRow{IntegerValue{8}, NullValue{}, NullValue{}}));
    EXPECT_EQ(scan->counters.rows, 2U);
    EXPECT_EQ(scan->counters.pages_read, 1U);
    // The fixture has no PFS page of its own. A page without PFS information is still read, and is
    // counted here as well.
    EXPECT_EQ(scan->counters.pages_without_pfs, 1U);
}

// Both names are set and differ, so the result shows which source has priority when the two
// disagree.
TEST(OpenBackupDatabase, ConfigStreamNameWins) {
    FixtureDatabase spec;
    spec.boot_name = u"Old";
    spec.config_name = u"Renamed";
    const auto database = open_backup_database(build_database_backup(spec));
    ASSERT_TRUE(database) << backup_error_text(database.error());
    EXPECT_EQ(database->database_name, "Renamed");
    EXPECT_EQ(database->database_name_source, kNameFromConfigStream);
}

TEST(OpenBackupDatabase, BootPageNames) {
    // Trailing blanks are cut, including the wide space U+3000, and a leading NUL gives an empty
    // name. The unit 0x2020 ends the name, so AB is left. Its literal is split because C is a hex
    // digit and would otherwise be read as part of the escape. The last case also checks the
    // conversion to UTF-8.
    const struct {
        std::u16string stored;
        std::string name;
    } cases[] = {
        {u"Survey  ", "Survey"},
        {u"AB\x2020"
         u"C",
         "AB"},
        {std::u16string(1, u'\0') + u"X", ""},
        {u"Caf\u00e9\u3000", "Caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        FixtureDatabase spec;
        spec.boot_name = c.stored;
        const auto database = open_backup_database(build_database_backup(spec));
        ASSERT_TRUE(database) << backup_error_text(database.error());
        EXPECT_EQ(database->database_name, c.name);
    }
}

TEST(OpenBackupDatabase, BootPageFailures) {
    const FixtureDatabase spec;
    // The boot page, page 9, comes first in this list, which is why the changes below work on
    // element 0. Each variant is a copy, so faults do not add up.
    std::vector<Bytes> pages = database_pages(spec);
    auto without_boot = pages;
    without_boot.erase(without_boot.begin());
    auto data_boot = pages;
    // Byte 1 of a page header is the page type; 1 marks a data page where 13 is expected.
    data_boot[0][1] = 1;
    auto other_file = pages;
    for (Bytes& page : other_file) {
        // Byte 36 is the low byte of the file number in the page header. With every page in file
        // 2, none is left that counts as a formatted page of the data file.
        page[36] = 2;
    }
    auto empty_boot = pages;
    // Slot 0 holds the offset of the first record, and offset 0 means that there is none.
    set_slot(empty_boot[0], 0, 0);
    // Moves the slot entry and not the record bytes, so the record appears to start at the given
    // position and has 8192 minus that position bytes left.
    auto boot_at = [&](std::uint16_t position) {
        auto moved = pages;
        set_slot(moved[0], 0, position);
        return moved;
    };
    // The positions sit on the edges of the fields. At 7885 there are 307 bytes left, one short of
    // the 52 + 256 that the name needs. At 8185 there are 7, too few for two bytes at byte 6, and
    // at 8187 there are 5, too few for two bytes at byte 4.
    const struct {
        const char* name;
        std::vector<Bytes> pages;
        std::string text;
    } cases[] = {
        {"no page 9", without_boot, "bad structure: boot page (1:9) is not in the backup"},
        {"page 9 is a data page", data_boot,
         "bad structure: page 9 has type 1, expected the boot page (13)"},
        {"only file 2", other_file, "bad structure: the data stream holds no formatted pages"},
        {"no record", empty_boot, "bad structure: boot page has no record"},
        {"record at 7885", boot_at(7885),
         "truncated: dbi_dbname at byte 52 runs past the end of its data"},
        {"record at 8184", boot_at(8184),
         "truncated: dbi_dbname at byte 52 runs past the end of its data"},
        {"record at 8185", boot_at(8185),
         "truncated: dbi_createVersion at byte 6 runs past the end of its data"},
        {"record at 8187", boot_at(8187),
         "truncated: dbi_version at byte 4 runs past the end of its data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_error(build_backup(c.pages)), c.text) << c.name;
    }
    // 308 bytes left: the boot record fits and the open goes on.
    EXPECT_EQ(open_error(build_backup(boot_at(7884))), "no error");
}

TEST(OpenBackupDatabase, CatalogFailures) {
    FixtureDatabase moved;
    // Makes the fixture catalog report offset 13 for a column that the reader's built-in layout
    // expects at 12. The open must stop there, since system rows read with the wrong offsets would
    // give wrong values.
    moved.moved_system_column = {"sysallocunits.type", 13};
    EXPECT_EQ(open_error(build_database_backup(moved)),
              "not supported: system table layout differs from the measured version 957 layout: "
              "sysallocunits.type: bootstrap offset 12, catalog says 13");

    FixtureDatabase name_moved;
    // Negative offsets number the variable columns, so -2 is the second one where the first is
    // expected.
    name_moved.moved_system_column = {"sysschobjs.name", -2};
    EXPECT_EQ(open_error(build_database_backup(name_moved)),
              "not supported: system table layout differs from the measured version 957 layout: "
              "sysschobjs.name: bootstrap offset -1, catalog says -2");

    // Without sysallocunits pages the catalog is incomplete.
    std::vector<Bytes> pages = database_pages(FixtureDatabase{});
    // Bytes 24 and 25 are the low half of the object id in the page header; 7 is sysallocunits.
    std::erase_if(pages, [](const Bytes& page) { return page[24] == 7 && page[25] == 0; });
    // rfind with start position 0 returns 0 only when the message begins with this text, so the
    // rest of the message is left open.
    EXPECT_EQ(
        open_error(build_backup(pages))
            .rfind("bad structure: system catalog incomplete: 0 allocation units, 5 rowsets", 0),
        0U);
}

TEST(ScanTable, ResolvesAndSelectsColumns) {
    FixtureDatabase spec;
    FixtureTable table = reading_table();
    table.records = {table_row(table, {i32(1), utf16le(u"a"), le_bytes(1.0)})};
    FixtureTable compressed = reading_table();
    compressed.name = "Packed";
    compressed.object_id = 1002;
    // Compression is refused by the scan of that table and not by the open, so the uncompressed
    // table in the same backup stays readable.
    compressed.cmprlevel = 2;
    spec.tables = {table, compressed};
    const Bytes backup = build_database_backup(spec);
    const auto database = open_backup_database(backup);
    ASSERT_TRUE(database) << backup_error_text(database.error());

    // The result follows the order of the table, not of the request, and the unknown name is
    // dropped without an error.
    const auto selected =
        scan_table(*database, "DevReading", std::vector<std::string>{"Depth", "ReadingID", "Nope"});
    ASSERT_TRUE(selected);
    ASSERT_EQ(selected->schema.columns.size(), 2U);
    EXPECT_EQ(selected->schema.columns[0].name, "ReadingID");
    EXPECT_EQ(selected->schema.columns[1].name, "Depth");
    EXPECT_EQ(selected->rows[0], (TableRow{IntegerValue{1}, RealValue{1.0}}));

    // Table names are matched with case.
    const auto wrong_case = scan_table(*database, "devreading", std::nullopt);
    ASSERT_FALSE(wrong_case);
    EXPECT_EQ(backup_error_text(wrong_case.error()), "table devreading is not in this database");

    const auto packed = scan_table(*database, "Packed", std::nullopt);
    ASSERT_FALSE(packed);
    EXPECT_EQ(backup_error_text(packed.error()),
              "not supported: table Packed uses data compression level 2 (row/page compression "
              "is not decoded)");
}

TEST(ScanTable, MissingValuesOffRowColumnsAndSkippedRecords) {
    FixtureDatabase spec;
    FixtureTable table = reading_table();
    const Bytes full = table_row(table, {i32(1), utf16le(u"x"), le_bytes(1.0)});
    // Written before ReadingID's NOT NULL sibling columns existed: count 0 of 3 columns.
    const Bytes old = table_row(table, {i32(2), std::nullopt, std::nullopt}, 0);
    // A row whose Label is stored elsewhere: 12 zero bytes for the two fixed columns, no nulls,
    // and a 24-byte variable value with the complex flag set. The scan must keep the row and mark
    // that one value as not decoded.
    RecordSpec off_row;
    off_row.fixed = Bytes(12, 0);
    off_row.nulls = std::vector<bool>(3, false);
    off_row.variable = {Bytes(24, 1)};
    off_row.complex = {true};
    Bytes ghost = full;
    // Bits 1 to 3 of the first record byte hold the record type. The mask 0x0E clears them and
    // leaves the other flags; type 6 is a ghost, giving 6 << 1 = 0x0C. The next two records use 2
    // for a forwarding stub and 1 for a forwarded record.
    ghost[0] = static_cast<std::uint8_t>((ghost[0] & ~0x0E) | (6 << 1));
    Bytes stub = full;
    stub[0] = static_cast<std::uint8_t>((stub[0] & ~0x0E) | (2 << 1));
    Bytes forwarded = full;
    forwarded[0] = static_cast<std::uint8_t>((forwarded[0] & ~0x0E) | (1 << 1));
    table.records = {full, old, build_record(off_row), ghost, stub, forwarded};
    spec.tables = {table};
    const Bytes backup = build_database_backup(spec);
    const auto database = open_backup_database(backup);
    ASSERT_TRUE(database) << backup_error_text(database.error());
    const auto scan = scan_table(*database, "DevReading", std::nullopt);
    ASSERT_TRUE(scan) << backup_error_text(scan.error());
    // Six records give four rows: the ghost and the stub are counted but skipped, while the
    // forwarded record is read as a normal row, last in the list.
    ASSERT_EQ(scan->rows.size(), 4U);
    // ReadingID 2 is in the record's bytes, but a column count of 0 puts every column beyond the
    // count, so all three read as null. Only ReadingID is NOT NULL, hence one missing value.
    EXPECT_EQ(scan->rows[1], (TableRow{NullValue{}, NullValue{}, NullValue{}}));
    EXPECT_EQ(scan->missing_not_null_values, 1U);
    EXPECT_EQ(scan->rows[2][1], ColumnValue{NotDecodedValue{kStoredOffRow}});
    EXPECT_EQ(scan->values_not_decoded, 1U);
    EXPECT_EQ(scan->rows[3][0], ColumnValue{IntegerValue{1}});
    EXPECT_EQ(scan->counters.ghost_records, 1U);
    EXPECT_EQ(scan->counters.forwarding_stubs, 1U);
}

TEST(ReadColumnValue, PlacementsAndNulls) {
    RecordSpec spec;
    // Fixed data starts at byte 4, after the record header. The integer 42 thus lies at bytes 4 to
    // 7 and the bit byte 0x05 at byte 8, and the fixed part ends at 9.
    spec.fixed = {0x2A, 0, 0, 0, 0x05};
    spec.nulls = std::vector<bool>{false, true, false, false, false};
    spec.variable = {{'h', 0, 'i', 0}};
    const Bytes bytes = build_record(spec);
    const auto record = parse_record(bytes, 0, bytes.size());
    ASSERT_TRUE(record);
    auto column = [](std::int32_t null_bit, ColumnPlacement placement, std::uint8_t type) {
        TableColumn c;
        c.null_bit = null_bit;
        c.placement = placement;
        c.type_id = type;
        return c;
    };
    // Null bits and variable indexes count from 1, and null bit 0 skips the null check. Null bit 6
    // lies past the five columns of the record and variable 2 past its single value; both read as
    // null, not as errors.
    const struct {
        const char* name;
        TableColumn column;
        ColumnValue expected;
    } cases[] = {
        {"fixed", column(1, FixedPlacement{4, 4}, 56), IntegerValue{42}},
        {"null bit set", column(2, FixedPlacement{4, 4}, 56), NullValue{}},
        {"beyond the column count", column(6, FixedPlacement{4, 4}, 56), NullValue{}},
        {"no null bit", column(0, FixedPlacement{4, 4}, 56), IntegerValue{42}},
        {"bit 2 of 0x05", column(3, BitPlacement{8, 2}, 104), BooleanValue{true}},
        {"bit 1 of 0x05", column(3, BitPlacement{8, 9}, 104), BooleanValue{false}},
        {"variable", column(4, VariablePlacement{1}, 231), TextValue{"hi"}},
        {"variable past the count", column(5, VariablePlacement{2}, 231), NullValue{}},
        {"sparse without vector", column(0, SparsePlacement{}, 56), NullValue{}},
    };
    for (const auto& c : cases) {
        const auto value = read_column_value(*record, c.column, 1);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(*value, c.expected) << c.name;
    }
    // Bytes 6 to 9 would reach one byte past the fixed part. Unlike a missing variable value, this
    // is an error.
    const auto outside = read_column_value(*record, column(1, FixedPlacement{6, 4}, 56), 1);
    ASSERT_FALSE(outside);
    EXPECT_EQ(backup_error_text(outside.error()),
              "bad structure: fixed column at 6+4 lies outside the fixed part (ends at 9)");
}

TEST(SparseColumnBytes, FindsTheColumnInTheFirstVector) {
    // Lays out a sparse vector: the type word 5, the count, all column ids, all end offsets, then
    // the values.
    auto sparse_vector = [](std::vector<std::pair<std::uint16_t, Bytes>> values) {
        ByteBuilder out;
        out.u16(5).u16(static_cast<std::uint16_t>(values.size()));
        for (const auto& v : values) {
            out.u16(v.first);
        }
        // End offsets count from the start of the vector, and the values begin after 4 header
        // bytes plus 4 bytes per column. Two values of 4 bytes start at 12 and end at 16 and 20.
        std::uint16_t end = static_cast<std::uint16_t>(4 + 4 * values.size());
        for (const auto& v : values) {
            end = static_cast<std::uint16_t>(end + v.second.size());
            out.u16(end);
        }
        for (const auto& v : values) {
            out.bytes(v.second);
        }
        return out.take();
    };
    RecordSpec spec;
    spec.nulls = std::vector<bool>(1, false);
    // The vector is the second variable value, after an ordinary one, and carries the complex
    // flag. The reads below therefore pass 2 as the place where sparse data starts.
    spec.variable = {{1, 2}, sparse_vector({{7, {9, 0, 0, 0}}, {8, {3, 0, 0, 0}}})};
    spec.complex = {false, true};
    const Bytes bytes = build_record(spec);
    const auto record = parse_record(bytes, 0, bytes.size());
    ASSERT_TRUE(record);
    TableColumn column;
    column.placement = SparsePlacement{};
    column.type_id = 56;
    const struct {
        std::int32_t id;
        ColumnValue expected;
    } cases[] = {{7, IntegerValue{9}}, {8, IntegerValue{3}}, {9, NullValue{}}};
    for (const auto& c : cases) {
        // The column id is the key into the vector; id 9 is not listed there and reads as null.
        column.column_id = c.id;
        const auto value = read_column_value(*record, column, 2);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, c.expected) << c.id;
    }

    RecordSpec damaged = spec;
    // One value makes 4 + 4 + 4 = 12 bytes. Byte 3 is the high byte of the count, whose low byte
    // stays 1, so the count becomes 0x4001, or 16385. The reader must reject it before it looks
    // for ids beyond the data.
    Bytes vector = sparse_vector({{7, {9, 0, 0, 0}}});
    vector[3] = 0x40; // claims 16384 columns
    damaged.variable = {vector};
    damaged.complex = {true};
    const Bytes damaged_bytes = build_record(damaged);
    const auto damaged_record = parse_record(damaged_bytes, 0, damaged_bytes.size());
    ASSERT_TRUE(damaged_record);
    const auto failed = sparse_column_bytes(*damaged_record, 1, 7);
    ASSERT_FALSE(failed);
    EXPECT_EQ(backup_error_text(failed.error()),
              "bad structure: sparse vector of 12 bytes claims 16385 columns");
}

TEST(ScanTable, PagesThatPfsMarksUnallocatedAreNotRead) {
    FixtureDatabase spec;
    FixtureTable table = reading_table();
    table.records = {table_row(table, {i32(1), std::nullopt, std::nullopt})};
    spec.tables = {table};
    std::vector<Bytes> pages = database_pages(spec);
    // The boot page is element 0 and the other pages are numbered from 16, so the last element has
    // the id 16 + size - 2. The check below compares this with the id stored at byte 32 of that
    // page.
    const std::uint32_t user_page = static_cast<std::uint32_t>(16 + pages.size() - 2);
    ASSERT_EQ(load_le<std::uint32_t>(pages.back().data() + 32), user_page);

    auto scan_with_status = [&](std::uint8_t user_status) {
        PageSpec pfs_spec;
        pfs_spec.page_type = kPfsPageType;
        pfs_spec.page_id = 1;
        // One status byte per page follows a 4-byte record header, indexed by page id. 0x40 marks
        // a page as allocated, and all 200 start that way, so the system pages stay readable and
        // just the user page varies.
        Bytes status(4 + 200, 0x40);
        status[4 + user_page] = user_status;
        pfs_spec.records = {status};
        std::vector<Bytes> with_pfs = pages;
        with_pfs.push_back(build_page(pfs_spec));
        const Bytes backup = build_backup(with_pfs);
        const auto database = open_backup_database(backup);
        EXPECT_TRUE(database) << backup_error_text(database.error());
        auto scan = scan_table(*database, "DevReading", std::nullopt);
        EXPECT_TRUE(scan);
        return *scan;
    };
    const TableScan allocated = scan_with_status(0x40);
    EXPECT_EQ(allocated.rows.size(), 1U);
    EXPECT_EQ(allocated.counters.pages_without_pfs, 0U);
    const TableScan unallocated = scan_with_status(0x00);
    EXPECT_TRUE(unallocated.rows.empty());
    EXPECT_EQ(unallocated.counters.pages_unallocated, 1U);
    EXPECT_EQ(unallocated.counters.pages_read, 0U);
}

TEST(ResolveTable, RowsetChoiceAndColumnFaults) {
    SqlServerBackup database;
    database.objects[10] = SchemaObject{10, "T", "U"};
    database.objects[11] = SchemaObject{11, "NoRowset", "U"};
    database.objects[12] = SchemaObject{12, "View", "V"};
    // Object 10 has a clustered index, a heap and a further index, listed with the heap second, so
    // taking the first match would fail. Object 11 has nothing but index 5, which cannot supply
    // the table's rows.
    database.rowsets = {Rowset{501, 10, 1, 0}, Rowset{500, 10, 0, 0}, Rowset{502, 10, 2, 0},
                        Rowset{503, 11, 5, 0}};
    database.allocation_units = {AllocationUnit{9000, 500, 1}, AllocationUnit{9001, 500, 2},
                                 AllocationUnit{9002, 500, 1}};
    database.object_columns[10] = {CatalogColumn{"b", 2, 0, 4, 56, 0, 0},
                                   CatalogColumn{"a", 1, 1, 0, 231, 0, 0},
                                   CatalogColumn{"flag", 3, 0, 1, 104, 0, 0}};
    // A positive offset is a fixed position and a negative one a variable index, so -1 becomes
    // index 1. The first entry for column 2 carries flag 0x2 and must be ignored, or b would land
    // at offset 99.
    database.rowset_columns[500] = {RowsetColumn{2, 2, 0x2, 99, 0}, RowsetColumn{2, 2, 0, 4, 0},
                                    RowsetColumn{1, 1, 0, -1, 0}, RowsetColumn{3, 3, 0, 8, 5},
                                    RowsetColumn{9, 4, 0, -3, 0}};
    const auto schema = resolve_table(database, "T");
    ASSERT_TRUE(schema) << backup_error_text(schema.error());
    EXPECT_EQ(schema->rowset_id, 500U) << "the heap before the clustered index";
    // Unit 9001 belongs to the same rowset but has type 2, so it is left out of the pages to scan.
    EXPECT_EQ(schema->allocation_units, (std::vector<std::uint64_t>{9000, 9002}));
    ASSERT_EQ(schema->columns.size(), 3U);
    EXPECT_EQ(schema->columns[0].name, "a");
    EXPECT_FALSE(schema->columns[0].nullable);
    EXPECT_EQ(std::get<VariablePlacement>(schema->columns[0].placement).index, 1U);
    const auto fixed = std::get<FixedPlacement>(schema->columns[1].placement);
    EXPECT_EQ(fixed.offset, 4U) << "the ignored sysrscols entry is passed over";
    EXPECT_EQ(fixed.width, 4U);
    const auto bit = std::get<BitPlacement>(schema->columns[2].placement);
    EXPECT_EQ(bit.offset, 8U);
    EXPECT_EQ(bit.bit_position, 5);
    // Sparse data starts after the highest variable index in use. The entry at -3 has no catalog
    // column but still counts, which gives 3 + 1 = 4.
    EXPECT_EQ(schema->sparse_start, 4U);

    EXPECT_EQ(backup_error_text(resolve_table(database, "View").error()),
              "table View is not in this database");
    EXPECT_EQ(backup_error_text(resolve_table(database, "NoRowset").error()),
              "bad structure: table NoRowset has no heap or clustered rowset");

    SqlServerBackup no_physical = database;
    // Removes the usable entry for column b and leaves the flagged one, which must not serve as a
    // substitute.
    no_physical.rowset_columns[500].erase(no_physical.rowset_columns[500].begin() + 1);
    EXPECT_EQ(backup_error_text(resolve_table(no_physical, "T").error()),
              "bad structure: T.b: no physical column in sysrscols");

    SqlServerBackup zero_width = database;
    zero_width.object_columns[10][0].length = 0;
    EXPECT_EQ(backup_error_text(resolve_table(zero_width, "T").error()),
              "bad structure: T.b: fixed column with length 0");
}

// Object 77 is in no catalog table, so the grouping has to come from the page headers alone. The
// index-level page 300 and the type 2 page 301 are left out; 303, 302, 303 becomes a sorted list
// without the duplicate, so no page is scanned twice.
TEST(OpenBackupDatabase, GroupsLeafDataPagesByAllocationUnit) {
    FixtureDatabase spec;
    std::vector<Bytes> pages = database_pages(spec);
    pages.push_back(build_page({.level = 1, .object_id = 77, .page_id = 300}));
    pages.push_back(build_page({.page_type = 2, .object_id = 77, .page_id = 301}));
    pages.push_back(build_page({.object_id = 77, .page_id = 303}));
    pages.push_back(build_page({.object_id = 77, .page_id = 302}));
    pages.push_back(build_page({.object_id = 77, .page_id = 303}));
    const Bytes backup = build_backup(pages);
    const auto database = open_backup_database(backup);
    ASSERT_TRUE(database) << backup_error_text(database.error());
    EXPECT_EQ(database->pages_by_allocation_unit.at(allocation_unit_id(0, 77)),
              (std::vector<std::uint32_t>{302, 303}));
}
