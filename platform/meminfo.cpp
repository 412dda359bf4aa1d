/*
 * Reads the kernel's memory report as text and turns its total line into bytes. Reading and
 * parsing are separate steps, joined only by the caller, so the parser works on any text. A failed
 * read or a malformed value comes back as none.
 */
#include "platform/meminfo.hpp"

#include "model/file_io.hpp"
#include "model/text.hpp"

#include <charconv>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrune::platform {
namespace {

constexpr std::string_view kTotalKey = "MemTotal:";

} // namespace

std::optional<std::string> read_meminfo_text(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

MeminfoSource system_meminfo_source() {
    return [] { return read_meminfo_text(); };
}

std::optional<std::uint64_t> parse_meminfo_total_bytes(std::string_view text) {
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            line_end = text.size();
        }
        const std::string_view line = text.substr(line_start, line_end - line_start);
        // Moved on before the checks, so the continue below cannot loop on the same line.
        line_start = line_end + 1;
        if (!line.starts_with(kTotalKey)) {
            continue;
        }
        std::string_view value = trim_ascii_space(line.substr(kTotalKey.size()));
        if (value.ends_with("kB")) {
            value = trim_ascii_space(value.substr(0, value.size() - 2));
        } else {
            return std::nullopt;
        }
        std::uint64_t kib = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
        // The digits must fill the whole value, and the product must fit 64 bits: "16384 kB" gives
        // 16777216, while "16 384 kB" stops at the space and gives none.
        if (error != std::errc{} || end != value.data() + value.size() ||
            kib > std::numeric_limits<std::uint64_t>::max() / 1024) {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

void return_free_heap_to_system() {
#if defined(__GLIBC__)
    // malloc_trim is a glibc extension; with other C libraries this function does nothing.
    malloc_trim(0);
#endif
}

} // namespace kestrune::platform
