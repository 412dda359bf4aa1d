/*
 * Checks the text helpers against fixed inputs and outputs, along the line between ASCII and
 * Unicode. Case folding and the ASCII trim must leave the bytes of a UTF-8 sequence alone, while
 * the white-space trim goes by whole characters. XML escaping has two forms, one for element text
 * and one for attribute values. The tests share no state and can run in any order.
 */
#include "model/text.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace kestrune {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowered("KMALL.Sl2 _-@[`{"), "kmall.sl2 _-@[`{");
    // Non-ASCII bytes (here É and the Kelvin sign) pass through untouched.
    EXPECT_EQ(ascii_lowered("\xC3\x89T\xE2\x84\xAA"), "\xC3\x89t\xE2\x84\xAA");
    EXPECT_EQ(ascii_uppered("kmall.Sl2 _-@[`{"), "KMALL.SL2 _-@[`{");
    EXPECT_EQ(ascii_uppered("\xC3\xA9t\xE2\x84\xAA"), "\xC3\xA9T\xE2\x84\xAA");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The unequal pairs @ and `, [ and {, and the last bytes of É and é (0x89 and 0xA9) differ by
    // 0x20 just as A and a do, so a fold that merely ignored that bit would call them equal.
    const Case cases[] = {
        {"Downscan", "DOWNSCAN", true},
        {"", "", true},
        {"auto", "aut", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},
        {"Grey", "grey", true},
        {"greyscale", "grey", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(starts_with_ascii_case("Lowrance SL2", "LOWRANCE"));
    EXPECT_FALSE(starts_with_ascii_case("Low", "lowrance"));
}

TEST(TrimAsciiSpace, RemovesTheSixAsciiBlanksOnly) {
    // The zero-byte row passes its length of 3, since a view built from the bare literal would
    // stop at the first zero byte and be empty.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\r\n\f\vFIELD 1\v ", "FIELD 1"},
        {"", ""},
        {" \t ", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // no-break space is not ASCII
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_ascii_space(text), trimmed);
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeBlanksOnly) {
    EXPECT_EQ(trim_white_space("\u2028\u00A0 a b\u3000\u0085\t"), "a b");
    EXPECT_EQ(trim_white_space("\u00E9x\u00E9"), "\u00E9x\u00E9");
    EXPECT_EQ(trim_white_space("\xC2"), "\xC2"); // a cut sequence is no blank
    EXPECT_EQ(trim_white_space("\u1680\u205Fx\u2000\u200A"), "x");
    // The length counts bytes: U+3000 takes three in UTF-8.
    EXPECT_EQ(leading_white_space_length("\u3000x"), 3U);
    EXPECT_TRUE(is_white_space(U'\u202F'));
    EXPECT_FALSE(is_white_space(U'\u200B')); // zero-width space is not white space
}

TEST(XmlEscape, ElementTextAndAttributeValues) {
    struct Case {
        const char* text;
        const char* element;
        const char* attribute;
    };
    const Case cases[] = {
        {"a<b & c>d", "a&lt;b &amp; c&gt;d", "a&lt;b &amp; c&gt;d"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"say \"hi\" it's", "say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_escape(c.text), c.element) << c.text;
        EXPECT_EQ(xml_escape_attribute(c.text), c.attribute) << c.text;
    }
}

} // namespace
} // namespace kestrune
