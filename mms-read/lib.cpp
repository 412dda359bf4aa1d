/*
 * Turns reader errors into display text and tests whether a buffer looks like a SQL Server backup.
 * The test looks only at the start of the buffer and walks no blocks, so walk_tape_format can
 * still fail on a buffer that passes.
 */
#include "mms-read/lib.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kestrune::mms {

std::string backup_error_text(const BackupError& error) {
    switch (error.kind) {
    case BackupErrorKind::NotSqlServerBackup:
        return "not a SQL Server backup: the file does not start with a Microsoft Tape Format "
               "TAPE block";
    case BackupErrorKind::Truncated:
        return fmt::format("truncated: {} at byte {} runs past the end of its data", error.what,
                           error.at);
    case BackupErrorKind::BadStructure:
        return "bad structure: " + error.text;
    case BackupErrorKind::NotSupported:
        return "not supported: " + error.text;
    case BackupErrorKind::TableMissing:
        return fmt::format("table {} is not in this database", error.text);
    }
    // Reached only if kind holds a value outside the enumerators, since each case above returns.
    return "bad structure: " + error.text;
}

Error to_error(const BackupError& error) {
    return Error(backup_error_text(error));
}

bool is_sql_server_backup(ByteSpan bytes) {
    // Must come before the tag comparison, which reads four bytes without a bound of its own.
    if (bytes.size() < 512) {
        return false;
    }
    constexpr std::string_view tape = "TAPE";
    if (!std::equal(tape.begin(), tape.end(), bytes.begin())) {
        return false;
    }
    constexpr std::string_view marker = "Microsoft SQL Server";
    std::array<std::uint8_t, marker.size() * 2> needle{};
    for (std::size_t i = 0; i < marker.size(); ++i) {
        // Only the low byte is written; the zero already in the odd position completes the
        // UTF-16LE unit, so 'M' becomes 4d 00.
        needle[2 * i] = static_cast<std::uint8_t>(marker[i]);
    }
    const ByteSpan head = bytes.first(std::min<std::size_t>(bytes.size(), 4096));
    return std::search(head.begin(), head.end(), needle.begin(), needle.end()) != head.end();
}

} // namespace kestrune::mms
