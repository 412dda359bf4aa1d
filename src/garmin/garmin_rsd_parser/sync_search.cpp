/*
 * Two forward scans over raw recording bytes: one finds the next record magic at or after a
 * position, the other collects the channel ids that marker patterns name before a limit. Both clip
 * the limit to the data and work out the last start position that leaves room for a full read, so
 * the loops need no further bounds checks.
 */
#include "garmin/garmin_rsd_parser/sync_search.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrune {

std::optional<std::uint64_t> find_next_sync(ByteSpan data, std::uint64_t start, std::uint64_t limit,
                                            std::span<const std::uint32_t> magics) {
    const std::uint64_t end = std::min<std::uint64_t>(limit, data.size());
    // start > end is tested before the subtraction, which would otherwise wrap to a huge unsigned
    // length. Past this line end is at least 4, so end - 4 cannot wrap either.
    if (magics.empty() || start > end || end - start < 4) {
        return std::nullopt;
    }
    // Damaged stretches are scanned byte by byte over megabytes: a table of the magics'
    // first bytes rejects almost every position before the word compare.
    std::array<bool, 256> first_byte{};
    for (const std::uint32_t magic : magics) {
        first_byte[magic & 0xFFU] = true;
    }
    const std::uint8_t* bytes = data.data();
    const std::uint64_t last = end - 4;
    for (std::uint64_t i = start; i <= last; ++i) {
        if (!first_byte[bytes[i]]) {
            continue;
        }
        const auto word = load_le<std::uint32_t>(bytes + i);
        if (std::find(magics.begin(), magics.end(), word) != magics.end()) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::uint32_t> scan_preamble_channels(ByteSpan data, std::uint64_t limit) {
    std::vector<std::uint32_t> ids;
    const std::uint64_t n = std::min<std::uint64_t>(limit, data.size());
    if (n <= 5) {
        return ids;
    }
    const std::uint8_t* bytes = data.data();
    // Six bytes are required at each start because the longer pattern reads a 16-bit id at offsets
    // 4 and 5. The shorter pattern is held to the same limit.
    const std::uint64_t last = n - 6;
    for (std::uint64_t i = 0; i <= last; ++i) {
        // Both patterns start with 03; memchr skips sample data quickly.
        const void* hit = std::memchr(bytes + i, 0x03, static_cast<std::size_t>(last - i + 1));
        if (hit == nullptr) {
            break;
        }
        // Jumps to the hit, and the loop then goes on one byte after it. A 03 inside a pattern is
        // therefore tried as a start of its own.
        i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        std::optional<std::uint32_t> id;
        if (bytes[i + 1] == 0x03 && bytes[i + 2] == 0x01 && bytes[i + 3] == 0x01) {
            id = bytes[i + 4];
        } else if (bytes[i + 1] == 0x04 && bytes[i + 2] == 0x01 && bytes[i + 3] == 0x02) {
            // The bytes 03 04 01 02 10 00 give id 16, low byte first.
            id = load_le<std::uint16_t>(bytes + i + 4);
        }
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) {
            ids.push_back(*id);
        }
    }
    return ids;
}

} // namespace kestrune
