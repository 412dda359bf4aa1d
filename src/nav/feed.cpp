#include "nav/feed.hpp"

#include "model/diagnostics.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/parallel.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <new>
#include <sys/stat.h>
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

// The file, open for reading at the reader's offset.
Result<FileDescriptor> open_at_offset(const FeedLineReader& reader) {
    FileDescriptor file(::open(reader.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    if (::lseek(file.get(), static_cast<off_t>(reader.offset), SEEK_SET) < 0) {
        return fail(Error::from_errno(errno));
    }
    return file;
}

// Reads the next chunk into `buffer`, moves the reader's offset past it and hands every line
// it completes to on_line; the bytes read, 0 at the end of the file.
template <class OnLine>
Result<std::size_t> read_chunk_lines(FeedLineReader& reader, const FileDescriptor& file,
                                     std::vector<char>& buffer, OnLine&& on_line) {
    while (true) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
        // A log saved by a Windows editor starts with the UTF-8 byte-order mark, which would
        // cost the first sentence its '$'.
        if (reader.offset == 0 && bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.remove_prefix(3);
        }
        reader.offset += static_cast<std::uint64_t>(count);
        const std::size_t last_text = bytes.find_last_not_of('\0');
        reader.trailing_nul_bytes = last_text == std::string_view::npos
                                        ? reader.trailing_nul_bytes + bytes.size()
                                        : bytes.size() - last_text - 1;
        split_lines_into(reader.splitter, bytes, on_line);
        return static_cast<std::size_t>(count);
    }
}

// Reads the file from the reader's offset to its end in 1 MiB chunks and hands every complete
// line's bytes to on_line as soon as its chunk is read.
template <class OnLine> Status for_each_raw_line(FeedLineReader& reader, OnLine&& on_line) {
    Result<FileDescriptor> file = open_at_offset(reader);
    if (!file) {
        return fail(std::move(file.error()));
    }
    std::vector<char> buffer(kFeedReadChunkBytes, '\0');
    while (true) {
        const Result<std::size_t> count = read_chunk_lines(reader, *file, buffer, on_line);
        if (!count) {
            return fail(count.error());
        }
        if (*count == 0) {
            return {};
        }
    }
}

// The decoder's classifier makes no Sentence observations (it keeps no sentence lines), so
// what it makes goes straight into the list.
void classify_session_line(FeedDecoder& d, const SessionLine& line) {
    if (line.binary) {
        ++d.classifier.binary_frames;
        return;
    }
    classify_feed_line_into(d.classifier, line.payload, line.receive_time, line.label,
                            d.observations);
}

// ASCII without a tab: a line that is neither binary nor a session record, read as it is.
bool is_plain_ascii_line(std::string_view line) {
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    constexpr std::uint64_t kTabs = 0x0101010101010101ULL * '\t';
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, line.data() + i, 8);
        if (((word & kHighs) | zero_byte_marks(word ^ kTabs)) != 0) {
            return false;
        }
    }
    for (; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte >= 0x80 || byte == '\t') {
            return false;
        }
    }
    return true;
}

// The same as classifying session_line_of(line), without copying a plain line that holds no
// record.
void classify_raw_line(FeedDecoder& d, std::string_view line) {
    if (line.starts_with('#') || !is_plain_ascii_line(line)) {
        if (const auto session_line = session_line_of(d.reader, line)) {
            classify_session_line(d, *session_line);
        }
        return;
    }
    classify_feed_line_into(d.classifier, line, std::nullopt, d.reader.source_label,
                            d.observations);
}

// Faults the list's pages in on the pool a little ahead of the lines that fill it: one thread
// stopping at every fresh page costs more than parsing the lines, and touching only what is
// about to be filled leaves the room no line fills untouched, so the peak stays where it was.
class FaultAhead {
  public:
    explicit FaultAhead(std::vector<FeedObservation>& list) : list_(list) {}

    struct Pages {
        std::byte* data = nullptr;
        std::size_t bytes = 0;
    };

