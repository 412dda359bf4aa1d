/*
 * Drives whole files through the decoder and checks what comes out. A LineSplitter cuts read
 * chunks into lines, a FeedLineReader labels them and sorts out comments and binary data, and
 * decode_feed classifies them in file order and collects observations, with a second pass when the
 * file's date shows up only after undated times. FeedDecoderTest writes text into a directory of
 * its own, decodes it and compares counters, often with those the log generator kept. Other tests
 * compare two ways to the same result. The tests on real logs skip themselves when their data is
 * absent.
 */
#include "fixtures/feed_reference.hpp"
#include "fixtures/nmea_builder.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "nav/feed.hpp"
#include "nav/nmea_values.hpp"

#include <array>
#include <cctype>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(LineSplitter, LineEndsChunksAndLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::uint64_t max_line_bytes;
        std::vector<std::string> lines;
        std::optional<std::string> last; // what the end of input gives
        std::uint64_t overlong;
    };
    // The limit applies to the line without its end: 4096 bytes pass, 4097 do not. The over-long
    // rows expect the whole line to go, with no first part handed out, and to be counted once even
    // when it arrives as 3000 + 1097 bytes.
    const std::string exact(4096, 'x');
    const std::string over(4097, 'y');
    // Because blank lines vanish, CR and LF can each be treated as an end of their own: the empty
    // line inside a CR LF or LF CR pair is simply dropped, even when the pair is split over two
    // chunks, as in the third row.
    const Case cases[] = {
        {"every line end", {"a\r\nb\n\rc\rd\ne"}, 4096, {"a", "b", "c", "d"}, "e", 0},
        {"blank lines vanish", {"\r\n\r\na\r\n\r\n\n\nb\r\n"}, 4096, {"a", "b"}, {}, 0},
        {"split sentence",
         {"$GPHDT,27", "4.1,T*35", "\r", "\n"},
         4096,
         {"$GPHDT,274.1,T*35"},
         {},
         0},
        {"exact limit", {exact + "\n"}, 4096, {exact}, {}, 0},
        {"one byte over", {over + "\nnext\n"}, 4096, {"next"}, {}, 1},
        {"over across chunks",
         {over.substr(0, 3000), over.substr(3000), "\r\nz"},
         4096,
         {},
         "z",
         1},
        {"exact across chunks",
         {exact.substr(0, 100), exact.substr(100), "\n"},
         4096,
         {exact},
         {},
         0},
        {"unterminated over-long", {over}, 4096, {}, {}, 1},
        {"nothing pending", {"a\n"}, 4096, {"a"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter s = new_line_splitter(c.max_line_bytes);
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks) {
            for (auto& line : split_complete_lines(s, chunk)) {
                lines.push_back(std::move(line));
            }
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(finish_line_splitter(s), c.last);
        EXPECT_EQ(s.overlong_lines, c.overlong);
        EXPECT_FALSE(finish_line_splitter(s)) << "a second finish gives nothing";
        // After an unterminated over-long line the splitter must also leave its discarding state,
        // or it would throw away the start of whatever came next.
        EXPECT_FALSE(s.discarding);
        EXPECT_EQ(s.overlong_lines, c.overlong);
    }
}

TEST(LineSplitter, FileLimitIsEightMebibytes) {
    LineSplitter s = new_line_splitter(kFileMaxLineBytes);
    const std::string exact(kFileMaxLineBytes, 'a');
    auto lines = split_complete_lines(s, exact + "\n" + exact + "b\n");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].size(), kFileMaxLineBytes);
    EXPECT_EQ(s.overlong_lines, 1U);
}

class FeedDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name make the directory unique, so tests can run in parallel
        // processes without writing over each other's files.
        dir_ = fs::temp_directory_path() /
               fmt::format("kestrune_feed_{}_{}", ::getpid(), info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writing a name again replaces the whole file; the tests that decode the same name several
    // times, or let a log grow, depend on this.
    fs::path write(const std::string& name, std::string_view text) {
        const fs::path path = dir_ / name;
        fixtures::write_text_file(path, text);
        return path;
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. A
    // failed decode is therefore reported here, and the test goes on with the decoder in whatever
    // state it was left.
    FeedDecoder decode(const std::string& name, std::string_view text, FeedOptions options = {}) {
        FeedDecoder d = new_feed_decoder(write(name, text), std::move(options));
        const Status status = decode_feed(d);
        EXPECT_TRUE(status) << (status ? "" : status.error().full_text());
        return d;
    }

    fs::path dir_;
};

std::array<std::size_t, 8> kind_counts(const std::vector<FeedObservation>& observations) {
    // One slot for each alternative of ObservationKind, indexed by its position in the variant. A
    // ninth alternative would be counted outside the array, so the size has to grow with the
    // variant.
    std::array<std::size_t, 8> counts{};
    for (const auto& o : observations) {
        ++counts[o.kind.index()];
    }
    return counts;
}

void expect_counts(const FeedDecoder& d, const fixtures::MixedLogCounts& expected) {
    const FeedClassifier& c = d.classifier;
    EXPECT_EQ(c.lines, expected.lines);
    EXPECT_EQ(c.checksum_ok, expected.checksum_ok);
    EXPECT_EQ(c.checksum_missing, expected.checksum_missing);
    EXPECT_EQ(c.checksum_bad, expected.checksum_bad);
    EXPECT_EQ(c.partial, expected.partial);
    EXPECT_EQ(c.other_lines, expected.other_lines);
    EXPECT_EQ(c.sentences, expected.sentences);
    const auto kinds = kind_counts(d.observations);
    // The numbers are positions in the variant, so reordering its alternatives changes what these
    // lines compare. Position 6 holds the magnetometer readings, which this helper leaves to other
    // tests.
    EXPECT_EQ(kinds[0], expected.fixes);
    EXPECT_EQ(kinds[1], expected.headings);
    EXPECT_EQ(kinds[3], expected.motions);
    EXPECT_EQ(kinds[4], expected.depths);
    EXPECT_EQ(kinds[5], expected.temperatures);
    EXPECT_EQ(kinds[7], 0U) << "Sentence observations are never kept";
}

fixtures::MixedLogSpec busy_log() {
    fixtures::MixedLogSpec spec;
    spec.seconds = 120;
    spec.mtw = true;
    // No two of these intervals share a factor, which keeps the special lines from falling into
    // one short repeating pattern: multiples of 3 and 4 first meet at 12, those of 7 and 11 at 77.
    spec.bad_checksum_every = 7;
    spec.cut_off_every = 11;
    spec.foreign_every = 13;
    spec.proprietary_every = 5;
    spec.tag_block_every = 3;
    spec.blank_every = 4;
    return spec;
}

TEST_F(FeedDecoderTest, MixedLogCountsEveryLineKind) {
    fixtures::MixedLogCounts expected;
    const std::string text = fixtures::mixed_log_text(busy_log(), &expected);
    const FeedDecoder d = decode("mixed.nmea", text);
    expect_counts(d, expected);
    EXPECT_EQ(d.classifier.first_date_days, 19783);
    for (const auto& o : d.observations) {
        EXPECT_EQ(o.source, "mixed");
        EXPECT_NE(o.time_basis, TimeBasis::Receive);
        // 1709294400 is noon on 2024-03-01, 19783 * 86400 + 43200. The 120 seconds of log must
        // stay inside this window, so a time placed on a wrong day fails at once.
        EXPECT_GE(o.time, 1709294400.0);
        EXPECT_LT(o.time, 1709294400.0 + 121.0);
    }
}

TEST_F(FeedDecoderTest, AllLineEndsGiveTheSameResult) {
    std::optional<nlohmann::json> first;
    for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
        fixtures::MixedLogSpec spec = busy_log();
        spec.line_end = end;
        fixtures::MixedLogCounts expected;
        const FeedDecoder d = decode("ends.log", fixtures::mixed_log_text(spec, &expected));
        expect_counts(d, expected);
        const nlohmann::json summary = feed_decoder_summary(d);
        if (first) {
            EXPECT_EQ(summary, *first) << "line end " << nlohmann::json(end).dump();
        } else {
            first = summary;
        }
    }
}

TEST_F(FeedDecoderTest, LinesAcrossChunkBoundaries) {
    fixtures::MixedLogSpec spec = busy_log();
    spec.seconds = 8000; // about 2.6 MB: several 1 MiB chunks
    fixtures::MixedLogCounts expected;
    const std::string text = fixtures::mixed_log_text(spec, &expected);
    ASSERT_GT(text.size(), 2 * kFeedReadChunkBytes);
    const FeedDecoder d = decode("big.log", text);
    expect_counts(d, expected);
    EXPECT_EQ(d.reader.offset, text.size());
    EXPECT_EQ(d.reader.splitter.overlong_lines, 0U);
}

TEST_F(FeedDecoderTest, UnterminatedAndOverlongLastLines) {
    // The last heading has neither line end nor checksum, yet it is decoded when the input ends.
    // The huge line below also lacks its end, but one byte over the limit it is dropped whole and
    // counted in overlong_lines, not in lines.
    const FeedDecoder tail = decode("tail.log", "$GPHDT,274.1,T*35\n$GPHDT,100.0,T");
    EXPECT_EQ(tail.classifier.lines, 2U);
    ASSERT_EQ(tail.observations.size(), 2U);
    EXPECT_EQ(std::get<obs::HeadingTrue>(tail.observations[1].kind).heading_deg, 100.0);

    const std::string huge(kFileMaxLineBytes + 1, 'q');
    const FeedDecoder overlong = decode("overlong.log", "$GPHDT,274.1,T*35\r\n" + huge);
    EXPECT_EQ(overlong.classifier.lines, 1U);
    EXPECT_EQ(overlong.reader.splitter.overlong_lines, 1U);
}

