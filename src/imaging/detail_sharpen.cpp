#include "imaging/detail_sharpen.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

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
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = j - std::min(r, j);
        const std::size_t hi = std::min(n, j + r + 1);
        const float mean =
            static_cast<float>(prefix[hi] - prefix[lo]) / static_cast<float>(hi - lo);
        // The prefix sums hold the unchanged samples, so the original value is recovered here.
        const float x = static_cast<float>(prefix[j + 1] - prefix[j]);
        const float sharpened = std::round(x + strength * (x - mean));
        samples[j] = saturating_cast<std::uint16_t>(std::clamp(sharpened, 0.0F, 65535.0F));
    }
}

void sharpen_ping_detail(std::span<SonarPing* const> pings, float strength) {
    parallel_for_each_index(
        pings.size(), [&](std::size_t i) { detail_sharpen_row(pings[i]->samples, strength); });
}

} // namespace kestrune