    // What to fault in next, decided on the thread that fills the list; nothing while enough
    // is ready. The pages lie past those the next few thousand lines can fill, so they can be
    // faulted in while those lines are classified.
    Pages next() {
        constexpr std::size_t kAhead = std::size_t{4} << 20;
        if (list_.data() != base_) { // moved: what was faulted in belongs to the old storage
            base_ = list_.data();
            done_ = list_.size() * sizeof(FeedObservation);
        }
        const std::size_t used = list_.size() * sizeof(FeedObservation);
        const std::size_t room = list_.capacity() * sizeof(FeedObservation);
        if (done_ >= room || done_ > used + kAhead / 2) {
            return {};
        }
        const std::size_t from = std::max(done_, used);
        const std::size_t to = std::min(room, from + kAhead);
        done_ = to;
        return {reinterpret_cast<std::byte*>(list_.data()) + from, to - from};
    }

    static void fault(Pages pages) {
        if (pages.bytes != 0) {
            prefault_for_writing(pages.data, pages.bytes);
        }
    }

    void keep_ahead() { fault(next()); }

  private:
    std::vector<FeedObservation>& list_;
    const FeedObservation* base_ = nullptr;
    std::size_t done_ = 0;
};

// The lines of one chunk, parsed side by side on the pool and then classified in file order,
// so the classifier sees them as it would one by one. Lines are views into the chunk's buffer,
// which lasts until the chunk is done; a line joined from the end of the chunk before lives in
// the splitter only while it is handed over, so it is copied.
class ChunkLines {
  public:
    void add(std::string_view line, const LineSplitter& splitter) {
        if (!splitter.pending.empty() && line.data() == splitter.pending.data()) {
            line = joined_.emplace_back(line);
        }
        lines_.push_back(line);
    }

    // Batch k + 1 is parsed on the pool, and the list's next pages faulted in, while batch k
    // is classified here.
    void classify(FeedDecoder& d, FaultAhead& fault_ahead) {
        const std::size_t batches = (lines_.size() + kBatch - 1) / kBatch;
        if (batches != 0) {
            parse(0);
        }
        for (std::size_t k = 0; k < batches; ++k) {
            const FaultAhead::Pages pages = fault_ahead.next();
            run_beside([&] { apply(d, k); },
                       [&] {
                           if (k + 1 < batches) {
                               parse(k + 1);
                           }
                           FaultAhead::fault(pages);
                       });
        }
        lines_.clear();
        joined_.clear();
    }

  private:
    static constexpr std::size_t kBatch = 4096; // bounds the parsed lines held, whatever the chunk

    struct Parsed {
        std::vector<ParsedFeedLine> lines;
        std::vector<std::uint8_t> plain; // 0: a session record or a comment, classified raw
    };

    std::size_t batch_size(std::size_t k) const {
        return std::min(kBatch, lines_.size() - k * kBatch);
    }

    void parse(std::size_t k) {
        Parsed& out = parsed_[k % 2];
        const std::size_t first = k * kBatch;
        const std::size_t n = batch_size(k);
        if (out.lines.size() < n) {
            out.lines.resize(n);
            out.plain.resize(n);
        }
        parallel_for_blocks(n, 256, [&](std::size_t begin, std::size_t end) {
            thread_local NmeaSentenceView scratch;
            for (std::size_t i = begin; i < end; ++i) {
                const std::string_view line = lines_[first + i];
                out.plain[i] = !line.starts_with('#') && is_plain_ascii_line(line) ? 1 : 0;
                if (out.plain[i] != 0) {
                    parse_feed_line(line, scratch, out.lines[i]);
                }
            }
        });
    }

    void apply(FeedDecoder& d, std::size_t k) const {
        const Parsed& in = parsed_[k % 2];
        const std::size_t first = k * kBatch;
        const std::size_t n = batch_size(k);
        for (std::size_t i = 0; i < n; ++i) {
            if (in.plain[i] != 0) {
                classify_parsed_feed_line(d.classifier, in.lines[i], std::nullopt,
                                          d.reader.source_label, d.observations);
            } else {
                classify_raw_line(d, lines_[first + i]);
            }
        }
    }

    std::vector<std::string_view> lines_;
    std::deque<std::string> joined_; // never moves what it holds
    std::array<Parsed, 2> parsed_;
};