// Zero bytes after the last line (a logger cut off while it wrote) are read past, counted and
// noted; the lines before them decode as without them, also when the padding spans chunks.
TEST_F(FeedDecoderTest, TrailingZeroBytesAreCountedAndNoted) {
    fixtures::MixedLogCounts expected;
    const std::string text = fixtures::mixed_log_text(busy_log(), &expected);
    // The amounts cover no padding, a few bytes, and 3 MiB and 5 bytes, which fills whole reads
    // with nothing but zeros. With 0 there must be no note at all.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{1}, std::size_t{16},
                                      std::size_t{4096}, (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(padding);
        DiagnosticCapture notes;
        const FeedDecoder d = decode("padded.log", text + std::string(padding, '\0'));
        expect_counts(d, expected);
        EXPECT_EQ(d.reader.trailing_nul_bytes, padding);
        EXPECT_EQ(d.reader.splitter.overlong_lines, 0U);
        const std::vector<std::string> expected_notes =
            padding == 0 ? std::vector<std::string>{}
                         : std::vector<std::string>{fmt::format(
                               "nmea log: the file ends in {} zero byte(s) after its text (a "
                               "logger cut off while it wrote); they were not read",
                               padding)};
        EXPECT_EQ(notes.lines(), expected_notes);
    }
    // A last line cut off by the padding keeps what was written of it.
    const FeedDecoder cut =
        decode("cut.log", "$GPHDT,274.1,T*35\n$GPHDT,100.0,T" + std::string(16, '\0'));
    ASSERT_EQ(cut.observations.size(), 2U);
    EXPECT_EQ(cut.reader.trailing_nul_bytes, 16U);
}

TEST_F(FeedDecoderTest, EmptyFileDecodesToNothing) {
    const FeedDecoder d = decode("empty.log", "");
    EXPECT_EQ(d.classifier.lines, 0U);
    EXPECT_TRUE(d.observations.empty());
    EXPECT_EQ(feed_decoder_summary(d)["rejected"], 0);
}

TEST_F(FeedDecoderTest, SecondPassPlacesEarlyTimesOnTheLaterDate) {
    // GGA sentences before the first RMC: without a date they land on 1970-01-01.
    const std::string text =
        fixtures::nmea_sentence("GPGGA,235958,4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,") + "\n" +
        fixtures::nmea_sentence("GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,") + "\n" +
        fixtures::nmea_sentence("GPRMC,000001,A,4807.038,N,01131.000,E,1.0,10.0,020324,,") + "\n" +
        fixtures::nmea_sentence("GPGGA,000002,4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,") + "\n";
    const FeedDecoder d = decode("early.nmea", text);
    EXPECT_EQ(d.options.date_hint, 19784) << "the second pass replaced the first";
    ASSERT_EQ(d.observations.size(), 5U);
    // The hint is 2024-03-02; 23:59:58 lies nearest its noon on the same day, and from then on
    // each time follows the latest one.
    const double march2 = 19784 * 86400.0;
    EXPECT_EQ(d.observations[0].time, march2 + 86398.0);
    EXPECT_EQ(d.observations[1].time, march2 + 86399.0);
    EXPECT_EQ(d.observations[2].time, march2 + 1.0); // RMC carries its own date
    // 00:00:02 is placed next to the latest time, 23:59:59 on March 2: three seconds on beats
    // 86397 seconds back, so it falls on March 3. The RMC's earlier time, march2 + 1, did not pull
    // the latest time back.
    EXPECT_EQ(d.observations[4].time, march2 + 86400.0 + 2.0);
}

