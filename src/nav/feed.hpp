#pragma once

#include "model/error.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/session_record.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The feed decoder: a text file of navigation or magnetometer lines (a plain log or a recorded
// live session) read in 1 MiB chunks, cut into lines, classified, and kept as observations;
// and the line splitter that live sources share with it.
namespace kestrune {

inline constexpr std::uint64_t kFileMaxLineBytes = 8ULL << 20; // lines of a file
inline constexpr std::uint64_t kLiveMaxLineBytes = 4096;       // lines of a live source
inline constexpr std::size_t kFeedReadChunkBytes = 1U << 20;

// Cuts a byte stream into lines at CR and LF; empty lines vanish. A line longer than
// `max_line_bytes` is dropped whole and counted once, at its terminator.
struct LineSplitter {
    std::string pending; // bytes of the line not yet ended
    std::uint64_t overlong_lines = 0;
    std::uint64_t max_line_bytes = kFileMaxLineBytes;
    bool discarding = false; // the current line passed the limit and is skipped to its end
};

LineSplitter new_line_splitter(std::uint64_t max_line_bytes);

// Calls on_line(std::string_view) for every line these bytes complete, in order; the view
// lasts only for the call.
// The first `c` at or after `from`, or the end.
inline std::size_t find_byte_or_end(std::string_view bytes, char c, std::size_t from) {
    const std::size_t at = bytes.find(c, from);
    return at == std::string_view::npos ? bytes.size() : at;
}

// Calls on_line(std::string_view) for every line these bytes complete, in order; the view
// lasts only for the call.
template <class OnLine>
void split_lines_into(LineSplitter& s, std::string_view bytes, OnLine&& on_line) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    // The next CR and the next LF are each searched for once, so that a file of one line end
    // kind costs one pass for the other.
    std::size_t next_cr = find_byte_or_end(bytes, '\r', 0);
    std::size_t next_lf = find_byte_or_end(bytes, '\n', 0);
    while (i < n) {
        if (next_cr < i) {
            next_cr = find_byte_or_end(bytes, '\r', i);
        }
        if (next_lf < i) {
            next_lf = find_byte_or_end(bytes, '\n', i);
        }
        const std::size_t end = std::min(next_cr, next_lf);
        const std::string_view piece = bytes.substr(i, end - i);
        if (end == n) {
            // Unterminated: the line continues in the next chunk.
            if (!s.discarding) {
                if (s.pending.size() + piece.size() > s.max_line_bytes) {
                    s.pending.clear();
                    s.discarding = true;
                } else {
                    s.pending.append(piece);
                }
            }
            return;
        }
        if (s.discarding) {
            s.discarding = false;
            ++s.overlong_lines;
        } else if (s.pending.size() + piece.size() > s.max_line_bytes) {
            s.pending.clear();
            ++s.overlong_lines;
        } else if (s.pending.empty()) {
            if (!piece.empty()) {
                on_line(piece);
            }
        } else {
            s.pending.append(piece);
            on_line(std::string_view(s.pending));
            s.pending.clear();
        }
        i = end + 1;
    }
}

// The lines completed by these bytes, each without its terminator.
std::vector<std::string> split_complete_lines(LineSplitter& splitter, std::string_view bytes);

// End of input: the unterminated last line, if any; an over-long one is counted instead.
std::optional<std::string> finish_line_splitter(LineSplitter& splitter);

// The reading position in one feed file.
struct FeedLineReader {
    std::filesystem::path path;
    LineSplitter splitter;
    std::string source_label; // label of lines that carry none: the file stem, or "log"
    std::uint64_t offset = 0; // byte offset of the next read
    // Zero bytes at the end of what was read: the padding a logger cut off while it wrote
    // leaves. They make no line.
    std::uint64_t trailing_nul_bytes = 0;
};

FeedLineReader new_feed_line_reader(const std::filesystem::path& path);

// Every complete line from the reader's offset to the end of the file; the error is the
// system's, without the path.
Result<std::vector<SessionLine>> read_feed_chunks(FeedLineReader& reader);

// Appends the line as a SessionLine: binary when not UTF-8, nothing for a '#' comment line,
// else the record it holds or a plain text line with the reader's label.
void raw_line_to_session_line(const FeedLineReader& reader, std::string_view line,
                              std::vector<SessionLine>& output);

// The unterminated end of the input as a line, if any.
std::optional<SessionLine> flush_partial_line(FeedLineReader& reader);

struct FeedDecoder {
    FeedClassifier classifier;
    FeedOptions options; // kept for a second pass
    std::filesystem::path path;
    std::vector<FeedObservation> observations; // input order, never of kind Sentence
    FeedLineReader reader;
};

FeedDecoder new_feed_decoder(const std::filesystem::path& path, FeedOptions options);

// Reads and classifies the whole file. When times of day were placed before the file's date
// was known, decodes it once more with that date as a hint; the first pass stops as soon as it
// shows that, so a failed second read leaves the decoder part-read. Zero bytes that pad the
// end of the file are counted and noted. Fails with "read <path>".
Status decode_feed(FeedDecoder& decoder);

// The note about the zero bytes that pad the end of a decoded file, when it has any.
std::optional<std::string> feed_padding_note(const FeedDecoder& decoder);

// Reads the rest of the file and classifies its complete lines; the number of observations
// added.
Result<std::size_t> read_feed_lines(FeedDecoder& decoder);

// Appends the observations in order, dropping those of kind Sentence.
void collect_observations(std::vector<FeedObservation>& observations,
                          std::vector<FeedObservation>&& added);

// The counters, rejected examples, rule in force and first date as a JSON object (members in
// byte order of their names).
nlohmann::json feed_decoder_summary(const FeedClassifier& classifier);
nlohmann::json feed_decoder_summary(const FeedDecoder& decoder);

} // namespace kestrune
