#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The root of the backup database reader: its one error type and the content test that
// tells a SQL Server backup from any other file.
namespace kestrune::mms {

enum class BackupErrorKind {
    NotSqlServerBackup,
    Truncated,
    BadStructure,
    NotSupported,
    TableMissing
};

// A truncation carries only a fixed description and a byte position, so raising one costs no
// allocation; the other kinds own their texts.
struct BackupError {
    BackupErrorKind kind = BackupErrorKind::BadStructure;
    std::string_view what; // Truncated: a text of static storage
    std::uint64_t at = 0;  // Truncated: position relative to the structure being read
    std::string text;      // BadStructure, NotSupported: the detail; TableMissing: the name

    static BackupError not_sql_server_backup() {
        return {BackupErrorKind::NotSqlServerBackup, {}, 0, {}};
    }
    static BackupError truncated(std::string_view what, std::uint64_t at) {
        return {BackupErrorKind::Truncated, what, at, {}};
    }
    static BackupError bad_structure(std::string text) {
        return {BackupErrorKind::BadStructure, {}, 0, std::move(text)};
    }
    static BackupError not_supported(std::string text) {
        return {BackupErrorKind::NotSupported, {}, 0, std::move(text)};
    }
    static BackupError table_missing(std::string name) {
        return {BackupErrorKind::TableMissing, {}, 0, std::move(name)};
    }

    friend bool operator==(const BackupError&, const BackupError&) = default;
};

template <class T> using BackupResult = std::expected<T, BackupError>;

inline std::unexpected<BackupError> backup_fail(BackupError error) {
    return std::unexpected<BackupError>(std::move(error));
}

// The display text of the error ("truncated: record at byte 12 runs past the end of its data").
std::string backup_error_text(const BackupError& error);

// The error as the rest of the system carries it.
Error to_error(const BackupError& error);

// True for at least 512 bytes that start with "TAPE" and hold "Microsoft SQL Server" in
// UTF-16LE within their first 4096 bytes.
bool is_sql_server_backup(ByteSpan bytes);

} // namespace kestrune::mms
