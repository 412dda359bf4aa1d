// Runs a fuzz target on one input file: `target <file>`, as afl-fuzz calls it with @@.
#include "fuzz_target.hpp"

#include <fstream>
#include <iterator>

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds();

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}
