#include "model/length_unit.hpp"

namespace kestrune {

namespace {
constexpr double kFeetInAMetre = 3.28084;
} // namespace

LengthUnit length_unit_of(std::string_view unit_system) {
    return unit_system == "metric" ? LengthUnit::metre : LengthUnit::foot;
}

double in_length_unit(double metres, LengthUnit unit) {
    return unit == LengthUnit::foot ? metres * kFeetInAMetre : metres;
}

std::string_view length_symbol(LengthUnit unit) {
    return unit == LengthUnit::foot ? "ft" : "m";
}

} // namespace kestrune
