/*
 * Derives geometric measures from sonar pings: swath widths, bottom positions in samples, values
 * at given fractions of a sorted list, and track directions. half_width turns one ping and its
 * bottom onset into a ground distance, swath_half_widths applies it along a track, and the median
 * functions reduce the result to one width per segment. Pings and onsets are parallel lists
 * matched by index. Missing or unusable readings fall back to fixed defaults, so the widths stay
 * between 10 and 300 m.
 */
#include "export/echo_measures.hpp"

#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr double kMinHalfWidthM = 10.0;
constexpr double kMaxHalfWidthM = 300.0;
// Width reported for a segment without pings, where no median exists.
constexpr double kEmptySegmentM = 30.0;
constexpr double kDefaultSpacingM = 0.01;
constexpr float kMinSounderDepthM = 0.3F;

// Metres per sample: the recorded spacing when it is positive, else a centimetre.
double ping_spacing_m(const SonarPing& ping) {
    return ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
               ? static_cast<double>(*ping.sample_spacing_m)
               : kDefaultSpacingM;
}

double half_width(const SonarPing& ping, std::uint64_t onset) {
    const std::uint64_t usable = usable_sample_count(ping);
    const std::uint64_t d = usable > onset ? usable - onset : 0;
    // Fewer than four samples beyond the onset say too little about range. Returning here also
    // keeps d - 1 from wrapping below.
    if (d < 4) {
        return kMinHalfWidthM;
    }
    const double depth = std::isfinite(ping.depth_m) && ping.depth_m > 0.0F
                             ? static_cast<double>(ping.depth_m)
                             : 0.0;
    const double spacing = ping_spacing_m(ping);
    const double onset_m = static_cast<double>(onset) * spacing;
    // Sensor height: the onset distance steadied by the sounder when both are known.
    double height = 1.0;
    // Without an onset the sounder depth stands alone, and with neither the height stays at 1 m.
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

// Onsets may be fewer than the pings; those beyond the end count as 0, meaning no onset is known.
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
    // For an even count this is the upper of the two middle values: 12, 20, 30 and 40 give 30.
    // Reordering is harmless because the widths are a local copy.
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
        // Segments are half-open, so start equal to end is a valid empty one. Unlike
        // swath_half_widths, this requires an onset for each ping, since subspan must stay within
        // both lists.
        check_invariant(start <= end && end <= pings.size() && end <= onsets.size(),
                        "swath segment outside the pings");
        out.push_back(
            segment_median(pings.subspan(start, end - start), onsets.subspan(start, end - start)));
    }
    return out;
}

std::vector<double> bottom_sample_positions(std::span<const SonarPing* const> pings,
                                            std::size_t start, std::size_t end) {
    check_invariant(start <= end && end <= pings.size(), "bottom positions outside the pings");
    std::vector<double> out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        const SonarPing& ping = *pings[i];
        // Too shallow or non-finite depths give position 0, which stands for no sounding. A depth
        // of 5 m at 0.02 m per sample gives position 250.
        const bool sounded = std::isfinite(ping.depth_m) && ping.depth_m > kMinSounderDepthM;
        out.push_back(sounded ? static_cast<double>(ping.depth_m) / ping_spacing_m(ping) : 0.0);
    }
    return out;
}

std::vector<float> values_at_fractions(std::span<const double> fractions,
                                       std::span<const float> sorted, std::uint64_t count) {
    std::vector<float> out;
    out.reserve(fractions.size());
    for (const double fraction : fractions) {
        const std::uint64_t rank =
            saturating_cast<std::uint64_t>(static_cast<double>(count) * fraction);
        // A fraction of 1.0 over 200 values gives rank 200, which is capped to the last index,
        // 199. A count of 0 selects index 0, so the sorted values must not be empty even then.
        const std::uint64_t index = count == 0 ? 0 : std::min(count - 1, rank);
        check_invariant(index < sorted.size(), "fraction index outside the sorted values");
        out.push_back(sorted[index]);
    }
    return out;
}

// Angles run from 0 at north to a quarter turn at east, because longitude is passed first to
// atan2.
std::vector<double> track_headings_rad(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    std::vector<double> out(n, 0.0);
    // Plain degree differences: a direction on the chart, not a true bearing.
    const auto heading = [&](std::size_t from, std::size_t to) {
        return std::atan2(pings[to]->longitude - pings[from]->longitude,
                          pings[to]->latitude - pings[from]->latitude);
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 1 < n) {
            // The last ping has no successor and repeats the direction of the step leading to it.
            // A lone ping keeps 0.
            out[k] = heading(k, k + 1);
        } else if (k > 0) {
            out[k] = heading(k - 1, k);
        }
    }
    return out;
}

} // namespace kestrune
