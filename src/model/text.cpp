/*
 * Escapes text for XML and trims blanks from its ends. Both escaping functions share one pass over
 * the bytes, with a flag that decides whether quotes are replaced. Trimming moves the ends of a
 * view and copies nothing, so the result points into the caller's text and must not outlive it.
 * The Unicode trim removes one white-space character at a time, and its test for the end reuses
 * the one for the start.
 */
#include "model/text.hpp"

#include <cstdint>

namespace kestrune {
namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

std::size_t trailing_white_space_length(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const std::uint8_t last = byte_at(s, s.size() - 1);
    if (last < 0x80) {
        return (last == ' ' || (last >= 9 && last <= 13)) ? 1 : 0;
    }
    // A blank outside ASCII takes two or three bytes, so both suffix lengths are tried. The match
    // must span the whole suffix: for E2 80 83 the last two bytes give 0, then all three give 3.
    for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
        if (leading_white_space_length(s.substr(s.size() - n)) == n) {
            return n;
        }
    }
    return 0;
}

std::string escape_markup(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    // A single pass keeps the & of an inserted entity from being escaped again. Multi-byte UTF-8
    // characters pass through whole, because their bytes are all 0x80 or above.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\'':
            out += attribute ? "&#39;" : "'";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return out;
}

} // namespace

std::string xml_escape(std::string_view text) {
    return escape_markup(text, false);
}

std::string xml_escape_attribute(std::string_view text) {
    return escape_markup(text, true);
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_white_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::size_t leading_white_space_length(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const std::uint8_t b0 = byte_at(s, 0);
    if (b0 < 0x80) {
        return (b0 == ' ' || (b0 >= 9 && b0 <= 13)) ? 1 : 0;
    }
    // A lone C2 at the end of the text fails this size test and gets 0 from the length check
    // below.
    if (b0 == 0xC2 && s.size() >= 2) {
        const std::uint8_t b1 = byte_at(s, 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (s.size() < 3) {
        return 0;
    }
    const std::uint8_t b1 = byte_at(s, 1);
    const std::uint8_t b2 = byte_at(s, 2);
    bool white = false;
    if (b0 == 0xE1) {
        white = b1 == 0x9A && b2 == 0x80; // U+1680
    } else if (b0 == 0xE2) {
        white = (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 ||
                                b2 == 0xAF)) || // U+2000-U+200A, U+2028, U+2029, U+202F
                (b1 == 0x81 && b2 == 0x9F);     // U+205F
    } else if (b0 == 0xE3) {
        white = b1 == 0x80 && b2 == 0x80; // U+3000
    }
    return white ? 3 : 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_white_space_length(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailing_white_space_length(text)) {
        text.remove_suffix(n);
    }
    return text;
}

} // namespace kestrune
