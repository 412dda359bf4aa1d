#pragma once

#include <cstddef>

namespace kestrune::bench {

// Peak resident memory of this process so far, in bytes (VmHWM).
std::size_t peak_resident_bytes();

// Resident memory now, in bytes (VmRSS).
std::size_t resident_bytes();

// Starts a new peak: afterwards peak_resident_bytes() counts from the present resident size.
void reset_peak_resident();

} // namespace kestrune::bench
