#include "imaging/range_norm.hpp"

#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <map>

namespace kestrune {
namespace {

constexpr double kFinestFractionOfLongest = 6.103515625e-05; // 2^-14: at most 16384 samples
constexpr std::size_t kPingBlock = 64;
constexpr std::size_t kRareRangeShare = 50;
constexpr float kRareRangeMargin = 1.25F;

// An infinite range would make the common count undefined; such pings keep their own rows.
bool qualifies(const SonarPing& ping) {
    return ping.range_m && *ping.range_m > 0.0F && std::isfinite(*ping.range_m) &&
           ping.samples.size() >= 2;
}

double native_spacing(const SonarPing& ping) {
    return static_cast<double>(*ping.range_m) / static_cast<double>(ping.samples.size());
}

std::vector<std::uint16_t> normalised_row(const SonarPing& ping, double spacing,
                                          std::uint64_t common_count) {
    const std::uint64_t wanted =
        saturating_cast<std::uint64_t>(std::round(static_cast<double>(*ping.range_m) / spacing));
    const std::uint64_t d = std::clamp<std::uint64_t>(wanted, 1, common_count);
    const std::size_t n = ping.samples.size();
    std::vector<std::uint16_t> row;
    if (d == 1) {
        row.assign(1, ping.samples.front());
    } else {
        row = resample_row_linear(ping.samples, static_cast<std::size_t>(d),
                                  static_cast<double>(n - 1) / static_cast<double>(d - 1));
    }
    const std::size_t padding = static_cast<std::size_t>(common_count - d);
    if (padding > 0) {
        // The near-range end of every row stays at the same index.
        row.insert(row.end(), padding, std::uint16_t{0});
    }
    return row;
}

std::int64_t range_cm(const SonarPing& ping) {
    return saturating_cast<std::int64_t>(std::round(static_cast<double>(*ping.range_m) * 100.0));
}

struct ChannelScaleFit {
    ChannelRangeScale scale;
    float outlier_above_m = 0.0F;
    float largest_outlier_m = 0.0F;
};

// Ranges above this bound do not set the channel's scale: those over kOutlierRangeFactor times
// the channel's (upper) median, and those over a quarter more than the longest range that more
// than one ping in kRareRangeShare holds. A range the sonar was set to lasts for many pings; a
// damaged value (a flipped bit turns 36.7 m into 146.8 m) stands alone.
float outlier_bound(std::span<const SonarPing* const> pings) {
    std::vector<float> ranges;
    ranges.reserve(pings.size());
    for (const SonarPing* ping : pings) {
        ranges.push_back(*ping->range_m);
    }
    std::sort(ranges.begin(), ranges.end());
    const std::size_t n = ranges.size();
    const float median = ranges[n / 2];
    // The most pings that may hold a range too rare to set the scale: fewer than the share.
    const std::size_t rare = (n + kRareRangeShare - 1) / kRareRangeShare - 1;
    return std::min(median * kOutlierRangeFactor, ranges[n - 1 - rare] * kRareRangeMargin);
}

// The finest native spacing and the longest range of the channel's pings, leaving out the
// outlier ranges; the spacing no finer than the longest range / 16384.
ChannelScaleFit channel_scale(std::span<const SonarPing* const> pings) {
    ChannelScaleFit fit;
    fit.outlier_above_m = outlier_bound(pings);
    double finest = std::numeric_limits<double>::infinity();
    for (const SonarPing* ping : pings) {
        const float range = *ping->range_m;
        if (range > fit.outlier_above_m) {
            ++fit.scale.outliers;
            fit.largest_outlier_m = std::max(fit.largest_outlier_m, range);
            continue;
        }
        finest = std::min(finest, native_spacing(*ping));
        fit.scale.longest_m = std::max(fit.scale.longest_m, range);
    }
    const double longest = static_cast<double>(fit.scale.longest_m);
    fit.scale.spacing_m = std::max(finest, longest * kFinestFractionOfLongest);
    fit.scale.sample_count = std::max<std::uint64_t>(
        1, saturating_cast<std::uint64_t>(std::round(longest / fit.scale.spacing_m)));
    return fit;
}

} // namespace

std::vector<std::int64_t> collect_ping_ranges_cm(std::span<const SonarPing> pings) {
    std::vector<std::int64_t> out;
    for (const SonarPing& ping : pings) {
        if (qualifies(ping)) {
            out.push_back(range_cm(ping));
        }
    }
    return out;
}

DistinctRanges distinct_ping_ranges(std::span<const SonarPing> pings) {
    DistinctRanges out{collect_ping_ranges_cm(pings)};
    std::sort(out.ranges_cm.begin(), out.ranges_cm.end());
    out.ranges_cm.erase(std::unique(out.ranges_cm.begin(), out.ranges_cm.end()),
                        out.ranges_cm.end());
    return out;
}

std::string range_normalisation_line(std::uint32_t channel_id, const DistinctRanges& ranges,
                                     const ChannelRangeScale& scale, float largest_outlier_m) {
    const double smallest =
        ranges.ranges_cm.empty() ? 0.0 : static_cast<double>(ranges.ranges_cm.front()) / 100.0;
    const double largest =
        ranges.ranges_cm.empty() ? 0.0 : static_cast<double>(ranges.ranges_cm.back()) / 100.0;
    std::string line =
        fmt::format("[mosaic] range-normalised ch{}: {} distinct ranges ({}..{} m), {} m/px",
                    channel_id, ranges.ranges_cm.size(), fixed_text(smallest, 2),
                    fixed_text(largest, 2), fixed_text(scale.spacing_m, 4));
    if (scale.outliers > 0) {
        line += fmt::format(", {} outlier ranges up to {} m drawn at {} m", scale.outliers,
                            fixed_text(static_cast<double>(largest_outlier_m), 2),
                            fixed_text(static_cast<double>(scale.longest_m), 2));
    }
    return line;
}

std::vector<std::uint16_t> resample_row_linear(std::span<const std::uint16_t> row,
                                               std::size_t n_out, double step) {
    std::vector<std::uint16_t> out(n_out, 0);
    if (row.empty()) {
        return out;
    }
    const std::uint64_t last = row.size() - 1;
    for (std::size_t i = 0; i < n_out; ++i) {
        const double p = static_cast<double>(i) * step;
        // Clamped so that a step larger than the row allows still reads inside it.
        const std::uint64_t lo = std::min(saturating_cast<std::uint64_t>(p), last);
        const std::uint64_t hi = std::min(lo + 1, last);
        const double f = p - static_cast<double>(lo);
        const double value =
            static_cast<double>(row[lo]) * (1.0 - f) + static_cast<double>(row[hi]) * f;
        out[i] = static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, 65535.0));
    }
    return out;
}

