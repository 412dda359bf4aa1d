#pragma once

#include "mag/mag_survey/survey.hpp"

// Anomalies worth looking at: swings of the residual above the noise along each line (and,
// when asked, each off-line stretch), joined across passes.
namespace kestrune {

inline constexpr std::string_view kShapePair = "positive/negative pair";
inline constexpr std::string_view kShapePositive = "single-sided positive";
inline constexpr std::string_view kShapeNegative = "single-sided negative";

// Peak-to-peak threshold of the picks from the noise object and the options.
double pick_threshold_nt(const nlohmann::json& noise, const MagOptions& options);

// Match distance between passes: the option, else the median line spacing (at least 25 m).
double pick_match_distance_m(double median_spacing_m, const MagOptions& options);

MagPickResult pick_anomalies(const MagSurvey& survey, const MagOptions& options,
                             bool include_off_line);

// Both picking runs of the survey: lines only (with threshold and chance rate), then lines and
// off-line stretches.
void pick_survey_anomalies(MagSurvey& survey, const MagOptions& options);

} // namespace kestrune
