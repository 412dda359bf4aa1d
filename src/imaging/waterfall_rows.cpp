/*
 * Reduces sonar pings to the numbers and rows a waterfall display needs. Quantiles of the
 * gain-corrected samples come from two histogram passes over the floats' bit patterns, first the
 * upper 16 bits and then the lower 16, so the samples are never gathered or sorted. Statistics and
 * row drawing share one convention: a ping is read from its start sample on, gain 0 belongs to
 * that sample, and samples past the last gain count unchanged. Rows are sampled to a requested
 * width and mapped between two display levels, while smoothing is a separate step on 8-bit values.
 */
#include "imaging/waterfall_rows.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <tbb/enumerable_thread_specific.h>

namespace kestrune {
namespace {

// A positive float's bit pattern orders like its value; bit 31 is always clear.
constexpr std::size_t kHighBins = std::size_t{1} << 15;
constexpr std::size_t kLowBins = std::size_t{1} << 16;
constexpr std::size_t kPingBlock = 32;

constexpr std::size_t kProductBlock = 256;

// The bit patterns of a ping's gain-corrected samples from `start` on, a block at a time: the
// block's products are formed in a loop of their own, then the block is counted without a
// call per sample.
template <class VisitBlock>
void for_each_product_block(const SonarPing& ping, std::uint64_t start,
                            std::span<const float> gains, VisitBlock&& visit_block) {
    const std::size_t count = ping.samples.size();
    if (start >= count) {
        return;
    }
    const std::uint16_t* samples = ping.samples.data() + start;
    const std::size_t remaining = count - static_cast<std::size_t>(start);
    const std::size_t with_gain = std::min(remaining, gains.size());
    std::array<std::uint32_t, kProductBlock> bits;
    for (std::size_t first = 0; first < remaining; first += kProductBlock) {
        const std::size_t n = std::min(kProductBlock, remaining - first);
        // `first` counts from the start sample, not from the ping's beginning. With 600 samples
        // left and 300 gains the blocks hold 256, 256 and 88 samples, of which 256, 44 and 0 are
        // multiplied.
        const std::size_t gained = first < with_gain ? std::min(n, with_gain - first) : 0;
        for (std::size_t k = 0; k < gained; ++k) {
            bits[k] = std::bit_cast<std::uint32_t>(static_cast<float>(samples[first + k]) *
                                                   gains[first + k]);
        }
        for (std::size_t k = gained; k < n; ++k) {
            bits[k] = std::bit_cast<std::uint32_t>(static_cast<float>(samples[first + k]));
        }
        visit_block(std::span<const std::uint32_t>(bits.data(), n));
    }
}

// A float above zero (infinity included, not a NaN) by its bit pattern.
bool positive_bits(std::uint32_t bits) {
    // Subtracting one wraps zero to the largest unsigned value, so a single comparison rejects
    // zero, NaN patterns and anything with the sign bit set. Infinity, 0x7F800000, drops just
    // below the bound and passes; the first NaN pattern, 0x7F800001, lands on it and fails.
    return bits - 1U < 0x7F800000U;
}

// Pings without an entry in `starts` are read from their first sample, so an empty span means no
// cut.
std::uint64_t start_of(std::span<const std::uint64_t> starts, std::size_t i) {
    return i < starts.size() ? starts[i] : 0;
}

// Sums per-thread integer histograms: exact, so the thread count never changes the result.
template <class Fill>
std::vector<std::uint64_t> histogram(std::span<const SonarPing* const> pings, std::size_t bins,
                                     Fill&& fill) {
    // Each thread counts into its own full-size vector without locking, so memory grows with the
    // bins times the threads.
    tbb::enumerable_thread_specific<std::vector<std::uint64_t>> local(
        [bins] { return std::vector<std::uint64_t>(bins, 0); });
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        auto& counts = local.local();
        for (std::size_t i = begin; i < end; ++i) {
            fill(i, counts);
        }
    });
    std::vector<std::uint64_t> total(bins, 0);
    local.combine_each([&](const std::vector<std::uint64_t>& counts) {
        for (std::size_t b = 0; b < bins; ++b) {
            total[b] += counts[b];
        }
    });
    return total;
}

// The bin holding `rank` and the rank within that bin.
std::pair<std::size_t, std::uint64_t> locate_rank(std::span<const std::uint64_t> counts,
                                                  std::uint64_t rank) {
    // Ranks count from zero. With counts {3, 0, 5}, rank 2 gives bin 0 and rank 2 within it, while
    // rank 3 passes the empty bin and gives {2, 0}. A rank at or past the total falls back to the
    // last bin, so callers clamp it first.
    std::uint64_t before = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
        if (rank < before + counts[b]) {
            return {b, rank - before};
        }
        before += counts[b];
    }
    return {counts.size() - 1, 0};
}

