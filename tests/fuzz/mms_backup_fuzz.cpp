// Opening a backup (pages, boot page, catalog), scanning its user tables, extracting the survey
// and writing it as data-log text, over arbitrary bytes.
#include "fixtures/byte_builder.hpp"
#include "fixtures/mssql_backup_builder.hpp"
#include "fuzz_target.hpp"
#include "mms-read/bob/extract.hpp"
#include "mms-read/catalog/database.hpp"
#include "mms-read/catalog/table_scan.hpp"
#include "mms-read/output.hpp"

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

// The stages run in the order a real import needs them: open the database, scan tables by name,
// extract the survey, write it as text. Failing to open ends the run, once the error has been
// turned into text. After that the stages are independent, because scan results are dropped and
// extraction works from the database itself. The seeds are two backups of the same three small
// tables.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const auto database = open_backup_database(bytes);
    if (!database) {
        (void)backup_error_text(database.error());
        return 0;
    }
    // The names come from the fuzzed catalog itself, so a scan can be asked for a table whose
    // description is damaged or whose name occurs twice.
    for (const auto& [id, object] : database->objects) {
        if (object.type == "U") {
            (void)scan_table(*database, object.name, std::nullopt);
        }
    }
    if (const auto extract = extract_mag_survey(*database)) {
        std::string text;
        (void)write_mag_log_text(*extract, "readings.csv", text);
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
    // The first row fills all the columns. The second leaves Name and When null, which the columns
    // allow, as only Id is marked not null.
    table.records = {table_row(table, {le_bytes<std::int64_t>(1), Bytes{'a', 'b'}, Bytes(8, 1)}),
                     table_row(table, {le_bytes<std::int64_t>(2), std::nullopt, std::nullopt}, 1)};
    FixtureTable readings;
    readings.name = "DevReading";
    readings.object_id = 501;
    readings.columns = {{.name = "ReadingID", .xtype = 56, .length = 4},
                        {.name = "ReadingTime", .xtype = 42, .length = 8, .scale = 7}};
    // Both readings and the position row share these eight bytes, so their times match exactly.
    // The length has to agree with the column length of 8.
    const Bytes time = {0, 0, 0, 0, 0, 0x5B, 0x95, 0x0A};
    readings.records = {table_row(readings, {le_bytes<std::int32_t>(1), time}),
                        table_row(readings, {le_bytes<std::int32_t>(2), time})};
    FixtureTable gps;
    gps.name = "GPSReading";
    gps.object_id = 502;
    gps.columns = {{.name = "ReadingTime", .xtype = 42, .length = 8, .scale = 7},
                   {.name = "Latitude", .xtype = 62, .length = 8},
                   {.name = "Longitude", .xtype = 62, .length = 8}};
    gps.records = {table_row(gps, {time, le_bytes(50.0), le_bytes(-1.0)})};
    FixtureDatabase spec;
    spec.tables = {table, readings, gps};
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(build_database_backup(spec));
    // The spec is changed only after the first backup is built, so the second holds the same
    // tables under a configured name and with one system column moved.
    spec.config_name = u"Named";
    spec.moved_system_column = {{"syscolpars.colid", 11}};
    seeds.push_back(build_database_backup(spec));
    return seeds;
}
