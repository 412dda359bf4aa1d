#include "nav/feed.hpp"

#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {
namespace {

bool is_utf8_text(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return is_valid_utf8(bytes);
        }
    }
    return true;
}

std::optional<SessionLine> session_line_of(const FeedLineReader& reader, std::string_view line) {
    if (!is_utf8_text(line)) {
        return SessionLine{std::nullopt, true, std::string(line), reader.source_label};
    }
    if (line.starts_with('#')) {
        return std::nullopt; // comment lines, such as a session file's header
    }
    return split_session_line(line, reader.source_label);
}

// Reads the file from the reader's offset to its end in 1 MiB chunks and hands every complete
// line's bytes to on_line as soon as its chunk is read.
template <class OnLine> Status for_each_raw_line(FeedLineReader& reader, OnLine&& on_line) {
    const FileDescriptor file(::open(reader.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    if (::lseek(file.get(), static_cast<off_t>(reader.offset), SEEK_SET) < 0) {
        return fail(Error::from_errno(errno));
    }
    std::vector<char> buffer(kFeedReadChunkBytes, '\0');
    while (true) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        if (count == 0) {
            return {};
        }
        reader.offset += static_cast<std::uint64_t>(count);
        split_lines_into(reader.splitter,
                         std::string_view(buffer.data(), static_cast<std::size_t>(count)), on_line);
    }
}

void classify_session_line(FeedDecoder& d, const SessionLine& line) {
    if (line.binary) {
        ++d.classifier.binary_frames;
        return;
    }
    collect_observations(d.observations, classify_feed_line(d.classifier, line.payload,
                                                            line.receive_time, line.label));
}

// The same as classifying session_line_of(line), without copying a plain line that holds no
// record.
void classify_raw_line(FeedDecoder& d, std::string_view line) {
    if (line.find('\t') != std::string_view::npos || line.starts_with('#') || !is_utf8_text(line)) {
        if (const auto session_line = session_line_of(d.reader, line)) {
            classify_session_line(d, *session_line);
        }
        return;
    }
    collect_observations(d.observations, classify_feed_line(d.classifier, line, std::nullopt,
                                                            d.reader.source_label));
}

// At most how many observations a line gives: two for RMC (a fix and a motion), none for a
// blank line, one for anything else (a sentence a magnetometer rule may read included).
std::size_t observations_at_most(std::string_view line) {
    std::string_view text = trim_white_space(line);
    if (text.empty()) {
        return 0;
    }
    if (text.front() == '\\') {
        const std::size_t close = text.find('\\', 1);
        text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
    }
    const std::string_view address = text.substr(0, text.find(','));
    return address.size() == 6 && address.front() == '$' && address.ends_with("RMC") ? 2 : 1;
}

// Counts the file's lines before a pass, so that its list of observations is made once: room
// that no line fills is never touched and costs no memory.
std::size_t possible_observations(const std::filesystem::path& path) {
    FeedLineReader counter = new_feed_line_reader(path);
    std::size_t count = 0;
    const Status counted = for_each_raw_line(
        counter, [&](std::string_view line) { count += observations_at_most(line); });
    if (!counted) {
        return 0; // the pass itself reports why
    }
    // A file of tiny lines must not ask for more than twice its size up front.
    std::error_code code;
    const std::uintmax_t bytes = std::filesystem::file_size(path, code);
    const std::uintmax_t cap = code ? 0 : 2 * bytes / sizeof(FeedObservation);
    return static_cast<std::size_t>(std::min<std::uintmax_t>(count + 2, cap));
}

// Reading, the unterminated last line and the end of holding: one whole pass over the file.
Status decode_one_pass(FeedDecoder& d) {
    if (d.observations.empty()) {
        d.observations.reserve(possible_observations(d.path));
    }
    if (auto added = read_feed_lines(d); !added) {
        return fail(std::move(added.error()));
    }
    if (const auto last = flush_partial_line(d.reader)) {
        classify_session_line(d, *last);
    }
    flush_unclassified_lines(d.classifier);
    return {};
}

// The first pass placed some times of day more than a day and a half away from the date the
// file gave later (they came before it): the file needs a pass that knows the date.
bool needs_dated_pass(const FeedDecoder& d) {
    if (d.options.date_hint || !d.classifier.first_date_days || d.observations.empty()) {
        return false;
    }
    const auto date = static_cast<double>(*d.classifier.first_date_days);
    for (const FeedObservation& o : d.observations) {
        if (o.time_basis == TimeBasis::Sentence && std::abs(o.time / 86400.0 - date) > 1.5) {
            return true;
        }
    }
    return false;
}

} // namespace

LineSplitter new_line_splitter(std::uint64_t max_line_bytes) {
    LineSplitter s;
    s.max_line_bytes = max_line_bytes;
    return s;
}

