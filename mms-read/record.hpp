#pragma once

#include "mms-read/lib.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// One record of a data page in SQL Server's row format. The record views the page; only its
// variable-column end offsets are copied.
namespace kestrune::mms {

struct RowRecord {
    std::uint8_t record_type = 0; // 0..7; only 0 and 1 are decoded further
    std::optional<std::uint16_t> column_count;
    ByteSpan null_bitmap;
    std::uint64_t fixed_end = 0;
    std::vector<std::uint16_t> variable_ends; // as stored, bit 15 = complex
    std::uint64_t variable_data_start = 0;
    ByteSpan bytes; // from the record's first byte to the end of the record area
};

struct VariableColumn {
    ByteSpan bytes;
    bool complex = false; // stored off the row; the bytes are a pointer
};

inline constexpr std::uint8_t kStatusHasNullBitmap = 0x10;
inline constexpr std::uint8_t kStatusHasVariableColumns = 0x20;

// `area_end` is where the page's slot array begins (8192 - 2 x slot count).
BackupResult<RowRecord> parse_record(ByteSpan page, std::uint64_t record_offset,
                                     std::uint64_t area_end);

// Column `index` counted from 1; nothing for 0 or an index above the variable column count.
std::optional<VariableColumn> variable_column(const RowRecord& record, std::uint64_t index);

BackupResult<ByteSpan> fixed_column(const RowRecord& record, std::uint64_t offset,
                                    std::uint64_t width);

} // namespace kestrune::mms
