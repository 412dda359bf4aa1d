/*
 * Decides which reader an input name belongs to and words the messages shown when reading fails.
 * Demo names are compared first, and every other name goes to the format table, with sonar as the
 * fallback. The two read functions pass a reader's error on behind a prefix.
 */
#include "app/app_api/input_kind.hpp"

#include "app/app_api/demo_survey.hpp"
#include "readers/mag_csv/export.hpp"

#include <string>

namespace kestrune {

bool is_demo_name(std::string_view name) {
    return name == kDemoSurvey || name == kDemoSurveyDownscan;
}

bool is_mag_export_file(const std::filesystem::path& path) {
    return sniff_mag_export(path);
}

std::string not_a_recording_message(std::string_view name) {
    std::string formats;
    for (const InputFormat& row : input_formats()) {
        // The separator is empty only before the first name, so two rows join as "A, B".
        formats += (formats.empty() ? "" : ", ") + std::string(row.display_name);
    }
    return std::string(name) + " is not a recording this program reads. It reads " + formats + ".";
}

InputKind input_kind(std::string_view name) {
    if (is_demo_name(name)) {
        return InputKind::demo;
    }
    const InputFormat* row = detect_input_format(std::filesystem::path{std::string(name)});
    // No matching row is not an error here: the name goes on as sonar, and no_pings_message can
    // still report a format of Unknown.
    return row != nullptr ? row->kind : InputKind::sonar;
}

std::string no_pings_message(std::string_view name, const OpenedSonarLog& opened) {
    if (opened.format == SonarFormat::Unknown) {
        return not_a_recording_message(name);
    }
    std::string message = "No pings parsed from " + std::string(name) + " (" +
                          std::string(format_display_name(opened.format)) + ")";
    if (opened.log.error) {
        message += ": " + *opened.log.error;
    }
    return message;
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
    // The decoder is handed back only after a full decode, so a caller never gets a half-read log.
    if (Status decoded = decode_feed(decoder); !decoded) {
        return fail("NMEA read failed: " + decoded.error().full_text());
    }
    return decoder;
}

} // namespace kestrune