// What a decode leaves, observation by observation, for comparing two decodes.
std::vector<std::string> observation_texts(const FeedDecoder& d) {
    std::vector<std::string> texts;
    for (const FeedObservation& o : d.observations) {
        // Formatting a double with {} gives the shortest text that reads back as the same value,
        // so equal texts mean equal times, not just times that look alike when rounded.
        std::string text = fmt::format("{} {} {} {}", o.kind.index(), o.time,
                                       static_cast<int>(o.time_basis), o.source.view());
        if (const auto* fix = std::get_if<obs::Fix>(&o.kind)) {
            text += fmt::format(" {} {}", fix->lat.value_or(-999.0), fix->lon.value_or(-999.0));
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string gga_seconds(std::uint64_t count) {
    std::string text;
    // One sentence a second from midnight: i = 3725 gives 01:02:05. A count of 30000 ends at
    // 08:19:59, well before the hour would wrap at 24.
    for (std::uint64_t i = 0; i < count; ++i) {
        text += fixtures::nmea_sentence(
                    fmt::format("GPGGA,{:02}{:02}{:02},4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,",
                                i / 3600 % 24, i / 60 % 60, i % 60)) +
                "\n";
    }
    return text;
}

// A first pass that must be redone with the file's date may stop as soon as it knows: what is
// left is exactly a decode given that date from the start, wherever in the file it shows.
TEST_F(FeedDecoderTest, RedoneFirstPassEqualsADecodeWithTheDate) {
    const std::string rmc =
        fixtures::nmea_sentence("GPRMC,000001,A,4807.038,N,01131.000,E,1.0,10.0,020324,,");
    fixtures::MixedLogSpec busy = busy_log();
    busy.seconds = 8000;
    const std::string early_in_big_file = fixtures::mixed_log_text(busy);
    const std::string gga = gga_seconds(30000); // about 2 MiB
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"date in the first chunk of several", early_in_big_file},
        {"date after two chunks", gga + rmc + "\n" + gga_seconds(50) + "bad line\n"},
        {"date only in the unterminated last line", gga + rmc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.text.size(), kFeedReadChunkBytes);
        const FeedDecoder d = decode("redone.log", c.text);
        ASSERT_TRUE(d.classifier.first_date_days);
        // A log whose date comes first leaves the hint empty, as DatedLogKeepsItsFirstPass checks.
        // The hint was not given here either, so finding it set shows that the decode was redone.
        EXPECT_EQ(d.options.date_hint, d.classifier.first_date_days) << "a second pass ran";
        FeedOptions dated;
        dated.date_hint = d.classifier.first_date_days;
        const FeedDecoder expected = decode("redone.log", c.text, dated);
        EXPECT_EQ(feed_decoder_summary(d), feed_decoder_summary(expected));
        EXPECT_EQ(observation_texts(d), observation_texts(expected));
        EXPECT_EQ(d.reader.offset, c.text.size()) << "the whole file was read";
    }
}

// The list is reserved from a count of the lines: made once, it never grows to twice its size,
// also for a log of short sentences whose list is several times the size of the file.
TEST_F(FeedDecoderTest, ObservationListIsMadeOnce) {
    const std::string upper =
        fixtures::nmea_sentence("GPRMC,120001,A,4807.038,N,01131.000,E,1.0,10.0,010324,,");
    // Changing case flips one bit, 0x20, in each letter. The sentence has eight letters, an even
    // number, so the flips cancel in the XOR checksum and it still matches.
    std::string lower = upper;
    for (char& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // The count ahead of the decode has to see an RMC in lower case and behind a TAG block or a
    // record prefix too, or it would reserve too little for two observations. A heading line is 16
    // bytes long and its observation 64, so a bound taken from the file size would fall short.
    const struct {
        const char* name;
        std::string line;
        std::size_t observations; // per line
    } cases[] = {
        {"RMC", upper, 2},
        {"lower-case rmc", lower, 2},
        {"behind a TAG block", fixtures::with_tag_block("s:r1", upper), 2},
        {"in session records", fixtures::session_record_line(1709294400123, "gps", upper), 2},
        {"short headings", fixtures::nmea_sentence("IIHDT,1.5,T"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < 1000; ++i) {
            text += c.line + "\n";
        }
        const FeedDecoder d = decode("dense.log", text);
        ASSERT_EQ(d.observations.size(), 1000 * c.observations);
        // 2000 observations may have at most 2002 places. A vector grown by doubling from one
        // would stop at 2048, and at 1024 for the 1000 headings, so both would fail.
        EXPECT_LE(d.observations.capacity(), d.observations.size() + 2);
    }
}

// The count runs over 8 MiB ranges of the file side by side: an RMC line cut by a range's end
// must still be counted for its two observations, so the list is not grown to twice its size.
TEST_F(FeedDecoderTest, ObservationCountHoldsAcrossRangeEnds) {
    const std::string line =
        fixtures::nmea_sentence("GPRMC,120001,A,4807.038,N,01131.000,E,1.0,10.0,010324,,") + "\n";
    constexpr std::size_t kRange = 8U << 20;
    std::string text;
    // The text runs past the second range end, so two ends fall inside it. With a line of 60
    // bytes, 8388608 leaves a remainder of 8, which puts the first cut just after the sentence
    // type and the second 16 bytes into a line.
    while (text.size() < 2 * kRange + line.size()) {
        text += line;
    }
    ASSERT_NE(kRange % line.size(), 0U) << "a line must straddle each range end";
    const FeedDecoder d = decode("ranges.log", text);
    const std::size_t lines = text.size() / line.size();
    ASSERT_EQ(d.observations.size(), 2 * lines);
    // Two more for the file's end, two more for each cut line.
    EXPECT_LE(d.observations.capacity(), d.observations.size() + 2 + 2 * 2);
}

// Lines are parsed side by side in batches and classified afterwards in file order: the result
// must be what classifying every line of the file in turn gives, across chunk and batch ends,
// with a magnetometer rule learnt midway, session records, comments and binary lines mixed in.
TEST_F(FeedDecoderTest, BatchedDecodeEqualsClassifyingLineByLine) {
    fixtures::MixedLogSpec spec = busy_log();
    spec.seconds = 1;
    fixtures::MixedLogGenerator generator(spec);
    std::string text;
    for (int second = 0; text.size() < 3 * kFeedReadChunkBytes; ++second) {
        text += generator.next_second();
        const double t = 1709294400.0 + second;
        if (second % 3 == 0) {
            text += fixtures::mag_csv_line(48123.45 + 0.37 * (second % 50), t, 80) + "\n";
        }
        if (second % 17 == 0) {
            text += fixtures::session_record_line(static_cast<std::uint64_t>(t * 1000.0) + 250,
                                                  "gps", fixtures::nmea_sentence("GPHDT,12.5,T")) +
                    "\n";
        }
        if (second % 29 == 0) {
            text += "# a comment\n\xFF\xFE binary\n";
        }
        if (second == 2000) {
            // No single read can hold this line, so it is certain to be cut by a chunk's end and
            // has to be carried over.
            text += std::string(kFeedReadChunkBytes + 7, 'x') + "\n"; // past a whole chunk
        }
    }
    text += fixtures::nmea_sentence("GPHDT,99.0,T"); // unterminated
    const FeedDecoder d = decode("batched.log", text);

    // The reference gets d.options, not the defaults: they include any date hint that a second
    // pass stored, without which early times could fall on another day.
    const auto classified = fixtures::classify_every_line(dir_ / "batched.log", d.options);
    ASSERT_TRUE(classified);
    const FeedClassifier& reference = classified->classifier;
    const std::vector<FeedObservation>& observations = classified->observations;

    // These three make sure that the text really had thousands of lines, a learnt rule and binary
    // data; without them equal results could come from an input that tests little.
    ASSERT_GT(reference.lines, 4 * 4096U);
    ASSERT_GT(reference.mag_lines, 100U);
    ASSERT_GT(reference.binary_frames, 0U);
    EXPECT_EQ(feed_decoder_summary(d), feed_decoder_summary(reference));
    ASSERT_EQ(d.observations.size(), observations.size());
    for (std::size_t i = 0; i < observations.size(); ++i) {
        ASSERT_EQ(d.observations[i], observations[i]) << "observation " << i;
    }
}

// The lines of a plain log are read as they are, without the session record path, unless a
// byte shows they are not plain text: wherever in the line that byte is.
TEST_F(FeedDecoderTest, BinaryAndRecordLinesAreFoundAnywhereInTheLine) {
    const std::string sentence = fixtures::nmea_sentence("GPHDT,274.1,T");
    std::string text;
    std::uint64_t binary = 0;
    // The end position is included, so the 17 bytes of $GPHDT,274.1,T*35 give 18 lines. The byte
    // FF cannot occur in UTF-8, so each of them has to count as binary wherever it sits.
    for (std::size_t at = 0; at <= sentence.size(); ++at) {
        text += sentence.substr(0, at) + "\xFF" + sentence.substr(at) + "\n";
        ++binary;
    }
    // The label lengths lie on and around 8 and 16, which shifts the start of the sentence across
    // the steps of a scan that takes eight bytes at a time.
    for (const std::size_t length : {1U, 7U, 8U, 9U, 16U, 17U}) {
        const std::string label(length, 'g');
        text += fixtures::session_record_line(1709294400123, label, sentence) + "\n";
    }
    const FeedDecoder d = decode("plain.log", text);
    EXPECT_EQ(d.classifier.binary_frames, binary);
    ASSERT_EQ(d.observations.size(), 6U);
    std::size_t length_index = 0;
    for (const std::size_t length : {1U, 7U, 8U, 9U, 16U, 17U}) {
        const FeedObservation& o = d.observations[length_index++];
        EXPECT_EQ(o.source, std::string(length, 'g'));
        EXPECT_EQ(o.time_basis, TimeBasis::Receive);
    }
}

TEST_F(FeedDecoderTest, DatedLogKeepsItsFirstPass) {
    fixtures::MixedLogSpec spec;
    spec.seconds = 30;
    // The date is known before the first undated time has to be placed, so no pass is redone and
    // date_hint stays empty.
    spec.rmc_first = true; // the RMC, with its date, comes before the GGA
    const FeedDecoder d = decode("dated.log", fixtures::mixed_log_text(spec));
    EXPECT_FALSE(d.options.date_hint);
    EXPECT_EQ(d.observations.front().time, spec.start_time);
}

TEST_F(FeedDecoderTest, SessionFileRecordsHeaderAndBinary) {
    const std::string text =
        "# kestrune live session\n" +
        fixtures::session_record_line(1709294400123, "gps", "$GPHDT,274.1,T*35") + "\n" +
        fixtures::session_record_line(1709294400500, "raw", "!BIN AP8Q") + "\n" +
        fixtures::session_record_line(1709294401000, "gps",
                                      "$GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,") +
        "\n" + fixtures::session_record_line(1709294401200, "gps", "$GPHDT,275.0,T") + "\n" +
        "\xB0 not text\n" + "plain line from elsewhere\n";
    const FeedDecoder d = decode("session-20240301.nmealog", text);
    const FeedClassifier& c = d.classifier;
    // Four lines reach the classifier: three NMEA sentences and the plain line. The header is
    // dropped, and the !BIN record and the line starting with B0, which is not valid UTF-8, go to
    // binary_frames.
    EXPECT_EQ(c.lines, 4U) << "header and binary lines are not classified";
    EXPECT_EQ(c.binary_frames, 2U);
    // The plain line is first held as a possible reading; it counts as rejected because the decode
    // flushes held lines at its end.
    EXPECT_EQ(c.other_lines, 1U);
    ASSERT_EQ(d.observations.size(), 3U);
    EXPECT_EQ(d.observations[0].source, "gps");
    EXPECT_EQ(d.observations[0].time_basis, TimeBasis::Receive);
    // No sentence time has come yet, so this receive time stays as recorded. The GGA after it says
    // 12:00:01 and was received at 1709294401.0, an offset of 0.
    EXPECT_EQ(d.observations[0].time, 1709294400.123);
    EXPECT_EQ(d.observations[1].time, 1709294401.0);
    // Receive time 1709294401.2 on the sentence clock: the GGA said .0 when received at 1.0.
    EXPECT_EQ(d.observations[2].time_basis, TimeBasis::Receive);
    EXPECT_DOUBLE_EQ(d.observations[2].time, 1709294401.2);
    EXPECT_EQ(
        c.rejected_samples,
        std::vector<std::string>{"not NMEA, not a magnetometer line: plain line from elsewhere"});
}

TEST_F(FeedDecoderTest, SourceLabelComesFromTheFileStem) {
    const FeedDecoder d = decode("survey.2024.nmea", "$GPHDT,274.1,T*35\n");
    ASSERT_EQ(d.observations.size(), 1U);
    // Only the last extension goes. The next four paths end in a slash, are empty, name the parent
    // folder or are not UTF-8, so they give no usable stem and fall back to log; a leading dot
    // starts no extension, so .hidden stays whole.
    EXPECT_EQ(d.observations[0].source, "survey.2024");
    EXPECT_EQ(new_feed_line_reader("folder/").source_label, "log");
    EXPECT_EQ(new_feed_line_reader("").source_label, "log");
    EXPECT_EQ(new_feed_line_reader("folder/..").source_label, "log");
    EXPECT_EQ(new_feed_line_reader("a/\xFF\xFE.log").source_label, "log");
    EXPECT_EQ(new_feed_line_reader("a/.hidden").source_label, ".hidden");
}

// A byte-order mark at the start of the file is not part of the first sentence; later in the
// file the same bytes are data.
TEST_F(FeedDecoderTest, ByteOrderMarkAtTheStartCostsNoSentence) {
    const FeedDecoder d = decode("bom.log", "\xEF\xBB\xBF$GPHDT,274.1,T*35\n$GPHDT,12.0,T\n");
    EXPECT_EQ(d.observations.size(), 2U);
    // With the mark left in front, the first line would not begin with $ and its matching checksum
    // would not be counted. The second line has no checksum.
    EXPECT_EQ(d.classifier.checksum_ok, 1U);

    const fs::path path = write("inner.log", "$GPHDT,1.0,T\n\xEF\xBB\xBF$GPHDT,2.0,T\n");
    FeedLineReader reader = new_feed_line_reader(path);
    const auto lines = read_feed_chunks(reader);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2U);
    EXPECT_EQ((*lines)[0].payload, "$GPHDT,1.0,T");
    EXPECT_EQ((*lines)[1].payload, "\xEF\xBB\xBF$GPHDT,2.0,T");
    // Two lines of 13 bytes and the mark's 3 make 29. The offset must count bytes of the file, or
    // a later read would continue at the wrong place.
    EXPECT_EQ(reader.offset, 29U) << "the mark's bytes are read all the same";
}

TEST_F(FeedDecoderTest, ReadFailuresNameThePath) {
    const fs::path missing = dir_ / "missing.log";
    FeedDecoder d = new_feed_decoder(missing, {});
    const Status status = decode_feed(d);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "read " + missing.string());
    EXPECT_TRUE(status.error().full_text().starts_with("read " + missing.string() + ": "));

    FeedDecoder folder = new_feed_decoder(dir_, {});
    ASSERT_FALSE(decode_feed(folder));
}

TEST_F(FeedDecoderTest, ReadFeedChunksContinuesFromTheOffset) {
    const fs::path path = write("grow.log", "$GPHDT,1.0,T\n$GPHDT,2.0");
    FeedLineReader reader = new_feed_line_reader(path);
    // The first read takes 23 bytes: one whole line and $GPHDT,2.0, which stays with the reader.
    // The second starts at byte 23, reads only the comma, the T and the line end, and joins them
    // to the kept part.
    auto first = read_feed_chunks(reader);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1U);
    EXPECT_EQ((*first)[0].payload, "$GPHDT,1.0,T");
    EXPECT_EQ((*first)[0].label, "grow");
    fixtures::write_text_file(path, "$GPHDT,1.0,T\n$GPHDT,2.0,T\n");
    auto second = read_feed_chunks(reader);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1U);
    EXPECT_EQ((*second)[0].payload, "$GPHDT,2.0,T");
    EXPECT_FALSE(flush_partial_line(reader));

    std::vector<SessionLine> out;
    // The comment gives no line at all. C3 opens a two-byte character that 28 does not complete,
    // so that line is binary; the degree sign is proper UTF-8 and stays text.
    raw_line_to_session_line(reader, "# comment", out);
    raw_line_to_session_line(reader, "\xC3\x28", out);
    raw_line_to_session_line(reader, "\u00B0C", out);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_TRUE(out[0].binary);
    EXPECT_EQ(out[0].payload, "\xC3\x28");
    EXPECT_FALSE(out[1].binary);
}

