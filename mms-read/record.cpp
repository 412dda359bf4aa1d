/*
 * Splits one stored row into its fixed part, null bitmap and variable columns, checking the stored
 * offsets before they are used. parse_record walks the sections in stored order, and fixed_column
 * and variable_column then cut single columns out of its result. Offsets count from the record's
 * first byte, not from the page's. The returned spans view the page, so its memory must outlive
 * them.
 */
#include "mms-read/record.hpp"

#include <fmt/format.h>

namespace kestrune::mms {
namespace {

// An offset entry packs two things: 0x8064 is end offset 100 with the complex flag set.
constexpr std::uint16_t kOffsetMask = 0x7FFF;
constexpr std::uint16_t kComplexFlag = 0x8000;

} // namespace

BackupResult<RowRecord> parse_record(ByteSpan page, std::uint64_t record_offset,
                                     std::uint64_t area_end) {
    const std::uint64_t r = record_offset;
    if (area_end > page.size()) {
        return backup_fail(BackupError::truncated("record area", r));
    }
    if (r > area_end) {
        return backup_fail(BackupError::truncated("record", r));
    }
    // An empty area has no status byte, so this must come before b[0] is read.
    if (r == area_end) {
        return backup_fail(BackupError::truncated("record status", 0));
    }
    RowRecord record;
    record.bytes = page.subspan(r, area_end - r);
    const ByteSpan b = record.bytes;
    const std::uint64_t span = b.size();
    const std::uint8_t status = b[0];
    // The type sits in bits 1 to 3: status 0x30 gives type 0 with both section flags set.
    record.record_type = static_cast<std::uint8_t>((status >> 1) & 0x07);
    // This is a success, not an error: only the bytes and the type are filled in, and
    // variable_column finds nothing in such a record.
    if (record.record_type > 1) {
        return record;
    }
    if (span < 4) {
        return backup_fail(BackupError::truncated("record fixed-length end", 2));
    }
    // The end offset itself occupies bytes 2 and 3, so a fixed part can't end before 4.
    const std::uint64_t fixed_end = load_le<std::uint16_t>(b.data() + 2);
    if (fixed_end < 4 || fixed_end > span) {
        return backup_fail(BackupError::bad_structure(fmt::format(
            "record at byte {}: fixed part ends at {}, outside 4..{}", r, fixed_end, span)));
    }
    record.fixed_end = fixed_end;
    std::uint64_t p = fixed_end;
    if ((status & kStatusHasNullBitmap) != 0) {
        if (!fits(span, fixed_end, 2)) {
            return backup_fail(BackupError::truncated("record column count", fixed_end));
        }
        const std::uint16_t count = load_le<std::uint16_t>(b.data() + fixed_end);
        // One bit per column, rounded up to whole bytes: 9 columns take 2 bytes.
        const std::uint64_t bitmap_bytes = (std::uint64_t{count} + 7) / 8;
        if (!fits(span, fixed_end + 2, bitmap_bytes)) {
            return backup_fail(BackupError::truncated("record null bitmap", fixed_end + 2));
        }
        record.column_count = count;
        record.null_bitmap = b.subspan(fixed_end + 2, bitmap_bytes);
        p = fixed_end + 2 + bitmap_bytes;
    }
    if ((status & kStatusHasVariableColumns) != 0) {
        if (!fits(span, p, 2)) {
            return backup_fail(BackupError::truncated("record variable column count", p));
        }
        const std::uint64_t count = load_le<std::uint16_t>(b.data() + p);
        // Checking the array first also keeps a damaged count from reserving more entries than the
        // record could hold.
        if (!fits(span, p + 2, 2 * count)) {
            return backup_fail(BackupError::truncated("record variable offset array", p + 2));
        }
        // With a fixed end of 8, 3 columns and 2 variable columns, p is 11, the array fills bytes
        // 13 to 16 and the data starts at 17.
        const std::uint64_t data_start = p + 2 + 2 * count;
        record.variable_ends.reserve(count);
        std::uint64_t prev = data_start;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint16_t entry = load_le<std::uint16_t>(b.data() + p + 2 + 2 * i);
            const std::uint64_t end = entry & kOffsetMask;
            // Ends may repeat, which makes an empty column, but may not go backwards.
            if (end < prev || end > span) {
                return backup_fail(BackupError::bad_structure(
                    fmt::format("record at byte {}: variable column {} ends at {}, outside {}..{}",
                                r, i + 1, end, prev, span)));
            }
            record.variable_ends.push_back(entry);
            prev = end;
        }
        p = data_start;
    }
    record.variable_data_start = p;
    return record;
}

// Only ends are stored, so a column starts where the one before it ends. With data from 17 and
// ends 20 and 36, column 2 is the 16 bytes from 20.
std::optional<VariableColumn> variable_column(const RowRecord& record, std::uint64_t index) {
    if (index == 0 || index > record.variable_ends.size()) {
        return std::nullopt;
    }
    const std::uint16_t entry = record.variable_ends[index - 1];
    const std::uint64_t start =
        index == 1 ? record.variable_data_start : (record.variable_ends[index - 2] & kOffsetMask);
    const std::uint64_t end = entry & kOffsetMask;
    // parse_record has checked start <= end <= span; a record built by hand may not have been.
    if (start > end || end > record.bytes.size()) {
        return std::nullopt;
    }
    return VariableColumn{record.bytes.subspan(start, end - start), (entry & kComplexFlag) != 0};
}

BackupResult<ByteSpan> fixed_column(const RowRecord& record, std::uint64_t offset,
                                    std::uint64_t width) {
    // Offsets below 4 would reach into the record header.
    if (offset < 4 || !fits(record.fixed_end, offset, width) ||
        record.fixed_end > record.bytes.size()) {
        return backup_fail(BackupError::bad_structure(
            fmt::format("fixed column at {}+{} lies outside the fixed part (ends at {})", offset,
                        width, record.fixed_end)));
    }
    return record.bytes.subspan(offset, width);
}

} // namespace kestrune::mms
