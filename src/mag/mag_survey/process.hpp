#pragma once

#include "mag/mag_survey/options.hpp"
#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <span>

namespace kestrune {

// Below this many samples a survey keeps only its samples: no lines, statistics or picks.
inline constexpr std::size_t kMinSurveySamples = 10;

// Cleans, positions, cuts, levels, ties and picks the readings of one export. Never fails:
// a stage with nothing to work on leaves empty lists, NaN and null behind. The column names
// are the export's (its log's `column_names`); the survey's texts name them.
MagSurvey process_mag_survey(std::span<const MagReading> readings, const MagOptions& options,
                             const MagColumnNames& columns = {});

} // namespace kestrune
