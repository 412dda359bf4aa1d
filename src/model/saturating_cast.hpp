#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace kestrune {

// Float to integer conversion that never invokes undefined behaviour: NaN gives 0, values
// below the range give the minimum, above it the maximum; others truncate toward zero.
template <std::integral To, std::floating_point From> constexpr To saturating_cast(From value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^digits (one past the maximum) and the minimum are powers of two or zero, so both are
    // exact in every floating type; the comparisons need no wider arithmetic.
    constexpr From hi_bound = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * From{2};
    constexpr From lo_bound = static_cast<From>(std::numeric_limits<To>::min());
    if (value >= hi_bound) {
        return std::numeric_limits<To>::max();
    }
    if (value <= lo_bound) {
        return std::numeric_limits<To>::min();
    }
    return static_cast<To>(value);
}

} // namespace kestrune
