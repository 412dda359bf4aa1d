/*
 * Checks JsonTable, which writes a struct as JSON and reads it back by a list of rows that tie a
 * key to a member and a value form. Sample has a member for each form tested, and its cases are
 * written, looked up in the text and read back. Further tests cover numbers JSON cannot hold, keys
 * the table does not know, which are noted through the diagnostic sink, and rows that are left out
 * of the text on a condition.
 */
#include "model/diagnostics.hpp"
#include "model/json_table.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using nlohmann::json;

enum class Shade : std::uint8_t { light = 0, dark = 1 };
// Names stand in the order of the enumerator values: Shade::dark is 1 and is written as the name
// at index 1.
constexpr std::array<std::string_view, 2> kShadeNames = {"light", "dark"};

// One member of every form a request record uses.
struct Sample {
    bool flag = false;
    double wide = 0.0;
    float narrow = 0.0F;
    std::uint8_t byte = 0;
    std::uint16_t port = 0;
    std::uint32_t id = 0;
    std::uint64_t count = 0;
    std::string text;
    std::optional<std::string> label;
    std::optional<std::uint64_t> cap;
    std::vector<std::string> names;
    Shade shade = Shade::light;

    // Compares all members, so a new one is covered by the round trip without further code. It
    // takes -0.0 and 0.0 as equal, which is why the sign is checked apart.
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Built on the first call and shared by reference afterwards. The rows fix the order of the keys
// in the written text, and a member without a row would be neither written nor read.
const JsonTable<Sample>& sample_table() {
    using S = Sample;
    static const JsonTable<S> table(
        {
            row("flag", &S::flag, kBool),
            row("wide", &S::wide, kF64),
            row("narrow", &S::narrow, kF32),
            row("byte", &S::byte, kU8),
            row("port", &S::port, kU16),
            row("id", &S::id, kU32),
            row("count", &S::count, kU64, true),
            row("text", &S::text, kText),
            row("label", &S::label, kOptional<kText>),
            row("cap", &S::cap, kOptional<kU64>),
            row("names", &S::names, kTextList),
            row("shade", &S::shade, kEnum<Shade, kShadeNames>),
        },
        Sample{});
    return table;
}

Result<Sample> read_sample(const json& value) {
    // The name given here is the one that appears in the notes about unknown keys.
    return sample_table().read(value, {"Sample", 7});
}

TEST(JsonTable, EveryFormReadsBackWhatItWrites) {
    Sample defaults;
    EXPECT_EQ(sample_table().text(defaults),
              R"({"flag":false,"wide":0.0,"narrow":0.0,"byte":0,"port":0,"id":0,"count":0,)"
              R"("text":"","label":null,"cap":null,"names":[],"shade":"light"})");
    // Each case sets one member to a value at the edge of its form and names the text it takes.
    struct Case {
        void (*set)(Sample&);
        const char* written;
    };
    // Numbers take the shortest digits that read back to the same value of their own type. The
    // float 0.1F is written 0.1 as a float but 0.10000000149011612 once widened to double. The
    // largest integers guard against a detour through a type that cannot hold them, as a double
    // would round 18446744073709551615.
    const Case cases[] = {
        {[](Sample& s) { s.flag = true; }, R"("flag":true)"},
        {[](Sample& s) { s.wide = 0.1; }, R"("wide":0.1)"},
        {[](Sample& s) { s.wide = static_cast<double>(0.1F); }, R"("wide":0.10000000149011612)"},
        {[](Sample& s) { s.wide = 1e-7; }, R"("wide":1e-7)"},
        {[](Sample& s) { s.wide = 1e16; }, R"("wide":1e16)"},
        {[](Sample& s) { s.wide = -0.0; }, R"("wide":-0.0)"},
        {[](Sample& s) { s.wide = 20000.0; }, R"("wide":20000.0)"},
        {[](Sample& s) { s.narrow = 0.1F; }, R"("narrow":0.1)"},
        {[](Sample& s) { s.narrow = 1e-7F; }, R"("narrow":1e-7)"},
        {[](Sample& s) { s.narrow = 3.4028235e38F; }, R"("narrow":3.4028235e38)"},
        {[](Sample& s) { s.byte = 255; }, R"("byte":255)"},
        {[](Sample& s) { s.port = 65535; }, R"("port":65535)"},
        {[](Sample& s) { s.id = 4294967295U; }, R"("id":4294967295)"},
        {[](Sample& s) { s.count = 18446744073709551615ULL; }, R"("count":18446744073709551615)"},
        {[](Sample& s) { s.text = "a\"b\n\u00e9"; }, "\"text\":\"a\\\"b\\n\u00e9\""},
        {[](Sample& s) { s.label = ""; }, R"("label":"")"},
        {[](Sample& s) { s.cap = 0; }, R"("cap":0)"},
        {[](Sample& s) {
             s.names = {"a", "b"};
         },
         R"("names":["a","b"])"},
        {[](Sample& s) { s.shade = Shade::dark; }, R"("shade":"dark")"},
    };
    for (const Case& c : cases) {
        Sample sample;
        // One member changes per case, so a failure points at a single form.
        c.set(sample);
        const std::string text = sample_table().text(sample);
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        const Result<Sample> back = read_sample(json::parse(text));
        ASSERT_TRUE(back) << text << ": " << back.error().full_text();
        EXPECT_EQ(*back, sample) << text;
        // Tells -0.0 from 0.0, which the comparison above cannot.
        EXPECT_EQ(std::signbit(back->wide), std::signbit(sample.wide)) << text;
    }
}

TEST(JsonTable, NonFiniteIsWrittenNullAndRefusedWhenRead) {
    Sample sample;
    sample.wide = std::numeric_limits<double>::quiet_NaN();
    sample.narrow = -std::numeric_limits<float>::infinity();
    const std::string text = sample_table().text(sample);
    EXPECT_NE(text.find(R"("wide":null,"narrow":null,)"), std::string::npos) << text;
    // The parsed object keeps its keys sorted, so "narrow" is reached before "wide" although the
    // table lists it later.
    const Result<Sample> back = read_sample(json::parse(text));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().full_text(),
              "invalid type: null, expected f32"); // "narrow" is met first
}

