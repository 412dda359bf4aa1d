/*
 * Evens out the brightness of sonar pings in two directions. Across the range, low-percentile
 * levels of the sample bins, taken over many pings, become one gain per bin; along the track, the
 * seabed median of each ping is compared with those of its neighbours to give one gain per ping.
 * Only the per-ping kind fits apply_ping_gains, which indexes its gains by ping. Further functions
 * find the dark zone and fill its dropouts from nearby rows. Inputs are left unchanged, and the
 * parallel loops write only to the output slots of their own block.
 */
#include "imaging/egn.hpp"

#include "channels/channel_discovery.hpp"
#include "model/invariant.hpp"
#include "model/order_statistics.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::size_t kMinFittedRows = 20;
constexpr std::size_t kMinBins = 8;
constexpr std::size_t kSmoothingBins = 15;
// Bins on either side of the centre one, so a full window holds 2 * 7 + 1 = 15 bins; it has to
// change together with kSmoothingBins.
constexpr std::size_t kSmoothingHalf = 7;
constexpr std::size_t kBinBlock = 64;
constexpr std::size_t kPingBlock = 64;
constexpr std::size_t kMinBlankingRows = 10;
constexpr std::uint16_t kDarkBelow = 5;
// The smallest value that no longer counts as dark under kDarkBelow.
constexpr std::uint16_t kFilledWithoutNeighbour = 5;
constexpr std::size_t kSeabedMinSamples = 32;
constexpr std::size_t kLevellingHalf = 24;
constexpr std::size_t kMinNeighbourLevels = 5;

