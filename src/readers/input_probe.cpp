/*
 * Tells whether a file's head reads as a text log of NMEA sentences or magnetometer lines. A
 * session header is accepted at once; other bytes lose their trailing NULs, must be nearly free of
 * control bytes and are split into at most 200 lines, which the sentence parser and the feed
 * classifier then judge. The answer rests on the share of lines each one recognizes, and nothing
 * is kept between calls.
 */
#include "readers/input_probe.hpp"

#include "model/file_io.hpp"
#include "model/text_utf8.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea.hpp"
#include "nav/nmea_live/session_file.hpp"
#include "nav/nmea_values.hpp"
#include "nav/session_record.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {
namespace {

// Equal to `kInputHeadBytes`: a shorter head of a longer file would never fill the window, and its
// cut last line would be counted as whole.
constexpr std::size_t kWindow = 131072;
constexpr std::size_t kMaxLines = 200;

bool mostly_text(std::string_view bytes) {
    std::size_t binary = 0;
    for (const char ch : bytes) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and count as control
        // bytes.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
            ++binary;
        }
    }
    // At most one percent: 200 bytes may hold 2 control bytes, 199 only 1.
    return binary * 100 <= bytes.size();
}

std::vector<std::string> candidate_lines(const std::string& text, bool window_full) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim_white_space(line);
        if (!line.empty() && line.front() != '#') {
            lines.emplace_back(line);
        }
        start = end + 1;
    }
    // A full window may end inside a line.
    if (window_full && !lines.empty()) {
        lines.pop_back();
    }
    if (lines.size() > kMaxLines) {
        lines.resize(kMaxLines);
    }
    return lines;
}

// The program's own session file names itself on its first line.
bool is_session_file_head(std::string_view bytes) {
    if (!bytes.starts_with(kSessionHeaderMark)) {
        return false;
    }
    const std::string_view rest = bytes.substr(kSessionHeaderMark.size());
    // A longer word that merely starts with the mark is no header.
    return rest.empty() || rest.front() == ' ' || rest.front() == '\r' || rest.front() == '\n';
}

} // namespace

bool probe_input_file(const std::filesystem::path& path) {
    const auto head = read_file_head(path, kWindow);
    return head && probe_input_head(*head);
}

bool probe_input_head(const FileHead& head) {
    const ByteSpan window = head.first(kWindow);
    std::string_view bytes(reinterpret_cast<const char*>(window.data()), window.size());
    // Whatever the feed recorded after the header (a device's long banner, NUL bytes), a
    // session file is read as one.
    if (is_session_file_head(bytes)) {
        return true;
    }
    const bool window_full = bytes.size() == kWindow;
    // Zero bytes after the text are a logger cut off while it wrote, not binary content.
    const std::size_t last = bytes.find_last_not_of('\0');
    bytes = bytes.substr(0, last == std::string_view::npos ? 0 : last + 1);
    if (bytes.size() < 10 || !mostly_text(bytes)) {
        return false;
    }
    // When NULs were cut off, the text ended inside the window, so its last line is kept.
    const std::vector<std::string> lines =
        candidate_lines(utf8_lossy(bytes), window_full && bytes.size() == kWindow);
    if (lines.empty()) {
        return false;
    }
    FeedClassifier decoder = new_feed_classifier(FeedOptions{});
    std::uint64_t sentences = 0;
    for (const std::string& line : lines) {
        const SessionLine record = split_session_line(line, "probe");
        if (record.binary) {
            ++decoder.binary_frames;
            continue;
        }
        if (parse_nmea_sentence(record.payload)) {
            ++sentences;
        }
        classify_feed_line(decoder, record.payload, record.receive_time, record.label);
    }
    flush_unclassified_lines(decoder);
    const std::uint64_t examined = lines.size();
    // Three lines in ten: 10 lines need 3 sentences, 11 need 4. Binary frames count among the
    // lines and lower the share.
    if (sentences >= 3 && sentences * 10 >= examined * 3) {
        return true;
    }
    // Nine lines in ten: 20 magnetometer lines pass among 22 but not among 23.
    return decoder.mag_lines >= 20 && decoder.mag_lines * 10 >= examined * 9;
}

} // namespace kestrune
