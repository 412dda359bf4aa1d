#include "app/app_api/input_kind.hpp"

#include "app/app_api/demo_survey.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"
#include "readers/input_probe.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr std::size_t kMagSniffBytes = 32 * 1024;
constexpr std::size_t kBackupSniffBytes = 4096;
constexpr std::size_t kBackupMinBytes = 512;
constexpr std::size_t kMagMinBytes = 40;
constexpr std::size_t kMagSniffLines = 60;

bool is_sql_server_backup_head(std::string_view head) {
    if (head.size() < kBackupMinBytes || !head.starts_with("TAPE")) {
        return false;
    }
    static const std::string marker = [] {
        std::string utf16;
        for (char c : std::string_view("Microsoft SQL Server")) {
            utf16.push_back(c);
            utf16.push_back('\0');
        }
        return utf16;
    }();
    return head.substr(0, kBackupSniffBytes).find(marker) != std::string_view::npos;
}

// Commas outside double quotes separate the fields; quotes are removed and a doubled quote
// inside quotes stands for one; each field is trimmed.
std::vector<std::string> split_log_fields(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back(trim_white_space(field));
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    fields.emplace_back(trim_white_space(field));
    return fields;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool is_reading_header(const std::vector<std::string>& fields) {
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(
            fields, [&](const std::string& f) { return equals_ascii_case(f, name); });
    };
    return fields.size() > 4 && has("field") && (has("reading_time") || has("reading_date"));
}

} // namespace

bool is_demo_name(std::string_view name) {
    return name == kDemoSurvey || name == kDemoSurveyDownscan;
}

bool is_mag_export_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string head(kMagSniffBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(in.bad() ? 0 : static_cast<std::size_t>(in.gcount()));
    if (is_sql_server_backup_head(head)) {
        return true;
    }
    if (head.size() < kMagMinBytes || head.find('\0') != std::string::npos) {
        return false;
    }
    std::string text = utf8_lossy(head);
    // A spreadsheet re-save starts with a byte-order mark; it is not part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    std::string_view rest = text;
    bool banner = false;
    for (std::size_t examined = 0; examined < kMagSniffLines && !rest.empty(); ++examined) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with('/')) {
            banner = banner || line.find("Magnetometer Data Log") != std::string_view::npos;
            continue;
        }
        if (trim_white_space(line).empty()) {
            continue;
        }
        if (is_reading_header(split_log_fields(line))) {
            return true;
        }
        return banner && line.find("Reading_") != std::string_view::npos;
    }
    return false;
}

InputKind input_kind(std::string_view name) {
    if (is_demo_name(name)) {
        return InputKind::demo;
    }
    const std::filesystem::path path{std::string(name)};
    if (is_kmall_file(path)) {
        return InputKind::multibeam;
    }
    if (is_mag_export_file(path)) {
        return InputKind::magnetometer;
    }
    if (probe_input_file(path)) {
        return InputKind::nmea_log;
    }
    return InputKind::sonar;
}

Result<MultibeamSurvey> read_multibeam_input(const std::filesystem::path& path) {
    Result<MultibeamSurvey> survey = read_kmall_file(path);
    if (!survey) {
        return fail("Multibeam read failed: " + survey.error().full_text());
    }
    return survey;
}

Result<FeedDecoder> read_nmea_log_input(const std::filesystem::path& path) {
    FeedDecoder decoder = new_feed_decoder(path, FeedOptions{});
    if (Status decoded = decode_feed(decoder); !decoded) {
        return fail("NMEA read failed: " + decoded.error().full_text());
    }
    return decoder;
}

Error magnetometer_input_unavailable() {
    return Error("Magnetometer read failed: magnetometer exports cannot be read in this build yet");
}

} // namespace kestrune
