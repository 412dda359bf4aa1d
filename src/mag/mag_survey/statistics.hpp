#pragma once

#include "mag/mag_survey/survey.hpp"

#include <nlohmann/json.hpp>

// Survey figures for the summary and the picker: residual noise on the lines, the spacing of
// neighbouring parallel lines and the statistics of the Depth and Altitude columns.
namespace kestrune {

// The noise object: quiet and typical robust spread of 30 s windows, sample-to-sample noise.
nlohmann::json estimate_mag_noise(const MagSurvey& survey);

// `dominant_axis_deg`, `median_spacing_m` and `spacing`; nothing without lines.
void measure_line_spacing(MagSurvey& survey);

// The Depth column's statistics object, or null when no sample has a depth.
nlohmann::json depth_statistics_object(const MagSurvey& survey);
// The same of the Altitude column.
nlohmann::json altitude_statistics_object(const MagSurvey& survey);

} // namespace kestrune
