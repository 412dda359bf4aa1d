/*
 * Gives a quick verdict on a recording by finding the first magic and then the first sync position
 * with a readable header and body. The report is filled in as facts become known, so an early
 * return still carries the file size and, once a magic was found, its position and the channel
 * hints. Checksum results are reported but do not decide whether a record counts. Read errors and
 * standard exceptions while loading end up as summary text.
 */
#include "garmin/garmin_rsd_parser/probe.hpp"

#include "garmin/garmin_rsd_parser/channel_labels.hpp"
#include "garmin/garmin_rsd_parser/generation.hpp"
#include "garmin/garmin_rsd_parser/magic_list.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"
#include "model/file_io.hpp"

#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::size_t kMaxCandidates = 64;
// Added to the body length when the number of records is estimated; it also keeps that divisor
// above zero.
constexpr std::uint64_t kRecordOverheadBytes = 51;

std::string magic_text(std::uint32_t magic) {
    return fmt::format("0x{:08X}", magic);
}

// The 4 bytes at `end` hold the record checksum of [start, end).
bool checksum_follows(ByteSpan data, std::uint64_t start, std::uint64_t end) {
    // Reads without a bounds check, so the caller has to know that 4 bytes exist at `end`.
    return load_le<std::uint32_t>(data.data() + end) ==
           record_crc32(data.subspan(static_cast<std::size_t>(start),
                                     static_cast<std::size_t>(end - start)));
}

struct FirstRecord {
    bool header_crc_ok = false;
    bool body_crc_ok = false;
    std::uint32_t body_length = 0;
    std::vector<std::uint32_t> body_field_ids;
    std::optional<std::uint32_t> channel;
};

// Accepts a candidate when its header states a non-zero body length, its body map parses and 4
// more bytes follow that map. The checksums are compared only after that, and a mismatch is merely
// noted in the result.
std::optional<FirstRecord> probe_candidate(ByteSpan data, std::uint64_t candidate,
                                           std::uint32_t magic) {
    const auto header =
        find_header_map(data, candidate, [&](std::uint32_t m) { return m == magic; });
    if (!header) {
        return std::nullopt;
    }
    FirstRecord record;
    // This length is the one stated by the header, not the measured size of the body map parsed
    // below.
    record.body_length = header_body_length(header->fields);
    if (record.body_length == 0) {
        return std::nullopt;
    }
    // The body map followed by 4 bytes compared with that map's checksum, as a header is.
    const std::uint64_t body_start = header->map_end + 4;
    FieldMap body;
    const auto body_end =
        parse_field_map_into(data, body_start, data.size(), body, FieldStorage::view);
    // The body checksum comparison below reads these 4 bytes unchecked.
    if (!body_end || !fits(data.size(), *body_end, 4)) {
        return std::nullopt;
    }
    record.header_crc_ok = checksum_follows(data, header->start, header->map_end);
    record.body_crc_ok = checksum_follows(data, body_start, *body_end);
    body.for_each([&](std::uint32_t number, ByteSpan) { record.body_field_ids.push_back(number); });
    record.channel = body_channel_id(body);
    return record;
}

} // namespace

ProbeReport probe_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path,
                             const std::filesystem::path& working_folder) {
    ProbeReport report;
    report.file_size = data.size();
    const GarminMagicList magics = load_garmin_magics(path, working_folder);
    const auto first = find_next_sync(data, 0, data.size(), magics);
    if (!first) {
        report.summary = "Probe: no Garmin magic found — not a recognised RSD file";
        return report;
    }
    // This value is the one magic that a header must carry for all candidates tried below,
    // whichever listed magic led to them.
    const std::uint32_t magic = load_le<std::uint32_t>(data.data() + *first);
    report.magic_offset = *first;
    report.magic_text = magic_text(magic);
    report.channel_hints = scan_preamble_channels(data, *first);

    std::optional<FirstRecord> record;
    std::optional<std::uint64_t> candidate = *first;
    // A magic word can turn up by chance in other data, so a failed candidate only moves the
    // search on, 4 bytes past its own position.
    for (std::size_t tried = 0; candidate && tried < kMaxCandidates; ++tried) {
        record = probe_candidate(data, *candidate, magic);
        if (record) {
            break;
        }
        candidate = find_next_sync(data, *candidate + 4, data.size(), magics);
    }
    if (!record) {
        report.summary = fmt::format(
            "Probe WARN: magic {} found at +{} but no real sonar record found in first {} "
            "candidates",
            *report.magic_text, *first, kMaxCandidates);
        return report;
    }

    // Assumes that all records are about as long as this one: a file of 1000000 bytes with a body
    // length of 949 gives 1000000 / (949 + 51) = 1000 records.
    report.estimated_records = data.size() / (record->body_length + kRecordOverheadBytes);
    report.body_field_ids = record->body_field_ids;
    report.first_channel_id = record->channel;
    if (record->channel) {
        report.first_channel_name = garmin_channel_display_name(*record->channel);
    }
    // Stored as 1 or 0 here; the early returns above leave the field as the report was created.
    report.header_crc_ok = record->header_crc_ok ? 1 : 0;
    report.body_crc_ok = record->body_crc_ok ? 1 : 0;
    report.summary = fmt::format(
        "Probe OK: magic {} at +{}, hdr_crc={}, body_crc={}, first_ch={} ({}), body_fields={}, "
        "est_records={}",
        *report.magic_text, *first,
        record->header_crc_ok ? "OK" : "mismatch (expected — unknown poly)",
        record->body_crc_ok ? "OK" : "sentinel (not a checksum — normal)",
        record->channel ? std::to_string(*record->channel) : std::string("?"),
        report.first_channel_name.value_or("unknown"), bracketed_list(report.body_field_ids),
        *report.estimated_records);
    return report;
}

ProbeReport probe_garmin_rsd(ByteSpan data, const std::optional<std::filesystem::path>& path) {
    return probe_garmin_rsd(data, path, std::filesystem::path());
}

ProbeReport probe_garmin_file(const std::filesystem::path& path,
                              const std::filesystem::path& working_folder) {
    std::string failure;
    try {
        auto file = InputFile::open(path);
        // A failed open is turned into the result type of a read, so both kinds of failure reach
        // the one message below.
        auto bytes = file ? file->read_all() : Result<FileBytes>(fail(std::move(file.error())));
        if (bytes) {
            // The report is built while `bytes` still owns the data that the span refers to.
            return probe_garmin_rsd(bytes->bytes(), path, working_folder);
        }
        failure = bytes.error().message();
    } catch (const std::exception& e) {
        failure = e.what(); // a file too large for memory
    }
    ProbeReport report;
    report.summary = "Probe failed: " + failure;
    return report;
}

ProbeReport probe_garmin_file(const std::filesystem::path& path) {
    // An empty folder leaves the variant file name relative, so it resolves against the process's
    // working folder.
    return probe_garmin_file(path, std::filesystem::path());
}

} // namespace kestrune
