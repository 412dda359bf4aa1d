#pragma once

#include "fixtures/sonar_log_builder.hpp"
#include "model/diagnostics.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// Hand-checkable pings for the channel discovery tests: every figure the classifier derives
// from them can be worked out on paper.
namespace kestrune::testing_shapes {

// `gap` zero samples, then 1000 + 100 x (k mod 10): ten levels 1000..1900. The threshold of
// the first-return search is 1160 when the gap is under 15 % of the ping, so the echo starts
// at the first k >= gap with k mod 10 == 2.
inline std::vector<std::uint16_t> decade_swath(std::size_t length, std::size_t gap) {
    std::vector<std::uint16_t> s(length, 0);
    for (std::size_t k = gap; k < length; ++k) {
        s[k] = static_cast<std::uint16_t>(1000 + (k % 10) * 100);
    }
    return s;
}

// 150 samples: 3000 for the first 30 with a 5000 peak at 15, then 100.
inline std::vector<std::uint16_t> early_peak_downscan() {
    std::vector<std::uint16_t> s(150, 100);
    for (std::size_t k = 0; k < 30; ++k) {
        s[k] = 3000;
    }
    s[15] = 5000;
    return s;
}

// Zeros before `gap`, `level` from `gap` to `end`, zeros after: the echo starts exactly at
// `gap` (the dark far range keeps the 15th percentile at 0).
inline std::vector<std::uint16_t> block(std::size_t length, std::size_t gap, std::size_t end,
                                        std::uint16_t level = 1000) {
    std::vector<std::uint16_t> s(length, 0);
    for (std::size_t k = gap; k < end && k < length; ++k) {
        s[k] = level;
    }
    return s;
}

// `gap` zero samples, then a straight fall from 3000 to 500: the echo is strongest next to the
// nadir, as the onset probe expects of the near range.
inline std::vector<std::uint16_t> decaying(std::size_t length, std::size_t gap) {
    std::vector<std::uint16_t> s(length, 0);
    for (std::size_t k = gap; k < length; ++k) {
        const double along = static_cast<double>(k - gap) / static_cast<double>(length - gap);
        s[k] = static_cast<std::uint16_t>(3000.0 - 2500.0 * along);
    }
    return s;
}

inline std::vector<std::uint16_t> mirrored(std::vector<std::uint16_t> s) {
    std::reverse(s.begin(), s.end());
    return s;
}

inline fixtures::PingSeries series(std::uint32_t channel_id, std::size_t count,
                                   std::vector<std::uint16_t> samples) {
    fixtures::PingSeries s;
    s.channel_id = channel_id;
    s.count = count;
    s.shape = fixtures::fixed_shape(std::move(samples));
    return s;
}

// The notes made while `body` runs.
template <class Body> std::vector<std::string> stderr_lines(Body&& body) {
    const DiagnosticCapture notes;
    body();
    return notes.lines();
}

} // namespace kestrune::testing_shapes