TEST_F(FeedDecoderTest, SummaryJson) {
    const std::string text = "$GPHDT,274.1,T*35\n"
                             "$GPHDT,274.1,T*36\n"
                             "$GPGGA,1\n"
                             "say \"hi\" \\ there\x01\n"
                             "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,290224,,\n"
                             "\xFF\n";
    FeedOptions no_learning;
    no_learning.no_auto_mag = true;
    const FeedDecoder d = decode("s.log", text, no_learning);
    // Six lines went in and lines says 5, as the FF line is binary. rejected is 3: one bad
    // checksum, one cut-off and one other line. The RMC lacks a checksum but its values are read,
    // so it counts as missing and is not rejected.
    EXPECT_EQ(json_tree_text(feed_decoder_summary(d), JsonLayout::pretty),
              R"({
  "binaryFrames": 1,
  "checksumBad": 1,
  "checksumMissing": 2,
  "checksumOk": 1,
  "firstDateDays": 19782,
  "lines": 5,
  "magLines": 0,
  "magRule": null,
  "otherLines": 1,
  "partial": 1,
  "rejected": 3,
  "rejectedSamples": [
    "bad checksum: $GPHDT,274.1,T*36",
    "cut-off or unreadable: $GPGGA,1",
    "not NMEA, not a magnetometer line: say \"hi\" \\ there\u0001"
  ],
  "sentences": {
    "GGA": 1,
    "HDT": 2,
    "RMC": 1
  },
  "withoutValue": 0
})");
}

