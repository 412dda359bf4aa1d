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
    constexpr To lo = std::numeric_limits<To>::min();
    constexpr To hi = std::numeric_limits<To>::max();
    // 2^digits is exactly representable in every floating type we use; compare against it
    // rather than against hi, which may round up when converted.
    constexpr long double hi_bound = static_cast<long double>(hi) + 1.0L;
    const long double v = static_cast<long double>(value);
    if (v >= hi_bound) {
        return hi;
    }
    if (v <= static_cast<long double>(lo)) {
        return lo;
    }
    const long double t = std::trunc(v);
    if (t >= hi_bound) {
        return hi;
    }
    return static_cast<To>(t);
}

} // namespace kestrune
