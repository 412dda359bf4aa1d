#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The record magics searched for in one recording: the four built-in values, then the values
// of the optional "garmin_magic_variants.txt" beside the recording and in the working folder.
// The list file is only ever read.
namespace kestrune {

using GarminMagicList = std::vector<std::uint32_t>;

inline constexpr std::string_view kGarminMagicVariantsFile = "garmin_magic_variants.txt";

// Without a path the result is the built-in values (no file is consulted).
GarminMagicList load_garmin_magics(const std::optional<std::filesystem::path>& recording);

// As above, with the folder that stands for the process's working folder (empty: the working
// folder itself).
GarminMagicList load_garmin_magics(const std::optional<std::filesystem::path>& recording,
                                   const std::filesystem::path& working_folder);

// One line of the list file: a 32-bit hexadecimal value with optional "0x" and "+", or none
// for comments, blanks and anything malformed.
std::optional<std::uint32_t> parse_garmin_magic_line(std::string_view line);

// Appends the values of the text of one list file that are not yet in the list.
void append_garmin_magic_variants(std::string_view text, GarminMagicList& magics);

} // namespace kestrune
