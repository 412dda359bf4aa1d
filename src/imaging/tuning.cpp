#include "imaging/tuning.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

std::string_view water_column_text(WaterColumn mode) {
    switch (mode) {
    case WaterColumn::keep: return "keep";
    case WaterColumn::remove: return "remove";
    case WaterColumn::downscanFill: return "downscanFill";
    }
    return "keep";
}

std::optional<WaterColumn> parse_water_column(std::string_view text) {
    if (text == "keep") {
        return WaterColumn::keep;
    }
    if (text == "remove") {
        return WaterColumn::remove;
    }
    if (text == "downscanFill") {
        return WaterColumn::downscanFill;
    }
    return std::nullopt;
}

float apply_tone(float t, const ImageTuning& tuning) {
    if (tuning.brightness == 0.0F && tuning.contrast == 0.0F && tuning.gamma == 1.0F) {
        return t;
    }
    const float u =
        std::clamp((t - 0.5F) * (1.0F + tuning.contrast) + 0.5F + tuning.brightness, 0.0F, 1.0F);
    return tuning.gamma != 1.0F ? std::pow(u, 1.0F / tuning.gamma) : u;
}

} // namespace kestrune
