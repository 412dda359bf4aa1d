/*
 * Folds notes that differ only in their digits into one line with a count. The first pass gives
 * each note a digit-free key and maps it to a position in `kinds`, which preserves the order of
 * first appearance that the sorted map would lose; the second pass builds the texts.
 */
#include "model/input_notes.hpp"

#include <cstdint>
#include <map>
#include <string_view>

namespace kestrune {
namespace {

// The note with every run of digits as one '#'.
std::string without_numbers(std::string_view note) {
    // "Skipped 12" and "Skipped 7" share the key "Skipped #", while "1.5" becomes "#.#" and
    // differs from "15".
    std::string key;
    key.reserve(note.size());
    bool in_number = false;
    for (const char c : note) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit) {
            key.push_back(c);
        } else if (!in_number) {
            key.push_back('#');
        }
        in_number = digit;
    }
    return key;
}

} // namespace

std::vector<std::string> input_notes_for_user(std::span<const std::string> notes) {
    struct Kind {
        std::size_t first = 0; // index of the first note of the kind
        std::uint64_t more = 0;
    };
    std::vector<Kind> kinds;
    std::map<std::string, std::size_t, std::less<>> kind_of;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // The size is the index a new kind is about to get, so the push must follow directly; a
        // known key keeps its index.
        const auto [found, added] = kind_of.try_emplace(without_numbers(notes[i]), kinds.size());
        if (added) {
            kinds.push_back({i, 0});
        } else {
            ++kinds[found->second].more;
        }
    }
    std::vector<std::string> shown;
    shown.reserve(kinds.size());
    for (const Kind& kind : kinds) {
        std::string text = notes[kind.first];
        if (kind.more > 0) {
            text += " (and " + std::to_string(kind.more) + " more like it)";
        }
        shown.push_back(std::move(text));
    }
    return shown;
}

} // namespace kestrune
