// Runs a fuzz target on one input file: `target <file>`, as afl-fuzz calls it with @@. Under
// afl-fuzz the process stays alive for many inputs (persistent mode), each read afresh from
// the file; run by hand it reads the file once.
#include "fuzz_target.hpp"

#include <fstream>
#include <iterator>

extern "C" {
int __afl_persistent_loop(unsigned int max_cycles);
void kestrune_fuzz_coverage_restart();
// afl-fuzz looks for this mark in the program to switch persistent mode on.
__attribute__((used)) const char kestrune_afl_persistent_mark[] = "##SIG_AFL_PERSISTENT##";
}

namespace {

// Inputs per process: enough to save most fork costs, few enough that state a target keeps
// between inputs cannot build up for long.
constexpr unsigned kInputsPerProcess = 1000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    while (__afl_persistent_loop(kInputsPerProcess) != 0) {
        kestrune_fuzz_coverage_restart();
        std::ifstream in(argv[1], std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    return 0;
}
