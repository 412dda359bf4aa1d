#pragma once

#include <string_view>

// The unit a length is shown to the user in, from the run's unit system.
namespace kestrune {

enum class LengthUnit { metre, foot };

// Metres for "metric", feet for every other text (the default "imperial" too), as the survey
// viewer starts.
LengthUnit length_unit_of(std::string_view unit_system);

// `metres` in `unit`.
double in_length_unit(double metres, LengthUnit unit);

// "m" or "ft".
std::string_view length_symbol(LengthUnit unit);

} // namespace kestrune
