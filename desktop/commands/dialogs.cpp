#include "desktop/commands/dialogs.hpp"

#include "model/json_writer.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <fstream>
#include <memory>
#include <mutex>

namespace kestrune::desktop {

const std::vector<FileFilter>& input_file_filters() {
    static const std::vector<FileFilter> filters = {
        {"Sonar files",
         {"rsd", "sl2", "sl3", "dat", "son", "xtf", "jsf", "dvs", "logdoc", "svlog", "bin", "kmall",
          "81s"}},
        {"NMEA logs and live sessions", {"nmea", "nmealog", "log", "txt", "csv"}},
        {"Magnetometer exports (Marine Magnetics CSV)", {"csv", "bak"}},
        {"All files", {}},
    };
    return filters;
}

// Each letter becomes a bracket with both cases, as in "*.[sS][lL]2" for sl2, while digits stay as
// they are. An empty extension matches everything.
std::string case_insensitive_pattern(std::string_view extension) {
    if (extension.empty()) {
        return "*";
    }
    std::string pattern = "*.";
    for (const char c : extension) {
        const char l = ascii_lower(c);
        if (l >= 'a' && l <= 'z') {
            const char u = static_cast<char>(l - 'a' + 'A');
            pattern += '[';
            pattern += l;
            pattern += u;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Glob characters stand for themselves only inside a bracket.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::vector<std::string> dialog_filter_patterns(const FileFilter& filter) {
    std::vector<std::string> patterns;
    for (const std::string& extension : filter.extensions) {
        patterns.push_back(case_insensitive_pattern(extension));
    }
    // A filter without extensions, such as "All files", must still yield one pattern that matches
    // everything.
    if (patterns.empty()) {
        patterns.emplace_back("*");
    }
    return patterns;
}

FileDialogs scripted_file_dialogs(std::filesystem::path answers) {
    struct Script {
        std::mutex mutex;
        std::filesystem::path file;
        std::size_t next = 0;
        // The file is reopened on each call and read from the top up to line number next, so the
        // third call, with next at 2, reads three lines and keeps the last. The mutex keeps
        // concurrent calls from taking the same line.
        std::optional<std::filesystem::path> answer() {
            std::lock_guard lock(mutex);
            std::ifstream in(file);
            std::string line;
            for (std::size_t i = 0; i <= next; ++i) {
                if (!std::getline(in, line)) {
                    // A missing file or a script that has run out counts as a cancelled dialog.
                    ++next;
                    return std::nullopt;
                }
            }
            ++next;
            // getline leaves the carriage return of a CRLF line ending in place, and it would
            // otherwise become part of the path.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty() || line == "cancel") {
                return std::nullopt;
            }
            return std::filesystem::path(line);
        }
    };
    // Both dialogs share this script, so they consume its lines in the order the calls come,
    // whichever dialog is asked.
    auto script = std::make_shared<Script>();
    script->file = std::move(answers);
    return FileDialogs{[script] { return script->answer(); },
                       [script] { return script->answer(); }};
}

std::string dialog_answer_json(const std::optional<std::filesystem::path>& chosen) {
    // No choice and an empty path both become an unquoted JSON null, which the page can tell apart
    // from a path string.
    if (!chosen || chosen->empty()) {
        return "null";
    }
    return json_string(path_display_text(*chosen));
}

} // namespace kestrune::desktop