// Upper median of a scratch list (reordered); the list must not be empty.
template <class T> T upper_median(std::vector<T>& values) {
    // nth_element places only the middle element, which is cheaper than a full sort. For an even
    // count the higher of the two middle values is returned: 4, 1, 3, 2 gives 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The 10th-percentile level of one bin.
float bin_level(std::span<const std::uint16_t> bin) {
    const std::size_t n = bin.size();
    if (n == 0) {
        return 0.0F;
    }
    // The rank in single precision, as the gain curve has always computed it.
    const float rank = static_cast<float>(n) * 0.1F;
    // The rank is truncated, so 25 samples give rank 2; the limit of n - 1 keeps it inside the
    // bin.
    return static_cast<float>(
        u16_value_at_rank(bin, std::min(n - 1, saturating_cast<std::size_t>(rank))));
}

// Bins gathered per block hold at most about this many samples, so the scratch stays small
// beside the channel whatever its ping count; the block depends on the rows alone.
constexpr std::size_t kBlockSamples = std::size_t{1} << 22;

// Up to 65536 rows allow the full 64 bins, while a million rows allow 4. The lower limits avoid a
// division by zero and a block of no bins.
std::size_t bin_block(std::size_t rows) {
    return std::clamp<std::size_t>(kBlockSamples / std::max<std::size_t>(rows, 1), 1, kBinBlock);
}

// Levels of bins [begin, end) gathered from every row long enough to reach them.
void bin_levels_block(std::span<const SampleList* const> rows, std::size_t begin,
                      std::size_t end, std::span<float> out) {
    std::vector<std::vector<std::uint16_t>> bins(end - begin);
    for (const SampleList* row : rows) {
        // A row shorter than begin makes stop smaller than begin, and the loop below doesn't run.
        const std::size_t stop = std::min(end, row->size());
        for (std::size_t k = begin; k < stop; ++k) {
            const std::uint16_t s = (*row)[k];
            // Zeros are left out, so they cannot pull the percentile down; a bin holding nothing
            // else gets level 0.
            if (s != 0) {
                bins[k - begin].push_back(s);
            }
        }
    }
    for (std::size_t k = begin; k < end; ++k) {
        // out covers all bins and is indexed by the absolute bin, so blocks running side by side
        // write to separate parts of it.
        out[k] = bin_level(bins[k - begin]);
    }
}

std::vector<float> smooth_levels(std::span<const float> levels) {
    const std::size_t n = levels.size();
    std::vector<float> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = k >= kSmoothingHalf ? k - kSmoothingHalf : 0;
        const std::size_t hi = std::min(n - 1, k + kSmoothingHalf);
        // Levels are whole sample values, so this sum of at most 15 is exact in a float.
        float sum = 0.0F;
        for (std::size_t j = lo; j <= hi; ++j) {
            sum += levels[j];
        }
        // Divides by the bins actually summed, so the shorter windows at the ends aren't darkened:
        // bin 0 averages 8 bins.
        out[k] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

// The first or last bins whose gain is capped, by the channel's role.
void cap_near_range(std::vector<float>& gains, ChannelRole role) {
    const std::size_t n = gains.size();
    const auto cap = [&](std::size_t begin, std::size_t end, float limit) {
        for (std::size_t k = begin; k < end; ++k) {
            // Only lowers a gain; values already below the limit stay as they are.
            gains[k] = std::min(gains[k], limit);
        }
    };
    // With 1000 bins the wing is 50 and the single side 125; short rows fall back to 2 and 4 bins.
    const std::size_t wing = n / 20 >= 3 ? n / 20 : 2;
    const std::size_t single = n / 8 >= 5 ? n / 8 : 4;
    switch (role) {
    case ChannelRole::Port:
    case ChannelRole::Starboard:
        cap(0, std::min(wing, n), 2.0F);
        break;
    case ChannelRole::SingleSidePort:
        cap(0, std::min(single, n), 1.5F);
        break;
    case ChannelRole::SingleSideStarboard:
        // This role is capped at the end of the list instead of the start. Limiting the count to n
        // keeps the unsigned start from wrapping.
        cap(n - std::min(single, n), n, 1.5F);
        break;
    case ChannelRole::Center:
    case ChannelRole::Unassigned:
        break;
    }
}

// The seabed window of a ping: from a quarter of the way past the bottom (the sounder depth,
// else a quarter of the usable samples) to the end of its usable samples.
std::pair<std::size_t, std::size_t> seabed_window(const SonarPing& ping) {
    const std::uint64_t end = usable_sample_count(ping);
    // A missing, zero or negative spacing is replaced by 0.01 m, so the division below always has
    // a positive divisor.
    const double spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                               ? static_cast<double>(*ping.sample_spacing_m)
                               : 0.01;
    std::uint64_t start =
        ping.depth_m > 0.3F
            ? saturating_cast<std::uint64_t>(static_cast<double>(ping.depth_m) / spacing)
            : end / 4;
    // With 2000 usable samples, a depth of 10 m and a spacing of 0.02 m, the bottom is at sample
    // 500 and the window starts at 500 + 1500 / 4 = 875. A bottom beyond the end skips this step
    // and yields an empty window.
    if (start <= end) {
        start += (end - start) / 4;
    }
    return {static_cast<std::size_t>(std::min(start, end)), static_cast<std::size_t>(end)};
}

// The seabed level of a ping for the along-track levelling: the median of every sample of its
// seabed window, when the window holds more than 31 samples.
std::optional<float> seabed_level(const SonarPing& ping) {
    const auto [begin, end] = seabed_window(ping);
    // seabed_window never returns a start past its end, so the difference cannot wrap.
    if (end - begin < kSeabedMinSamples) {
        return std::nullopt;
    }
    const std::span<const std::uint16_t> window(ping.samples.data() + begin, end - begin);
    // Zeros count here, unlike in background_sample_medians, so a ping full of dropouts gets a low
    // level.
    return static_cast<float>(u16_value_at_rank(window, window.size() / 2));
}

} // namespace

std::vector<float> egn_bin_levels(std::span<const std::vector<std::uint16_t>> bins) {
    std::vector<float> levels(bins.size(), 0.0F);
    for (std::size_t b = 0; b < bins.size(); ++b) {
        // Takes each bin as given, zeros included, whereas build_egn_gains drops zeros while
        // gathering its bins.
        levels[b] = bin_level(bins[b]);
    }
    return levels;
}

std::vector<float> egn_levels_above_one(std::span<const float> levels) {
    std::vector<float> out;
    for (const float level : levels) {
        // Empty and near-black bins would otherwise drag down the reference that the gains are
        // measured against.
        if (level > 1.0F) {
            out.push_back(level);
        }
    }
    return out;
}

std::vector<float> build_egn_gains(std::span<const SonarPing* const> pings, ChannelRole role) {
    std::vector<const SampleList*> rows;
    std::size_t n = 0;
    for (const SonarPing* ping : pings) {
        // Empty pings are dropped first, so they don't count towards the 20 rows needed for a fit.
        if (!ping->samples.empty()) {
            rows.push_back(&ping->samples);
            n = std::max(n, ping->samples.size());
        }
    }
    // This test comes before the one on the bin count, so too few rows give neutral gains even for
    // very short pings; with enough rows, fewer than 8 bins give an empty list that callers must
    // handle.
    if (rows.size() < kMinFittedRows) {
        return std::vector<float>(n, 1.0F);
    }
    if (n < kMinBins) {
        return {};
    }
    // Bins are gathered a block at a time, so the scratch stays a small share of the channel.
    std::vector<float> levels(n, 0.0F);
    parallel_for_blocks(n, bin_block(rows.size()), [&](std::size_t begin, std::size_t end) {
        bin_levels_block(rows, begin, end, levels);
    });
    const std::vector<float> smoothed = n >= kSmoothingBins ? smooth_levels(levels) : levels;
    std::vector<float> candidates = egn_levels_above_one(smoothed);
    if (candidates.empty()) {
        return std::vector<float>(n, 1.0F);
    }
    const float reference = upper_median(candidates);
    std::vector<float> gains(n, 1.0F);
    for (std::size_t k = 0; k < n; ++k) {
        // Empty and near-black bins are never amplified.
        if (smoothed[k] > 1.0F) {
            // With a reference of 40, a level of 10 gets gain 4, a level of 400 gets 0.1, and a
            // level of 1.5 is held at 20.
            gains[k] = std::clamp(reference / smoothed[k], 0.1F, 20.0F);
        }
    }
    // Must follow the loop above, which would overwrite the caps.
    cap_near_range(gains, role);
    return gains;
}

BlankingZone detect_blanking_zone(std::span<const std::vector<std::uint16_t>> rows) {
    BlankingZone zone;
    if (rows.size() < kMinBlankingRows) {
        return zone;
    }
    std::size_t longest = 0;
    for (const auto& row : rows) {
        longest = std::max(longest, row.size());
    }
    if (longest == 0) {
        return zone;
    }
    // dark[i]: rows whose sample i is below 5; ended[i]: rows that end at or before i.
    std::vector<std::size_t> dark(longest, 0);
    // One entry longer than dark, because a row of the longest length is counted at index longest.
    std::vector<std::size_t> ended(longest + 1, 0);
    for (const auto& row : rows) {
        ++ended[row.size()];
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] < kDarkBelow) {
                ++dark[i];
            }
        }
    }
    const auto total = static_cast<double>(rows.size());
    std::vector<double> share(longest);
    std::size_t shorter = 0;
    double peak = 0.0;
    for (std::size_t i = 0; i < longest; ++i) {
        shorter += ended[i];
        // A row that has ended counts as dark from there on, so short rows raise the share at far
        // samples. The running sum of ended avoids revisiting the rows for each sample.
        share[i] = static_cast<double>(dark[i] + shorter) / total;
        peak = std::max(peak, share[i]);
    }
    // Stored before the test, so the caller sees the peak even when no zone is found.
    zone.peak_blank_rate = static_cast<float>(peak);
    if (peak < 0.5) {
        return zone;
    }
    // Two limits keep the zone from ending on a brief dip: it is entered at a share of 0.5 and
    // left only below 0.1. Shares of 0.9, 0.6, 0.3 and 0.05 end it at sample 3; if the share never
    // falls that low, the zone runs to the longest row.
    bool inside = false;
    zone.end_sample = longest;
    for (std::size_t i = 0; i < longest; ++i) {
        if (!inside) {
            inside = share[i] >= 0.5;
        } else if (share[i] < 0.1) {
            zone.end_sample = i;
            break;
        }
    }
    return zone;
}