TEST_F(FeedDecoderTest, SummaryCarriesTheLearntRule) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += fixtures::mag_csv_line(48123.45 + 0.37 * i * i, 1709294400.0 + i, 80) + "\n";
    }
    const FeedDecoder d = decode("mag.txt", text);
    const nlohmann::json summary = feed_decoder_summary(d);
    // The first ten are released by the detection and the other 30 read directly. Their times have
    // no date, so firstDateDays stays null.
    EXPECT_EQ(summary["magLines"], 40);
    EXPECT_EQ(summary["magRule"]["autoDetected"], true);
    EXPECT_EQ(summary["magRule"]["delimiter"], ",");
    EXPECT_EQ(summary["magRule"]["timeField"], 1);
    EXPECT_EQ(summary["firstDateDays"], nullptr);
    EXPECT_EQ(kind_counts(d.observations)[6], 40U);
}

// Real logs from other receivers and loggers, when the folder is there.
std::optional<fs::path> real_file(const char* name) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    if (root == nullptr) {
        return std::nullopt;
    }
    const fs::path path = fs::path(root) / name;
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return path;
}

struct LineTally {
    std::uint64_t lines = 0;
    std::uint64_t starting_with_dollar = 0;
    std::uint64_t gga = 0;
};

// Counts what a plain reading of the file sees, independently of the decoder.
LineTally tally(const fs::path& path) {
    const std::string text = *read_file_text(path);
    LineTally t;
    std::size_t start = 0;
    while (start < text.size()) {
        // Cutting at CR and LF alike turns CR LF into a line and an empty rest, which the blank
        // check removes, so no pairing is needed.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        if (!is_blank_text(line)) {
            ++t.lines;
            t.starting_with_dollar += line.starts_with('$');
            // In $GPGGA, the characters 3 to 6 are GGA and the comma, which fits any talker of two
            // letters. The length test comes first because substr throws when the start lies past
            // the end.
            t.gga += line.size() > 6 && line.substr(3, 4) == "GGA,";
        }
        start = end + 1;
    }
    return t;
}

