/*
 * Turns metres into the figures and labels a user reads; in_length_unit() holds the metre-to-foot
 * conversion, and the text functions build on it.
 */
#include "model/length_unit.hpp"

#include "model/number_text.hpp"

#include <cmath>

namespace kestrune {

namespace {
// The factors the page and the survey viewer use, so that a figure here reads as theirs.
constexpr double kFeetPerMetre = 3.28084;
// Both threshold and divisor, so the smallest distance shown in miles reads 1.00 nm.
constexpr double kMetresPerNauticalMile = 1852.0;
} // namespace

LengthUnit length_unit_of(std::string_view unit_system) {
    return unit_system == "metric" ? LengthUnit::metre : LengthUnit::foot;
}

double in_length_unit(double metres, LengthUnit unit) {
    return unit == LengthUnit::foot ? metres * kFeetPerMetre : metres;
}

std::string length_figure(double metres, LengthUnit unit, int decimals) {
    return fixed_text(in_length_unit(metres, unit), decimals);
}

std::string_view length_symbol(LengthUnit unit) {
    return unit == LengthUnit::foot ? "ft" : "m";
}

std::string length_text(double metres, LengthUnit unit, int decimals, LengthKind kind) {
    // The absolute value lets negative distances switch too. With no decimals 1851 m is "6073 ft",
    // while 3704 m is "2.00 nm" whatever `decimals` says.
    if (kind == LengthKind::distance && unit == LengthUnit::foot &&
        std::abs(metres) >= kMetresPerNauticalMile) {
        return fixed_text(metres / kMetresPerNauticalMile, 2) + " nm";
    }
    return length_figure(metres, unit, decimals) + " " + std::string(length_symbol(unit));
}

} // namespace kestrune
