#pragma once

#include <string_view>

namespace kestrune {

// One developer diagnostic line ("[parser] ...", "[channels] ...") on standard error; never a
// note of the log. The line feed is added here.
void write_garmin_diagnostic(std::string_view line);

} // namespace kestrune
