#include "imaging/detail_sharpen.hpp"

#include "imaging/intensity.hpp"
#include "model/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrune {

void detail_sharpen_row(std::span<std::uint16_t> samples, float strength) {
    const std::size_t n = samples.size();
    const std::size_t r = std::max<std::size_t>(4, n / 160);
    if (n < 4 * r) {
        return;
    }
    std::vector<std::uint64_t> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + samples[i];
    }
    // Sums and counts are far below 2^63: converted as signed, they take one instruction.
    const auto sharpened = [&](std::size_t j, std::size_t lo, std::size_t hi) {
        const float mean = static_cast<float>(static_cast<std::int64_t>(prefix[hi] - prefix[lo])) /
                           static_cast<float>(static_cast<std::int64_t>(hi - lo));
        // The prefix sums hold the unchanged samples, so the original value is recovered here.
        const float x = static_cast<float>(static_cast<std::int64_t>(prefix[j + 1] - prefix[j]));
        return rounded_sample(x + strength * (x - mean));
    };
    // The window is cut by the row's ends only within r of them (n >= 4 r).
    for (std::size_t j = 0; j < r; ++j) {
        samples[j] = sharpened(j, 0, j + r + 1);
    }
    for (std::size_t j = r; j + r < n; ++j) {
        samples[j] = sharpened(j, j - r, j + r + 1);
    }
    for (std::size_t j = n - r; j < n; ++j) {
        samples[j] = sharpened(j, j - r, n);
    }
}

void sharpen_ping_detail(std::span<SonarPing* const> pings, float strength) {
    parallel_for_each_index(
        pings.size(), [&](std::size_t i) { detail_sharpen_row(pings[i]->samples, strength); });
}

} // namespace kestrune