// At most how many observations a line gives: two for RMC (a fix and a motion), none for a
// blank line, one for anything else (a sentence a magnetometer rule may read included).
std::size_t observations_at_most(std::string_view line) {
    std::string_view text = trim_white_space_quick(line);
    if (text.empty()) {
        return 0;
    }
    if (text.front() == '\\') {
        const std::size_t close = text.find('\\', 1);
        text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
    }
    // Any case, and the end of a session record's columns too: the parser upper-cases the
    // address, and a list reserved too small would grow to twice its size.
    const std::string_view address = trim_white_space_quick(text.substr(0, text.find(',')));
    const auto upper = [](char c) { return static_cast<char>(c & ~0x20); };
    const std::size_t n = address.size();
    return n >= 3 && upper(address[n - 3]) == 'R' && upper(address[n - 2]) == 'M' &&
                   upper(address[n - 1]) == 'C'
               ? 2
               : 1;
}

// Counts the file's lines before a pass, so that its list of observations is made once: room
// that no line fills is never touched and costs no memory. Ranges of the file are counted side
// by side, each as if it were a file of its own: a line cut by a range's end counts once on
// each side, which only ever counts more (two halves of an RMC line, say, count two).
std::size_t possible_observations(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || info.st_size <= 0) {
        return 0; // the pass itself reports why
    }
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    constexpr std::uint64_t kRange = 8U << 20;
    const auto ranges = static_cast<std::size_t>((bytes + kRange - 1) / kRange);
    std::vector<std::size_t> counts(ranges, 0);
    std::atomic<bool> failed{false};
    parallel_for_each_index(ranges, [&](std::size_t r) {
        std::vector<char> buffer(kFeedReadChunkBytes);
        LineSplitter splitter = new_line_splitter(kFileMaxLineBytes);
        std::size_t count = 0;
        const auto on_line = [&](std::string_view line) { count += observations_at_most(line); };
        std::uint64_t at = r * kRange;
        const std::uint64_t end = std::min(bytes, at + kRange);
        while (at < end) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
            const ssize_t got = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                failed = got < 0;
                break; // a file cut short meanwhile: the pass reads what is there
            }
            split_lines_into(
                splitter, std::string_view(buffer.data(), static_cast<std::size_t>(got)), on_line);
            at += static_cast<std::uint64_t>(got);
        }
        if (const auto last = finish_line_splitter(splitter)) {
            on_line(*last);
        }
        counts[r] = count;
    });
    if (failed) {
        return 0;
    }
    std::size_t count = 0;
    for (const std::size_t c : counts) {
        count += c;
    }
    // At most one observation per 8 bytes of the file: no real log is denser (the shortest
    // sentence that gives a value takes about a dozen bytes), and a file of tiny lines must
    // not ask for much more room than that up front.
    return static_cast<std::size_t>(std::min<std::uint64_t>(count + 2, bytes / 8));
}

// The first pass placed some times of day more than a day and a half away from the date the
// file gave later (they came before it): the file needs a pass that knows the date. Looks at
// the observations from `checked` on and moves it past them.
bool misplaced_times(const FeedDecoder& d, std::size_t& checked) {
    if (d.options.date_hint || !d.classifier.first_date_days) {
        return false;
    }
    const auto date = static_cast<double>(*d.classifier.first_date_days);
    for (; checked < d.observations.size(); ++checked) {
        const FeedObservation& o = d.observations[checked];
        if (o.time_basis == TimeBasis::Sentence && std::abs(o.time / 86400.0 - date) > 1.5) {
            return true;
        }
    }
    return false;
}

