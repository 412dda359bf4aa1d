/*
 * Builds the list of record magics by starting from the built-in values and merging in hexadecimal
 * values read from optional text files, one per line. Values keep the order in which they were
 * met, and one already in the list is not added again. Lines that do not parse are dropped
 * silently.
 */
#include "garmin/garmin_rsd_parser/magic_list.hpp"

#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "model/file_io.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <charconv>

namespace kestrune {
namespace {

void append_variants_file(const std::filesystem::path& path, GarminMagicList& magics) {
    const auto text = read_file_text(path);
    // One invalid byte sequence discards the whole file, not just the line it is on.
    if (!text || !is_valid_utf8(*text)) {
        return;
    }
    append_garmin_magic_variants(*text, magics);
}

} // namespace

std::optional<std::uint32_t> parse_garmin_magic_line(std::string_view line) {
    // Owns the lowered characters that `digits` points into, so it has to outlive that view.
    const std::string text = ascii_lowered(trim_ascii_space(line));
    if (text.empty()) {
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.front() == '#') {
        return std::nullopt;
    }
    // The prefix is removed before the plus sign, so "0x+1f" reads as 31 while "+0x1f" is refused
    // at the "x".
    if (digits.starts_with("0x")) {
        digits.remove_prefix(2);
    }
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // from_chars refuses signs and stops at the first non-digit; both count as malformed here.
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

void append_garmin_magic_variants(std::string_view text, GarminMagicList& magics) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline uses up the rest of the text, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const auto value = parse_garmin_magic_line(line);
        if (value && std::find(magics.begin(), magics.end(), *value) == magics.end()) {
            magics.push_back(*value);
        }
    }
}

GarminMagicList load_garmin_magics(const std::optional<std::filesystem::path>& recording,
                                   const std::filesystem::path& working_folder) {
    GarminMagicList magics(kGarminBuiltinMagics.begin(), kGarminBuiltinMagics.end());
    if (!recording) {
        return magics;
    }
    // A bare file name has no folder of its own, so just the working folder is consulted for it.
    if (recording->has_parent_path()) {
        append_variants_file(recording->parent_path() / kGarminMagicVariantsFile, magics);
    }
    append_variants_file(working_folder / kGarminMagicVariantsFile, magics);
    return magics;
}

GarminMagicList load_garmin_magics(const std::optional<std::filesystem::path>& recording) {
    return load_garmin_magics(recording, std::filesystem::path());
}

} // namespace kestrune
