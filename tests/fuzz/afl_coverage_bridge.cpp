// Edge coverage for afl-fuzz from g++'s -fsanitize-coverage=trace-pc: every instrumented basic
// block calls __sanitizer_cov_trace_pc, and this counts the edge (previous block, this block)
// in AFL++'s shared map the way its own compilers do. AFL++'s runtime (afl-compiler-rt.o)
// provides the map, the fork server and the persistent loop.
#include <cstdint>

extern "C" std::uint8_t* __afl_area_ptr;

namespace {

// AFL++'s default map size; the runtime's map is never smaller.
constexpr std::uint64_t kMapMask = (1U << 16) - 1;

thread_local std::uint64_t previous_block = 0;

} // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // Fibonacci hashing spreads nearby call sites over the map.
    const std::uint64_t block = (pc * 0x9E3779B97F4A7C15ULL) >> 48;
    std::uint8_t& hits = __afl_area_ptr[(block ^ previous_block) & kMapMask];
    hits = static_cast<std::uint8_t>(hits + 1 == 256 ? 1 : hits + 1); // never back to zero
    previous_block = block >> 1;
}

// Called before each input so that its first edge does not depend on the one before.
extern "C" __attribute__((no_sanitize_coverage)) void kestrune_fuzz_coverage_restart() {
    previous_block = 0;
}
