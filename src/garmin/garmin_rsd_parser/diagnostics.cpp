#include "garmin/garmin_rsd_parser/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace kestrune {

void write_garmin_diagnostic(std::string_view line) {
    // One write per line so lines from readers on other threads do not interleave.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace kestrune
