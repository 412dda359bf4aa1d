/*
 * Passes each Garmin parser line unchanged to the shared diagnostic output.
 */
#include "garmin/garmin_rsd_parser/diagnostics.hpp"

#include "model/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace kestrune {

void write_garmin_diagnostic(std::string_view line) {
    diagnostic_note(line);
}

} // namespace kestrune
