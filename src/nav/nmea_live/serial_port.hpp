#pragma once

#include <string>
#include <vector>

namespace kestrune {

// Names of the serial ports present, in ascending byte order; empty when the system cannot
// list them.
std::vector<std::string> available_serial_ports();

} // namespace kestrune