std::vector<std::string> split_complete_lines(LineSplitter& splitter, std::string_view bytes) {
    std::vector<std::string> lines;
    split_lines_into(splitter, bytes, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::optional<std::string> finish_line_splitter(LineSplitter& splitter) {
    if (splitter.discarding) {
        splitter.discarding = false;
        ++splitter.overlong_lines;
        return std::nullopt;
    }
    if (splitter.pending.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(splitter.pending);
    splitter.pending.clear();
    return line;
}

FeedLineReader new_feed_line_reader(const std::filesystem::path& path) {
    FeedLineReader reader;
    reader.path = path;
    reader.splitter = new_line_splitter(kFileMaxLineBytes);
    const std::filesystem::path name = path.filename();
    const std::string stem = path.stem().native();
    const bool has_stem = !name.empty() && name != "." && name != ".." && !stem.empty();
    reader.source_label = has_stem && is_valid_utf8(stem) ? stem : std::string("log");
    return reader;
}

Result<std::vector<SessionLine>> read_feed_chunks(FeedLineReader& reader) {
    std::vector<SessionLine> lines;
    if (auto status = for_each_raw_line(
            reader, [&](std::string_view line) { raw_line_to_session_line(reader, line, lines); });
        !status) {
        return fail(std::move(status.error()));
    }
    return lines;
}

void raw_line_to_session_line(const FeedLineReader& reader, std::string_view line,
                              std::vector<SessionLine>& output) {
    if (auto session_line = session_line_of(reader, line)) {
        output.push_back(std::move(*session_line));
    }
}

std::optional<SessionLine> flush_partial_line(FeedLineReader& reader) {
    const auto line = finish_line_splitter(reader.splitter);
    if (!line) {
        return std::nullopt;
    }
    return session_line_of(reader, *line);
}

FeedDecoder new_feed_decoder(const std::filesystem::path& path, FeedOptions options) {
    FeedDecoder d;
    d.classifier = new_feed_classifier(options);
    // Only values are collected: lines that give none need no copy.
    d.classifier.keep_sentence_lines = false;
    d.options = std::move(options);
    d.path = path;
    d.reader = new_feed_line_reader(path);
    return d;
}

Result<std::size_t> read_feed_lines(FeedDecoder& d) {
    const std::size_t before = d.observations.size();
    // Lines are classified chunk by chunk as they are read, so memory holds the observations
    // and one chunk, not every line of the file.
    auto status = with_read_context(
        for_each_raw_line(d.reader, [&](std::string_view line) { classify_raw_line(d, line); }),
        d.path);
    if (!status) {
        return fail(std::move(status.error()));
    }
    return d.observations.size() - before;
}

Status decode_feed(FeedDecoder& d) {
    if (auto status = decode_one_pass(d); !status) {
        return status;
    }
    if (!needs_dated_pass(d)) {
        return {};
    }
    FeedOptions dated;
    dated.date_hint = d.classifier.first_date_days;
    dated.mag_rule = d.options.mag_rule;
    dated.no_auto_mag = d.options.no_auto_mag;
    FeedDecoder second = new_feed_decoder(d.path, std::move(dated));
    // The first pass's list goes before the second one fills.
    std::vector<FeedObservation>().swap(d.observations);
    if (auto status = decode_one_pass(second); !status) {
        return status;
    }
    d = std::move(second);
    return {};
}

void collect_observations(std::vector<FeedObservation>& observations,
                          std::vector<FeedObservation>&& added) {
    for (FeedObservation& o : added) {
        if (!std::holds_alternative<obs::Sentence>(o.kind)) {
            observations.push_back(std::move(o));
        }
    }
}

nlohmann::json feed_decoder_summary(const FeedClassifier& c) {
    nlohmann::json sentences = nlohmann::json::object();
    for (const auto& [type, count] : c.sentences) {
        sentences[type] = count;
    }
    nlohmann::json summary = nlohmann::json::object();
    summary["lines"] = c.lines;
    summary["sentences"] = std::move(sentences);
    summary["checksumOk"] = c.checksum_ok;
    summary["checksumMissing"] = c.checksum_missing;
    summary["checksumBad"] = c.checksum_bad;
    summary["partial"] = c.partial;
    summary["withoutValue"] = c.without_value;
    summary["magLines"] = c.mag_lines;
    summary["otherLines"] = c.other_lines;
    summary["rejected"] = c.checksum_bad + c.partial + c.other_lines;
    summary["rejectedSamples"] = c.rejected_samples;
    summary["binaryFrames"] = c.binary_frames;
    summary["magRule"] =
        c.active_rule ? serialize_feed_format(*c.active_rule) : nlohmann::json(nullptr);
    summary["firstDateDays"] =
        c.first_date_days ? nlohmann::json(*c.first_date_days) : nlohmann::json(nullptr);
    return summary;
}

nlohmann::json feed_decoder_summary(const FeedDecoder& d) {
    return feed_decoder_summary(d.classifier);
}

} // namespace kestrune
