#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Order statistics of 16-bit samples by counting, not by partial sorting: a ping or a range
// bin holds thousands of samples and is asked for a few ranks only.
namespace kestrune {

// out[i] = the value at index ranks[i] of `values` sorted ascending, as std::nth_element would
// place it; `values` is left as it is. Every rank must be below values.size(), and out must be
// as long as ranks.
void u16_values_at_ranks(std::span<const std::uint16_t> values, std::span<const std::size_t> ranks,
                         std::span<std::uint16_t> out);

std::uint16_t u16_value_at_rank(std::span<const std::uint16_t> values, std::size_t rank);

} // namespace kestrune
