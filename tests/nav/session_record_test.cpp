/*
 * Pins the text form of a session record, which is whole milliseconds, a label and a payload
 * parted by tabs, and the reading of that text back into its parts. Fixed strings fix the writer's
 * output first, then the splitter's, including lines that are not records and must come through
 * unchanged. A seeded random run then joins the two: what is formatted must split into the same
 * values and format again to the same text.
 */
#include "fixtures/nmea_builder.hpp"
#include "nav/session_record.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace kestrune {
namespace {

LinePayload text(std::string_view s) {
    return {LinePayload::Kind::Text, std::string(s)};
}
LinePayload binary(std::string_view s) {
    return {LinePayload::Kind::Binary, std::string(s)};
}

// Seconds become milliseconds by rounding to the nearest: 1709294400.1234 gives ...400123, while
// 1709294400.0005 gives ...400001 where cutting off would give ...400000.
TEST(FormatSessionRecord, TimeLabelAndPayload) {
    EXPECT_EQ(format_session_record(1709294400.1234, "gps 1", text("$GPHDT,274.1,T*35")),
              "1709294400123\tgps 1\t$GPHDT,274.1,T*35");
    // A tab, line feed or carriage return in the label would break the record's layout, so each
    // becomes a space. The payload keeps its tab because it runs to the end of the line.
    EXPECT_EQ(format_session_record(1709294400.0005, "a\tb\nc\rd", text("x\ty")),
              "1709294400001\ta b c d\tx\ty");
    // The length 3 is needed: built from the bare literal, the string would end at its leading
    // zero byte. Bytes 00 FF 10 fill one base64 group exactly, so no padding follows.
    EXPECT_EQ(format_session_record(0, "l", binary(std::string("\x00\xFF\x10", 3))),
              "0\tl\t!BIN AP8Q");
    // Text that itself starts with the marker is encoded too, otherwise the reader would try to
    // decode "hello" as base64.
    EXPECT_EQ(format_session_record(0, "l", text("!BIN hello")), "0\tl\t!BIN IUJJTiBoZWxsbw==");
    // Times with no unsigned millisecond value are clamped: negative and NaN give 0, infinity the
    // largest 64-bit number.
    EXPECT_EQ(format_session_record(-5.0, "l", text("")), "0\tl\t");
    EXPECT_EQ(format_session_record(std::nan(""), "l", text("")), "0\tl\t");
    EXPECT_EQ(format_session_record(std::numeric_limits<double>::infinity(), "l", text("")),
              "18446744073709551615\tl\t");
}

TEST(SplitSessionLine, ReadsRecordsBack) {
    const SessionLine line = split_session_line("1709294400123\tgps 1\t$GPHDT,274.1,T*35", "log");
    EXPECT_EQ(line.receive_time, 1709294400.123);
    EXPECT_EQ(line.label, "gps 1");
    EXPECT_EQ(line.payload, "$GPHDT,274.1,T*35");
    EXPECT_FALSE(line.binary);

    // The space after the base64 is ignored when decoding.
    const SessionLine bytes = split_session_line("1709294400123\tl\t!BIN AP8Q ", "log");
    EXPECT_TRUE(bytes.binary);
    EXPECT_EQ(bytes.payload, std::string("\x00\xFF\x10", 3));

    // Decoded bytes that start with the marker again can only be escaped text, so the binary flag
    // stays false.
    const SessionLine escaped = split_session_line("1709294400123\tl\t!BIN IUJJTiBoZWxsbw==", "x");
    EXPECT_FALSE(escaped.binary);
    EXPECT_EQ(escaped.payload, "!BIN hello");

    // Twelve digits still count as a time, and an empty label is kept rather than replaced by the
    // default. Only the first two tabs separate fields.
    const SessionLine tabs = split_session_line("170929440012\t\ta\tb", "x");
    EXPECT_EQ(tabs.receive_time, 170929440.012);
    EXPECT_EQ(tabs.label, "");
    EXPECT_EQ(tabs.payload, "a\tb");

    // Decoding is strict, and a payload that fails it stays as written while the time and label
    // still count. The cases are foreign characters, short padding, leftover bits that are not
    // zero (the R in "QR==" ends in 0001), a single digit before the padding, and padding in the
    // middle.
    for (const char* undecodable :
         {"!BIN not*base64", "!BIN QQ=", "!BIN QR==", "!BIN Q===", "!BIN QUJD=QUJD"}) {
        const SessionLine kept =
            split_session_line(std::string("1709294400123\tl\t") + undecodable, "x");
        EXPECT_FALSE(kept.binary) << undecodable;
        EXPECT_EQ(kept.payload, undecodable);
        EXPECT_EQ(kept.label, "l");
    }
}

TEST(SplitSessionLine, NonRecordsPassThroughWithTheDefaultLabel) {
    // One broken part disqualifies the whole line: 11 or 15 digits, a letter among the digits, a
    // missing second tab or an empty time. The marker means nothing outside a record, so the last
    // case is not decoded.
    for (const char* plain :
         {"17092944001\tl\tx", "170929440012345\tl\tx", "17092944a0123\tl\tx",
          "1709294400123\tonly one tab", "$GPHDT,274.1,T*35", "\tl\tx", "!BIN AP8Q"}) {
        const SessionLine line = split_session_line(plain, "survey");
        EXPECT_FALSE(line.receive_time) << plain;
        EXPECT_FALSE(line.binary) << plain;
        EXPECT_EQ(line.payload, plain);
        EXPECT_EQ(line.label, "survey");
    }
}

std::string random_utf8_text(std::mt19937& rng, bool allow_tabs) {
    static const char* const pieces[] = {"a",      "Z",      "0",      " ",          ",",
                                         "*",      "$",      "!",      "\\",         "=",
                                         "\u00E9", "\u00B0", "\u20AC", "\U0001F6A2", "#"};
    std::uniform_int_distribution<int> length(0, 40);
    // The distribution includes its upper bound, so with tabs allowed the index one past the table
    // is drawn as well and stands for a tab. Labels are drawn without tabs because the writer
    // would turn them into spaces and the comparison would fail.
    std::uniform_int_distribution<int> pick(0, std::size(pieces) - 1 + (allow_tabs ? 1 : 0));
    std::string out;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        const int k = pick(rng);
        out += k == static_cast<int>(std::size(pieces)) ? "\t" : pieces[k];
    }
    return out;
}

