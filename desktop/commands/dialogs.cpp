#include "desktop/commands/dialogs.hpp"

#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"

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

std::string case_insensitive_pattern(std::string_view extension) {
    if (extension.empty()) {
        return "*";
    }
    std::string pattern = "*.";
    for (const char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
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

std::string dialog_answer_json(const std::optional<std::filesystem::path>& chosen) {
    if (!chosen || chosen->empty()) {
        return "null";
    }
    return json_string(path_display_text(*chosen));
}

} // namespace kestrune::desktop
