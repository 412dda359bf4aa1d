#include "installer/setup.hpp"

#include <cstdint>

// The kit archive, placed in the program's read-only data by the build.
extern "C" const std::uint8_t kestrune_kit_begin[];
extern "C" const std::uint8_t kestrune_kit_end[];

int main() {
    kestrune::installer::setup_main(
        std::span<const std::uint8_t>(kestrune_kit_begin, kestrune_kit_end));
}
