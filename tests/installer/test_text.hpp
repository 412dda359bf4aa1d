#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kestrune::installer::testing {

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace kestrune::installer::testing
