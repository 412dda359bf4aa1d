#pragma once

#include "mms-read/lib.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The Microsoft Tape Format container of a SQL Server backup: where its descriptor blocks,
// streams and runs of database pages lie. Everything is an offset into the caller's buffer.
namespace kestrune::mms {

using FourCc = std::array<std::uint8_t, 4>;

struct TapeStream {
    FourCc id{};
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0; // header_offset + 22
    std::uint64_t data_length = 0;
};

struct TapeBlock {
    FourCc type{};
    std::uint64_t offset = 0;
    std::vector<TapeStream> streams; // empty for SFMB blocks
};

struct PageRun {
    std::uint64_t offset = 0; // first byte of the run's first page
    std::uint64_t page_count = 0;
};

struct TapeLayout {
    std::vector<TapeBlock> blocks;
    std::vector<PageRun> page_runs;
};

inline constexpr std::uint64_t kDatabasePageSize = 8192;

BackupResult<TapeLayout> walk_tape_format(ByteSpan file);

// The database name of the first MSCI block's MQCI stream, or nothing when it is unusable.
std::optional<std::string> config_stream_database_name(const TapeLayout& layout, ByteSpan file);

} // namespace kestrune::mms
