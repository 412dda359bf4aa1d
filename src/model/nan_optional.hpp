#pragma once

#include <concepts>
#include <limits>
#include <optional>

// An optional floating-point value stored in the value's own bits: NaN means absent. It is
// half the size of std::optional<double>, which matters in records kept by the million. The
// values it holds come from parsers that refuse non-finite numbers, so no real value is lost;
// storing a NaN makes it empty.
namespace kestrune {

template <std::floating_point T> class NanOptional {
  public:
    using value_type = T;

    constexpr NanOptional() noexcept = default;
    constexpr NanOptional(std::nullopt_t) noexcept {}
    constexpr NanOptional(T value) noexcept : value_(value) {}
    constexpr NanOptional(const std::optional<T>& value) noexcept
        : value_(value ? *value : kEmpty) {}

    constexpr NanOptional& operator=(std::nullopt_t) noexcept {
        value_ = kEmpty;
        return *this;
    }

    constexpr bool has_value() const noexcept { return value_ == value_; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr const T& operator*() const noexcept { return value_; }
    constexpr T& operator*() noexcept { return value_; }

    constexpr T value() const {
        if (!has_value()) {
            throw std::bad_optional_access();
        }
        return value_;
    }
    constexpr T value_or(T fallback) const noexcept { return has_value() ? value_ : fallback; }
    constexpr void reset() noexcept { value_ = kEmpty; }

    constexpr operator std::optional<T>() const noexcept {
        return has_value() ? std::optional<T>(value_) : std::nullopt;
    }

    friend constexpr bool operator==(const NanOptional& a, const NanOptional& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
    }
    friend constexpr bool operator==(const NanOptional& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend constexpr bool operator==(const NanOptional& a, T b) noexcept {
        return a.has_value() && a.value_ == b;
    }

  private:
    static constexpr T kEmpty = std::numeric_limits<T>::quiet_NaN();
    T value_ = kEmpty;
};

static_assert(sizeof(NanOptional<double>) == sizeof(double));
static_assert(sizeof(NanOptional<float>) == sizeof(float));

} // namespace kestrune
