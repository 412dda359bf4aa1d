#pragma once

#include <concepts>
#include <limits>

// Integer sums and differences held at the type's limits instead of wrapping (unsigned) or
// overflowing (signed, undefined): times and counts that came from a file stay ordered.
namespace kestrune {

template <std::integral T> constexpr T saturating_add(T a, T b) {
    T out{};
    if (__builtin_add_overflow(a, b, &out)) {
        if constexpr (std::is_signed_v<T>) {
            return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
        return std::numeric_limits<T>::max();
    }
    return out;
}

template <std::integral T> constexpr T saturating_sub(T a, T b) {
    T out{};
    if (__builtin_sub_overflow(a, b, &out)) {
        if constexpr (std::is_signed_v<T>) {
            return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
        return T{0};
    }
    return out;
}

} // namespace kestrune
