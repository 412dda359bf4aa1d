#pragma once

#include "model/sonar_log.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Helpers shared by the parts of channel discovery.
namespace kestrune::discovery_detail {

inline constexpr std::size_t kMinEchoSamples = 32;

// Element floor(n/2) of the ascending order (the upper middle for an even count); `empty` when
// there are no values. Values must not hold NaN.
template <class T> T upper_median(std::vector<T> values, T empty) {
    if (values.empty()) {
        return empty;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// At most `limit` of the items, every (n / limit)-th from the first when there are more.
template <class T> std::vector<T> thin_evenly(const std::vector<T>& items, std::size_t limit) {
    if (items.size() <= limit) {
        return items;
    }
    const std::size_t step = items.size() / limit;
    std::vector<T> kept;
    kept.reserve(limit);
    for (std::size_t i = 0; i < items.size() && kept.size() < limit; i += step) {
        kept.push_back(items[i]);
    }
    return kept;
}

// The echo threshold of a ping: 15th percentile + 0.2 x max(90th - 15th, 1) in single precision,
// clamped to 16 bits and truncated. `sorted` holds the samples in ascending order (not empty).
std::uint16_t echo_threshold(std::span<const std::uint16_t> sorted);

// The channel's pings with at least `min_samples` samples, file order.
std::vector<const SonarPing*> channel_pings(const SonarLog& log, std::uint32_t channel_id,
                                            std::size_t min_samples);

// "a, b, c" of integers.
std::string join_ids(std::span<const std::uint32_t> ids);

bool contains_id(std::span<const std::uint32_t> ids, std::uint32_t id);

} // namespace kestrune::discovery_detail
