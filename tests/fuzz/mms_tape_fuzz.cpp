// The tape-format walker and the configuration-stream name over arbitrary bytes.
#include "fixtures/mssql_backup_builder.hpp"
#include "fuzz_target.hpp"
#include "mms-read/lib.hpp"
#include "mms-read/mtf.hpp"

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

// The quick signature test runs on any input, but its answer does not decide whether the walk
// follows. A walk that succeeds passes its layout on to the name lookup, together with the same
// bytes the layout describes; one that fails has its error turned into text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    (void)is_sql_server_backup(bytes);
    const auto layout = walk_tape_format(bytes);
    if (!layout) {
        (void)backup_error_text(layout.error());
        return 0;
    }
    (void)config_stream_database_name(*layout, bytes);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    const Bytes page(8192, 0);
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(build_backup({page}, u"Survey"));
    // The bare case: no pages and no database name.
    seeds.push_back(build_backup({}, std::nullopt));
    // Spelled out block by block, which allows shapes the backup builder is not asked for here.
    seeds.push_back(build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52},
                                {"SFMB", {}, 64},
                                {"MSDA", {{"MQDA", Bytes(10, 0), 30}}, 52}}));
    return seeds;
}
