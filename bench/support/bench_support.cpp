/*
 * Reads this process's memory figures from Linux's /proc text, reopening it on each call.
 */
#include "support/bench_support.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace kestrune::bench {
namespace {

std::size_t status_kilobytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            // stoull skips the padding and stops at the unit: "   2048 kB" gives 2097152.
            return std::stoull(line.substr(field.size())) * 1024;
        }
    }
    // Also reached when the file cannot be opened.
    return 0;
}

} // namespace

std::size_t peak_resident_bytes() {
    return status_kilobytes("VmHWM:");
}

std::size_t resident_bytes() {
    return status_kilobytes("VmRSS:");
}

void reset_peak_resident() {
    // The temporary stream closes, and so flushes, before the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace kestrune::bench
