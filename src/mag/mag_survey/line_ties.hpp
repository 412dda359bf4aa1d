#pragma once

#include "mag/mag_survey/survey.hpp"

#include <nlohmann/json.hpp>
#include <span>

// Lines compared where they pass over the same place, and one field offset per line direction
// fitted from those comparisons.
namespace kestrune {

// {"medianAbsFieldDiffNt", "medianRmsResidualDiffNt", "medianTimeApartS", "pairs"}.
nlohmann::json serialize_line_tie_stats(std::span<const LineTie* const> ties);

// Sets `ties`, `ties_summary`, `heading_check` and `heading_offsets`; levels the lines again
// with the offsets when `headingCorrection` is on and the fit was made.
void analyse_line_ties(MagSurvey& survey, const MagOptions& options);

} // namespace kestrune