// Weights 1-2-1 over 4, with both end values copied. `in` must not be empty, and `out` must be
// other memory, because writing out[c] in place would change the left neighbour of the next
// column.
void smooth_121(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    const std::size_t n = in.size();
    out[0] = in[0];
    out[n - 1] = in[n - 1];
    for (std::size_t c = 1; c + 1 < n; ++c) {
        out[c] = static_cast<std::uint8_t>((unsigned{in[c - 1]} + 2U * in[c] + in[c + 1]) >> 2);
    }
}

} // namespace

// Returns the exact sample values at the zero-based ranks that `ranks` asks for, in the order
// asked. The callback learns how many samples are above zero, and only those are ranked; it is not
// called when there are none, and the result is then empty.
std::optional<std::vector<float>>
select_gain_samples(std::span<const SonarPing* const> pings, std::span<const std::uint64_t> starts,
                    std::span<const float> gains,
                    const std::function<std::vector<std::uint64_t>(std::uint64_t count)>& ranks) {
    // One bin past the high bins takes the samples that are not above zero.
    auto high = histogram(pings, kHighBins + 1, [&](std::size_t i, auto& counts) {
        for_each_product_block(*pings[i], start_of(starts, i), gains,
                               [&](std::span<const std::uint32_t> block) {
                                   for (const std::uint32_t bits : block) {
                                       ++counts[positive_bits(bits) ? bits >> 16 : kHighBins];
                                   }
                               });
    });
    // Dropping the extra bin keeps samples that are not above zero out of both the count and the
    // ranks.
    high.pop_back();
    std::uint64_t count = 0;
    for (const std::uint64_t c : high) {
        count += c;
    }
    if (count == 0) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> wanted = ranks(count);
    std::vector<std::pair<std::size_t, std::uint64_t>> located;
    std::vector<std::uint32_t> bins; // distinct high bins, in first-seen order
    for (const std::uint64_t rank : wanted) {
        located.push_back(locate_rank(high, std::min(rank, count - 1)));
        // Ranks that share a high bin share one low histogram, so the second pass allocates 65536
        // counts per distinct bin, not per rank.
        if (std::find(bins.begin(), bins.end(), located.back().first) == bins.end()) {
            bins.push_back(static_cast<std::uint32_t>(located.back().first));
        }
    }
    // Few samples fall in a wanted bin: a block without one is passed over at once.
    const auto holds_wanted = [&](std::span<const std::uint32_t> block) {
        bool any = false;
        for (const std::uint32_t bin : bins) {
            for (const std::uint32_t bits : block) {
                any |= (bits >> 16) == bin;
            }
        }
        return any;
    };
    const auto count_low_bits = [&](std::span<const std::uint32_t> block, auto& counts) {
        for (const std::uint32_t bits : block) {
            // This test must match the first pass: zero shares high bin 0 with the smallest
            // floats, and NaN patterns can share infinity's bin. Counting them here would shift
            // the ranks within the bin.
            if (!positive_bits(bits)) {
                continue;
            }
            const std::uint32_t h = bits >> 16;
            for (std::size_t b = 0; b < bins.size(); ++b) {
                if (bins[b] == h) {
                    ++counts[b * kLowBins + (bits & 0xFFFFU)];
                    break;
                }
            }
        }
    };
    const auto low = histogram(pings, kLowBins * bins.size(), [&](std::size_t i, auto& counts) {
        for_each_product_block(*pings[i], start_of(starts, i), gains,
                               [&](std::span<const std::uint32_t> block) {
                                   if (holds_wanted(block)) {
                                       count_low_bits(block, counts);
                                   }
                               });
    });
    std::vector<float> values;
    values.reserve(located.size());
    for (const auto& [bin, rank_in_bin] : located) {
        const std::size_t b = static_cast<std::size_t>(
            std::find(bins.begin(), bins.end(), static_cast<std::uint32_t>(bin)) - bins.begin());
        // This slice sums to the count of its high bin, so the rank left over from the first pass
        // is still valid in it.
        const std::span<const std::uint64_t> counts(low.data() + b * kLowBins, kLowBins);
        const std::size_t low_bits = locate_rank(counts, rank_in_bin).first;
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>((bin << 16) | low_bits)));
    }
    return values;
}

std::vector<float> gain_sample_quantiles(std::span<const SonarPing* const> pings,
                                         std::span<const std::uint64_t> starts,
                                         std::span<const float> gains,
                                         std::span<const double> levels) {
    auto values = select_gain_samples(pings, starts, gains, [&](std::uint64_t count) {
        std::vector<std::uint64_t> ranks;
        for (const double q : levels) {
            const double x = static_cast<double>(count) * q;
            const std::uint64_t index =
                std::isnan(x) || x < 0.0 ? 0 : saturating_cast<std::uint64_t>(std::floor(x));
            ranks.push_back(std::min(index, count - 1));
        }
        return ranks;
    });
    if (!values) {
        return std::vector<float>(levels.size(), 0.0F);
    }
    return *values;
}

