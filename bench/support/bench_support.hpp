#pragma once

#include <cstddef>

namespace kestrune::bench {

// Peak resident memory of this process so far, in bytes (VmHWM).
std::size_t peak_resident_bytes();

} // namespace kestrune::bench
