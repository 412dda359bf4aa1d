#include "readers/format_dispatcher.hpp"

#include "garmin/garmin_rsd_parser/probe.hpp"
#include "model/file_io.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/input_formats.hpp"
#include "readers/stray_channels.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <string>

namespace kestrune {
namespace {

bool named_by_extension(const InputFormat& row, const std::filesystem::path& path) {
    const std::optional<std::string> extension = lower_extension(path);
    return extension && std::find(row.extensions.begin(), row.extensions.end(), *extension) !=
                            row.extensions.end();
}

// The first sonar row other than `named` whose content test the head passes.
const InputFormat* sonar_row_by_content(const FileHead& head, const InputFormat& named) {
    for (const InputFormat& row : input_formats()) {
        if (row.kind == InputKind::sonar && &row != &named && row.content_test(head)) {
            return &row;
        }
    }
    return nullptr;
}

bool looks_like_text(ByteSpan bytes) {
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
    });
}

// What the head of a file that no sonar content test claims looks like, for the error text.
std::string describe_content(const FileHead& head) {
    for (const InputFormat& row : input_formats()) {
        if (row.kind != InputKind::sonar && row.content_test(head)) {
            return fmt::format("its content is of another kind ({}), not a sonar recording",
                               row.display_name);
        }
    }
    if (looks_like_text(head.first(512))) {
        return "its content is text, not a sonar recording";
    }
    return fmt::format("its content matches no format this program reads (it starts with {:02X})",
                       fmt::join(head.first(8), " "));
}

OpenedSonarLog read_as(const InputFormat& row, const std::filesystem::path& path) {
    OpenedSonarLog opened;
    if (row.probe != nullptr) {
        opened.probe = row.probe(path);
        opened.log = row.read(path);
    } else {
        opened.log = row.read(path);
        opened.probe = describe_other_format(path);
    }
    opened.format = row.format;
    opened.log.format = row.format;
    set_aside_stray_channels(opened.log);
    return opened;
}

// Among the other rows read by the same reader as `named` (Lowrance SL2 and SL3), the one whose
// content test the head passes: that reader reads whichever of its formats the file holds.
const InputFormat* same_reader_row_by_content(const FileHead& head, const InputFormat& named) {
    for (const InputFormat& row : input_formats()) {
        if (row.kind == InputKind::sonar && &row != &named && row.read == named.read &&
            row.content_test(head)) {
            return &row;
        }
    }
    return nullptr;
}

void add_renamed_note(SonarLog& log, std::string_view extension, const InputFormat& row) {
    log.notes.insert(log.notes.begin(),
                     fmt::format("The file is named .{} but holds a {} recording: it was read as "
                                 "{}, by its content",
                                 extension, row.display_name, row.display_name));
}

} // namespace

ProbeReport describe_other_format(const std::filesystem::path& path) {
    ProbeReport probe;
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    probe.file_size = code ? 0 : size;
    probe.summary = std::to_string(probe.file_size) + " bytes";
    return probe;
}

OpenedSonarLog open_sonar_log(const std::filesystem::path& path) {
    // An index holds no pings of its own, though its first bytes may pass another format's
    // content test; its error names the files that hold them.
    if (is_humminbird_index(path)) {
        OpenedSonarLog opened;
        opened.format = SonarFormat::Humminbird;
        opened.log = humminbird_index_log();
        opened.log.format = SonarFormat::Humminbird;
        opened.probe = describe_other_format(path);
        return opened;
    }
    const InputFormat* row = detect_input_format(path, true);
    if (row == nullptr) {
        OpenedSonarLog opened;
        opened.format = SonarFormat::Unknown;
        opened.probe = probe_garmin_file(path);
        opened.log = unknown_format_log(path);
        return opened;
    }
    OpenedSonarLog opened = read_as(*row, path);
    // The extension chose the reader; the content names the format. Many files of a format do
    // not pass its content test (a Garmin recording that starts with its file header, a
    // Humminbird .SON), so only another row's test that holds overrules the name.
    if (!named_by_extension(*row, path)) {
        return opened;
    }
    const auto head = read_file_head(path, kInputHeadBytes);
    if (!head || row->content_test(*head)) {
        return opened;
    }
    const std::string extension = lower_extension(path).value_or("");
    if (!opened.log.pings.empty()) {
        if (const InputFormat* sibling = same_reader_row_by_content(*head, *row)) {
            opened.format = sibling->format;
            opened.log.format = sibling->format;
            add_renamed_note(opened.log, extension, *sibling);
        }
        return opened;
    }
    // The extension's reader found nothing in a file whose content is not of its format: the
    // file was most likely renamed, and its content decides.
    if (const InputFormat* other = sonar_row_by_content(*head, *row)) {
        OpenedSonarLog read = read_as(*other, path);
        add_renamed_note(read.log, extension, *other);
        return read;
    }
    const std::string looks = describe_content(*head);
    opened.log.error = opened.log.error ? *opened.log.error + "; " + looks : looks;
    return opened;
}

} // namespace kestrune
