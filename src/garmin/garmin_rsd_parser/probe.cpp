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
constexpr std::uint64_t kRecordOverheadBytes = 51;

std::string magic_text(std::uint32_t magic) {
    return fmt::format("0x{:08X}", magic);
}

struct FirstRecord {
    bool header_crc_ok = false;
    bool body_crc_ok = false;
    std::uint32_t body_length = 0;
    std::vector<std::uint32_t> body_field_ids;
    std::optional<std::uint32_t> channel;
};

std::optional<FirstRecord> probe_candidate(ByteSpan data, std::uint64_t candidate,
                                           std::uint32_t magic) {
    const auto start =
        find_header_start(data, candidate, [&](std::uint32_t m) { return m == magic; });
    const auto header = start ? parse_field_map(data, *start, data.size()) : std::nullopt;
    if (!header) {
        return std::nullopt;
    }
    FirstRecord record;
    record.header_crc_ok =
        load_le<std::uint32_t>(data.data() + header->end) ==
        record_crc32(data.subspan(static_cast<std::size_t>(*start),
                                  static_cast<std::size_t>(header->end - *start)));
    record.body_length = header_body_length(header->map);
    if (record.body_length == 0) {
        return std::nullopt;
    }
    const auto body = parse_record_header(data, header->end + 4, data.size());
    if (!body) {
        return std::nullopt;
    }
    record.body_crc_ok = body->checksum == ChecksumState::Matched;
    body->fields.for_each(
        [&](std::uint32_t number, ByteSpan) { record.body_field_ids.push_back(number); });
    record.channel = body_channel_id(body->fields);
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
    const std::uint32_t magic = load_le<std::uint32_t>(data.data() + *first);
    report.magic_offset = *first;
    report.magic_text = magic_text(magic);
    report.channel_hints = scan_preamble_channels(data, *first);

    std::optional<FirstRecord> record;
    std::optional<std::uint64_t> candidate = *first;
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

    report.estimated_records = data.size() / (record->body_length + kRecordOverheadBytes);
    report.body_field_ids = record->body_field_ids;
    report.first_channel_id = record->channel;
    if (record->channel) {
        report.first_channel_name = garmin_channel_display_name(*record->channel);
    }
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
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        ProbeReport report;
        report.summary = "Probe failed: " + bytes.error().message();
        return report;
    }
    return probe_garmin_rsd(*bytes, path, working_folder);
}

ProbeReport probe_garmin_file(const std::filesystem::path& path) {
    return probe_garmin_file(path, std::filesystem::path());
}

} // namespace kestrune