// Every counted line is a sentence (under one checksum state) or a non-sentence line (a
// reading or a rejected line): nothing is lost.
void expect_every_line_accounted(const FeedClassifier& c) {
    // partial and without_value are left out of the sum, since they come on top of a checksum
    // state. The sum holds only after the held lines were flushed, as a pending line is in none of
    // these counters.
    EXPECT_EQ(c.lines,
              c.checksum_ok + c.checksum_missing + c.checksum_bad + c.other_lines + c.mag_lines);
    std::uint64_t by_type = 0;
    for (const auto& [type, count] : c.sentences) {
        by_type += count;
    }
    EXPECT_EQ(by_type, c.checksum_ok + c.checksum_missing + c.checksum_bad);
}

struct RealDecode {
    FeedDecoder decoder;
    LineTally tally;
};

// The real file decoded with the default options, its every line checked as accounted for;
// nothing when the file is absent.
std::optional<RealDecode> decode_real(const char* name) {
    const auto path = real_file(name);
    if (!path) {
        return std::nullopt;
    }
    RealDecode r{new_feed_decoder(*path, {}), tally(*path)};
    const Status status = decode_feed(r.decoder);
    EXPECT_TRUE(status) << (status ? "" : status.error().full_text());
    expect_every_line_accounted(r.decoder.classifier);
    // The tally splits the file on its own, so a line lost or doubled by the decoder shows up as a
    // difference here.
    EXPECT_EQ(r.decoder.classifier.lines, r.tally.lines);
    return r;
}

