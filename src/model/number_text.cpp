/*
 * Turns numbers into text and rounds them. The JSON, plain and SQL forms deal with non-finite
 * values and zeros first, then split the value into sign, shortest digits and decimal exponent,
 * and pass these to a layout with or without an exponent. Float and double share the templates, so
 * a float is written from its own digits and not from those of its widened value. Fixed-decimal
 * text and integers skip the digit split.
 */
#include "model/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <string_view>

namespace kestrune {
namespace {

// Shortest round-trip digits of a finite non-zero value: value = d1.d2...dn * 10^exponent.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    // Belongs to the first digit: 0.0015 is held as "15" with exponent -3.
    int exponent = 0;
};

template <class F> ShortestDigits shortest_digits(F value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    ShortestDigits out;
    std::size_t i = 0;
    if (text[i] == '-') {
        out.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] != '.') {
            out.digits.push_back(text[i]);
        }
    }
    ++i; // 'e'
    // std::from_chars accepts a minus but no plus, so a '+' is stepped over; otherwise the
    // exponent would stay 0.
    std::from_chars(text.data() + i + (text[i] == '+' ? 1 : 0), text.data() + text.size(),
                    out.exponent);
    return out;
}

// The exponent places the point: "15" with 3 gives 1500, "12345" with 2 gives 123.45, "15" with -3
// gives 0.0015. point_zero affects whole values alone.
std::string decimal_layout(const ShortestDigits& d, bool point_zero) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent >= 0) {
        if (n - 1 <= d.exponent) {
            out += d.digits;
            out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
            if (point_zero) {
                out += ".0";
            }
        } else {
            out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
            out += '.';
            out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    }
    return out;
}

std::string exponent_layout(const ShortestDigits& d) {
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return out;
}

std::string non_finite_text(double value) {
    // Tested first: NaN < 0 is false, so a NaN would come out as "inf" below.
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-inf" : "inf";
}

template <class F> std::string json_float(F value, int min_exponent, int max_exponent) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    const ShortestDigits d = shortest_digits(value);
    // Both bounds are inclusive and apply to the printed digits: 1e-6f is stored slightly below
    // 1e-6, yet its digits give exponent -6 and it stays decimal.
    if (d.exponent >= min_exponent && d.exponent <= max_exponent) {
        return decimal_layout(d, true);
    }
    return exponent_layout(d);
}

template <class F> std::string plain_float(F value) {
    if (!std::isfinite(value)) {
        return non_finite_text(static_cast<double>(value));
    }
    if (value == 0) {
        return std::signbit(value) ? "-0" : "0";
    }
    return decimal_layout(shortest_digits(value), false);
}

} // namespace

std::string json_f64(double value) {
    return json_float(value, -5, 15);
}
std::string json_f32(float value) {
    return json_float(value, -6, 12);
}
std::string plain_f64(double value) {
    return plain_float(value);
}
std::string plain_f32(float value) {
    return plain_float(value);
}

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    // Large enough for 1.8e308 with its integer digits plus the requested decimals.
    std::string buffer(static_cast<std::size_t>(330 + (decimals > 0 ? decimals : 0)), '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string sql_real_text(double value) {
    // Must come before json_float, which would answer "null".
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // The lower bound differs from json_f64: 0.00001 is "1e-5" here and "0.00001" there.
    return json_float(value, -4, 15);
}

std::string int_text(std::int64_t value) {
    return fmt::format("{}", value);
}
std::string uint_text(std::uint64_t value) {
    return fmt::format("{}", value);
}

// Ties can differ from fixed_text: 0.125 at 2 decimals becomes 12.5, then 13, then 0.13, while
// fixed_text writes "0.12".
double round_decimals(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace kestrune
