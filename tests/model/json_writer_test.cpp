/*
 * Compares JSON output with exact strings, from a streaming writer driven by chained calls, a
 * serializer for whole nlohmann trees and a function that quotes single strings. The writer keeps
 * members in call order and tracks which container is open, so calls out of sequence throw. The
 * tree serializer orders members by key instead, and both share the same number forms.
 */
#include "model/json_writer.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

void write_sample(JsonWriter& w) {
    w.begin_object();
    w.key("name").string("a\"b\\c\n\x01");
    w.key("f64").f64(1.0);
    w.key("f32").f32(0.1F);
    // f32 prints the shortest digits that identify the float, 0.1, while w32 widens to double
    // first and so shows 0.10000000149011612.
    w.key("w32").w32(0.1F);
    w.key("count").integer(std::uint64_t{18446744073709551615ULL});
    w.key("none").optional_f64(std::nullopt);
    w.key("flags").begin_array().boolean(true).boolean(false).end_array();
    w.key("empty").begin_array().end_array();
    w.key("nested").begin_object().end_object();
    w.end_object();
}

TEST(JsonWriter, CompactRecordOrder) {
    JsonWriter w;
    write_sample(w);
    EXPECT_EQ(
        w.text(),
        R"({"name":"a\"b\\c\n\u0001","f64":1.0,"f32":0.1,"w32":0.10000000149011612,)"
        R"("count":18446744073709551615,"none":null,"flags":[true,false],"empty":[],"nested":{}})");
}

TEST(JsonWriter, PrettyTwoSpacesNoFinalLineFeed) {
    JsonWriter w(JsonLayout::pretty);
    w.begin_object();
    w.key("a").integer(1);
    w.key("b").begin_array().f64(0.5).begin_object().key("c").null().end_object().end_array();
    w.key("e").begin_object().end_object();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n  \"a\": 1,\n  \"b\": [\n    0.5,\n    {\n      \"c\": null\n    }\n  ],\n"
              "  \"e\": {}\n}");
}

TEST(JsonWriter, TreeMembersInByteOrderAndFloatsAsJ64) {
    nlohmann::json tree;
    tree["b"] = 1;
    tree["a"] = 2.0;
    tree["\xC3\xA9"] = "e-acute sorts after ASCII";
    tree["Z"] = static_cast<double>(0.1F); // a float placed in a tree is widened
    // JSON has no infinity, so it comes out as null; negative zero keeps its sign.
    tree["list"] = {1e-7, -0.0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(
        json_tree_text(tree),
        R"({"Z":0.10000000149011612,"a":2.0,"b":1,"list":[1e-7,-0.0,null],"é":"e-acute sorts after ASCII"})");
}

TEST(JsonWriter, ScriptEscapingForPageScripts) {
    const std::string text = "</script>\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9";
    EXPECT_EQ(json_string(text), "\"</script>\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\"");
    // Only < and the separators U+2028 and U+2029 are rewritten; > and the other non-ASCII bytes
    // pass through.
    EXPECT_EQ(json_string(text, JsonEscape::script), "\"\\u003c/script>\\u2028\\u2029\xC3\xA9\"");
}

TEST(JsonWriter, MisuseIsAnInvariantViolation) {
    JsonWriter w;
    w.begin_object();
    // The object is open but no key was given, so a bare value is refused.
    EXPECT_THROW(w.integer(1), std::logic_error);
    JsonWriter unbalanced;
    unbalanced.begin_array();
    EXPECT_THROW(unbalanced.end_object(), std::logic_error);
}

} // namespace
} // namespace kestrune