// for_each_raw_line for the decoder: the file is read in 1 MiB chunks into two buffers in turn,
// chunk c + 1 read and cut into lines beside on_chunk(chunk c), which says whether to go on.
// Only the reader's offset and splitter change beside; on_chunk must not use them.
template <class OnChunk> Status read_chunks_beside(FeedDecoder& d, OnChunk&& on_chunk) {
    FeedLineReader& reader = d.reader;
    Result<FileDescriptor> file = open_at_offset(reader);
    if (!file) {
        return fail(std::move(file.error()));
    }
    struct Slot {
        std::vector<char> buffer = std::vector<char>(kFeedReadChunkBytes, '\0');
        ChunkLines lines;
        bool end = false; // the file ended: no lines
    };
    std::array<Slot, 2> slots;
    const auto read_into = [&](Slot& slot) -> Status {
        const Result<std::size_t> count =
            read_chunk_lines(reader, *file, slot.buffer,
                             [&](std::string_view line) { slot.lines.add(line, reader.splitter); });
        if (!count) {
            return fail(count.error());
        }
        slot.end = *count == 0;
        return {};
    };
    Status read = read_into(slots[0]);
    for (std::size_t c = 0; read && !slots[c % 2].end; ++c) {
        Status next;
        bool go_on = true;
        run_beside([&] { go_on = on_chunk(slots[c % 2].lines); },
                   [&] { next = read_into(slots[(c + 1) % 2]); });
        if (!go_on) {
            return {};
        }
        read = std::move(next);
    }
    return read;
}

enum class PassEnd : std::uint8_t { Complete, NeedsDatedPass };

void note_padding(const FeedDecoder& decoder) {
    if (std::optional<std::string> note = feed_padding_note(decoder)) {
        diagnostic_note(*note);
    }
}

// Reading, the unterminated last line and the end of holding: one whole pass over the file,
// into a list with room for `expected` observations. A pass that shows it must be done again
// with the file's date stops as soon as it does: the rest of it would be thrown away.
Result<PassEnd> decode_one_pass(FeedDecoder& d, std::size_t expected) {
    if (d.observations.empty()) {
        try {
            d.observations.reserve(expected);
        } catch (const std::bad_alloc&) {
            // Not that much room at once: the list grows as it fills instead.
        }
        // A list this large is better faulted in 2 MiB pages.
        advise_huge_pages(d.observations.data(),
                          d.observations.capacity() * sizeof(FeedObservation));
    }
    std::size_t checked = 0;
    bool misplaced = false;
    FaultAhead fault_ahead(d.observations);
    fault_ahead.keep_ahead();
    auto status = with_read_context(read_chunks_beside(d,
                                                       [&](ChunkLines& chunk) {
                                                           chunk.classify(d, fault_ahead);
                                                           misplaced = misplaced_times(d, checked);
                                                           return !misplaced;
                                                       }),
                                    d.path);
    if (!status) {
        return fail(std::move(status.error()));
    }
    if (misplaced) {
        return PassEnd::NeedsDatedPass;
    }
    if (const auto last = flush_partial_line(d.reader)) {
        classify_session_line(d, *last);
    }
    flush_unclassified_lines(d.classifier);
    return misplaced_times(d, checked) ? PassEnd::NeedsDatedPass : PassEnd::Complete;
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
    // The count is made once: the date moves times only, so a second pass makes as many
    // observations as the first.
    const std::size_t expected = d.observations.empty() ? possible_observations(d.path) : 0;
    const auto first = decode_one_pass(d, expected);
    if (!first) {
        return fail(std::move(first.error()));
    }
    if (*first == PassEnd::Complete) {
        note_padding(d);
        return {};
    }
    FeedOptions dated;
    dated.date_hint = d.classifier.first_date_days;
    dated.mag_rule = d.options.mag_rule;
    dated.no_auto_mag = d.options.no_auto_mag;
    FeedDecoder second = new_feed_decoder(d.path, std::move(dated));
    // The first pass's list goes before the second one fills.
    std::vector<FeedObservation>().swap(d.observations);
    if (const auto again =
            decode_one_pass(second, expected != 0 ? expected : possible_observations(d.path));
        !again) {
        return fail(std::move(again.error()));
    }
    d = std::move(second);
    note_padding(d);
    return {};
}

std::optional<std::string> feed_padding_note(const FeedDecoder& decoder) {
    if (decoder.reader.trailing_nul_bytes == 0) {
        return std::nullopt;
    }
    return fmt::format("nmea log: the file ends in {} zero byte(s) after its text (a logger cut "
                       "off while it wrote); they were not read",
                       decoder.reader.trailing_nul_bytes);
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