std::optional<RangeNormalised> normalise_ranges(const SonarLog& log) {
    std::map<std::uint32_t, std::vector<const SonarPing*>> channels;
    for (const SonarPing& ping : log.pings) {
        if (qualifies(ping)) {
            channels[ping.channel_id].push_back(&ping);
        }
    }
    if (channels.empty()) {
        return std::nullopt;
    }
    RangeNormalised out{log, {}};
    for (const auto& [channel_id, pings] : channels) {
        const ChannelScaleFit fit = channel_scale(pings);
        DistinctRanges ranges;
        for (const SonarPing* ping : pings) {
            if (*ping->range_m <= fit.outlier_above_m) {
                ranges.ranges_cm.push_back(range_cm(*ping));
            }
        }
        std::sort(ranges.ranges_cm.begin(), ranges.ranges_cm.end());
        ranges.ranges_cm.erase(std::unique(ranges.ranges_cm.begin(), ranges.ranges_cm.end()),
                               ranges.ranges_cm.end());
        diagnostic_note(
            range_normalisation_line(channel_id, ranges, fit.scale, fit.largest_outlier_m));
        out.scales.emplace(channel_id, fit.scale);
    }

    const std::map<std::uint32_t, ChannelRangeScale>& scales = out.scales;
    std::vector<SonarPing>& pings = out.log.pings;
    // Each row is rebuilt independently, so the pool changes nothing in the result.
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            SonarPing& ping = pings[i];
            if (!qualifies(ping)) {
                continue;
            }
            const ChannelRangeScale& scale = scales.at(ping.channel_id);
            ping.samples = normalised_row(ping, scale.spacing_m, scale.sample_count);
            ping.sample_count = scale.sample_count;
            ping.sample_spacing_m = static_cast<float>(scale.spacing_m);
        }
    });
    return out;
}

} // namespace kestrune
