/*
 * Tells a magnetometer export from its leading bytes and loads a whole one into a MagLog. Both
 * paths look for a SQL Server backup first and otherwise treat the bytes as text with any zero
 * padding cut from the end. A backup is turned into log text in memory, so backups and text logs
 * go through the same parser. Recognition rests on a header or banner alone, so an accepted file
 * can still fail to load when no row gives a reading.
 */
#include "readers/mag_csv/export.hpp"

#include "mms-read/bob/extract.hpp"
#include "mms-read/catalog/database.hpp"
#include "mms-read/lib.hpp"
#include "mms-read/output.hpp"
#include "model/bytes.hpp"
#include "model/diagnostics.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/log_fields.hpp"
#include "readers/mag_csv/parser.hpp"

#include <fmt/format.h>
#include <string>

namespace kestrune {
namespace {

constexpr std::size_t kSniffBytes = 32 * 1024;
constexpr std::size_t kTextMinBytes = 40;
// Comment and blank lines count towards this limit too, so a header that follows 60 of them is not
// found.
constexpr std::size_t kSniffLines = 60;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Why a log gave no readings, in the words of its quality record.
std::string no_readings_text(const MagLogQc& qc) {
    constexpr std::string_view prefix = "no magnetometer readings: ";
    if (qc.header_missing) {
        return fmt::format("{}no reading header found", prefix);
    }
    // With a header present, the two counters tell an empty log from a rejected one: 3 bad times
    // and 2 bad lengths read "all 5 rows rejected (3 bad time, 2 bad row length)", while a single
    // cause is named without its count.
    const std::uint64_t rejected = qc.bad_row_length + qc.bad_time;
    if (rejected == 0) {
        return fmt::format("{}the log has a reading header but no data rows", prefix);
    }
    std::string reasons;
    if (qc.bad_row_length == 0) {
        reasons = "bad time";
    } else if (qc.bad_time == 0) {
        reasons = "bad row length";
    } else {
        reasons = fmt::format("{} bad time, {} bad row length", qc.bad_time, qc.bad_row_length);
    }
    return fmt::format("{}all {} rows rejected ({})", prefix, rejected, reasons);
}

// The text without the zero bytes after it: a logger cut off while it wrote leaves its file
// padded with them.
std::string_view without_nul_padding(std::string_view bytes) {
    // Only the run at the end goes. A zero byte further in stays, and the sniffer relies on that
    // to refuse binary data. Input that is empty or all zeros gives an empty view.
    const std::size_t last = bytes.find_last_not_of('\0');
    return bytes.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string padding_note(std::uint64_t bytes) {
    return fmt::format("magnetometer log: the file ends in {} zero byte(s) after its text (a "
                       "logger cut off while it wrote); they were not read",
                       bytes);
}

} // namespace

bool sniff_mag_export(const FileHead& file_head) {
    const ByteSpan first = file_head.first(kSniffBytes);
    const std::string whole(reinterpret_cast<const char*>(first.data()), first.size());
    // Tested on the raw bytes before the text checks, because a zero byte inside a backup would
    // make those refuse it.
    if (mms::is_sql_server_backup(text_bytes(whole))) {
        return true;
    }
    const std::string_view head = without_nul_padding(whole);
    if (head.size() < kTextMinBytes || head.find('\0') != std::string::npos) {
        return false;
    }
    std::string text = utf8_lossy(head);
    // A spreadsheet re-save begins with a byte-order mark; it is not part of the first line.
    if (text.starts_with(kByteOrderMark)) {
        // Must happen before `rest` is taken below: that view points into `text`, and erasing
        // shifts the characters under it.
        text.erase(0, kByteOrderMark.size());
    }
    std::string_view rest = text;
    bool banner = false;
    for (std::size_t examined = 0; examined < kSniffLines && !rest.empty(); ++examined) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // No newline means the last line of the window, which may be cut short; emptying `rest`
        // ends the loop after it.
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(end + 1);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
        }
        if (line.starts_with('/')) {
            // Column names can stand inside a comment line, which settles the matter at once. The
            // banner alone does not: it is only remembered for the first data line.
            if (comment_header_fields(line)) {
                return true;
            }
            banner = banner || line.find("Magnetometer Data Log") != std::string_view::npos;
            continue;
        }
        if (is_blank_text(line)) {
            continue;
        }
        if (is_reading_header(split_log_fields(line))) {
            return true;
        }
        // The first line that is neither comment nor blank decides, and nothing after it is
        // examined. Without a full reading header it passes only if a banner came earlier and it
        // contains "Reading_".
        return banner && line.find("Reading_") != std::string_view::npos;
    }
    return false;
}

bool sniff_mag_export(const std::filesystem::path& path) {
    const auto head = read_file_head(path, kSniffBytes);
    return head && sniff_mag_export(*head);
}

Result<std::string> backup_to_mag_log(ByteSpan backup) {
    // Declared outside the block so that the text outlives the database and the extract it is
    // written from.
    std::string text;
    {
        mms::BackupResult<mms::SqlServerBackup> database = mms::open_backup_database(backup);
        if (!database) {
            return fail(mms::to_error(database.error()));
        }
        const mms::BackupResult<mms::MagSurveyExtract> extract = mms::extract_mag_survey(*database);
        if (!extract) {
            return fail(mms::to_error(extract.error()));
        }
        mms::write_mag_log_text(*extract, "readings.csv", text);
    } // the database and the extract go before the text is parsed
    return utf8_lossy(text);
}

Result<MagLog> read_mag_export(const std::filesystem::path& path) {
    Result<std::string> bytes = with_read_context(read_file_text(path), path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    MagLog log;
    std::uint64_t padding = 0;
    if (mms::is_sql_server_backup(text_bytes(*bytes))) {
        Result<std::string> text = backup_to_mag_log(text_bytes(*bytes));
        if (!text) {
            return fail(std::move(text.error()));
        }
        // The backup's bytes are no longer needed once converted. clear() alone would keep the
        // capacity, so the shrink asks for the memory back before parsing builds the log.
        bytes->clear();
        bytes->shrink_to_fit();
        log = parse_mag_log(*text);
    } else {
        std::string_view body = without_nul_padding(*bytes);
        // Measured before a byte-order mark can be removed from `body`, or its three bytes would
        // count as padding. A 1000-byte file with 976 bytes of text gives 24.
        padding = bytes->size() - body.size();
        if (is_valid_utf8(body)) {
            log = parse_mag_log(body);
        } else {
            // Read as ISO-8859-1, each byte of the mark would become a character of its own in
            // front of the first line.
            if (body.starts_with(kByteOrderMark)) {
                body.remove_prefix(kByteOrderMark.size());
            }
            log = parse_mag_log(latin1_to_string(body));
        }
    }
    if (padding > 0) {
        // Added after parsing, since the assignment to `log` replaces its notes. The diagnostic
        // goes out before the check for readings, so the padding is reported even when the load
        // then fails and the log is dropped.
        log.notes.push_back(padding_note(padding));
        diagnostic_note(log.notes.back());
    }
    if (log.readings.empty()) {
        return fail(no_readings_text(log.qc));
    }
    return log;
}

} // namespace kestrune