TEST(JsonTable, UnknownKeysAreNotedAndTheRecordIsStillRead) {
    DiagnosticCapture notes;
    // Keys are matched by exact case, so "Count" is unknown beside "count". The notes come in
    // sorted key order, capitals first, and a line break inside a key is escaped so that the note
    // stays on one line.
    const Result<Sample> read =
        read_sample(json::parse(R"({"count":3,"Count":[1],"spare":null,"line\nbreak":1})"));
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(read->count, 3U);
    EXPECT_EQ(notes.lines(), (std::vector<std::string>{
                                 R"([request] Sample: unknown key "Count" ignored)",
                                 R"([request] Sample: unknown key "line\nbreak" ignored)",
                                 R"([request] Sample: unknown key "spare" ignored)",
                             }));

    // Keys the caller reads beside the record's own are not unknown; a refusal still refuses.
    const std::array<std::string_view, 1> tag = {"type"};
    // A second capture, so the notes checked above do not mix with those of the next read.
    DiagnosticCapture tagged;
    EXPECT_TRUE(sample_table().read(json::parse(R"({"count":1,"type":"x"})"), {"Sample", 7, tag}));
    EXPECT_TRUE(tagged.lines().empty());
    const Result<Sample> refused = read_sample(json::parse(R"({"spare":1,"flag":1})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "invalid type: integer `1`, expected a boolean");
}

// The tests fill this by position, so the order of its members matters.
struct Written {
    std::optional<double> depth;
    std::optional<std::string> note;
    bool recorded = false;
};

TEST(JsonTable, KeysLeftOutWhenAbsentOrNotAsked) {
    using W = Written;
    // Three ways to treat an absent value: "depth" loses its key, "note" keeps the key with null,
    // and "basis" has no member of its own but is written by a function when recorded is set.
    const JsonTable<W> table({
        row_skipped_when_absent("depth", &W::depth, kF64),
        row("note", &W::note, kOptional<kText>),
        written_row<W>("basis", [](const W&, JsonWriter& out) { out.string("recorded"); })
            .only_when([](const W& w) { return w.recorded; }),
    });
    EXPECT_EQ(table.text(W{}), R"({"note":null})");
    EXPECT_EQ(table.text(W{2.5, "n", true}), R"({"depth":2.5,"note":"n","basis":"recorded"})");
}

} // namespace
} // namespace kestrune
