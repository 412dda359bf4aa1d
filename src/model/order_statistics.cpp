#include "model/order_statistics.hpp"

#include "model/invariant.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace kestrune {
namespace {

template <class Count> using Counts = std::array<Count, 256>;

// The byte holding `rank` and the rank left within that byte's values.
template <class Count>
std::pair<std::uint32_t, std::size_t> locate(const Counts<Count>& counts, std::size_t rank) {
    std::size_t before = 0;
    for (std::uint32_t b = 0; b < 256; ++b) {
        if (rank < before + counts[b]) {
            return {b, rank - before};
        }
        before += counts[b];
    }
    return {255, 0}; // unreachable while rank < the number of values
}

template <class Count>
void values_at_ranks(std::span<const std::uint16_t> values, std::span<const std::size_t> ranks,
                     std::span<std::uint16_t> out) {
    const std::size_t n = values.size();
    // Four interleaved tables: runs of equal samples would otherwise wait on one counter.
    std::array<Counts<Count>, 4> parts{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++parts[0][values[i] >> 8];
        ++parts[1][values[i + 1] >> 8];
        ++parts[2][values[i + 2] >> 8];
        ++parts[3][values[i + 3] >> 8];
    }
    for (; i < n; ++i) {
        ++parts[0][values[i] >> 8];
    }
    Counts<Count> high{};
    for (std::size_t b = 0; b < 256; ++b) {
        high[b] = parts[0][b] + parts[1][b] + parts[2][b] + parts[3][b];
    }
    // Each high byte asked for gets a table of the low bytes under it; table 0 takes the rest.
    std::array<std::uint8_t, 256> table_of{};
    std::vector<std::pair<std::uint32_t, std::size_t>> located;
    located.reserve(ranks.size());
    std::size_t tables = 1;
    for (const std::size_t rank : ranks) {
        check_invariant(rank < n, "rank within the values");
        located.push_back(locate(high, rank));
        std::uint8_t& table = table_of[located.back().first];
        if (table == 0) {
            check_invariant(tables < 256, "at most 255 distinct high bytes");
            table = static_cast<std::uint8_t>(tables++);
        }
    }
    std::vector<Counts<Count>> low(tables, Counts<Count>{});
    for (const std::uint16_t v : values) {
        ++low[table_of[v >> 8]][v & 0xFFU];
    }
    for (std::size_t r = 0; r < ranks.size(); ++r) {
        const auto [byte, rank_in_byte] = located[r];
        out[r] = static_cast<std::uint16_t>((byte << 8) |
                                            locate(low[table_of[byte]], rank_in_byte).first);
    }
}

} // namespace

void u16_values_at_ranks(std::span<const std::uint16_t> values, std::span<const std::size_t> ranks,
                         std::span<std::uint16_t> out) {
    check_invariant(out.size() == ranks.size(), "one output per rank");
    // Narrow counters keep the tables in the first cache level.
    if (values.size() <= std::numeric_limits<std::uint32_t>::max()) {
        values_at_ranks<std::uint32_t>(values, ranks, out);
    } else {
        values_at_ranks<std::size_t>(values, ranks, out);
    }
}

std::uint16_t u16_value_at_rank(std::span<const std::uint16_t> values, std::size_t rank) {
    std::uint16_t out = 0;
    u16_values_at_ranks(values, std::span<const std::size_t>(&rank, 1),
                        std::span<std::uint16_t>(&out, 1));
    return out;
}

} // namespace kestrune
