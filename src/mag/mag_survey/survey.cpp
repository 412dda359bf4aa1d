/*
 * Small helpers for the survey's figures: a JSON form for numbers that may be missing, and heading
 * arithmetic that copes with the wrap at north.
 */
#include "mag/mag_survey/survey.hpp"

#include "model/geodesy.hpp"

#include <cmath>
#include <numbers>

namespace kestrune {

nlohmann::json json_number_or_null(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return value;
}

std::uint32_t direction_octant(double heading_deg) {
    // A non-finite heading gives 0, the same value as north, so a caller that must tell them apart
    // has to test first.
    if (!std::isfinite(heading_deg)) {
        return 0;
    }
    // Adding half an octant centres each sector on its direction: 350 turns into 12.5 and gives 0,
    // while 45 turns into 67.5 and gives 1.
    double turned = std::fmod(heading_deg + 22.5, 360.0);
    if (turned < 0.0) {
        turned += 360.0;
    }
    const double octant = std::floor(turned / 45.0);
    return octant >= 7.0 ? 7U : static_cast<std::uint32_t>(octant);
}

double circular_mean_deg(const std::vector<double>& headings) {
    double s = 0.0;
    double c = 0.0;
    bool any = false;
    for (const double h : headings) {
        if (!std::isfinite(h)) {
            continue;
        }
        const double r = degrees_to_radians(h);
        // Headings are added as unit vectors, so 350 and 10 average to north and not to 180.
        s += std::sin(r);
        c += std::cos(r);
        any = true;
    }
    if (!any) {
        return kSurveyNaN;
    }
    return normalise_degrees(radians_to_degrees(std::atan2(s, c)));
}

} // namespace kestrune
