// The line splitter, session lines, the feed classifier with magnetometer-rule learning and
// the decoder summary over arbitrary bytes cut into arbitrary chunks.
#include "fixtures/feed_reference.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fuzz_target.hpp"
#include "model/json_writer.hpp"
#include "nav/feed.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kestrune;

namespace {

// Bytes take two routes to the classifier. One cuts them into chunks, rebuilds lines, turns these
// into session lines and classifies them one by one, checking limits on the way. The other writes
// them to a file and requires the batch decoder to agree with plain line-by-line classification.
// Binary lines are only counted here, never classified. The first input byte steers the chunked
// route and is not part of the text.
void classify(FeedClassifier& c, const SessionLine& line) {
    if (line.binary) {
        ++c.binary_frames;
        return;
    }
    (void)classify_feed_line(c, line.payload, line.receive_time, line.label);
}

// The file decoder (lines parsed in batches on the pool, classified in order) against every
// line of the same file classified in turn.
void decode_as_a_file(std::string_view bytes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrune_feed_fuzz_" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream so that the whole text is on disk before the decoder
        // opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    FeedDecoder decoder = new_feed_decoder(path, {});
    const bool decoded = static_cast<bool>(decode_feed(decoder));
    // Reads the same file with the decoder's own options, so it must come before the removal
    // below.
    const auto reference = fixtures::classify_every_line(path, decoder.options);
    std::filesystem::remove(path);
    // The failure tests come first because the comparisons after them dereference reference. Two
    // equal failures still abort.
    if (!decoded || !reference || reference->observations != decoder.observations ||
        feed_decoder_summary(reference->classifier) != feed_decoder_summary(decoder)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the chunk length and a small line limit, so that over-long lines
    // and lines across chunks both occur.
    const std::size_t chunk = 1 + data[0] % 61;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Allows lines of 48 to 247 bytes. A first byte of 17 gives chunks of 18 bytes and a limit of
    // 65.
    LineSplitter splitter = new_line_splitter(48 + data[0] % 200);
    FeedLineReader reader = new_feed_line_reader("fuzz.log");
    FeedClassifier classifier = new_feed_classifier({});
    std::vector<SessionLine> lines;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        for (const std::string& line : split_complete_lines(splitter, bytes.substr(at, chunk))) {
            if (line.size() > splitter.max_line_bytes || line.empty()) {
                std::abort();
            }
            // Emptied before each call, so that session lines from the previous raw line are not
            // classified again.
            lines.clear();
            raw_line_to_session_line(reader, line, lines);
            for (const SessionLine& session_line : lines) {
                classify(classifier, session_line);
            }
        }
    }
    // Text after the last line end comes out only here; without this step an unterminated final
    // line would be lost.
    if (const auto last = finish_line_splitter(splitter)) {
        lines.clear();
        raw_line_to_session_line(reader, *last, lines);
        for (const SessionLine& session_line : lines) {
            classify(classifier, session_line);
        }
    }
    // Must precede the check below, which requires that no line is still waiting.
    flush_unclassified_lines(classifier);
    if (!classifier.pending.empty() || classifier.rejected_samples.size() > 20) {
        std::abort();
    }
    (void)json_tree_text(feed_decoder_summary(classifier));
    // Gets the text uncut and without the small line limit used above.
    decode_as_a_file(bytes);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    const auto add = [&](std::uint8_t first, const std::string& text) {
        std::vector<std::uint8_t> seed{first};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(std::move(seed));
    };
    fixtures::MixedLogSpec spec;
    spec.seconds = 4;
    spec.bad_checksum_every = 2;
    spec.cut_off_every = 3;
    spec.foreign_every = 2;
    spec.tag_block_every = 2;
    spec.line_end = "\r\n";
    add(17, fixtures::mixed_log_text(spec));
    std::string mag;
    for (int i = 0; i < 12; ++i) {
        // The field grows with the square of i (48123.45, 48123.82, 48124.93), so its steps widen
        // while time advances evenly by one second.
        mag += fixtures::mag_csv_line(48123.45 + 0.37 * i * i, 1709294400.0 + i, 80) + "\n";
    }
    add(5, mag);
    // Mixes a comment line, two session records with different labels and a lone byte that is not
    // ASCII.
    add(40, "# header\n" +
                fixtures::session_record_line(1709294400123, "gps", "$GPHDT,274.1,T*35") + "\n" +
                fixtures::session_record_line(1709294400500, "raw", "!BIN AP8Q") + "\n\xB0\n");
    return seeds;
}
