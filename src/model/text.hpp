#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Case folding and trimming of the words and fields that files, options and logs carry. Only
// ASCII letters are ever folded: every word compared this way is ASCII, so the answer is the
// one full Unicode case folding would give.
namespace kestrune {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    return lowered;
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_uppered(std::string_view text) {
    std::string uppered(text);
    std::ranges::transform(uppered, uppered.begin(), ascii_upper);
    return uppered;
}

inline bool equals_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

inline bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Element text: & < > only, quotes left as they are.
std::string xml_escape(std::string_view text);
// Attribute values: also " and '.
std::string xml_escape_attribute(std::string_view text);

// Space, tab, line feed, carriage return, form feed and vertical tab.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without ASCII space at either end.
std::string_view trim_ascii_space(std::string_view text);

// Unicode White_Space (the ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// The text without white space at either end; ill-formed UTF-8 is never white space.
std::string_view trim_white_space(std::string_view text);
// Length in bytes of the white-space character that begins `text`, or 0.
std::size_t leading_white_space_length(std::string_view text);

} // namespace kestrune
