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

namespace kestrune {
namespace {

constexpr double kFinestFractionOfLongest = 6.103515625e-05; // 2^-14: at most 16384 samples
constexpr std::size_t kPingBlock = 64;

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

} // namespace

std::vector<std::int64_t> collect_ping_ranges_cm(std::span<const SonarPing> pings) {
    std::vector<std::int64_t> out;
    for (const SonarPing& ping : pings) {
        if (qualifies(ping)) {
            out.push_back(saturating_cast<std::int64_t>(
                std::round(static_cast<double>(*ping.range_m) * 100.0)));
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

std::string range_normalisation_line(const DistinctRanges& ranges, double spacing_m) {
    const double smallest =
        ranges.ranges_cm.empty() ? 0.0 : static_cast<double>(ranges.ranges_cm.front()) / 100.0;
    const double largest =
        ranges.ranges_cm.empty() ? 0.0 : static_cast<double>(ranges.ranges_cm.back()) / 100.0;
    return fmt::format("[mosaic] range-normalised: {} distinct ranges ({}..{} m), {} m/px",
                       ranges.ranges_cm.size(), fixed_text(smallest, 2), fixed_text(largest, 2),
                       fixed_text(spacing_m, 4));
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
    double finest = std::numeric_limits<double>::infinity();
    float longest = 0.0F;
    for (const SonarPing& ping : log.pings) {
        if (!qualifies(ping)) {
            continue;
        }
        finest = std::min(finest, native_spacing(ping));
        longest = std::max(longest, *ping.range_m);
    }
    if (std::isinf(finest)) {
        return std::nullopt;
    }
    const double spacing =
        std::max(finest, static_cast<double>(longest) * kFinestFractionOfLongest);
    const std::uint64_t common_count = std::max<std::uint64_t>(
        1, saturating_cast<std::uint64_t>(std::round(static_cast<double>(longest) / spacing)));

    diagnostic_note(range_normalisation_line(distinct_ping_ranges(log.pings), spacing));

    RangeNormalised out{log, spacing};
    std::vector<SonarPing>& pings = out.log.pings;
    const float spacing_f32 = static_cast<float>(spacing);
    // Each row is rebuilt independently, so the pool changes nothing in the result.
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            SonarPing& ping = pings[i];
            if (!qualifies(ping)) {
                continue;
            }
            ping.samples = normalised_row(ping, spacing, common_count);
            ping.sample_count = common_count;
            ping.sample_spacing_m = spacing_f32;
        }
    });
    return out;
}

} // namespace kestrune
