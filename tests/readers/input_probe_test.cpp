#include "fixtures/byte_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "readers/input_probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

std::string gga(int second) {
    return fixtures::nmea_sentence(
        fmt::format("GPGGA,1200{:02}.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", second));
}

// `sentences` GGA lines then `others` foreign text lines.
std::string log_text(int sentences, int others) {
    std::string text;
    for (int i = 0; i < sentences; ++i) {
        text += gga(i) + "\r\n";
    }
    for (int i = 0; i < others; ++i) {
        text += fmt::format("not a sentence {}\n", i);
    }
    return text;
}

class InputProbe : public ::testing::Test {
  protected:
    bool probe(const std::string& content) {
        const auto path = folder_.path() / ("f" + std::to_string(counter_++) + ".txt");
        fixtures::write_file(
            path, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        return probe_input_file(path);
    }
    fixtures::TemporaryFolder folder_;
    int counter_ = 0;
};

TEST_F(InputProbe, SentenceShareThresholds) {
    struct Case {
        int sentences;
        int others;
        bool text_log;
    };
    const Case cases[] = {
        {2, 2, false}, {3, 7, true}, {3, 8, false}, {30, 0, true}, {0, 30, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(probe(log_text(c.sentences, c.others)), c.text_log)
            << c.sentences << "/" << c.others;
    }
    // Bad checksums still count as sentences.
    std::string bad;
    for (int i = 0; i < 5; ++i) {
        bad += fixtures::nmea_sentence("GPHDT,274.1,T", fixtures::NmeaChecksum::wrong) + "\n";
    }
    EXPECT_TRUE(probe(bad));
}

TEST_F(InputProbe, CommentsBlanksAndSessionLines) {
    // Comments and blank lines are not examined lines: 3 sentences among 10 lines plus them.
    std::string text = "# a comment\n\n   \n";
    text += log_text(3, 7);
    text += "#another\n\n";
    EXPECT_TRUE(probe(text));
    // Recorded live-session lines are judged by their sentence.
    std::string session;
    for (int i = 0; i < 5; ++i) {
        session += fixtures::session_record_line(
                       1709294400000ULL + 1000ULL * static_cast<unsigned>(i), "gps", gga(i)) +
                   "\n";
    }
    EXPECT_TRUE(probe(session));
}

// A file the live page recorded is a session file by its first line, whatever the feed put
// after it: a device's long banner, or text lines with NUL bytes early on (both are far from a
// third of sentences among the first 200 lines, or more than 1 % binary bytes).
TEST_F(InputProbe, SessionFilesAreReadWhateverFollowsTheHeader) {
    const std::string header =
        "#kestrune-session v1 (receive time ms, source label, line as received)\n";
    std::string records;
    for (int i = 0; i < 5; ++i) {
        records += fixtures::session_record_line(
                       1709294400000ULL + 1000ULL * static_cast<unsigned>(i), "gps", gga(i)) +
                   "\n";
    }
    std::string banner;
    for (int i = 0; i < 150; ++i) {
        banner += fixtures::session_record_line(1709294300000ULL, "gps",
                                                fmt::format("GNSS receiver v2.{} boot", i)) +
                  "\n";
    }
    std::string nuls;
    for (int i = 0; i < 20; ++i) {
        nuls += fixtures::session_record_line(1709294300000ULL, "gps",
                                              std::string("\0\0\0\0 ready", 10)) +
                "\n";
    }
    struct Case {
        std::string name;
        std::string text;
        bool text_log;
    };
    const std::vector<Case> cases = {
        {"banner", header + banner + records, true},
        {"NUL bytes", header + nuls + records, true},
        {"header and nothing else", header, true},
        {"header without its comment", "#kestrune-session v1\r\n" + banner, true},
        {"the banner without the header", banner + records, false},
        {"another version", "#kestrune-session v10\n" + banner + records, false},
        {"the mark further down", "# notes\n" + header + banner + records, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(probe(c.text), c.text_log) << c.name;
    }
}

TEST_F(InputProbe, SizeAndBinaryLimits) {
    EXPECT_FALSE(probe("123456789"));
    EXPECT_FALSE(probe("1234567890")) << "examined, but no sentences";
    // 1,000 bytes of which 10 are NUL: still text; 11: binary. (The NULs come before the last
    // byte: zero bytes at the very end are padding, not content.)
    std::string text = log_text(20, 0);
    text.resize(1000, ' ');
    for (int n : {10, 11}) {
        std::string with_nul = text;
        for (int i = 0; i < n; ++i) {
            with_nul[with_nul.size() - 2 - static_cast<std::size_t>(i)] = '\0';
        }
        EXPECT_EQ(probe(with_nul), n == 10) << n;
        // The same zero bytes at the end: a log padded after a cut-off.
        with_nul = text;
        with_nul.replace(with_nul.size() - static_cast<std::size_t>(n), n, n, '\0');
        EXPECT_TRUE(probe(with_nul)) << n;
    }
    EXPECT_FALSE(probe_input_file(folder_.path() / "missing.txt"));
}

TEST_F(InputProbe, OnlyTheFirstWindowIsRead) {
    // A 200 KiB log whose first 128 KiB are sentences and whose rest is binary: text.
    std::string text;
    while (text.size() < 131072 + 100) {
        text += gga(static_cast<int>(text.size() % 60)) + "\n";
    }
    text.append(70000, '\0');
    EXPECT_TRUE(probe(text));
}

} // namespace
} // namespace kestrune
