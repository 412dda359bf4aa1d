/*
 * Finds the bottom in each ping from its own samples, then steadies the result over neighbouring
 * pings. The per-ping search compares moving averages with a background level taken from the start
 * of the search span, and yields nothing when the rise is too weak. The track is built in two
 * passes, because each median needs the ranges of pings on both sides.
 */
#include "imaging/depth_track.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrune {
namespace {

constexpr std::size_t kPingBlock = 256;
constexpr std::size_t kMedianReach = 12;
constexpr std::size_t kMinimumRanges = 5;

} // namespace

std::optional<double> ping_bottom_range(const SonarPing& ping, double spacing_m, bool reversed) {
    // Compared in the sounder's own single precision, so a stored 0.3 counts as 0.3.
    if (reversed || !std::isfinite(ping.depth_m) || ping.depth_m <= 0.3F || !(spacing_m > 0.0)) {
        return std::nullopt;
    }
    const double depth = ping.depth_m;
    const std::uint64_t n = usable_sample_count(ping);
    const double d = depth / spacing_m;
    // At a depth of 10 m and a spacing of 0.02 m, d is 500, so the search covers samples 250 to
    // 799 and the averaging half-width w below is 6.
    const std::uint64_t lo = saturating_cast<std::uint64_t>(d * 0.5);
    const std::uint64_t hi = std::min(saturating_cast<std::uint64_t>(d * 1.6), n);
    // Testing the order first keeps the unsigned difference from wrapping when the ping ends
    // before the span begins.
    if (hi <= lo || hi - lo <= 16) {
        return std::nullopt;
    }
    const std::uint64_t w =
        std::clamp<std::uint64_t>(saturating_cast<std::uint64_t>(d / 80.0), 2, 64);
    const std::uint64_t length = hi - lo;

    std::vector<std::uint64_t> prefix(length + 1, 0);
    for (std::uint64_t i = 0; i < length; ++i) {
        prefix[i + 1] = prefix[i] + ping.samples[lo + i];
    }
    // Mean over up to w samples on either side of p, cut at the ends of the span; the prefix sums
    // make its cost independent of w.
    const auto local_mean = [&](std::uint64_t p) {
        const std::uint64_t first = p > w ? p - w : 0;
        const std::uint64_t last = std::min(p + w, length - 1);
        return static_cast<double>(prefix[last + 1] - prefix[first]) /
               static_cast<double>(last - first + 1);
    };

    // Rounds up the number of steps of w in the first quarter of the span. The span holds at least
    // 17 samples, so there is at least one position and the median below has an element to read.
    const std::uint64_t baseline_positions = (length / 4 + w - 1) / w;
    std::vector<double> baseline_means;
    baseline_means.reserve(baseline_positions);
    for (std::uint64_t i = 0; i < baseline_positions; ++i) {
        baseline_means.push_back(local_mean(i * w));
    }
    std::sort(baseline_means.begin(), baseline_means.end());
    const double baseline = baseline_means[baseline_means.size() / 2];

    // Steps of w suffice here, since windows reaching w either side still cover every sample.
    double peak = 0.0;
    for (std::uint64_t p = 0; p < length; p += w) {
        peak = std::max(peak, local_mean(p));
    }
    // With a baseline of 10 the peak must reach 19; a peak of 60 then sets the threshold at 40.
    if (peak < baseline * 1.5 + 4.0) {
        return std::nullopt;
    }
    const double threshold = baseline + 0.6 * (peak - baseline);
    // Goes sample by sample, so the first crossing isn't tied to the coarse steps used for the
    // peak.
    for (std::uint64_t p = 0; p < length; ++p) {
        if (local_mean(p) >= threshold) {
            return static_cast<double>(lo + p) * spacing_m;
        }
    }
    return std::nullopt;
}

std::vector<double> median_depth_track(std::span<const SonarPing* const> pings, double spacing_m,
                                       bool reversed) {
    const std::size_t n = pings.size();
    std::vector<std::optional<double>> ranges(n);
    parallel_for_blocks(n, kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            ranges[i] = ping_bottom_range(*pings[i], spacing_m, reversed);
        }
    });

    std::vector<double> track(n);
    std::vector<double> window;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = i > kMedianReach ? i - kMedianReach : 0;
        const std::size_t last = std::min(i + kMedianReach, n - 1);
        window.clear();
        for (std::size_t j = first; j <= last; ++j) {
            if (ranges[j]) {
                window.push_back(*ranges[j]);
            }
        }
        // A ping without a range of its own still gets the median when its neighbours supply at
        // least five.
        if (window.size() >= kMinimumRanges) {
            std::sort(window.begin(), window.end());
            track[i] = window[window.size() / 2];
        } else {
            track[i] = pings[i]->depth_m;
        }
    }
    return track;
}

} // namespace kestrune
