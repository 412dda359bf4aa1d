#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The installed memory of the host, from the kernel's /proc/meminfo text (the text source is a
// function so tests can hand in any text), and handing the heap's free memory back.
namespace kestrune::platform {

// Returns the whole meminfo text, or none when it cannot be read.
using MeminfoSource = std::function<std::optional<std::string>()>;

// Reads a meminfo file (the kernel's /proc/meminfo by default).
std::optional<std::string> read_meminfo_text(const std::filesystem::path& path = "/proc/meminfo");

// The source that reads the kernel's /proc/meminfo.
MeminfoSource system_meminfo_source();

// Total memory in bytes from the "MemTotal:" line (its kB value times 1024); none when the
// line is missing or its value is not a whole number of kB.
std::optional<std::uint64_t> parse_meminfo_total_bytes(std::string_view text);

// Hands the heap's free pages back to the kernel. The C library keeps what a thread freed for
// that thread's later allocations, so a run of large short-lived buffers on several threads
// would otherwise leave the process resident at the sum of their high-water marks.
void return_free_heap_to_system();

} // namespace kestrune::platform
