#pragma once

#include <string>
#include <string_view>

// Lengths as the user reads them in the window's unit system. Every length a product line or a
// preview note shows goes through here; the files themselves keep metres.
namespace kestrune {

enum class LengthUnit { metre, foot };

// Metres for "metric", feet for every other text (the default "imperial" too), as the window
// starts.
LengthUnit length_unit_of(std::string_view unit_system);

// What a length measures. A size (a depth, a cell, a move) stays in feet however large; a
// distance over the water turns to nautical miles from one nautical mile on, as the window's
// own lengths do.
enum class LengthKind { size, distance };

// `metres` in `unit`, for a picture drawn in it.
double in_length_unit(double metres, LengthUnit unit);

// `metres` in `unit` with exactly `decimals` decimals, without its symbol: "0.48" for 0.15 m in
// feet at two decimals.
std::string length_figure(double metres, LengthUnit unit, int decimals);

// "m" or "ft".
std::string_view length_symbol(LengthUnit unit);

// The figure and its symbol: "5.0 m", "16.4 ft"; a distance of a nautical mile or more in an
// imperial window in nautical miles with two decimals, "1.35 nm".
std::string length_text(double metres, LengthUnit unit, int decimals,
                        LengthKind kind = LengthKind::size);

} // namespace kestrune
