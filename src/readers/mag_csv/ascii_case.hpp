#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Log keys, column names, month names and marker words compare with ASCII case ignored only:
// other letters are never folded.
namespace kestrune {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    return lowered;
}

inline bool equals_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

} // namespace kestrune
