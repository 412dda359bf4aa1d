#include "export/echo_measures.hpp"

#include "model/invariant.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr double kMinHalfWidthM = 10.0;
constexpr double kMaxHalfWidthM = 300.0;
constexpr double kEmptySegmentM = 30.0;

double half_width(const SonarPing& ping, std::uint64_t onset) {
    const std::uint64_t usable = usable_sample_count(ping);
    const std::uint64_t d = usable > onset ? usable - onset : 0;
    if (d < 4) {
        return kMinHalfWidthM;
    }
    const double depth = std::isfinite(ping.depth_m) && ping.depth_m > 0.0F
                             ? static_cast<double>(ping.depth_m)
                             : 0.0;
    const double spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                               ? static_cast<double>(*ping.sample_spacing_m)
                               : 0.01;
    const double onset_m = static_cast<double>(onset) * spacing;
    // Sensor height: the onset distance steadied by the sounder when both are known.
    double height = 1.0;
    if (onset_m > 0.0) {
        height = depth > 0.0 ? 0.3 * onset_m + 0.7 * depth : onset_m;
    } else if (depth > 0.0) {
        height = depth;
    }
    const double slant = spacing * static_cast<double>(d - 1) + height;
    const double ground = std::sqrt(std::max(slant * slant - height * height, 0.0));
    return std::clamp(ground, kMinHalfWidthM, kMaxHalfWidthM);
}

} // namespace

std::vector<double> swath_half_widths(std::span<const SonarPing* const> pings,
                                      std::span<const std::uint64_t> onsets) {
    std::vector<double> out(pings.size());
    for (std::size_t i = 0; i < pings.size(); ++i) {
        out[i] = half_width(*pings[i], i < onsets.size() ? onsets[i] : 0);
    }
    return out;
}

double segment_median(std::span<const SonarPing* const> pings,
                      std::span<const std::uint64_t> onsets) {
    std::vector<double> widths = swath_half_widths(pings, onsets);
    if (widths.empty()) {
        return kEmptySegmentM;
    }
    const auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::nth_element(widths.begin(), middle, widths.end());
    return *middle;
}

std::vector<double>
segment_value_medians(std::span<const std::pair<std::size_t, std::size_t>> segments,
                      std::span<const SonarPing* const> pings,
                      std::span<const std::uint64_t> onsets) {
    std::vector<double> out;
    out.reserve(segments.size());
    for (const auto& [start, end] : segments) {
        check_invariant(start <= end && end <= pings.size() && end <= onsets.size(),
                        "swath segment outside the pings");
        out.push_back(
            segment_median(pings.subspan(start, end - start), onsets.subspan(start, end - start)));
    }
    return out;
}

} // namespace kestrune
