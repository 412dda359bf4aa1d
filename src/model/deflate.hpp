#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Raw deflate (no zlib header or trailer) of one piece of data held in memory.
namespace kestrune {

struct DeflateSettings {
    int level = 6;     // zlib's levels, 0 to 9
    int mem_level = 8; // zlib's memory level, 1 to 9
    int strategy = 0;  // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED, ...
    // The end of the stream, or a sync flush that leaves it open on a byte boundary so that
    // another piece's deflated bytes may follow directly.
    bool finish = true;
    // Bytes that come before the input in the decompressed stream, matches may reach into.
    std::span<const std::uint8_t> dictionary;
};

// None when the compressor cannot be set up (memory) or the input is larger than one call of
// the compressor takes (4 GiB).
std::optional<std::vector<std::uint8_t>> deflate_raw(std::span<const std::uint8_t> input,
                                                     const DeflateSettings& settings);

} // namespace kestrune
