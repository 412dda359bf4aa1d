#pragma once

#include "model/bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Finding records by their magic, and the channel ids written ahead of the first record.
namespace kestrune {

// The first offset i >= start with i + 4 <= min(limit, data length) whose little-endian word
// is one of the magics.
std::optional<std::uint64_t> find_next_sync(ByteSpan data, std::uint64_t start, std::uint64_t limit,
                                            std::span<const std::uint32_t> magics);

// Channel ids named by the patterns 03 03 01 01 <u8> and 03 04 01 02 <u16> in the bytes
// before `limit`, in the order first seen, without repeats.
std::vector<std::uint32_t> scan_preamble_channels(ByteSpan data, std::uint64_t limit);

} // namespace kestrune