TEST(RealFeeds, MixedTalkerTestVectors) {
    const auto real = decode_real("pynmeagps_pygpsdata-nmea4.log");
    if (!real) {
        GTEST_SKIP() << "KESTRUNE_REALDATA or pynmeagps_pygpsdata-nmea4.log absent";
    }
    const FeedDecoder& d = real->decoder;
    const LineTally& t = real->tally;
    const FeedClassifier& c = d.classifier;
    EXPECT_EQ(c.checksum_ok + c.checksum_missing + c.checksum_bad, t.starting_with_dollar);
    EXPECT_EQ(c.sentences.at("GGA"), t.gga);
    EXPECT_EQ(c.first_date_days, 18692); // 2021-03-06
    EXPECT_GE(c.checksum_ok, t.lines * 9 / 10);
    // Positions from several talkers, all near 53.45 N.
    std::size_t fixes = 0;
    for (const auto& o : d.observations) {
        if (const auto* fix = std::get_if<obs::Fix>(&o.kind); fix && fix->lat) {
            ++fixes;
            EXPECT_NEAR(*fix->lat, 53.45, 0.01);
        }
    }
    EXPECT_GE(fixes, 3U);
}

TEST(RealFeeds, OneHertzReceiverLog) {
    const auto real = decode_real("signalk_gps.log");
    if (!real) {
        GTEST_SKIP() << "KESTRUNE_REALDATA or signalk_gps.log absent";
    }
    const FeedDecoder& d = real->decoder;
    const LineTally& t = real->tally;
    const FeedClassifier& c = d.classifier;
    EXPECT_EQ(c.sentences.at("GGA"), t.gga);
    EXPECT_NEAR(static_cast<double>(t.gga), 1202.0, 5.0);
    EXPECT_EQ(c.other_lines, 0U);
    EXPECT_EQ(c.first_date_days, 16163); // 2014-04-03
    // One fix a second over about 20 minutes, all on the log's date.
    double first = 0.0;
    double last = 0.0;
    for (const auto& o : d.observations) {
        if (std::holds_alternative<obs::Fix>(o.kind) && o.time_basis == TimeBasis::Sentence) {
            first = first == 0.0 ? o.time : first;
            last = o.time;
            EXPECT_EQ(static_cast<std::int64_t>(o.time / 86400.0), 16163);
        }
    }
    // One fix a second makes the span in seconds about equal to the number of GGA lines; the 60
    // leaves room for gaps.
    EXPECT_NEAR(last - first, static_cast<double>(t.gga), 60.0);
}

TEST(RealFeeds, MagnetometerMakerLogIsForeignButNotLost) {
    const auto real = decode_real("magnetometrygui_snippetBob_SeaSPY.txt");
    if (!real) {
        GTEST_SKIP() << "KESTRUNE_REALDATA or magnetometrygui_snippetBob_SeaSPY.txt absent";
    }
    // Too few rows for a detection at the tenth held line: all held lines become other lines.
    EXPECT_EQ(real->decoder.classifier.other_lines, real->tally.lines);
    EXPECT_TRUE(real->decoder.observations.empty());
}

TEST_F(FeedDecoderTest, MagnetometerMakerRowsAreLearnt) {
    const auto path = real_file("magnetometrygui_snippetBob_SeaSPY.txt");
    if (!path) {
        GTEST_SKIP() << "KESTRUNE_REALDATA or magnetometrygui_snippetBob_SeaSPY.txt absent";
    }
    // The maker's header and its five rows repeated: enough rows for a detection.
    const std::string original = *read_file_text(*path);
    std::string header;
    std::string rows;
    std::size_t start = 0;
    while (start < original.size()) {
        // The last line may have no line end; find then returns npos, and min turns that into the
        // end of the text.
        const std::size_t end = std::min(original.find('\n', start), original.size());
        const std::string line = original.substr(start, end - start);
        (line.starts_with('/') || line.starts_with("Reading_Date") ? header : rows) +=
            line.empty() ? "" : line + "\n";
        start = end + 1;
    }
    std::string text = header;
    for (int i = 0; i < 6; ++i) {
        text += rows;
    }
    const FeedDecoder d = decode("seaspy.txt", text);
    ASSERT_TRUE(d.classifier.active_rule);
    EXPECT_EQ(d.classifier.active_rule->field, 2U); // Magnetic_Field
    EXPECT_EQ(d.classifier.active_rule->delimiter, ",");
    // At ten held lines there are six header lines and four rows, too few for a detection, so the
    // next try comes at 30 with 24 rows. It releases those, the header lines become other lines,
    // and the last six rows are read directly: 24 + 6 = 30.
    EXPECT_EQ(d.classifier.mag_lines, 30U);
    EXPECT_EQ(d.classifier.other_lines, 6U);
    const auto& first = std::get<obs::Mag>(d.observations.front().kind);
    EXPECT_EQ(first.field_nt, 48640.927);
}

} // namespace
} // namespace kestrune
