#pragma once

#include <cstdint>
#include <string>

// Every number that reaches a file or a message is written by one of these forms; the forms
// are part of the file formats, so nothing else (fmt's "{}", a JSON library's printer) may
// print a floating value.
namespace kestrune {

// J64: shortest digits that read back to the same double; whole values get ".0"; decimal
// notation for 1e-5 <= |x| < 1e16, else "1.5e16" / "1e-7"; -0.0 -> "-0.0"; non-finite -> "null".
std::string json_f64(double value);
// J32: the same on the float's own shortest digits, decimal for 1e-6 <= |x| < 1e13.
std::string json_f32(float value);
// W32: a float widened to double, then J64 (0.1f -> "0.10000000149011612").
inline std::string json_w32(float value) {
    return json_f64(static_cast<double>(value));
}

// PLAIN: shortest digits, never an exponent, no ".0" on whole values; "NaN", "inf", "-inf".
std::string plain_f64(double value);
// PLAIN32: PLAIN on the float's own shortest digits.
std::string plain_f32(float value);

// FIX(n): exactly n decimals of the exact binary value, ties to even, sign of -0 kept;
// "NaN", "inf", "-inf" for non-finite values.
std::string fixed_text(double value, int decimals);

// SQLT: shortest digits with at least one digit after the point; exponent form when
// |x| >= 1e16 or 0 < |x| < 1e-4; "NaN", "inf", "-inf".
std::string sql_real_text(double value);

std::string int_text(std::int64_t value);
std::string uint_text(std::uint64_t value);

// round(x * 10^d) / 10^d with halves away from zero: the rounding the system applies itself.
double round_decimals(double value, int decimals);

} // namespace kestrune