std::vector<std::uint16_t> fill_sample_dropouts(std::size_t row_index,
                                                std::span<const std::vector<std::uint16_t>> rows,
                                                const BlankingZone& zone) {
    if (row_index >= rows.size()) {
        return {};
    }
    std::vector<std::uint16_t> out = rows[row_index];
    if (zone.end_sample == 0) {
        return out;
    }
    const std::size_t stop = std::min(out.size(), zone.end_sample);
    for (std::size_t i = 0; i < stop; ++i) {
        if (out[i] > zone.dark_floor) {
            continue;
        }
        float weighted = 0.0F;
        float weights = 0.0F;
        // Reads the neighbour from rows, not from filled output, so one filled value never feeds
        // another. Neighbours that are too short or dark themselves add no weight.
        const auto take = [&](std::size_t neighbour, float weight) {
            const auto& row = rows[neighbour];
            if (i < row.size() && row[i] > zone.dark_floor) {
                weighted += weight * static_cast<float>(row[i]);
                weights += weight;
            }
        };
        for (std::size_t d = 1; d <= 3; ++d) {
            // Weights of 3, 2 and 1 for distances 1, 2 and 3. If only a 20 at distance 1 and a 10
            // at distance 2 are usable, the result is (60 + 20) / 5 = 16.
            const auto weight = static_cast<float>(4 - d);
            if (row_index >= d) {
                take(row_index - d, weight);
            }
            if (row_index + d < rows.size()) {
                take(row_index + d, weight);
            }
        }
        if (weights > 0.0F) {
            const float value = std::round(weighted / weights);
            out[i] = saturating_cast<std::uint16_t>(std::clamp(value, 0.0F, 65535.0F));
        } else {
            out[i] = kFilledWithoutNeighbour;
        }
    }
    return out;
}

