#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two native dialogs the page asks for: the survey input file and a folder. The dialog
// itself is the shell's; this module fixes its settings and turns its answer into the page's.
namespace kestrune::desktop {

struct FileFilter {
    std::string label;
    std::vector<std::string> extensions; // lower case, without the dot; empty = every file
};

// The input-file dialog's filters in the order shown; the first is selected on opening.
const std::vector<FileFilter>& input_file_filters();

// A glob that matches the extension in any letter case: "rsd" -> "*.[rR][sS][dD]",
// "81s" -> "*.81[sS]"; no extension -> "*".
std::string case_insensitive_pattern(std::string_view extension);

// The patterns of one filter as the dialog gets them: one case-insensitive glob per extension,
// "*" for the filter of every file.
std::vector<std::string> dialog_filter_patterns(const FileFilter& filter);

// The shell's dialogs: each shows one modal dialog and gives the chosen path, or none when the
// user cancelled. Tests script the answers.
struct FileDialogs {
    std::function<std::optional<std::filesystem::path>()> pick_input_file;
    std::function<std::optional<std::filesystem::path>()> pick_folder;
};

// Dialogs answered from a file instead of the screen (tests): each call takes the next line;
// an empty line or "cancel" is a cancelled dialog, a missing line too.
FileDialogs scripted_file_dialogs(std::filesystem::path answers);

// The page's answer: the path as display text in a JSON string, or null.
std::string dialog_answer_json(const std::optional<std::filesystem::path>& chosen);

} // namespace kestrune::desktop
