// Opening a backup (pages, boot page, catalog) and scanning its user tables over arbitrary bytes.
#include "fixtures/byte_builder.hpp"
#include "fixtures/mssql_backup_builder.hpp"
#include "fuzz_target.hpp"
#include "mms-read/catalog/database.hpp"
#include "mms-read/catalog/table_scan.hpp"

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const auto database = open_backup_database(bytes);
    if (!database) {
        (void)backup_error_text(database.error());
        return 0;
    }
    for (const auto& [id, object] : database->objects) {
        if (object.type == "U") {
            (void)scan_table(*database, object.name, std::nullopt);
        }
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    FixtureTable table;
    table.name = "Readings";
    table.object_id = 500;
    table.columns = {{.name = "Id", .xtype = 127, .length = 8, .not_null = true},
                     {.name = "Name", .xtype = 167, .length = 50, .variable = true},
                     {.name = "When", .xtype = 61, .length = 8}};
    table.records = {table_row(table, {le_bytes<std::int64_t>(1), Bytes{'a', 'b'}, Bytes(8, 1)}),
                     table_row(table, {le_bytes<std::int64_t>(2), std::nullopt, std::nullopt}, 1)};
    FixtureDatabase spec;
    spec.tables = {table};
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(build_database_backup(spec));
    spec.config_name = u"Named";
    spec.moved_system_column = {{"syscolpars.colid", 11}};
    seeds.push_back(build_database_backup(spec));
    return seeds;
}