std::vector<std::optional<float>>
background_sample_medians(std::span<const SonarPing* const> pings) {
    std::vector<std::optional<float>> out(pings.size());
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t first, std::size_t last) {
        std::vector<std::uint16_t> window;
        for (std::size_t p = first; p < last; ++p) {
            const SonarPing& ping = *pings[p];
            const auto [begin, end] = seabed_window(ping);
            window.clear();
            for (std::size_t i = begin; i < end; ++i) {
                // Zeros are skipped before the count is checked, so a long window with fewer than
                // 32 non-zero samples leaves the entry empty.
                if (ping.samples[i] != 0) {
                    window.push_back(ping.samples[i]);
                }
            }
            if (window.size() >= kSeabedMinSamples) {
                out[p] = static_cast<float>(u16_value_at_rank(window, window.size() / 2));
            }
        }
    });
    return out;
}

std::vector<double> rolling_positive_median(std::span<const double> values, std::size_t length,
                                            std::size_t start, std::size_t end) {
    check_invariant(length <= values.size() && start <= end && end <= length,
                    "rolling median window outside the values");
    std::vector<double> out;
    out.reserve(end - start);
    std::vector<double> window;
    for (std::size_t i = start; i < end; ++i) {
        window.clear();
        const std::size_t lo = i >= 15 ? i - 15 : 0;
        // Bounded by length and not by end, so the last results still see up to 15 values beyond
        // the requested range.
        const std::size_t hi = std::min(i + 16, length);
        for (std::size_t j = lo; j < hi; ++j) {
            if (values[j] > 0.0) {
                window.push_back(values[j]);
            }
        }
        // As only positive values enter the window, 0.0 can't be a real median and marks positions
        // with fewer than five of them.
        out.push_back(window.size() < 5 ? 0.0 : upper_median(window));
    }
    return out;
}

std::vector<SonarPing> apply_ping_gains(std::span<const float> gains,
                                        std::span<const SonarPing* const> pings) {
    // The shorter list decides, so pings without a gain are missing from the result.
    const std::size_t count = std::min(gains.size(), pings.size());
    std::vector<SonarPing> out(count);
    parallel_for_blocks(count, kPingBlock, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            out[p] = *pings[p];
            const float gain = gains[p];
            if (gain == 1.0F) {
                continue;
            }
            for (std::uint16_t& s : out[p].samples) {
                const float v = std::round(static_cast<float>(s) * gain);
                // Limits the product to the sample range: 40000 at gain 2 becomes 65535 instead of
                // wrapping.
                s = saturating_cast<std::uint16_t>(std::clamp(v, 0.0F, 65535.0F));
            }
        }
    });
    return out;
}

std::vector<SonarPing> level_pings_along_track(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    std::vector<std::optional<float>> levels(n);
    // All levels must be ready before the gains are computed, since a ping looks up to 24 places
    // either way and so into other blocks.
    parallel_for_blocks(n, kPingBlock, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            levels[p] = seabed_level(*pings[p]);
        }
    });
    std::vector<float> gains(n, 1.0F);
    parallel_for_blocks(n, kPingBlock, [&](std::size_t first, std::size_t last) {
        std::vector<float> neighbours;
        for (std::size_t i = first; i < last; ++i) {
            // A ping without a level keeps gain 1 and passes through unchanged.
            if (!levels[i]) {
                continue;
            }
            neighbours.clear();
            const std::size_t lo = i >= kLevellingHalf ? i - kLevellingHalf : 0;
            const std::size_t hi = std::min(n, i + kLevellingHalf + 1);
            for (std::size_t j = lo; j < hi; ++j) {
                if (levels[j]) {
                    neighbours.push_back(*levels[j]);
                }
            }
            // The ping's own level is among those counted.
            if (neighbours.size() >= kMinNeighbourLevels) {
                const float typical = upper_median(neighbours);
                // With a typical level of 110, a ping at 100 gets gain 1.1, and one at 50 is held
                // at 1.25 instead of 2.2. Raising the divisor to at least 1 covers a level of
                // zero.
                gains[i] = std::clamp(typical / std::max(*levels[i], 1.0F), 0.8F, 1.25F);
            }
        }
    });
    return apply_ping_gains(gains, pings);
}

} // namespace kestrune
