#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestrune {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, the usual "lossy" decoding).
std::string utf8_lossy(std::string_view bytes);

// A path as shown to the user: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// ISO-8859-1 bytes as UTF-8 text: every byte becomes the character of the same number.
std::string latin1_to_string(std::span<const std::uint8_t> bytes);
std::string latin1_to_string(std::string_view bytes);

} // namespace kestrune
