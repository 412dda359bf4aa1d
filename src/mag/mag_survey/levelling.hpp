#pragma once

#include "mag/mag_survey/survey.hpp"

#include <array>
#include <cstddef>
#include <optional>

// The slow part of the field (a running median along each line or the fitted surface), the
// residual and its analytic signal; the trend surfaces; the off-line stretches.
namespace kestrune {

// Off-line runs shorter than this are no stretch.
inline constexpr std::size_t kMinStretchSamples = 12;

// `surface_nt` (configured order) and `field_minus_quadratic_nt` of every sample.
void fit_survey_surfaces(MagSurvey& survey);

// Slow part, residual, analytic signal and near-end flag of samples [first, last], with the
// field lowered by `offset_nt`.
void level_segment(MagSurvey& survey, std::size_t first, std::size_t last, double slow_window_s,
                   Background background, double offset_nt);

// Levels every survey line, optionally with one field offset per heading octant.
void compute_line_residuals(MagSurvey& survey, double slow_window_s, Background background,
                            const std::optional<std::array<double, 8>>& offsets);

// Stretch numbers of line samples, then the levelled off-line stretches ("T1", "T2", ...).
void build_offline_stretches(MagSurvey& survey);

} // namespace kestrune