// For an even count this is the upper of the two middle values: {10, 20, 30, 40} gives 30. It
// works on a copy because nth_element reorders its input.
std::uint64_t median_u64(std::span<const std::uint64_t> values) {
    if (values.empty()) {
        return 0;
    }
    std::vector<std::uint64_t> copy(values.begin(), values.end());
    const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
    std::nth_element(copy.begin(), middle, copy.end());
    return *middle;
}

// Empty pings do not pull the median down. The width is the median sample count held to the limit,
// and never 0; when no ping has samples it is the limit itself, capped at 512.
std::uint32_t waterfall_row_width(std::span<const SonarPing* const> pings,
                                  std::uint32_t width_limit) {
    std::vector<std::uint64_t> counts;
    counts.reserve(pings.size());
    for (const SonarPing* ping : pings) {
        if (!ping->samples.empty()) {
            counts.push_back(ping->samples.size());
        }
    }
    if (counts.empty()) {
        return std::min<std::uint32_t>(std::max<std::uint32_t>(width_limit, 1), 512);
    }
    const std::uint64_t median = median_u64(counts);
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>(width_limit, median), 1));
}

std::vector<float> resample_ping_row(const SonarPing& ping, std::uint64_t start,
                                     std::uint32_t columns, float power, float low, float high,
                                     std::span<const float> gains, const ImageTuning& tuning) {
    std::vector<float> out(columns, 0.0F);
    const std::size_t count = ping.samples.size();
    if (start >= count || columns == 0) {
        return out;
    }
    const std::uint16_t* samples = ping.samples.data() + start;
    const std::size_t remaining = count - static_cast<std::size_t>(start);
    const auto corrected = [&](std::size_t k) {
        return static_cast<float>(samples[k]) * (k < gains.size() ? gains[k] : 1.0F);
    };
    const auto tone = [&](float value) { return tone_map_sample(value, low, high, power, tuning); };
    if (columns >= 2 && remaining >= 2) {
        // The first and last columns fall exactly on the first and last remaining samples: 5
        // samples into 3 columns give a scale of 2 and positions 0, 2 and 4. Samples 1 and 3 are
        // skipped, not averaged in.
        const float scale = static_cast<float>(remaining - 1) / static_cast<float>(columns - 1);
        for (std::uint32_t i = 0; i < columns; ++i) {
            const float x = static_cast<float>(i) * scale;
            // Rounding can carry x past the last sample. Both indices are then held at that
            // sample, so the blend returns its value whatever f is.
            const std::size_t k = std::min(static_cast<std::size_t>(x), remaining - 1);
            const float f = x - static_cast<float>(k);
            const float value =
                (1.0F - f) * corrected(k) + f * corrected(std::min(k + 1, remaining - 1));
            out[i] = tone(value);
        }
    } else if (remaining == 1) {
        // One sample left: it lands in column 0 only; the other columns stay dark.
        out[0] = tone(corrected(0));
    }
    return out;
}

float tone_map_sample(float value, float low, float high, float power, const ImageTuning& tuning) {
    const float difference = high - low;
    // A floor of 1 prevents a division by zero when the two levels coincide. With levels 100 and
    // 300, a value of 200 gives t = 0.5, which is raised to `power` before the final tone step.
    const float span = difference > 1.0F ? difference : 1.0F;
    const float t = std::clamp((value - low) / span, 0.0F, 1.0F);
    return apply_tone(std::pow(t, power), tuning);
}

// Picks the filter strength from the mean absolute step between neighbours. Rows under 8 values
// return unchanged; rows under 16 values, or with a mean step of at most 12, get one 1-2-1 pass.
std::vector<std::uint8_t> smooth_row_adaptive(std::span<const std::uint8_t> row) {
    const std::size_t n = row.size();
    std::vector<std::uint8_t> out(row.begin(), row.end());
    if (n < 8) {
        return out;
    }
    std::uint64_t total = 0;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        total += static_cast<std::uint64_t>(std::abs(int{row[j + 1]} - int{row[j]}));
    }
    const float roughness = static_cast<float>(total) / static_cast<float>(n - 1);
    if (n >= 16 && roughness > 12.0F) {
        for (std::size_t c = 2; c + 2 < n; ++c) {
            // Reads `row`, never `out`, so each column sees unsmoothed neighbours; the two columns
            // at either end keep their values. A row alternating 0 and 30 becomes 15 throughout
            // the interior, as both sums are 180.
            const unsigned sum =
                unsigned{row[c - 2]} + 3U * row[c - 1] + 4U * row[c] + 3U * row[c + 1] + row[c + 2];
            out[c] = static_cast<std::uint8_t>(sum / 12U);
        }
        if (roughness > 20.0F) {
            std::vector<std::uint8_t> second(n);
            smooth_121(out, second);
            return second;
        }
        return out;
    }
    smooth_121(row, out);
    return out;
}

} // namespace kestrune