TEST(SessionRecord, FormatThenSplitGivesBackTheLine) {
    std::mt19937 rng(20240301);
    // These bounds give 13 or 14 digits, both lengths the splitter must take as a time.
    std::uniform_int_distribution<std::uint64_t> millis(1'000'000'000'000ULL,
                                                        99'999'999'999'999ULL);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int round = 0; round < 2000; ++round) {
        const double time = static_cast<double>(millis(rng)) / 1000.0;
        const std::string label = random_utf8_text(rng, false);
        LinePayload payload;
        switch (kind(rng)) {
        case 0:
            payload = text(random_utf8_text(rng, true));
            break;
        case 1:
            payload = text("!BIN " + random_utf8_text(rng, true));
            break;
        // Kinds 2 and 3 both land here, so about half the rounds carry 0 to 47 arbitrary bytes.
        default: {
            payload.kind = LinePayload::Kind::Binary;
            const int n = byte(rng) % 48;
            for (int i = 0; i < n; ++i) {
                payload.bytes.push_back(static_cast<char>(byte(rng)));
            }
            if (payload.bytes.starts_with(kBinaryPayloadPrefix)) {
                continue; // such bytes read back as escaped text by design
            }
        }
        }
        const std::string record = format_session_record(time, label, payload);
        const SessionLine line = split_session_line(record, "default");
        ASSERT_TRUE(line.receive_time) << record;
        // Compared exactly: the reader must arrive at the same double as the division by 1000
        // above.
        EXPECT_EQ(*line.receive_time, time) << record;
        EXPECT_EQ(line.label, label) << record;
        EXPECT_EQ(line.payload, payload.bytes) << record;
        EXPECT_EQ(line.binary, payload.kind == LinePayload::Kind::Binary) << record;
        // The same record written again is the same text.
        const LinePayload again{line.binary ? LinePayload::Kind::Binary : LinePayload::Kind::Text,
                                line.payload};
        EXPECT_EQ(format_session_record(*line.receive_time, line.label, again), record);
    }
}

} // namespace
} // namespace kestrune
